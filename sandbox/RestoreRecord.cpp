// The sandbox restore-start object and restore records: the records, the StoreNode for mounting
// and the faults come from the scenario.
#include "platform/RestoreRecord.h"

#include "platform/FXString.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"

using sandbox::ToArg;
using sandbox::World;

namespace {
std::string TypeName(int32_t type) {
  const std::string name = sandbox::NameOfRecordType(type);
  return name.empty() ? std::to_string(type) : name;
}
}  // namespace

std::string RestoreRecord::AsString() const {
  return FXString::Format("RestoreRecord afileId [%lu] vantorId [%lu] type [%s] clientName [%s]",
                          afileId, vantorId, TypeName(afileType).c_str(), clientName.c_str());
}

CStartClientRestore::CStartClientRestore() = default;
CStartClientRestore::~CStartClientRestore() = default;

CZuError CStartClientRestore::Initialize(int32_t setting, uint64_t jobId, std::string clientName,
                                         CProgramArgumentsPtr /*arguments*/) {
  SANDBOX_CALL("framework.CStartClientRestore.Initialize", call.Error(FX_CODE_LOCATION),
               ToArg(setting), ToArg(jobId), clientName);
  return call.Configured(world.scenario().framework.startInitialize, FX_CODE_LOCATION);
}

CZuError CStartClientRestore::getRestoreParameters(FSRFIRInitData& initData,
                                                   std::vector<FSRSrcPath>& /*srcPaths*/,
                                                   std::vector<RestoreRecord>& records,
                                                   uint64_t& /*value*/) {
  SANDBOX_CALL("framework.getRestoreParameters", call.Error(FX_CODE_LOCATION));
  CZuError error =
      call.Configured(world.scenario().framework.getRestoreParameters, FX_CODE_LOCATION);
  if (error.IsError()) return error;
  initData.jobId = world.scenario().job.id;
  records.clear();
  records.reserve(world.scenario().records.size());
  for (const sandbox::RecordSpec& given : world.scenario().records) {
    RestoreRecord record;
    record.afileId = given.afileId;
    record.vantorId = given.vantorId;
    record.afileType = given.type;
    record.clientName = given.clientName;
    records.push_back(std::move(record));
  }
  return CZuError();
}

std::string CStartClientRestore::getMountSN() {
  SANDBOX_CALL("framework.getMountSN", std::string());
  return world.scenario().snapshots.mountSN;
}

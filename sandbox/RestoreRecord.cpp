// The sandbox restore-start object and restore records: the records, the StoreNode for mounting
// and the faults come from the scenario.
#include "platform/RestoreRecord.h"

#include "platform/FXString.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"

using sandbox::ToArg;
using sandbox::World;

namespace {
// Falls back to the decimal number when NameOfRecordType returns an empty name, so an unnamed type
// 7 prints as "7".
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

// The arguments object is ignored. The result is what call.Configured makes of the scenario's
// framework.startInitialize: that value's error when one is set, otherwise success.
CZuError CStartClientRestore::Initialize(int32_t setting, uint64_t jobId, std::string clientName,
                                         CProgramArgumentsPtr /*arguments*/) {
  SANDBOX_CALL("framework.CStartClientRestore.Initialize", call.Error(FX_CODE_LOCATION),
               ToArg(setting), ToArg(jobId), clientName);
  return call.Configured(world.scenario().framework.startInitialize, FX_CODE_LOCATION);
}

// Fails with the scenario's configured error before touching any output. On success it fills
// initData.jobId and replaces records from one of two sources. srcPaths and value are never
// written.
CZuError CStartClientRestore::getRestoreParameters(FSRFIRInitData& initData,
                                                   std::vector<FSRSrcPath>& /*srcPaths*/,
                                                   std::vector<RestoreRecord>& records,
                                                   uint64_t& /*value*/) {
  SANDBOX_CALL("framework.getRestoreParameters", call.Error(FX_CODE_LOCATION));
  CZuError error =
      call.Configured(world.scenario().framework.getRestoreParameters, FX_CODE_LOCATION);
  if (error.IsError()) return error;
  // This is set only after the configured check has passed, so a failing call leaves initData
  // exactly as the caller passed it.
  initData.jobId = world.scenario().job.id;
  records.clear();
  // A non-empty backup history takes precedence, and scenario.records are then ignored entirely.
  if (!world.scenario().backups.empty()) {
    // As a real framework: the records of the backup and copy the task's values name.
    const sandbox::TaskValues task = world.Task();
    const sandbox::BackupChoice choice = sandbox::PickBackup(world.scenario().backups, task.snapJob,
                                                             task.toTime, task.copyPrecedence);
    // No backup meets the task's snap job, to-time and copy precedence. records has already been
    // cleared, so the caller gets an empty list along with ERROR_FUNCTION_FAILED.
    if (!choice.backup) {
      call.Fail();
      return FXErrorUtil::ErrorWin32(
          FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
          "No backup to restore for snap job [%lld] to-time [%lld] copy precedence [%llu]",
          static_cast<long long>(task.snapJob), static_cast<long long>(task.toTime),
          static_cast<unsigned long long>(task.copyPrecedence));
    }
    // Makes one record per archive file of the chosen backup, in order. vantorId comes from the
    // job, not the archive. For example, a snapshot backup with archives 11 and 12 yields two SNAP
    // records carrying 11 and 12.
    for (const sandbox::BackupArchiveSpec& archive : choice.backup->archiveFiles) {
      RestoreRecord record;
      record.afileId = archive.id;
      record.vantorId = world.scenario().job.vantorId;
      record.afileType =
          choice.backup->snapshot ? I2::RESTORE_AFILE_TYPES::SNAP : I2::RESTORE_AFILE_TYPES::TAPE;
      record.clientName = archive.clientName;
      records.push_back(std::move(record));
    }
    // Only this path records the chosen job, time, copy and snapshot flag in the outcome; the
    // records path leaves outcome.backup as it was.
    world.WithOutcome([&](sandbox::Outcome& outcome) {
      outcome.backup = sandbox::RestoredBackup{choice.backup->jobId, choice.backup->time,
                                               choice.copy, choice.backup->snapshot};
    });
    return CZuError();
  }
  // Copies each RecordSpec field for field, keeping their order; an empty list still succeeds.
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
  // The scenario's value is returned as written, including an empty string.
  return world.scenario().snapshots.mountSN;
}

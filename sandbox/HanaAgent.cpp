// The sandbox SAP HANA agent, instance records and backup lookup.
#include "platform/HanaAgent.h"

#include "platform/FXString.h"
#include "sandbox/Call.h"

using sandbox::ToArg;
using sandbox::World;

namespace {
// Replaces the node list with one metadata record per given node, each with the host name and data
// paths, in the given order. An empty spec leaves the list empty.
void FillTopology(const sandbox::TopologySpec& given, JobManager::SapHanaBkp& topology) {
  auto& nodes = topology.mutableRecordList(JobManager::SapHanaBkp::kNodeList);
  nodes.clear();
  for (const auto& node : given.nodes) {
    JobManager::SapHanaSnapMetadata entry;
    entry.setString(JobManager::SapHanaSnapMetadata::kHostName, node.host);
    entry.mutableStringList(JobManager::SapHanaSnapMetadata::kDataPaths) = node.paths;
    nodes.push_back(entry);
  }
}
}  // namespace

ClHanaAgent::ClHanaAgent() = default;
ClHanaAgent::~ClHanaAgent() = default;

CZuError ClHanaAgent::HanaPreRestoreValidate(EvRstTask* /*task*/) {
  SANDBOX_CALL("agent.HanaPreRestoreValidate", call.Error(FX_CODE_LOCATION));
  // Gives whatever call.Configured makes of the scenario's failValidate, with no other check.
  return call.Configured(world.scenario().hana.failValidate, FX_CODE_LOCATION);
}

CZuError ClHanaAgent::GetHanaServerTopology(int32_t instanceId, JobManager::SapHanaBkp& topology) {
  SANDBOX_CALL("agent.GetHanaServerTopology", call.Error(FX_CODE_LOCATION), ToArg(instanceId));
  CZuError error = call.Configured(world.scenario().hana.failTopology, FX_CODE_LOCATION);
  if (error.IsError()) return error;
  // The id is sign-extended before it becomes unsigned, so -1 looks up the key 0xFFFFFFFFFFFFFFFF.
  // An unknown instance still succeeds, with an empty node list.
  auto it =
      world.scenario().hana.live.find(static_cast<uint64_t>(static_cast<int64_t>(instanceId)));
  FillTopology(it == world.scenario().hana.live.end() ? sandbox::TopologySpec{} : it->second,
               topology);
  return CZuError();
}

CZuError ClHanaAgent::GetShortClientFromHanaHost(int32_t instanceId, const std::string& hostName,
                                                 std::string& clientName) {
  SANDBOX_CALL("agent.GetShortClientFromHanaHost", call.Error(FX_CODE_LOCATION), ToArg(instanceId),
               hostName);
  // Tries the scenario's host map for the instance first, then the host name itself if the world
  // knows a client by that name. When both miss, it fails and clientName stays as it was.
  const auto& hosts = world.scenario().hana.hosts;
  auto instance = hosts.find(static_cast<uint64_t>(static_cast<int64_t>(instanceId)));
  if (instance != hosts.end()) {
    auto host = instance->second.find(hostName);
    if (host != instance->second.end()) {
      clientName = host->second;
      return CZuError();
    }
  }
  if (world.FindClient(hostName)) {
    clientName = hostName;
    return CZuError();
  }
  call.Fail();
  return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                 "HANA host [%s] is not known for instance [%d]", hostName.c_str(),
                                 instanceId);
}

CZuError ClHanaAgent::StopDatabaseServer(EvRstTask* /*task*/, bool doNotUseCopyPrecedence) {
  SANDBOX_CALL("agent.StopDatabaseServer", call.Error(FX_CODE_LOCATION),
               ToArg(doNotUseCopyPrecedence));
  CZuError error = call.Configured(world.scenario().hana.failStop, FX_CODE_LOCATION);
  // The outcome records the stop only when the configured answer is no error; the same error is
  // returned either way.
  if (!error.IsError()) world.WithOutcome([](sandbox::Outcome& o) { o.databaseStopped = true; });
  return error;
}

CZuError ClHanaAgent::RecoverDatabaseServer(EvRstTask* /*task*/) {
  SANDBOX_CALL("agent.RecoverDatabaseServer", call.Error(FX_CODE_LOCATION));
  CZuError error = call.Configured(world.scenario().hana.failRecover, FX_CODE_LOCATION);
  // As with the stop, the outcome marks recovery only on success.
  if (!error.IsError()) world.WithOutcome([](sandbox::Outcome& o) { o.databaseRecovered = true; });
  return error;
}

SAPHANAInstance::SAPHANAInstance(uint64_t instanceId) : m_instanceId(instanceId) {}
SAPHANAInstance::~SAPHANAInstance() = default;

// Returns 1, with scaleOut untouched, for an unknown instance or one marked scaleOutUnknown;
// otherwise 0.
int SAPHANAInstance::isHanaScaleOut(bool& scaleOut) {
  SANDBOX_CALL("instance.isHanaScaleOut", 1, ToArg(m_instanceId));
  auto it = world.scenario().hana.instances.find(m_instanceId);
  if (it == world.scenario().hana.instances.end() || it->second.scaleOutUnknown) {
    call.Fail();
    return 1;
  }
  scaleOut = it->second.scaleOut;
  return 0;
}

int SAPHANAInstance::getHanaTopology(std::string& text) {
  // A failed read leaves the text of a topology with no nodes.
  text = sandbox::TopologyText({});
  SANDBOX_CALL("instance.getHanaTopology", 1, ToArg(m_instanceId));
  auto it = world.scenario().hana.instances.find(m_instanceId);
  if (it == world.scenario().hana.instances.end()) {
    call.Fail();
    return 1;
  }
  const sandbox::InstanceSpec& instance = it->second;
  // Literal topology text in the scenario wins over text built from its topology spec.
  text = instance.topologyText ? *instance.topologyText : sandbox::TopologyText(instance.topology);
  // A nonzero topologyStatus is returned as it stands, and the text set above stays in place even
  // then.
  if (instance.topologyStatus != 0) call.Fail();
  return instance.topologyStatus;
}

int VelaBackup::getHanaSnapBackupJobId(const std::string& internalBackupId, int& jobId) {
  SANDBOX_CALL("backup.getHanaSnapBackupJobId", 1, internalBackupId);
  auto it = world.scenario().hana.snapBackupJobs.find(internalBackupId);
  // Always returns 0. An unknown backup id gives job id 0, so a caller can only tell a miss by
  // that value.
  jobId = it == world.scenario().hana.snapBackupJobs.end() ? 0 : it->second;
  return 0;
}

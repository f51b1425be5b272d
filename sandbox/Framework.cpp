// The sandbox framework: the file-system restore coordinator base, its client configuration
// and the coordinator reports, behaving as the scenario says.
#include "sandbox/TaskList.h"

#include <unordered_set>

#include "platform/FXString.h"
#include "sandbox/World.h"

using sandbox::Call;
using sandbox::ToArg;
using sandbox::World;

namespace DistributedVELA {
CClientConfig::CClientConfig() = default;
CClientConfig::~CClientConfig() = default;
CNodeInfo::~CNodeInfo() = default;
CStreamInfo::~CStreamInfo() = default;
TaskBase::~TaskBase() = default;
ICoordinator::~ICoordinator() = default;
IController::~IController() = default;
CCoordinatorReports::CCoordinatorReports() = default;
CCoordinatorReports::~CCoordinatorReports() = default;

CZuError CCoordinatorReports::getTotalData(ReportData& data) {
  World& world = World::Current();
  Call call(world, "framework", "getTotalData");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  if (world.scenario.job.reportsFail) {
    call.Fail();
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Coordinator reports are not available");
  }
  data.failed = world.scenario.job.reports.failed;
  data.skipped = world.scenario.job.reports.skipped;
  data.success = world.scenario.job.reports.success;
  return CZuError();
}
}  // namespace DistributedVELA

namespace TARNDC_FileSystem {

CRestoreClientConfig::CRestoreClientConfig(unsigned char kind) : m_kind(kind) {
  const World& world = World::Current();
  const sandbox::JobSpec& job = world.scenario.job;
  m_jobId = static_cast<uint64_t>(job.id);
  m_vantorId = job.vantorId;
  m_clientName = world.JobClientName();
  m_setting = job.setting;
  m_streamsPerNode = job.streamsPerNodeMode ? 1 : 0;
  m_failedItems = job.items.failed;
  m_skippedItems = job.items.skipped;
  m_successItems = job.items.success;
}

CRestoreClientConfig::~CRestoreClientConfig() = default;

CZuError CRestoreClientConfig::getNumberOfRestoreStreams(TMMsg::RestoreOption* options,
                                                         int& streamCount,
                                                         unsigned int& /*streamsPerNode*/) {
  const CNMessageBase* streams = options ? options->getRecord(TMMsg::RestoreOption::kStreams) : nullptr;
  int64_t requested = streams ? streams->getInt(TMMsg::RestoreOption::kRequestedStreams) : 0;
  streamCount = requested > 0 ? static_cast<int>(requested) : 1;
  return CZuError();
}

CRestore::CRestore(bool cleanup) : m_cleanup(cleanup) {}
CRestore::~CRestore() = default;

CZuError CRestore::initialize(DistributedVELA::CClientConfigPtr& /*config*/,
                              CProgramArgumentsPtr& /*arguments*/, TARNJobClientPtr jobClient,
                              TARNJobCtrlClientPtr jobControl) {
  World& world = World::Current();
  Call call(world, "framework", "initialize");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  if (world.scenario.framework.initialize) {
    call.Fail();
    return world.scenario.framework.initialize->AsError(FX_CODE_LOCATION);
  }
  m_jobClient = jobClient;
  m_jobControl = jobControl;
  m_coordinatorReports.reset(new DistributedVELA::CCoordinatorReports());
  m_copyId = world.scenario.job.copyId;
  m_jobStatus = 1;
  m_secondJobStatus = 1;
  if (world.scenario.framework.holdsSnapManager && !m_snapManager)
    CSnapManagerBase::getInstance(m_snapManager);
  if (world.scenario.framework.holdsClientConfig && !m_restoreClientConfig)
    m_restoreClientConfig.reset(new CRestoreClientConfig(1));
  return CZuError();
}

CZuError CRestore::getClientConfigObject(DistributedVELA::CClientConfigPtr& config) {
  Call call(World::Current(), "framework", "getClientConfigObject");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  if (!m_restoreClientConfig) m_restoreClientConfig.reset(new CRestoreClientConfig(1));
  config = m_restoreClientConfig;
  return CZuError();
}

CZuError CRestore::getTask(DistributedVELA::CNodeInfoPtr& node,
                           DistributedVELA::CStreamInfoPtr& /*stream*/,
                           DistributedVELA::TaskInfoPtr& task) {
  World& world = World::Current();
  // Marks where the framework's own part of a hand-out begins, for whoever measures it.
  world.RunHook("framework.getTask");
  const std::string client = node ? node->getClientName() : std::string();
  Call call(world, "framework", "getTask", {client});
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
  if (m_currentPhase != DistributedVELA::RESTORE_PHASE_DONE) {
    for (const auto& candidate : m_taskList) {
      if (candidate->m_status != DistributedVELA::TASK_STATUS_LOADED) continue;
      if (!candidate->m_clientName.empty() && candidate->m_clientName != client) continue;
      candidate->m_status = DistributedVELA::TASK_STATUS_RUNNING;
      task = candidate;
      return CZuError();
    }
  }
  call.Fail();
  return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_NO_MORE_ITEMS, "no task to hand out");
}

CZuError CRestore::ChangePhase(DistributedVELA::RestorePhase phase, bool& changed) {
  Call call(World::Current(), "framework", "ChangePhase", {ToArg(static_cast<int32_t>(phase))});
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
  changed = false;
  if (phase == DistributedVELA::RESTORE_PHASE_RESTORE &&
      m_currentPhase == DistributedVELA::RESTORE_PHASE_RESTORE) {
    m_currentPhase = DistributedVELA::RESTORE_PHASE_DONE;
    changed = true;
  }
  return CZuError();
}

CZuError CRestore::OnPhaseChange(DistributedVELA::RestorePhase phase) {
  Call call(World::Current(), "framework", "OnPhaseChange", {ToArg(static_cast<int32_t>(phase))});
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  return CZuError();
}

CZuError CRestore::OnComplete() {
  World& world = World::Current();
  Call call(world, "framework", "OnComplete");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  const sandbox::FrameworkSpec& given = world.scenario.framework;
  if (given.completion) {
    call.Fail();
    return given.completion->AsError(FX_CODE_LOCATION);
  }
  int32_t status = 1;
  if (given.completionJobStatus) {
    status = *given.completionJobStatus;
  } else {
    std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
    for (const auto& task : m_taskList)
      if (task->m_status != DistributedVELA::TASK_STATUS_COMPLETED) status = 3;
    if (m_restoreClientConfig &&
        (m_restoreClientConfig->m_failedItems > 0 || m_restoreClientConfig->m_skippedItems > 0))
      status = 3;
  }
  m_jobStatus = status;
  m_secondJobStatus = status;
  return CZuError();
}

CZuError CRestore::addNode(const std::string& clientName) {
  World& world = World::Current();
  Call call(world, "framework", "addNode", {clientName});
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  m_nodes.push_back(clientName);
  world.WithOutcome([&](sandbox::Outcome& o) { o.nodesAdded.push_back(clientName); });
  return CZuError();
}

CStartClientRestorePtr CRestore::CreateStartClientRestoreObj(TARNJobClientPtr /*jobClient*/,
                                                             TARNJobCtrlClientPtr /*jobControl*/) {
  World& world = World::Current();
  Call call(world, "framework", "CreateStartClientRestoreObj");
  if (call.injected() || !world.scenario.framework.startObject) {
    call.Fail();
    return CStartClientRestorePtr();
  }
  return CStartClientRestorePtr(new CStartClientRestore());
}

CZuError CRestore::loadNodeConfiguration() {
  Call call(World::Current(), "framework", "loadNodeConfiguration");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  return CZuError();
}

CZuError CRestore::PrepareRestoreParameters(DistributedVELA::CClientConfigPtr& /*config*/,
                                            CProgramArgumentsPtr& /*arguments*/,
                                            TARNJobClientPtr /*jobClient*/,
                                            TARNJobCtrlClientPtr /*jobControl*/) {
  Call call(World::Current(), "framework", "PrepareRestoreParameters");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  return CZuError();
}

CZuError CRestore::MountSnaps() {
  Call call(World::Current(), "framework", "MountSnaps");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  return CZuError();
}

CZuError CRestore::UnMountSnaps() {
  Call call(World::Current(), "framework", "UnMountSnaps");
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  return CZuError();
}

bool CRestore::ShouldCompletePhaseNow() { return false; }

void CRestore::setTaskStatus(int32_t taskRef, int32_t status) {
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
  for (const auto& task : m_taskList)
    if (task->m_taskRef == taskRef) task->m_status = status;
}

}  // namespace TARNDC_FileSystem

namespace sandbox {

void LoadTaskList(TARNDC_FileSystem::CRestore& framework) {
  const World& world = World::Current();
  std::lock_guard<std::recursive_mutex> lock(framework.m_taskListLock);
  framework.m_taskList.clear();
  framework.m_currentPhase = DistributedVELA::RESTORE_PHASE_RESTORE;
  if (world.scenario.framework.tasks) {
    for (const TaskSpec& given : *world.scenario.framework.tasks)
      framework.m_taskList.emplace_back(
          new DistributedVELA::TaskBase(given.ref, given.status, given.client));
    return;
  }
  std::unordered_set<std::string> seen;
  for (const RestoreRecord& record : framework.m_restoreRecords) {
    if (!seen.insert(record.clientName).second) continue;
    framework.m_taskList.emplace_back(new DistributedVELA::TaskBase(
        static_cast<int32_t>(framework.m_taskList.size() + 1), DistributedVELA::TASK_STATUS_LOADED,
        record.clientName));
  }
}

}  // namespace sandbox

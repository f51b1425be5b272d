// The sandbox framework: the file-system restore coordinator base, its client configuration
// and the coordinator reports, behaving as the scenario says.
#include <unordered_set>

#include "platform/FXString.h"
#include "sandbox/Call.h"
#include "sandbox/TaskList.h"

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

// Copies the scenario's failed, skipped and success report counts into data. When the scenario
// sets reportsFail, it fails with ERROR_FUNCTION_FAILED and leaves data as it was.
CZuError CCoordinatorReports::getTotalData(ReportData& data) {
  // `world` and `call`, used below without a declaration, come in through SANDBOX_CALL.
  SANDBOX_CALL("framework.getTotalData", call.Error(FX_CODE_LOCATION));
  if (world.scenario().job.reportsFail) {
    call.Fail();
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Coordinator reports are not available");
  }
  data.failed = world.scenario().job.reports.failed;
  data.skipped = world.scenario().job.reports.skipped;
  data.success = world.scenario().job.reports.success;
  return CZuError();
}
}  // namespace DistributedVELA

namespace TARNDC_FileSystem {

// Every value is read from the current world's job spec once, at construction, so later changes to
// the scenario do not reach a config that already exists. m_streamsPerNode is 1 in
// streams-per-node mode, else 0. The item counts set here are what OnComplete checks.
CRestoreClientConfig::CRestoreClientConfig(unsigned char kind) : m_kind(kind) {
  const World& world = World::Current();
  const sandbox::JobSpec& job = world.scenario().job;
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

// streamCount is the requested count from the options' streams record. It is 1 when options is
// null, the record is absent, or the value is zero or negative: requested 4 gives 4, requested 0
// or -2 gives 1. streamsPerNode is never written.
CZuError CRestoreClientConfig::getNumberOfRestoreStreams(TMMsg::RestoreOption* options,
                                                         int& streamCount,
                                                         unsigned int& /*streamsPerNode*/) {
  const CNMessageBase* streams =
      options ? options->getRecord(TMMsg::RestoreOption::kStreams) : nullptr;
  int64_t requested = streams ? streams->getInt(TMMsg::RestoreOption::kRequestedStreams) : 0;
  streamCount = requested > 0 ? static_cast<int>(requested) : 1;
  return CZuError();
}

CRestore::CRestore(bool cleanup) : m_cleanup(cleanup) {}
CRestore::~CRestore() = default;

CZuError CRestore::initialize(DistributedVELA::CClientConfigPtr& /*config*/,
                              CProgramArgumentsPtr& /*arguments*/, TARNJobClientPtr jobClient,
                              TARNJobCtrlClientPtr jobControl) {
  SANDBOX_CALL("framework.initialize", call.Error(FX_CODE_LOCATION));
  CZuError configured = call.Configured(world.scenario().framework.initialize, FX_CODE_LOCATION);
  // A configured failure returns before any member is stored, so the clients and statuses stay as
  // they were.
  if (configured.IsError()) return configured;
  m_jobClient = jobClient;
  m_jobControl = jobControl;
  // Each initialize makes a fresh reports object and resets both job statuses to 1.
  m_coordinatorReports.reset(new DistributedVELA::CCoordinatorReports());
  m_copyId = world.scenario().job.copyId;
  m_jobStatus = 1;
  m_secondJobStatus = 1;
  // The snap manager and the client config are made only when the scenario says the framework
  // holds them and none is set yet. A second initialize keeps the ones it finds.
  if (world.scenario().framework.holdsSnapManager && !m_snapManager)
    CSnapManagerBase::getInstance(m_snapManager);
  if (world.scenario().framework.holdsClientConfig && !m_restoreClientConfig)
    m_restoreClientConfig.reset(new CRestoreClientConfig(1));
  return CZuError();
}

CZuError CRestore::getClientConfigObject(DistributedVELA::CClientConfigPtr& config) {
  SANDBOX_CALL("framework.getClientConfigObject", call.Error(FX_CODE_LOCATION));
  // Made on first use with kind 1 if initialize did not make one. Every call then hands out the
  // same shared object.
  if (!m_restoreClientConfig) m_restoreClientConfig.reset(new CRestoreClientConfig(1));
  config = m_restoreClientConfig;
  return CZuError();
}

CZuError CRestore::getTask(DistributedVELA::CNodeInfoPtr& node,
                           DistributedVELA::CStreamInfoPtr& /*stream*/,
                           DistributedVELA::TaskInfoPtr& task) {
  // Marks where the framework's own part of a hand-out begins, for whoever measures it.
  World::Current().RunHook("framework.getTask");
  // A null node asks as the empty client name, so it can only get tasks that name no client.
  const std::string client = node ? node->getClientName() : std::string();
  SANDBOX_CALL("framework.getTask", call.Error(FX_CODE_LOCATION), client);
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
  // Once the phase is done, nothing is handed out, whatever the list holds.
  if (m_currentPhase != DistributedVELA::RESTORE_PHASE_DONE) {
    for (const auto& candidate : m_taskList) {
      // Takes the first loaded task in list order whose client is empty or equals the asker's. It
      // is marked running under the lock, so no other node can take the same task. For example,
      // tasks [a: running, b: loaded, empty: loaded] asked by b give the second task.
      if (candidate->m_status != DistributedVELA::TASK_STATUS_LOADED) continue;
      if (!candidate->m_clientName.empty() && candidate->m_clientName != client) continue;
      candidate->m_status = DistributedVELA::TASK_STATUS_RUNNING;
      task = candidate;
      return CZuError();
    }
  }
  call.Fail();
  // This refusal is what ends a node's asking in RunHandOut, since an error answer stops its loop.
  return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_NO_MORE_ITEMS, "no task to hand out");
}

// The only transition is restore to done, made when the restore phase is asked for while the
// framework is already in it; changed tells whether that happened. Any other request succeeds with
// changed false and the phase unchanged. After the transition, getTask refuses every request.
CZuError CRestore::ChangePhase(DistributedVELA::RestorePhase phase, bool& changed) {
  SANDBOX_CALL("framework.ChangePhase", call.Error(FX_CODE_LOCATION),
               ToArg(static_cast<int32_t>(phase)));
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
  changed = false;
  if (phase == DistributedVELA::RESTORE_PHASE_RESTORE &&
      m_currentPhase == DistributedVELA::RESTORE_PHASE_RESTORE) {
    m_currentPhase = DistributedVELA::RESTORE_PHASE_DONE;
    changed = true;
  }
  return CZuError();
}

// Records the call and succeeds; the phase is not touched.
CZuError CRestore::OnPhaseChange(DistributedVELA::RestorePhase phase) {
  SANDBOX_CALL("framework.OnPhaseChange", call.Error(FX_CODE_LOCATION),
               ToArg(static_cast<int32_t>(phase)));
  return CZuError();
}

// The status is 1 unless the scenario gives one. Otherwise it becomes 3 when any task has not
// completed, or when the client config counted failed or skipped items. For example, three
// completed tasks with 0 failed and 2 skipped items give 3. A configured failure returns before
// either status changes.
CZuError CRestore::OnComplete() {
  SANDBOX_CALL("framework.OnComplete", call.Error(FX_CODE_LOCATION));
  const sandbox::FrameworkSpec& given = world.scenario().framework;
  CZuError configured = call.Configured(given.completion, FX_CODE_LOCATION);
  if (configured.IsError()) return configured;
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
  // Both job status members always end with the same value.
  m_jobStatus = status;
  m_secondJobStatus = status;
  return CZuError();
}

CZuError CRestore::addNode(const std::string& clientName) {
  SANDBOX_CALL("framework.addNode", call.Error(FX_CODE_LOCATION), clientName);
  // Duplicates are kept, both in m_nodes and in the outcome's nodesAdded.
  m_nodes.push_back(clientName);
  world.WithOutcome([&](sandbox::Outcome& o) { o.nodesAdded.push_back(clientName); });
  return CZuError();
}

CStartClientRestorePtr CRestore::CreateStartClientRestoreObj(TARNJobClientPtr /*jobClient*/,
                                                             TARNJobCtrlClientPtr /*jobControl*/) {
  SANDBOX_CALL("framework.CreateStartClientRestoreObj", CStartClientRestorePtr());
  // Without a start object in the scenario, a null pointer comes back, so callers must check it.
  if (!world.scenario().framework.startObject) {
    call.Fail();
    return CStartClientRestorePtr();
  }
  return CStartClientRestorePtr(new CStartClientRestore());
}

// This and the next three methods only record the call and succeed.
CZuError CRestore::loadNodeConfiguration() {
  SANDBOX_CALL("framework.loadNodeConfiguration", call.Error(FX_CODE_LOCATION));
  return CZuError();
}

CZuError CRestore::PrepareRestoreParameters(DistributedVELA::CClientConfigPtr& /*config*/,
                                            CProgramArgumentsPtr& /*arguments*/,
                                            TARNJobClientPtr /*jobClient*/,
                                            TARNJobCtrlClientPtr /*jobControl*/) {
  SANDBOX_CALL("framework.PrepareRestoreParameters", call.Error(FX_CODE_LOCATION));
  return CZuError();
}

CZuError CRestore::MountSnaps() {
  SANDBOX_CALL("framework.MountSnaps", call.Error(FX_CODE_LOCATION));
  return CZuError();
}

CZuError CRestore::UnMountSnaps() {
  SANDBOX_CALL("framework.UnMountSnaps", call.Error(FX_CODE_LOCATION));
  return CZuError();
}

// Always false, so a phase is never completed early from here.
bool CRestore::ShouldCompletePhaseNow() { return false; }

}  // namespace TARNDC_FileSystem

namespace sandbox {

// Takes the scenario's task list as it stands when one is given. Otherwise it makes one loaded
// task per distinct client name among the restore records, in first-seen order, with refs counted
// from 1. For example, records for a, b, a, c give tasks 1:a, 2:b, 3:c.
std::vector<TaskSpec> TaskListToLoad(const TARNDC_FileSystem::CRestore& framework) {
  const World& world = World::Current();
  if (world.scenario().framework.tasks) return *world.scenario().framework.tasks;
  std::vector<TaskSpec> tasks;
  std::unordered_set<std::string> seen;
  for (const RestoreRecord& record : framework.m_restoreRecords) {
    if (!seen.insert(record.clientName).second) continue;
    tasks.push_back(TaskSpec{static_cast<int32_t>(tasks.size() + 1),
                             DistributedVELA::TASK_STATUS_LOADED, record.clientName});
  }
  return tasks;
}

void LoadTaskList(TARNDC_FileSystem::CRestore& framework) {
  // The list is built before the lock is taken; the lock covers only the replacement.
  const std::vector<TaskSpec> tasks = TaskListToLoad(framework);
  std::lock_guard<std::recursive_mutex> lock(framework.m_taskListLock);
  framework.m_taskList.clear();
  // Going back to the restore phase lets a framework that has reached done hand out tasks again.
  // It also puts the phase where ChangePhase can next move it to done.
  framework.m_currentPhase = DistributedVELA::RESTORE_PHASE_RESTORE;
  for (const TaskSpec& task : tasks)
    framework.m_taskList.emplace_back(
        new DistributedVELA::TaskBase(task.ref, task.status, task.client));
}

}  // namespace sandbox

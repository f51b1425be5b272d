/*
 * Drives one restore job through a plug-in's coordinator inside a sandbox world, recording each
 * framework call as a step in a JobResult and telling the observer before and after it. Job::Run
 * creates the coordinator and chains initialization, client configuration, stream count, node
 * configuration, parameter preparation and a check made before the database stop; a plan ends
 * there, while a run goes on to mount snapshots, hand tasks out to nodes and complete. A failed
 * step sets the framework's job status to 2 and ends the chain, and a stop request from the world,
 * checked between steps, marks the result interrupted. Collect then copies the framework's
 * records, tasks, item counts, map file and marker into the result, Judge checks what the nodes
 * wrote, and RunJob times the whole job and keeps log warnings for plans.
 */
#include "host/JobDriver.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "coordinator/JobPaths.h"
#include "host/BackupIntent.h"
#include "host/Count.h"
#include "host/PreStopCheck.h"
#include "platform/EvRstTask.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"
#include "sandbox/HandOutDriver.h"
#include "sandbox/NodeJob.h"
#include "sandbox/TaskList.h"
#include "sandbox/ThreadSafety.h"

namespace host {

namespace {

using DistributedVELA::ICoordinator;
using TARNDC_FileSystem::CRestore;
using TARNDC_FileSystem::CRestoreClientConfig;

// Lets the unique_ptr destroy the coordinator through its ICoordinator pointer.
struct CoordinatorDeleter {
  void operator()(ICoordinator* coordinator) const { delete coordinator; }
};

// Success leaves code, message and locations empty, so a passing step carries only its op and ok.
StepResult MakeStep(const std::string& op, const CZuError& error) {
  StepResult step;
  step.op = op;
  step.ok = !error.IsError();
  if (!step.ok) {
    step.code = error.GetCode();
    step.message = error.GetMessage();
    for (const FXCodeLocation& where : error.GetLocations())
      step.locations.push_back(CZuError::LocationString(where));
  }
  return step;
}

// The framework's side of the job: the coordinator, its framework base and what they share.
class Job {
 public:
  // The plug-in, world and observer are held by reference and must outlive the Job.
  Job(const Plugin& plugin, sandbox::World& world, JobObserver& observer)
      : m_plugin(plugin), m_world(world), m_observer(observer) {}

  // The result is read through Result once Run has returned.
  void Run(const JobOptions& options);
  JobResult& Result() { return m_result; }

 private:
  // Returns the step's ok, so the steps in Run chain with && and stop at the first failure.
  bool Step(const std::string& op, const CZuError& error, const std::string& detail = {});
  bool Running();
  bool Started(const char* op);  // tells the observer; always true, to chain the steps
  bool Fail(const std::string& op, const std::string& message);
  bool ReadStreams();
  void HandOutScripted();
  void HandOutToNodes();
  void FailTasksNeverHandedOut(size_t total);
  void Record(const HandOut& handOut);
  void RecordTaskFailure(TaskFailure failure);
  void PrepareNodeJob();
  bool CheckBeforeTheStop();
  std::vector<sandbox::RecordSpec> FrameworkRecords() const;
  void Collect();
  void Judge(bool planOnly);
  void ReadCoordinator();

  const Plugin& m_plugin;
  sandbox::World& m_world;
  JobObserver& m_observer;
  JobResult m_result;
  std::unique_ptr<ICoordinator, CoordinatorDeleter> m_coordinator;
  // The same object as m_coordinator seen as CRestore, not owned; null until Run's cast succeeds.
  // Run resets the coordinator after Collect, so this must not be used past that point.
  CRestore* m_framework = nullptr;
  // Filled by getClientConfigObject; ReadStreams casts it to the restore configuration.
  DistributedVELA::CClientConfigPtr m_config;
  boost::shared_ptr<CRestoreClientConfig> m_restoreConfig;
  // These three start empty here and are passed to initialize and PrepareRestoreParameters.
  CProgramArgumentsPtr m_arguments{new CProgramArguments()};
  TARNJobClientPtr m_jobClient{new TARNJobClient()};
  TARNJobCtrlClientPtr m_jobControl{new TARNJobCtrlClient()};
  // Node threads record what they did into the result under this lock.
  sandbox::Mutex m_handOutMutex;
  // Names of nodes whose controller ran at least one task; each gets an entry in the outcome's
  // restored map.
  std::set<std::string> m_nodesWorked GUARDED_BY(m_handOutMutex);
  // The node controllers' view of the records, made for the check before the stop and handed to
  // the nodes with it.
  std::shared_ptr<const sandbox::NodeJob> m_nodeJob;
  // Each Lap measures from the previous step's record, so a step's timing includes the time since
  // Started.
  Stopwatch m_stepClock;
};

bool Job::Step(const std::string& op, const CZuError& error, const std::string& detail) {
  StepResult step = MakeStep(op, error);
  step.detail = detail;
  // The lap is taken when the step is recorded, not when it started.
  step.timing = m_stepClock.Lap();
  m_result.steps.push_back(step);
  // A step that fails ends the job: the framework fails it.
  if (!step.ok && m_framework) m_framework->m_jobStatus = 2;
  m_observer.StepDone(step, m_result);
  return step.ok;
}

bool Job::Started(const char* op) {
  m_observer.StepStarted(op);
  return true;
}

// Returns false once the world asks to stop and marks the result interrupted, so the && chains
// stop there.
bool Job::Running() {
  if (!m_world.StopRequested()) return true;
  m_result.interrupted = true;
  return false;
}

// Reports a failure of the driver's own as a Win32 function-failed error, so it is recorded like a
// framework step.
bool Job::Fail(const std::string& op, const std::string& message) {
  return Step(
      op, FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED, "%s", message.c_str()));
}

bool Job::ReadStreams() {
  // The configuration from getClientConfigObject is preferred when it is a restore configuration;
  // otherwise the framework's own is used.
  m_restoreConfig = boost::dynamic_pointer_cast<CRestoreClientConfig>(m_config);
  if (!m_restoreConfig) m_restoreConfig = m_framework->m_restoreClientConfig;
  if (!m_restoreConfig)
    return Fail("getNumberOfRestoreStreams", "The framework holds no restore client configuration");
  TMMsg::RestoreOption options;
  // Puts the scenario's requested stream count into the option record the configuration reads.
  options
      .mutableRecord(TMMsg::RestoreOption::kStreams, TMMsg::RestoreOption::kModule,
                     TMMsg::RestoreOption::kStreamsType)
      .setInt(TMMsg::RestoreOption::kRequestedStreams, m_world.scenario().job.requestedStreams);
  Streams streams;
  CZuError error = m_restoreConfig->getNumberOfRestoreStreams(&options, streams.streamCount,
                                                              streams.streamsPerNode);
  streams.ok = !error.IsError();
  // The streams are kept even when the call fails, with ok false.
  m_result.streams = streams;
  return Step("getNumberOfRestoreStreams", error,
              streams.ok ? Count(static_cast<size_t>(std::max(streams.streamCount, 0)), "stream",
                                 "streams") +
                               ", " + std::to_string(streams.streamsPerNode) + " per node"
                         : std::string());
}

void Job::Run(const JobOptions& options) {
  m_result.planOnly = options.planOnly;
  // CreateCoordinator returns a factory, which is called with the job type.
  ICoordinator* made = m_plugin.CreateCoordinator()("restore", nullptr);
  m_coordinator.reset(made);
  // The driver reads and writes CRestore fields directly (job status, nodes, records, task list),
  // so a coordinator of another type cannot be driven.
  m_framework = dynamic_cast<CRestore*>(made);
  // No step ran; Collect sees a null framework and records status 2, and the outcome is copied
  // without judging.
  if (!made || !m_framework) {
    Fail(CREATE_ICOORDINATOR_INSTANCE_V1,
         made ? "The plug-in's coordinator for \"restore\" is no file-system restore coordinator"
              : "The plug-in made no coordinator for \"restore\"");
    Collect();
    m_result.outcome = std::make_shared<const sandbox::Outcome>(m_world.OutcomeCopy());
    return;
  }

  // Running is checked before each step so that a stop arriving between steps ends the chain
  // before the next call.
  bool ok = Running() && Started("initialize") &&
            Step("initialize",
                 m_coordinator->initialize(m_config, m_arguments, m_jobClient, m_jobControl)) &&
            Running() && Started("getClientConfigObject") &&
            Step("getClientConfigObject", m_coordinator->getClientConfigObject(m_config)) &&
            Running() && Started("getNumberOfRestoreStreams") && ReadStreams();
  if (ok && Running()) {
    Started("loadNodeConfiguration");
    CZuError error = m_coordinator->loadNodeConfiguration();
    // The coordinator is read before the step is recorded, so its state and kind are kept even
    // when loading failed.
    ReadCoordinator();
    m_result.unpaired = UnpairedSourcePaths(m_world);
    ok = Step(
        "loadNodeConfiguration", error,
        Count(m_result.coordinator.mountPoints.size(), "mount point pair", "mount point pairs") +
            ", " + Count(m_framework->m_nodes.size(), "destination node", "destination nodes"));
  }
  // A plan runs every step a run runs before the database stop, and stops there.
  if (ok && Running()) {
    // Falls back to the restore configuration when getClientConfigObject left m_config null.
    DistributedVELA::CClientConfigPtr config =
        m_config ? m_config : DistributedVELA::CClientConfigPtr(m_restoreConfig);
    Started("PrepareRestoreParameters");
    CZuError error =
        m_coordinator->PrepareRestoreParameters(config, m_arguments, m_jobClient, m_jobControl);
    ok = Step("PrepareRestoreParameters", error,
              Count(m_framework->m_restoreRecords.size(), "restore record", "restore records"));
    // The check runs only after a successful preparation, since it reads the prepared records.
    ok = ok && Running() && CheckBeforeTheStop();
  }
  // A plan stops here, before MountSnaps stops the database.
  if (ok && !options.planOnly && Running()) {
    Started("MountSnaps");
    CZuError error = m_coordinator->MountSnaps();
    // The detail is read from the world's outcome after the call, so it shows what MountSnaps
    // changed.
    const std::string detail = m_world.WithOutcome([](const sandbox::Outcome& outcome) {
      return std::string(outcome.databaseStopped ? "database stopped" : "database running") + ", " +
             Count(outcome.mounts.size(), "snapshot mounted", "snapshots mounted") + ", " +
             Count(outcome.reverts.size(), "client reverted", "clients reverted");
    });
    ok = Step("MountSnaps", error, detail);
    if (ok && Running()) {
      // The task list is loaded into the framework before any getTask call can hand a task out.
      sandbox::LoadTaskList(*m_framework);
      Started("ShouldCompletePhaseNow");
      m_result.completePhaseNow = m_coordinator->ShouldCompletePhaseNow();
      // The answer is recorded as a step that always passes; only its detail carries the value.
      Step("ShouldCompletePhaseNow", CZuError(), *m_result.completePhaseNow ? "true" : "false");
      Started("getTask");
      // A scenario that lists requests replaces the node threads with getTask calls in that order.
      if (m_world.scenario().framework.requests)
        HandOutScripted();
      else
        HandOutToNodes();
      if (Running()) {
        Started("OnComplete");
        error = m_coordinator->OnComplete();
        const bool recovered =
            m_world.WithOutcome([](const sandbox::Outcome& o) { return o.databaseRecovered; });
        Step("OnComplete", error, recovered ? "database recovered" : "database not recovered");
      }
    }
  }
  // A stop that came during the last step called (a revert it cut short) ended the job too.
  if (m_world.StopRequested()) m_result.interrupted = true;
  // Collect reads the framework's fields, so it must run before the coordinator is destroyed.
  Collect();
  m_coordinator.reset();
  Judge(options.planOnly);
}

// Node threads call this at the same time, so the result's lists are only changed under the lock.
void Job::Record(const HandOut& handOut) {
  sandbox::MutexLock lock(m_handOutMutex);
  m_result.handOut.push_back(handOut);
}

void Job::RecordTaskFailure(TaskFailure failure) {
  sandbox::MutexLock lock(m_handOutMutex);
  m_result.taskFailures.push_back(std::move(failure));
}

// One getTask answer as the report keeps it.
HandOut AnswerOf(const std::string& node, const CZuError& error,
                 const DistributedVELA::TaskInfoPtr& task, Timing timing) {
  // The task is kept only when the call passed and returned one, so a HandOut with a task counts
  // as handed out.
  HandOut handOut;
  handOut.timing = timing;
  handOut.node = node;
  handOut.ok = !error.IsError();
  handOut.code = error.GetCode();
  handOut.message = error.GetMessage();
  if (handOut.ok && task) handOut.task = task->m_taskRef;
  return handOut;
}

// Runs on the calling thread with no controllers: each answer's task is marked done or failed
// directly.
void Job::HandOutScripted() {
  const std::vector<std::string>& requests = *m_world.scenario().framework.requests;
  const size_t total = m_framework->m_taskList.size();
  m_observer.HandOutStarted(requests.size(), total);
  for (const std::string& node : requests) {
    if (!Running()) break;
    DistributedVELA::CNodeInfoPtr info(new DistributedVELA::CNodeInfo(node));
    DistributedVELA::CStreamInfoPtr stream;
    DistributedVELA::TaskInfoPtr task;
    Stopwatch clock;
    CZuError error = m_coordinator->getTask(info, stream, task);
    HandOut handOut = AnswerOf(node, error, task, clock.Elapsed());
    Record(handOut);
    if (!handOut.task) continue;
    // A node listed in the scenario's failTasks fails every task it gets.
    bool failed = m_world.scenario().nodes.failTasks.count(node) > 0;
    {
      // The framework reads task status under its task-list lock, so the write takes the same
      // lock.
      std::lock_guard<std::recursive_mutex> lock(m_framework->m_taskListLock);
      task->m_status =
          failed ? DistributedVELA::TASK_STATUS_FAILED : DistributedVELA::TASK_STATUS_COMPLETED;
    }
    if (failed) RecordTaskFailure(TaskFailure{*handOut.task, node, "the scenario fails it"});
    m_observer.TaskDone(node, *handOut.task, failed ? "the scenario fails it" : "", total);
  }
  // Always passes; the count includes requests that got no task.
  Step("getTask", CZuError(), Count(m_result.handOut.size(), "request", "requests"));
}

// Copies four fields from each of the framework's restore records.
std::vector<sandbox::RecordSpec> Job::FrameworkRecords() const {
  std::vector<sandbox::RecordSpec> records;
  for (const RestoreRecord& record : m_framework->m_restoreRecords)
    records.push_back(
        sandbox::RecordSpec{record.afileId, record.vantorId, record.afileType, record.clientName});
  return records;
}

void Job::PrepareNodeJob() {
  // The configuration is captured by shared pointer, so item counts the nodes report are added to
  // it even if m_restoreConfig changes; Collect reads them back.
  boost::shared_ptr<CRestoreClientConfig> config = m_restoreConfig;
  m_nodeJob = sandbox::NodeJob::Make(
      FrameworkRecords(), m_world.scenario().index.files,
      [config](const sandbox::ItemCounts& counts) {
        config->m_failedItems += counts.failed;
        config->m_skippedItems += counts.skipped;
        config->m_successItems += counts.success;
      },
      [this](const std::string& node, uint64_t bytes) { m_observer.FileRestored(node, bytes); });
}

// After the preparation the records stand as the nodes will get them: what the node controllers
// would fail at after the database stop is known here, and ends the job before it.
bool Job::CheckBeforeTheStop() {
  // The node job is made first because the pre-stop check reads it.
  PrepareNodeJob();
  // The state is read again because the preparation may have changed it since
  // loadNodeConfiguration.
  m_result.coordinator = ReadCoordinatorState(*m_coordinator);
  const HANAVELA::RestoreKind kind =
      KindOf(m_result.coordinator, AnySnapshotRecord(FrameworkRecords()));
  const std::string problem = PreStopProblem(m_world, *m_framework, kind, *m_nodeJob);
  // An empty problem passes; otherwise Fail records the kPreStopCheck step and returns its ok.
  return problem.empty() || Fail(kPreStopCheck, problem);
}

// A task still loaded when every node controller has stopped was never run: no registered node
// takes it. Left loaded, its files would count neither as restored nor as failed, and the job's
// completion would pass it for a success; the framework fails it with its files instead.
void Job::FailTasksNeverHandedOut(size_t total) {
  // Tasks are marked under the lock, and their files are counted after it is released.
  std::vector<DistributedVELA::TaskBasePtr> stranded;
  {
    std::lock_guard<std::recursive_mutex> lock(m_framework->m_taskListLock);
    for (const auto& task : m_framework->m_taskList) {
      if (task->m_status != DistributedVELA::TASK_STATUS_LOADED) continue;
      task->m_status = DistributedVELA::TASK_STATUS_FAILED;
      stranded.push_back(task);
    }
  }
  for (const auto& task : stranded) {
    sandbox::ItemCounts counts;
    // Each stranded task's client files are counted as failed, e.g. a client with 3 files adds 3
    // failed items; the world's node job is still set here.
    counts.failed = m_world.nodeJob->FilesOf(task->m_clientName).size();
    m_world.nodeJob->addItems(counts);
    RecordTaskFailure(TaskFailure{task->m_taskRef, task->m_clientName,
                                  "never handed out: no registered node asked for it"});
    m_observer.TaskNeverHandedOut(task->m_clientName, task->m_taskRef, total);
  }
}

void Job::HandOutToNodes() {
  // Node controllers find the records through the world while tasks are handed out; the pointer is
  // reset afterwards.
  m_world.nodeJob = m_nodeJob;
  std::vector<std::string> nodes;
  std::set<std::string> seen;
  // Drops repeated node names and keeps first-seen order, e.g. a, b, a gives a, b.
  for (const std::string& node : m_framework->m_nodes)
    if (seen.insert(node).second) nodes.push_back(node);
  size_t total = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_framework->m_taskListLock);
    total = m_framework->m_taskList.size();
  }
  m_observer.HandOutStarted(nodes.size(), total);
  // Each node's slot is touched by its own thread only.
  std::vector<std::unique_ptr<DistributedVELA::IController>> controllers(nodes.size());
  std::vector<Stopwatch> clocks(nodes.size());
  sandbox::HandOutHooks hooks;
  // Runs on the node's thread: it starts the node's clock and controller, and a missing controller
  // is recorded as a failed answer that stops that node.
  hooks.started = [&](size_t node) {
    clocks[node] = Stopwatch();
    controllers[node].reset(m_plugin.CreateController()("restore", nullptr));
    if (controllers[node]) return true;
    Record(HandOut{nodes[node], false, ERROR_FUNCTION_FAILED,
                   "The plug-in made no controller for \"restore\"", std::nullopt});
    return false;
  };
  hooks.stop = [this] { return m_world.StopRequested(); };
  // Every answer is recorded, and the error goes back to RunHandOut, which decides what the node
  // does next.
  hooks.ask = [&](size_t node, DistributedVELA::CNodeInfoPtr& info,
                  DistributedVELA::CStreamInfoPtr& stream, DistributedVELA::TaskInfoPtr& task) {
    Stopwatch clock;
    CZuError error = m_coordinator->getTask(info, stream, task);
    Record(AnswerOf(nodes[node], error, task, clock.Elapsed()));
    return error;
  };
  // A node counts as having worked even when its task fails; the returned status is the one
  // RunHandOut gives the task.
  hooks.run = [&](size_t node,
                  const DistributedVELA::TaskInfoPtr& handed) -> std::optional<int32_t> {
    DistributedVELA::CNodeInfoPtr info(new DistributedVELA::CNodeInfo(nodes[node]));
    DistributedVELA::TaskInfoPtr task = handed;
    CZuError error = controllers[node]->executeTask(info, task);
    {
      sandbox::MutexLock lock(m_handOutMutex);
      m_nodesWorked.insert(nodes[node]);
      if (error.IsError())
        m_result.taskFailures.push_back(
            TaskFailure{handed->m_taskRef, nodes[node], error.GetMessage()});
    }
    m_observer.TaskDone(nodes[node], handed->m_taskRef, error.IsError() ? error.GetMessage() : "",
                        total);
    return error.IsError() ? DistributedVELA::TASK_STATUS_FAILED
                           : DistributedVELA::TASK_STATUS_COMPLETED;
  };
  // The node's time runs from its started hook to here.
  hooks.finished = [&](size_t node) {
    sandbox::MutexLock lock(m_handOutMutex);
    m_result.nodeTimes[nodes[node]] = clocks[node].Elapsed();
  };
  // A breakdown is recorded as an internal error and a failed start as a function failure.
  hooks.failed = [&](size_t node, sandbox::HandOutHooks::Failure failure, const std::string& what) {
    // A node that breaks down must not end the host.
    Record(failure == sandbox::HandOutHooks::Failure::kBrokeDown
               ? HandOut{nodes[node], false, ERROR_INTERNAL_ERROR,
                         "The node controller stopped: " + what, std::nullopt}
               : HandOut{nodes[node], false, ERROR_FUNCTION_FAILED,
                         "Cannot start the node controller: " + what, std::nullopt});
  };
  // Returns after every node's thread has finished.
  sandbox::RunHandOut(*m_framework, nodes, hooks);
  // Tasks left after an interrupt were not refused by the nodes, only never reached.
  if (Running()) FailTasksNeverHandedOut(total);
  m_world.nodeJob.reset();
  // Indexing the map creates an entry for each node that worked, even one that restored no file.
  m_world.WithOutcome([&](sandbox::Outcome& outcome) {
    sandbox::MutexLock lock(m_handOutMutex);
    for (const std::string& node : m_nodesWorked) outcome.restored[node];
  });
  size_t handedOut = 0;
  // Only answers carrying a task are counted.
  for (const HandOut& handOut : m_result.handOut) handedOut += handOut.task ? 1 : 0;
  Step(
      "getTask", CZuError(),
      Count(handedOut, "task", "tasks") + " handed out to " + Count(nodes.size(), "node", "nodes"));
}

// The coordinator's state and the kind it works out, from the records the framework holds, or
// before the framework has them (a plan, or a job that ended earlier) those the task's values
// pick.
void Job::ReadCoordinator() {
  // The coordinator is null once Run has reset it; the state read last is kept then.
  if (m_coordinator) m_result.coordinator = ReadCoordinatorState(*m_coordinator);
  // m_result.records stays empty until Collect fills it from the framework.
  m_result.kind = KindOf(
      m_result.coordinator,
      AnySnapshotRecord(m_result.records.empty() ? PlannedRecords(m_world) : m_result.records));
}

void Job::Collect() {
  // With no framework the job counts as failed, status 2.
  m_result.jobStatus = m_framework ? m_framework->m_jobStatus : 2;
  m_result.secondJobStatus = m_framework ? m_framework->m_secondJobStatus : 0;
  if (m_framework) {
    m_result.records = FrameworkRecords();
    // The task list is copied under the framework's lock.
    std::lock_guard<std::recursive_mutex> lock(m_framework->m_taskListLock);
    for (const auto& task : m_framework->m_taskList)
      m_result.tasks.push_back(
          sandbox::TaskSpec{task->m_taskRef, task->m_status, task->m_clientName});
  }
  ReadCoordinator();
  // Item counts are copied only when a restore configuration was found.
  if (m_restoreConfig) {
    m_result.items.failed = m_restoreConfig->m_failedItems;
    m_result.items.skipped = m_restoreConfig->m_skippedItems;
    m_result.items.success = m_restoreConfig->m_successItems;
  }

  const sandbox::Scenario& scenario = m_world.scenario();
  // The map file the coordinator named to the nodes, if it got that far.
  m_result.mapFilePath = m_world.WithOutcome([&](const sandbox::Outcome& outcome) {
    const auto named = outcome.options.find(EvOption::RESTOREMAPFILES_MAP_FILE_PATH);
    return named != outcome.options.end() && !named->second.list.empty()
               ? named->second.list.front()
               : HANAVELA::RestoreMapFilePath(scenario.job.id);
  });
  // A missing map file leaves the content and pairs unset, with no problem recorded.
  std::ifstream map(m_result.mapFilePath, std::ios::binary);
  if (map) {
    std::ostringstream content;
    content << map.rdbuf();
    m_result.mapFileContent = content.str();
    // Read as the nodes read it: a file they could not read is a fault of the job.
    sandbox::RestoreMap pairs;
    std::string problem;
    // A map that cannot be parsed becomes a verification problem named by its path.
    if (sandbox::RestoreMap::Parse(*m_result.mapFileContent, pairs, problem))
      m_result.mapPairs = pairs.Pairs();
    else
      m_result.verifyProblems.push_back(m_result.mapFilePath + ": " + problem);
  }
  // The marker lives in the job's results directory, taken from the results area, vantorId and job
  // id.
  m_result.markerPath = HANAVELA::CopyPrecedenceMarkerPath(
      HANAVELA::JobResultsDir(m_world.JobResultsArea(), scenario.job.vantorId, scenario.job.id));
  std::error_code error;
  // The error_code overload does not throw; an error reads as an absent marker.
  m_result.markerPresent = std::filesystem::exists(m_result.markerPath, error);
}

// The outcome is taken once, here; the restore check reads every file the nodes hold once for
// both the layout and the byte check of what each node wrote.
void Job::Judge(bool planOnly) {
  auto outcome = std::make_shared<sandbox::Outcome>(m_world.OutcomeCopy());
  WrittenCheck written;
  if (planOnly) {
    // A plan only checks what was written; layout is left unset.
    written = CheckWritten(m_world, *outcome);
  } else {
    m_observer.CheckStarted();
    Judgement judgement = host::Judge(m_world, m_result.kind, *outcome,
                                      [this](uint64_t bytes) { m_observer.FileChecked(bytes); });
    m_observer.CheckDone();
    m_result.layout = std::move(judgement.layout);
    written = std::move(judgement.written);
  }
  m_result.verifyProblems.insert(m_result.verifyProblems.end(),
                                 std::make_move_iterator(written.problems.begin()),
                                 std::make_move_iterator(written.problems.end()));
  // The verified flags go into both the copy kept in the result and the world's outcome, so the
  // two agree.
  for (const auto& [client, ok] : written.verified) outcome->restored[client].verified = ok;
  m_world.WithOutcome([&](sandbox::Outcome& o) {
    for (const auto& [client, ok] : written.verified) o.restored[client].verified = ok;
  });
  m_result.outcome = std::move(outcome);
}

}  // namespace

// Returns the first failed step, or null when all passed.
const StepResult* JobResult::FailedStep() const {
  for (const StepResult& step : steps)
    if (!step.ok) return &step;
  return nullptr;
}

// True only when loadNodeConfiguration ran and passed; the first such step decides.
bool JobResult::KindWorkedOut() const {
  for (const StepResult& step : steps)
    if (step.op == "loadNodeConfiguration") return step.ok;
  return false;
}

// A job the framework marks status 1 is still incomplete when a written-file problem exists or the
// layout is not clean.
bool JobResult::Incomplete() const {
  return jobStatus == 1 && (!verifyProblems.empty() || (layout && !layout->Clean()));
}

// A plan has no layout, so it is never unverified.
bool JobResult::Unverified() const {
  return jobStatus == 1 && !Incomplete() && layout && !layout->unjudged.empty();
}

namespace {

// Keeps the warnings the log writer is given while it lives.
class WarningCapture {
 public:
  // The sink is added on construction and removed on destruction, so only warnings logged while it
  // lives are kept.
  WarningCapture() : m_sink(std::make_shared<CMemoryLogSink>(-1)) {
    g_ptrLogWriter->AddSink(m_sink);
  }
  ~WarningCapture() { g_ptrLogWriter->RemoveSink(m_sink); }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  // Moves the collected records out of the sink.
  std::vector<CLogRecord> Take() { return m_sink->TakeRecords(); }

 private:
  std::shared_ptr<CMemoryLogSink> m_sink;
};

}  // namespace

JobResult RunJob(const Plugin& plugin, sandbox::World& world, const JobOptions& options,
                 JobObserver& observer) {
  const Stopwatch watch;
  Job job(plugin, world, observer);
  std::optional<WarningCapture> warnings;
  // Warnings are kept only for plans.
  if (options.planOnly) warnings.emplace();
  job.Run(options);
  // Taken before the capture is destroyed at return, which removes the sink.
  if (warnings) job.Result().warnings = warnings->Take();
  JobResult result = std::move(job.Result());
  // The run time covers the whole job, judging included.
  result.run = watch.Elapsed();
  return result;
}

}  // namespace host

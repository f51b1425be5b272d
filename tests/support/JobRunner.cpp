/*
 * Runs whole jobs in process through the plug-in and collects what each one left. The constructor
 * makes the runner's folder, saves the log level and routes logging at level 0 into a memory sink;
 * the destructor undoes these in reverse order. Run builds a fresh sandbox and world per job,
 * counts threads around host::RunJob, gathers the world's journal, outcome and faults with this
 * run's log, then deletes the map file and its leftovers. FailureMessage reads a finished run for
 * the first sign of failure.
 */
#include "support/JobRunner.h"

#include <unistd.h>

#include <filesystem>

#include "platform/Framework.h"

namespace testsupport {

namespace {

// Counts entries of /proc/self/task, one per thread; an error while opening or stepping ends the
// count, giving 0 when the folder cannot be read.
size_t ThreadCount() {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// Files in the map file's folder named after it plus a dot, so job.map finds job.map.tmp but not
// job.map itself.
std::vector<std::string> Leftovers(const std::string& mapFile) {
  std::vector<std::string> found;
  const std::filesystem::path path(mapFile);
  const std::string prefix = path.filename().string() + ".";
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(path.parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    if (it->path().filename().string().compare(0, prefix.size(), prefix) == 0)
      found.push_back(it->path().string());
  return found;
}

}  // namespace

JobRunner::JobRunner(const std::string& name, int64_t jobIdBase)
    : m_plugin(HANA_PLUGIN_PATH),
      m_dir((std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())))
                .string()),
      m_jobId(jobIdBase + static_cast<int64_t>(getpid())),
      m_log(std::make_shared<CMemoryLogSink>()),
      m_previousLevel(g_ptrLogWriter->GetLevel()) {
  std::filesystem::create_directories(m_dir);
  g_ptrLogWriter->SetLevel(0);
  g_ptrLogWriter->AddSink(m_log);
}

JobRunner::~JobRunner() {
  g_ptrLogWriter->RemoveSink(m_log);
  g_ptrLogWriter->SetLevel(m_previousLevel);
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

JobRun JobRunner::Run(sandbox::Scenario scenario, const sandbox::FaultRule* fault,
                      host::JobObserver* observer, const host::JobOptions& options) {
  scenario.job.id = m_jobId;
  const std::string sandboxDir = SandboxDir();
  std::error_code ignored;
  // Removing first clears what the previous run left, so each world starts in an empty folder.
  std::filesystem::remove_all(sandboxDir, ignored);
  std::filesystem::create_directories(sandboxDir);
  auto world = std::make_shared<sandbox::World>(scenario, sandboxDir);
  if (fault) world->AddFault(*fault);
  sandbox::ScopedWorld scope(world);
  // Cleared once the world is in place, so run.log holds only this job's records.
  m_log->Clear();

  JobRun run;
  const size_t threadsBefore = ThreadCount();
  QuietObserver quiet;
  run.job = host::RunJob(m_plugin, *world, options, observer ? *observer : quiet);
  const size_t threadsAfter = ThreadCount();
  // Clamped at zero so threads that ended during the job cannot wrap the unsigned difference.
  run.threadsLeft = threadsAfter > threadsBefore ? threadsAfter - threadsBefore : 0;
  run.journal = world->Journal();
  run.outcome = world->OutcomeCopy();
  run.log = m_log->Records();
  run.faults = world->Faults();
  // Leftovers are listed before the map file goes, and both are then deleted so the next run finds
  // none of this run's.
  run.leftovers = Leftovers(run.job.mapFilePath);
  std::filesystem::remove(run.job.mapFilePath, ignored);
  for (const std::string& leftover : run.leftovers) std::filesystem::remove(leftover, ignored);
  return run;
}

// Checks in a fixed order and returns the first that applies: a failed step, a refused hand-out
// with a message and a code other than ERROR_NO_MORE_ITEMS, a failed task, the first pending
// cause, then a successful OnComplete with job status not 1 and no database recovered.
std::string FailureMessage(const JobRun& run) {
  const host::JobResult& job = run.job;
  if (const host::StepResult* step = job.FailedStep()) return step->op + ": " + step->message;
  for (const host::HandOut& handOut : job.handOut)
    if (!handOut.ok && handOut.code != ERROR_NO_MORE_ITEMS && !handOut.message.empty())
      return "getTask: " + handOut.message;
  for (const sandbox::TaskSpec& task : job.tasks)
    if (task.status == DistributedVELA::TASK_STATUS_FAILED)
      return "task " + std::to_string(task.ref) + " failed";
  if (!run.outcome.pendingCauses.empty())
    return "pending cause: " + run.outcome.pendingCauses.front();
  // OnComplete went through without a recovery: it found the job no success and skipped it.
  for (const host::StepResult& step : job.steps)
    if (step.op == "OnComplete" && step.ok && job.jobStatus != 1 && !run.outcome.databaseRecovered)
      return "the recovery was skipped, job status " + std::to_string(job.jobStatus);
  return {};
}

}  // namespace testsupport

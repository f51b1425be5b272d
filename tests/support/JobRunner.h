// Whole restore jobs run in process through the plug-in, as the host runs them: for tests that
// run many jobs (the fault sweep, the restore properties) and look at what each one left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/JobDriver.h"
#include "host/Plugin.h"
#include "host/RestoreOracle.h"
#include "platform/LogWriter.h"
#include "sandbox/LogSinks.h"
#include "sandbox/Outcome.h"
#include "sandbox/Scenario.h"

namespace testsupport {

class QuietObserver : public host::JobObserver {
 public:
  void StepDone(const host::StepResult&, const host::JobResult&) override {}
  void HandOutStarted(size_t, size_t) override {}
  void TaskDone(const std::string&, int32_t, const std::string&, size_t) override {}
  void TaskNeverHandedOut(const std::string&, int32_t, size_t) override {}
};

struct JobRun {
  host::JobResult job;
  std::vector<sandbox::CallRecord> journal;
  sandbox::Outcome outcome;  // what the job did to the platform
  std::vector<CLogRecord> log;
  std::vector<sandbox::FaultRule> faults;  // the scenario's and the injected one (last), fired
  size_t threadsLeft = 0;
  std::vector<std::string> leftovers;  // temporary files beside the map file
};

// Runs jobs one after the other in a folder of its own, each in a fresh sandbox and world, with
// the log writer at level 0 into memory. A job id of this process alone keeps its map file apart
// from other test programs'.
class JobRunner {
 public:
  JobRunner(const std::string& name, int64_t jobIdBase);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // The job of this scenario, with this platform call failing when given, heard by `observer`
  // when given, run as `options` say (a plan); the sandbox of the last run stays until the next.
  JobRun Run(sandbox::Scenario scenario, const sandbox::FaultRule* fault = nullptr,
             host::JobObserver* observer = nullptr, const host::JobOptions& options = {});
  int64_t JobId() const { return m_jobId; }
  std::string SandboxDir() const { return m_dir + "/run"; }

 private:
  host::Plugin m_plugin;
  std::string m_dir;
  int64_t m_jobId;
  std::shared_ptr<CMemoryLogSink> m_log;
  int m_previousLevel = 0;
};

// What the job tells about its failure: a failed step, a refused hand-out (not the end of the
// hand-out), a failed task, a pending cause, or the recovery it skipped; empty when it tells
// nothing.
std::string FailureMessage(const JobRun& run);

}  // namespace testsupport

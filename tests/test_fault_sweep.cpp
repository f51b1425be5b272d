// Every platform call a job makes, made to fail in turn: for each example scenario the job runs
// once to learn its journal, then once more per journaled call with that call (the nth of its
// service.op) failing; a job that fails before the database stop is planned with the same fault
// too, and the plan must fail the same way. Each run must show that its fault fired (a point whose
// call is no longer made tests nothing), and end cleanly: no thread left running, the job failed
// unless the coordinator tolerates that failure by design, the failure told with a message, and no
// half-written restore map file. A job that succeeds, after a tolerated failure too, must have
// restored every file where the scenario says it belongs, intact, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/JobDriver.h"
#include "host/ScenarioLoader.h"
#include "sandbox/Call.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/World.h"
#include "support/JobRunner.h"

namespace {

// Failures the coordinator goes on after by design, as the sandbox's call table marks them; the
// job may still succeed.
bool Tolerated(const std::string& call) {
  const sandbox::CallInfo* info = sandbox::FindCall(call);
  return info != nullptr && info->tolerated;
}

bool ReadsSourceInstance(const sandbox::CallRecord& call) {
  return call.service == "task" && call.op == "getSourceInstanceId";
}

// The reads that name the backup or copy a job restores: the backup prefix and internal backup
// id of a data-only restore, the requested copy precedence, and the source instance whose
// backups they are.
bool NamesTheBackup(const sandbox::CallRecord& call) {
  return call.service == "task" && (call.op == "getOptionString" ||
                                    call.op == "getCopyPrecedence" || ReadsSourceInstance(call));
}

// Every file is in place and intact, but some hold another backup's or copy's bytes.
bool WrongBackupOnly(const std::optional<host::Layout>& layout) {
  return layout && !layout->wrongBackup.empty() && layout->missing.empty() &&
         layout->misplaced.empty() && layout->unexpected.empty() && layout->damaged.empty();
}

using testsupport::JobRun;

// The steps a run takes from the database stop on; a plan stops before them.
bool FromTheStopOn(const std::string& op) {
  return op == "MountSnaps" || op == "ShouldCompletePhaseNow" || op == "getTask" ||
         op == "OnComplete";
}

// Where the restore falls short of the scenario, in a few words.
std::string LayoutProblem(const host::JobResult& job, const std::optional<host::Layout>& layout) {
  if (!job.verifyProblems.empty()) return "byte check: " + job.verifyProblems.front();
  if (!layout) return "no layout checked";
  if (layout->Clean()) return {};
  return layout->Counts() + ", the first: " + layout->FirstProblems(1).front();
}

TEST(FaultSweep, EveryJournaledCallFailingEndsTheJobCleanly) {
  testsupport::JobRunner runner("hana-fault-sweep", 810000000);
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HANA_SOURCE_DIR) + "/examples"))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  size_t points = 0;
  std::map<std::string, size_t> toleratedSucceeded;
  size_t judgedAsTold = 0;
  size_t wrongBackupSaid = 0;
  size_t sourceInstanceRefused = 0;
  size_t planned = 0;  // plans of the runs that failed before the stop
  for (const auto& file : files) {
    const sandbox::Scenario scenario = host::LoadScenarioFile(file.string());
    const std::string name = file.filename().string();
    const auto start = std::chrono::steady_clock::now();
    const JobRun baseline = runner.Run(scenario);
    ASSERT_FALSE(baseline.journal.empty()) << name;
    EXPECT_TRUE(baseline.job.verifyProblems.empty())
        << name << ": " << baseline.job.verifyProblems.front();
    // Unless injected, every task option the coordinator reads is answered.
    for (const sandbox::CallRecord& call : baseline.journal)
      if (call.service == "task" && call.op.compare(0, 9, "getOption") == 0) {
        EXPECT_TRUE(call.ok) << name << ": task." << call.op << "("
                             << (call.args.empty() ? "" : call.args.front()) << ") not answered";
      }
    if (baseline.job.jobStatus == 1) {
      EXPECT_EQ(LayoutProblem(baseline.job, baseline.job.layout), "")
          << name << ": the job succeeded";
    }
    std::map<std::string, uint32_t> seen;
    for (const sandbox::CallRecord& call : baseline.journal) {
      const std::string op = call.service + "." + call.op;
      sandbox::FaultRule fault;
      fault.call = op;
      fault.nth = ++seen[op];
      fault.times = 1;
      fault.error = sandbox::Failure{ERROR_FUNCTION_FAILED, "injected failure"};
      const std::string where = name + ": " + op + " #" + std::to_string(fault.nth);
      const JobRun run = runner.Run(scenario, &fault);
      ++points;

      // The injected rule is the last one added, after the scenario's own.
      ASSERT_FALSE(run.faults.empty()) << where;
      const sandbox::FaultRule& injected = run.faults.back();
      EXPECT_EQ(injected.call + " #" + std::to_string(injected.nth),
                op + " #" + std::to_string(fault.nth))
          << where;
      EXPECT_GE(injected.fired, 1u) << where << ": the injected fault never fired";

      // A run that fails before the stop fails so in a plan with the same fault: the plan runs
      // the same steps through the same calls.
      const host::StepResult* failed = run.job.FailedStep();
      if (failed && !FromTheStopOn(failed->op)) {
        EXPECT_FALSE(run.outcome.databaseStopped) << where;
        host::JobOptions planOnly;
        planOnly.planOnly = true;
        const JobRun plan = runner.Run(scenario, &fault, nullptr, planOnly);
        const host::StepResult* planFailed = plan.job.FailedStep();
        ++planned;
        if (planFailed == nullptr) {
          ADD_FAILURE() << where << ": the run failed in " << failed->op
                        << ", the plan went through";
        } else {
          EXPECT_EQ(planFailed->op, failed->op) << where;
          EXPECT_EQ(planFailed->code, failed->code) << where;
          EXPECT_EQ(planFailed->message, failed->message) << where;
        }
      }

      EXPECT_EQ(run.threadsLeft, 0u) << where;
      EXPECT_TRUE(run.leftovers.empty()) << where << ": " << run.leftovers.front();
      EXPECT_TRUE(run.job.verifyProblems.empty())
          << where << ": " << run.job.verifyProblems.front();
      if (run.job.mapFileContent) {
        sandbox::RestoreMap map;
        std::string problem;
        EXPECT_TRUE(sandbox::RestoreMap::Parse(*run.job.mapFileContent, map, problem))
            << where << ": " << problem;
      }
      if (run.job.jobStatus == 1) {
        // A success must be a whole restore, after a tolerated failure too. The layout is
        // judged as the kind the job worked out: a failed read of the snap revert option leaves
        // the coordinator's value at its start, as a platform answers for an option not set,
        // so that job is a restore from mounted snapshots, judged as one.
        if (Tolerated(op) && NamesTheBackup(call) && WrongBackupOnly(run.job.layout)) {
          // A read whose status the coordinator does not examine lost the backup or copy asked
          // for, and another came back: the host must say so, not pass it for a success.
          EXPECT_TRUE(run.job.Incomplete()) << where;
          ++wrongBackupSaid;
          ++toleratedSucceeded[op];
          continue;
        }
        EXPECT_EQ(LayoutProblem(run.job, run.job.layout), "") << where << ": the job succeeded";
        if (run.job.kind.mode != host::KindAsked(scenario).mode) ++judgedAsTold;
        if (Tolerated(op)) {
          ++toleratedSucceeded[op];
        } else {
          ADD_FAILURE() << where << ": the job succeeded";
        }
        continue;
      }
      if (Tolerated(op) && ReadsSourceInstance(call)) {
        // The read lost, the coordinator looks for the backups of instance 0, which has none:
        // no backup of the instance asked for is found, and the job ends before the database
        // is stopped.
        EXPECT_FALSE(run.outcome.databaseStopped) << where;
        ++sourceInstanceRefused;
      }
      const std::string message = testsupport::FailureMessage(run);
      EXPECT_FALSE(message.empty())
          << where << ": job status " << run.job.jobStatus << " without a failure message";
      if (const host::StepResult* step = run.job.FailedStep()) {
        EXPECT_FALSE(step->message.empty()) << where << ": step " << step->op;
      }
    }
    std::printf("  %s: %zu calls, %lld ms\n", name.c_str(), baseline.journal.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
  }
  std::printf("fault sweep: %zu injection points over %zu scenarios\n", points, files.size());
  for (const auto& [op, count] : toleratedSucceeded)
    std::printf("  tolerated, job succeeded: %s (%zu)\n", op.c_str(), count);
  std::printf(
      "  judged as another kind than the scenario asks (an option read failed): %zu "
      "successes\n",
      judgedAsTold);
  std::printf("  another backup than asked for, said so: %zu successes\n", wrongBackupSaid);
  std::printf("  the source instance lost, failed before the database stop: %zu jobs\n",
              sourceInstanceRefused);
  std::printf("  failed before the database stop, and planned with the same fault: %zu\n", planned);
  EXPECT_GT(sourceInstanceRefused, 0u);
  EXPECT_GT(planned, 0u);
}

}  // namespace

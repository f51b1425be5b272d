// Every platform call a job makes, made to fail in turn: for each example scenario the job runs
// once to learn its journal, then once more per journaled call with that call (the nth of its
// service.op) failing. Each run must end cleanly: no thread left running, the job failed unless
// the coordinator tolerates that failure by design, the failure told with a message, and no
// half-written restore map file. A job that succeeds, after a tolerated failure too, must have
// restored every file where the scenario says it belongs, intact, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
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

// ---------------------------------------------------------------------------------------------
// SWITCH: false successes known today, by example ("file") or injection point ("file: op #n").
// The restore oracle is not asserted for them (they are printed instead); remove an entry once
// the coordinator no longer lets that job succeed with data missing or misplaced.
const std::set<std::string> kKnownFalseSuccesses = {
    // The snap revert option cannot be read, so the revert runs as a restore from mounted
    // snapshots: the files come back by copy and no client is reverted.
    "scale-out-snapshot-revert.json: task.getOptionInt #1",
};
// ---------------------------------------------------------------------------------------------

bool KnownFalseSuccess(const std::string& example, const std::string& point) {
  return kKnownFalseSuccesses.count(example) || kKnownFalseSuccesses.count(point);
}

using testsupport::JobRun;

// Where the restore falls short of the scenario, in a few words.
std::string LayoutProblem(const host::JobResult& job) {
  if (!job.verifyProblems.empty()) return "byte check: " + job.verifyProblems.front();
  if (!job.layout) return "no layout checked";
  if (job.layout->Clean()) return {};
  return job.layout->Counts() + ", the first: " + job.layout->FirstProblems(1).front();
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
  std::map<std::string, size_t> knownFalseSuccesses;  // by example
  for (const auto& file : files) {
    const sandbox::Scenario scenario = host::LoadScenarioFile(file.string());
    const std::string name = file.filename().string();
    const auto start = std::chrono::steady_clock::now();
    const JobRun baseline = runner.Run(scenario);
    ASSERT_FALSE(baseline.journal.empty()) << name;
    if (baseline.job.jobStatus == 1 && !KnownFalseSuccess(name, name)) {
      EXPECT_EQ(LayoutProblem(baseline.job), "") << name << ": the job succeeded";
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
        // A success must be a whole restore, after a tolerated failure too.
        const std::string problem = LayoutProblem(run.job);
        if (KnownFalseSuccess(name, where)) {
          if (!problem.empty()) ++knownFalseSuccesses[where.substr(0, where.find(':'))];
        } else {
          EXPECT_EQ(problem, "") << where << ": the job succeeded";
        }
        if (Tolerated(op)) {
          ++toleratedSucceeded[op];
        } else {
          ADD_FAILURE() << where << ": the job succeeded";
        }
        continue;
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
  for (const auto& [example, count] : knownFalseSuccesses)
    std::printf("  KNOWN FALSE SUCCESS, data missing or misplaced: %s (%zu runs)\n",
                example.c_str(), count);
}

}  // namespace

// Every platform call a job makes, made to fail in turn: for each example scenario the job runs
// once to learn its journal, then once more per journaled call with that call (the nth of its
// service.op) failing. Each run must end cleanly: no thread left running, the job failed unless
// the coordinator tolerates that failure by design, the failure told with a message, and no
// half-written restore map file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/JobDriver.h"
#include "host/Plugin.h"
#include "host/ScenarioLoader.h"
#include "platform/Framework.h"
#include "platform/LogWriter.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/World.h"

namespace {

// Failures the coordinator goes on after by design; the job may still succeed.
const std::set<std::string> kTolerated = {
    // Option and property reads whose status is not examined: the value stays at its start.
    "task.getOptionInt", "task.getOptionInt64", "task.getOptionString", "task.getToTime",
    "task.getFromTime", "task.getSubclientId", "task.getCopyPrecedence", "task.getBackupsetId",
    "task.getAppTypeId", "task.getClientId", "task.getSourceInstanceId",
    "task.getDestinationInstanceId", "task.EvTask.getInstanceId",
    "task.setCopyPrecedence",               // warned; the task keeps its own precedence
    "framework.addNode",                    // the node goes unregistered; its tasks fail
    "framework.getTotalData",               // the report totals are informative only
    "instance.getHanaTopology",             // its status is not examined; the text is
    "instance.isHanaScaleOut",              // unknown reads as single host
    "backup.getHanaSnapBackupJobId",        // its status is not examined; the id is
    // Name resolution tries the next way; the network host name is only logged.
    "client.lookup", "client.getClientId", "client.getShortName", "client.getNetworkHostname",
    "client.getNetworkHostnameMangled",
    "copy.Disconnect",                      // the copy is done by then
    "index.setOption",                      // UseIndexingV2 is a preference
    "index.serializeRequest",               // only for the log
    "archive.convertCopyIdToCopyPrecedence",  // the copy precedence stays unset
    "framework.getMountSN",                 // the mount takes the default
    // The end of the hand-out to a node: getTask and the phase change within it.
    "framework.getTask", "framework.ChangePhase", "framework.OnPhaseChange",
    // Looking for the do-not-use-copy-precedence marker: not finding it is an answer.
    "platform.getFocusClientName", "platform.getJobResultsDirectory", "files.IsDirectory",
    "files.open", "files.close",
};

struct SweepRun {
  host::JobResult job;
  std::vector<sandbox::CallRecord> journal;
  size_t threadsLeft = 0;
  std::vector<std::string> leftovers;  // temporary files beside the map file
};

class QuietObserver : public host::JobObserver {
 public:
  void StepDone(const host::StepResult&, const host::JobResult&) override {}
  void HandOutStarted(size_t, size_t) override {}
  void TaskDone(const std::string&, int32_t, const std::string&, size_t) override {}
  void TaskNeverHandedOut(const std::string&, int32_t, size_t) override {}
};

size_t ThreadCount() {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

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

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("hana-fault-sweep-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
    m_log = std::make_shared<CMemoryLogSink>();
    m_previousLevel = g_ptrLogWriter->GetLevel();
    g_ptrLogWriter->SetLevel(0);
    g_ptrLogWriter->AddSink(m_log);
  }
  void TearDown() override {
    g_ptrLogWriter->RemoveSink(m_log);
    g_ptrLogWriter->SetLevel(m_previousLevel);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  SweepRun RunOnce(const host::Plugin& plugin, sandbox::Scenario scenario,
              const sandbox::FaultRule* fault) {
    // A job id of this process alone, so its map file meets no other test's.
    scenario.job.id = 810000000 + static_cast<int64_t>(getpid());
    const std::string sandboxDir = m_dir + "/run";
    std::error_code ignored;
    std::filesystem::remove_all(sandboxDir, ignored);
    std::filesystem::create_directories(sandboxDir);
    auto world = std::make_shared<sandbox::World>(scenario, sandboxDir);
    if (fault) world->AddFault(*fault);
    sandbox::ScopedWorld scope(world);
    m_log->Clear();

    SweepRun run;
    const size_t threadsBefore = ThreadCount();
    host::JobOptions options;
    options.log = m_log;
    QuietObserver observer;
    run.job = host::RunJob(plugin, *world, options, observer);
    const size_t threadsAfter = ThreadCount();
    run.threadsLeft = threadsAfter > threadsBefore ? threadsAfter - threadsBefore : 0;
    run.journal = world->Journal();
    run.leftovers = Leftovers(run.job.mapFilePath);
    std::filesystem::remove(run.job.mapFilePath, ignored);
    for (const std::string& leftover : run.leftovers) std::filesystem::remove(leftover, ignored);
    return run;
  }

  std::string m_dir;
  std::shared_ptr<CMemoryLogSink> m_log;
  int m_previousLevel = 0;
};

// What the job tells about its failure: a failed step, a refused hand-out or a failed task.
std::string FailureMessage(const host::JobResult& job) {
  if (const host::StepResult* step = job.FailedStep()) return step->op + ": " + step->message;
  for (const host::HandOut& handOut : job.handOut)
    if (!handOut.ok && !handOut.message.empty()) return "getTask: " + handOut.message;
  for (const sandbox::TaskSpec& task : job.tasks)
    if (task.status == DistributedVELA::TASK_STATUS_FAILED) return "task " + std::to_string(task.ref) + " failed";
  return {};
}

TEST_F(FaultSweep, EveryJournaledCallFailingEndsTheJobCleanly) {
  const host::Plugin plugin(HANA_PLUGIN_PATH);
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HANA_SOURCE_DIR) + "/examples"))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  size_t points = 0;
  std::map<std::string, size_t> toleratedSucceeded;
  for (const auto& file : files) {
    const sandbox::Scenario scenario = host::LoadScenarioFile(file.string());
    const std::string name = file.filename().string();
    const auto start = std::chrono::steady_clock::now();
    const SweepRun baseline = RunOnce(plugin, scenario, nullptr);
    ASSERT_FALSE(baseline.journal.empty()) << name;
    std::map<std::string, uint32_t> seen;
    for (const sandbox::CallRecord& call : baseline.journal) {
      const std::string op = call.service + "." + call.op;
      sandbox::FaultRule fault;
      fault.call = op;
      fault.nth = ++seen[op];
      fault.times = 1;
      fault.error = sandbox::Failure{ERROR_FUNCTION_FAILED, "injected failure"};
      const std::string where = name + ": " + op + " #" + std::to_string(fault.nth);
      const SweepRun run = RunOnce(plugin, scenario, &fault);
      ++points;

      EXPECT_EQ(run.threadsLeft, 0u) << where;
      EXPECT_TRUE(run.leftovers.empty()) << where << ": " << run.leftovers.front();
      EXPECT_TRUE(run.job.verifyProblems.empty()) << where << ": " << run.job.verifyProblems.front();
      if (run.job.mapFileContent) {
        sandbox::RestoreMap map;
        std::string problem;
        EXPECT_TRUE(sandbox::RestoreMap::Parse(*run.job.mapFileContent, map, problem))
            << where << ": " << problem;
      }
      if (run.job.jobStatus == 1) {
        if (kTolerated.count(op)) {
          ++toleratedSucceeded[op];
        } else {
          ADD_FAILURE() << where << ": the job succeeded";
        }
        continue;
      }
      const std::string message = FailureMessage(run.job);
      EXPECT_FALSE(message.empty()) << where << ": job status " << run.job.jobStatus
                                    << " without a failure message";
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
}

}  // namespace

// The texts a run shows while it works and when it ends: the progress bar from counts, the line
// that says a silent step is alive, the dry run's node lines and the summary block.
#include <gmock/gmock.h>

#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/Console.h"
#include "host/DryRun.h"
#include "host/Progress.h"
#include "host/ScenarioLoader.h"
#include "host/Summary.h"
#include "support/JobRunner.h"

using testing::ElementsAre;

namespace {

struct BarCase {
  const char* name;
  host::ProgressCounts counts;
  const char* bar;
};

const BarCase kBars[] = {
    {"NothingYet",
     {0, 2, 0, 7, 0, 1376256, 0},
     "[----------]   0% 0/7 files, 0 B of 1.31 MiB, 0/2 tasks"},
    {"HalfTheBytesWithRateAndEta",
     {1, 2, 3, 7, 688128, 1376256, 2},
     "[#####-----]  50% 3/7 files, 672 KiB of 1.31 MiB, 336 KiB/s, ETA 2.00 s, 1/2 tasks"},
    {"DoneHasNoEta",
     {2, 2, 7, 7, 1376256, 1376256, 4},
     "[##########] 100% 7/7 files, 1.31 MiB of 1.31 MiB, 336 KiB/s, 2/2 tasks"},
    // A revert restores no files: the share is of the tasks.
    {"TasksWhenNoFiles",
     {1, 4, 0, 0, 0, 0, 1},
     "[##--------]  25% 0/0 files, 0 B of 0 B, 1/4 tasks"},
    // More than planned (a file restored twice) shows as full, never past the bar.
    {"NeverPastTheEnd",
     {1, 1, 3, 2, 300, 200, 0},
     "[##########] 100% 3/2 files, 300 B of 200 B, 1/1 tasks"},
};

class BarTest : public testing::TestWithParam<BarCase> {};

TEST_P(BarTest, ShowsShareCountsRateAndEta) {
  EXPECT_EQ(host::ProgressBar(GetParam().counts, 10), GetParam().bar);
}

INSTANTIATE_TEST_SUITE_P(Counts, BarTest, testing::ValuesIn(kBars),
                         [](const auto& info) { return std::string(info.param.name); });

// Node controllers tell their files side by side; the bar loses none of them.
TEST(ProgressTest, ConsoleCountsFilesToldFromManyThreads) {
  sandbox::World world;
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(out);
  host::Console console(out.get(), /*quiet=*/true, world);
  constexpr int kThreads = 4, kFiles = 500;
  std::promise<void> start;
  std::shared_future<void> go = start.get_future().share();
  std::vector<std::thread> nodes;
  for (int t = 0; t < kThreads; ++t)
    nodes.emplace_back([&console, go, t] {
      go.wait();
      for (int i = 0; i < kFiles; ++i) console.FileRestored("node" + std::to_string(t), 1 + i);
    });
  start.set_value();
  for (std::thread& node : nodes) node.join();
  const host::ProgressCounts counts = console.BarCounts();
  EXPECT_EQ(counts.files, uint64_t{kThreads} * kFiles);
  EXPECT_EQ(counts.bytes, uint64_t{kThreads} * kFiles * (kFiles + 1) / 2);
}

// Hears each file as its node controller writes it, and each task's end.
class FileRecorder : public testsupport::QuietObserver {
 public:
  void FileRestored(const std::string& node, uint64_t bytes) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++files[node];
    bytesOf[node] += bytes;
  }
  void TaskDone(const std::string&, int32_t, const std::string&, size_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++tasks;
  }
  std::mutex m_mutex;
  std::map<std::string, uint64_t> files, bytesOf;
  size_t tasks = 0;
};

TEST(ProgressTest, EveryRestoredFileIsToldOnceWithItsBytes) {
  testsupport::JobRunner runner("hana-progress-test", 840000000);
  FileRecorder recorder;
  const testsupport::JobRun run =
      runner.Run(host::LoadScenarioFile(std::string(HANA_SOURCE_DIR) +
                                        "/examples/scale-out-snapshot-mount.json"),
                 nullptr, &recorder);
  ASSERT_EQ(run.job.jobStatus, 1) << testsupport::FailureMessage(run);
  // The files and bytes the example's plan counts for each node.
  EXPECT_EQ(recorder.files, (std::map<std::string, uint64_t>{{"hanadst1", 4}, {"hanadst2", 3}}));
  EXPECT_EQ(recorder.bytesOf,
            (std::map<std::string, uint64_t>{{"hanadst1", 917504}, {"hanadst2", 458752}}));
  // Task lines stay one a task.
  EXPECT_EQ(recorder.tasks, run.job.tasks.size());
}

// The restore check and the host's own clearing show as one line redrawn in place on a
// terminal, taken away when done; elsewhere, and when quiet, they write nothing.
struct ActivityCase {
  const char* name;
  bool quiet;
  bool terminal;
  bool shown;
};

class ActivityTest : public testing::TestWithParam<ActivityCase> {};

TEST_P(ActivityTest, OneRedrawnLineOnATerminalOnly) {
  const ActivityCase& c = GetParam();
  sandbox::World world(
      host::LoadScenarioFile(std::string(HANA_SOURCE_DIR) + "/examples/single-host-in-place.json"));
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(out);
  {
    host::Console console(out.get(), c.quiet, world, c.terminal);
    console.CheckStarted();
    console.FileChecked(65536);
    console.Tick();
    console.CheckDone();
    console.ActivityStarted("removing the temporary sandbox folder /tmp/sb");
    for (int i = 0; i < 3; ++i) console.EntryRemoved();
    console.Tick();
    console.ActivityDone();
    console.Tick();  // nothing under way: nothing drawn
  }
  std::rewind(out.get());
  std::string text;
  for (int ch; (ch = std::fgetc(out.get())) != EOF;) text += static_cast<char>(ch);
  if (!c.shown) {
    EXPECT_EQ(text, "");
    return;
  }
  // The example restores 3 files; the bar counts the files read against them.
  EXPECT_THAT(text,
              testing::HasSubstr(
                  "\r        checking the restore [#---------]  11% 1/3 files, 64.0 KiB of "));
  EXPECT_THAT(text,
              testing::HasSubstr(
                  "\r        removing the temporary sandbox folder /tmp/sb: 3 entries removed, "));
  EXPECT_THAT(text, testing::EndsWith("\r\x1b[K"));
  EXPECT_EQ(text.find('\n'), std::string::npos) << "a line of its own was written";
}

INSTANTIATE_TEST_SUITE_P(Outputs, ActivityTest,
                         testing::Values(ActivityCase{"Terminal", false, true, true},
                                         ActivityCase{"NotATerminal", false, false, false},
                                         ActivityCase{"QuietTerminal", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressTest, SilentStepSaysWhatItDoesAndForHowLong) {
  EXPECT_EQ(host::StillRunningLine("loadNodeConfiguration", 45.7),
            "still planning (loadNodeConfiguration)... 45 s");
  EXPECT_EQ(host::StillRunningLine("getTask", 3), "still restoring on the nodes (getTask)... 3 s");
  EXPECT_EQ(host::StillRunningLine("initialize", 9), "still running (initialize)... 9 s");
  // Someone watching a terminal hears sooner than a log file fills.
  EXPECT_LT(host::AliveAfter(true), host::AliveAfter(false));
}

TEST(DryRunTextTest, ToTimeShowsUtcBesideTheNumber) {
  EXPECT_EQ(host::ToTimeText(0), "0 (none set)");
  EXPECT_EQ(host::ToTimeText(300), "300 (1970-01-01T00:05:00Z)");
  EXPECT_EQ(host::ToTimeText(1796083200), "1796083200 (2026-12-01T00:00:00Z)");
}

TEST(DryRunTextTest, NodeLinesNameArchiveFilesAndCutLongFileLists) {
  host::NodePlan node;
  node.client = "dst1";
  node.destination = true;
  node.files = 2;
  node.bytes = 3072;
  node.archiveFiles = {3, 4};
  node.overwritten = {"/a"};
  for (int i = 0; i < 7; ++i) node.unknown.push_back("/x" + std::to_string(i));
  EXPECT_THAT(
      host::NodePlanLines(node),
      ElementsAre("  node dst1: 2 files, 3.00 KiB from archive files 3, 4", "      overwritten: /a",
                  "      not in the backup: /x0, /x1, /x2, /x3, /x4, ... (7 in all)"));
  node.destination = false;
  node.files = 0;
  node.bytes = 0;
  node.archiveFiles.clear();
  node.overwritten.clear();
  node.unknown.clear();
  node.reverted = true;
  EXPECT_THAT(
      host::NodePlanLines(node),
      ElementsAre("  node dst1 (not a destination node): 0 files, 0 B, snapshots reverted"));
}

TEST(SummaryTextTest, BlockSaysWhyTheDatabaseIsDownAndWhatIsLeft) {
  host::JobSummary summary;
  summary.outcome = "failed";
  summary.reason = "MountSnaps failed: no (error 1627).";
  summary.databaseStopped = true;
  summary.notRecoveredBecause = "the job ended when MountSnaps failed, before the recovery";
  summary.mountedSnapshots = {"archive file 3 on dst1"};
  summary.mapFileCopies = {"dst1:/tmp/m", "dst2:/tmp/m"};
  EXPECT_THAT(
      host::SummaryLines(summary),
      ElementsAre("summary: failed", "  reason             MountSnaps failed: no (error 1627).",
                  "  database           STOPPED AND NOT RECOVERED: the job ended when "
                  "MountSnaps failed, before the recovery",
                  "  snapshots mounted  archive file 3 on dst1", "  clients reverted   none",
                  "  map file copies    dst1:/tmp/m, dst2:/tmp/m", "  marker             none"));
  const nlohmann::ordered_json json = host::SummaryJson(summary);
  EXPECT_EQ(json["notRecoveredBecause"], summary.notRecoveredBecause);
  EXPECT_TRUE(json["cause"].is_null());
  EXPECT_TRUE(json["marker"].is_null());
}

}  // namespace

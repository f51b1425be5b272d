// The hana-restore program end to end: every example through the built binary, its report and
// the files restored on the nodes; bad scenarios, plug-ins and folders refused with exit 2.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "coordinator/RestoreKind.h"
#include "host/DryRun.h"
#include "host/RestoreOracle.h"
#include "host/Run.h"
#include "platform/RestoreRecord.h"
#include "sandbox/NodeJob.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::Quote;
using testsupport::ReadFile;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

struct RunResult {
  int exit = -1;
  std::string out;
  std::string err;
  json report;  // null when no report was written
};

class HostTest : public testsupport::HostFolderTest<> {
 protected:
  std::string Sandbox() const { return m_dir + "/sandbox"; }
  std::string ReportPath() const { return m_dir + "/report.json"; }

  // Runs the program with these arguments; a job id of this test's own keeps the map files
  // of tests running side by side apart.
  RunResult Run(std::vector<std::string> args, bool jobOptions = true) {
#ifdef HANA_HOST_PATH
    std::string command = Quote(HANA_HOST_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    if (jobOptions)
      command += " --sandbox " + Quote(Sandbox()) + " --report " + Quote(ReportPath()) +
                 " --job-id " + std::to_string(static_cast<long long>(getpid()) * 100 + 7);
    command += " >" + Quote(m_dir + "/out") + " 2>" + Quote(m_dir + "/err");
    RunResult result;
    result.exit = testsupport::Shell(command);
    result.out = ReadFile(m_dir + "/out");
    result.err = ReadFile(m_dir + "/err");
    if (fs::exists(ReportPath())) result.report = json::parse(ReadFile(ReportPath()));
    return result;
#else
    (void)args;
    (void)jobOptions;
    return {};
#endif
  }

  std::string WriteScenario(const std::string& name, const std::string& text) {
    std::string path = m_dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  static std::string Example(const std::string& name) {
    return std::string(HANA_SOURCE_DIR) + "/examples/" + name;
  }
};

// "single-host-in-place.json" -> "single_host_in_place", a test name.
std::string ExampleName(std::string file) {
  file = file.substr(0, file.find('.'));
  for (char& ch : file)
    if (ch == '-') ch = '_';
  return file;
}

std::vector<std::string> Ops(const json& report) {
  std::vector<std::string> ops;
  for (const json& step : report["steps"]) ops.push_back(step["op"]);
  return ops;
}

const std::vector<std::string> kReportKeys = {"scenario",
                                              "steps",
                                              "jobStatus",
                                              "secondJobStatus",
                                              "streams",
                                              "coordinator",
                                              "task",
                                              "mapFile",
                                              "copies",
                                              "nodesAdded",
                                              "records",
                                              "mounts",
                                              "reverts",
                                              "tasks",
                                              "completePhaseNow",
                                              "handOut",
                                              "restored",
                                              "databaseStopped",
                                              "databaseRecovered",
                                              "pendingCauses",
                                              "marker",
                                              "calls",
                                              "faults",
                                              "log",
                                              "layout",
                                              "taskFailures",
                                              "plan",
                                              "backup",
                                              "summary"};

const std::vector<std::string> kWholeJob = {"initialize",
                                            "getClientConfigObject",
                                            "getNumberOfRestoreStreams",
                                            "loadNodeConfiguration",
                                            "PrepareRestoreParameters",
                                            "MountSnaps",
                                            "ShouldCompletePhaseNow",
                                            "getTask",
                                            "OnComplete"};

struct Restored {
  uint64_t files;
  uint64_t bytes;
};

// One file the test finds on its node by its own reckoning of the mapping.
struct SampleFile {
  const char* node;
  const char* source;
  const char* destination;
  uint64_t size;
};

// What `run` does with an example: its report, the files on the nodes and the console.
struct RunCase {
  int exit;
  int jobStatus;
  const char* failedOp;  // the step that ends the job, or null
  const char* failure;   // its message
  const char* pendingCause;
  std::map<std::string, Restored> restored;
  std::vector<SampleFile> samples;
  size_t mounts;   // snapshots mounted, all still mounted at the end
  size_t reverts;  // clients reverted
  std::vector<std::string> unpaired;
  uint64_t skipped;
};

// How the summary tells the end of the run: outcome, reason, the database and the map file
// copies left on the nodes.
struct SummaryCase {
  const char* outcome;
  const char* reason;        // how the reason starts
  const char* notRecovered;  // how notRecoveredBecause starts, or null
  size_t copies;
};

// `plan` as a dry run: per destination node the files, bytes and archive files a run restores,
// counted by hand from each example's index and records.
struct NodeCount {
  const char* client;
  uint64_t files;
  uint64_t bytes;
  std::vector<int64_t> archiveFiles;
  bool reverted;
};

struct PlanCase {
  std::vector<NodeCount> nodes;  // none: the planning fails
  const char* toTime;            // the to-time line's value
  size_t snapshots;
  const char* backup = nullptr;  // the backup line's job and copy, for a backup history
};

// The restore kind a run of the example reports, by the report's names: the example is the
// test of the kind's rule for its options, end to end.
struct ExampleKind {
  const char* mode;      // ModeName
  const char* dataOnly;  // DataOnlyName
};

// One row per file of examples/ (a test checks that each has its row).
struct ExampleCase {
  const char* file;
  ExampleKind kind;
  RunCase run;
  SummaryCase summary;
  PlanCase plan;
};

const ExampleCase kExamples[] = {
    {"single-host-in-place.json",
     {"streamed", "none"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"coordhost", {3, 589824}}},
      {{"coordhost", "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat",
        "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat", 327680}},
      0,
      0,
      {},
      0},
     {"succeeded", "3 files restored on 1 node and the database recovered.", nullptr, 0},
     {{{"coordhost", 3, 589824, {5}, false}}, "0 (none set)", 0}},
    {"scale-out-snapshot-mount.json",
     {"snapshot mount", "none"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"hanadst1", {4, 917504}}, {"hanadst2", {3, 458752}}},
      {{"hanadst1", "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat",
        "/hana/data/H02/mnt00001/hdb00002.00003/datavolume_0000.dat", 524288},
       {"hanadst2", "/hana/data/H01/mnt00002/hdb00004.00003/datavolume_0000.dat",
        "/hana/data/H02/mnt00002/hdb00004.00003/datavolume_0000.dat", 393216}},
      2,
      0,
      {},
      0},
     {"succeeded", "7 files restored on 2 nodes", nullptr, 2},
     {{{"hanadst1", 4, 917504, {3}, false}, {"hanadst2", 3, 458752, {4}, false}},
      "0 (none set)",
      2}},
    {"scale-out-snapshot-revert.json",
     {"snapshot revert", "none"},
     {0, 1, nullptr, nullptr, nullptr, {}, {}, 0, 2, {}, 0},
     {"succeeded", "Snapshots of 2 clients reverted and the database recovered.", nullptr, 2},
     {{{"hananode1", 0, 0, {}, true}, {"hananode2", 0, 0, {}, true}}, "0 (none set)", 0}},
    {"data-only-backup-prefix.json",
     {"snapshot mount", "backupPrefix"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"coordhost", {2, 393216}}},
      {{"coordhost", "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat",
        "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat", 131072}},
      1,
      0,
      {},
      0},
     {"succeeded", "2 files restored on 1 node", nullptr, 0},
     {{{"coordhost", 2, 393216, {3}, false}}, "300 (1970-01-01T00:05:00Z)", 1}},
    {"data-only-internal-backup-id.json",
     {"streamed", "internalBackupId"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"hananode2", {2, 229376}}},
      {{"hananode2", "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat",
        "/hana/data/H02/mnt00001/hdb00002.00003/datavolume_0000.dat", 98304}},
      0,
      0,
      {},
      0},
     {"succeeded", "2 files restored on 1 node", nullptr, 1},
     {{{"hananode2", 2, 229376, {3}, false}}, "700 (1970-01-01T00:11:40Z)", 0}},
    {"stop-failure.json",
     {"streamed", "none"},
     {1,
      2,
      "MountSnaps",
      "StopSystem of H01 timed out after 600 seconds",
      "Failed to stop HANA instance. Error [StopSystem of H01 timed out after 600 seconds (error "
      "1627)]",
      {},
      {},
      0,
      0,
      {},
      0},
     {"failed", "MountSnaps failed: StopSystem of H01 timed out", nullptr, 0},
     {{{"coordhost", 1, 65536, {5}, false}}, "0 (none set)", 0}},
    {"recovery-failure.json",
     {"streamed", "none"},
     {1,
      2,
      "OnComplete",
      "RECOVER DATA of H01 failed: log area not accessible",
      "Failed to recover HANA instance. Error [RECOVER DATA of H01 failed: log area not accessible "
      "(error 1627)]",
      {{"coordhost", {2, 196608}}},
      {},
      0,
      0,
      {},
      0},
     {"failed", "OnComplete failed: RECOVER DATA of H01 failed",
      "the recovery failed: RECOVER DATA of H01 failed: log area not accessible (error 1627)", 0},
     {{{"coordhost", 2, 196608, {5}, false}}, "0 (none set)", 0}},
    // A volume without a destination fails the planning: nothing is restored.
    {"unpaired-source-path.json",
     {"streamed", "none"},
     {1,
      2,
      "loadNodeConfiguration",
      "Source mount path [/hana/data/H01/mnt00002] of client [coordhost] has no destination "
      "mount path: a source mount path pairs with a destination mount path whose last path "
      "component is the same, and no destination mount path ends in [mnt00002]; the destination "
      "has [/hana/data/H01/mnt00001]",
      nullptr,
      {},
      {},
      0,
      0,
      {"/hana/data/H01/mnt00002"},
      0},
     {"failed", "loadNodeConfiguration failed: Source mount path", nullptr, 0},
     {{}, "0 (none set)", 0}},
    // Backup histories: the backup and copy the task asks for come back, and no other.
    {"history-streamed-point-in-time.json",
     {"streamed", "none"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"coordhost", {2, 393216}}},
      {{"coordhost", "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat",
        "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat", 262144}},
      0,
      0,
      {},
      0},
     {"succeeded", "2 files restored on 1 node", nullptr, 0},
     {{{"coordhost", 2, 393216, {22}, false}},
      "1765700000 (2025-12-14T08:13:20Z)",
      0,
      "job 62 of 2025-12-14T05:26:40Z (streamed), copy 2"}},
    {"history-snapshot-mount.json",
     {"snapshot mount", "none"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"coordhost", {2, 327680}}},
      {{"coordhost", "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat",
        "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat", 262144}},
      1,
      0,
      {},
      0},
     {"succeeded", "2 files restored on 1 node", nullptr, 0},
     {{{"coordhost", 2, 327680, {33}, false}},
      "0 (none set)",
      1,
      "job 73 of 2025-12-15T06:26:40Z (snapshot), copy 1"}},
    {"history-data-only.json",
     {"snapshot mount", "backupPrefix"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"coordhost", {2, 262144}}},
      {{"coordhost", "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat",
        "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat", 196608}},
      1,
      0,
      {},
      0},
     {"succeeded", "2 files restored on 1 node", nullptr, 0},
     {{{"coordhost", 2, 262144, {42}, false}},
      "1765690000 (2025-12-14T05:26:40Z)",
      1,
      "job 82 of 2025-12-14T05:26:40Z (snapshot), copy 1"}},
    // Two volumes with the same last component and one destination volume for both: refused
    // when planning, rather than restoring one volume over the other.
    {"shared-destination-path.json",
     {"streamed", "none"},
     {1,
      2,
      "loadNodeConfiguration",
      "Source mount paths [/hana/data/H01/mnt00001] and [/hana/data/H11/mnt00001] would both be "
      "restored into destination mount path [/hana/data/H02/mnt00001]",
      nullptr,
      {},
      {},
      0,
      0,
      {},
      0},
     {"failed", "loadNodeConfiguration failed: Source mount paths", nullptr, 0},
     {{}, "0 (none set)", 0}},
    // Data and log volumes both mnt0000N and a second data partition, to one host that lists its
    // log paths first: each volume to its own counterpart.
    {"system-copy-data-and-log.json",
     {"streamed", "none"},
     {0,
      1,
      nullptr,
      nullptr,
      nullptr,
      {{"qasnode1", {8, 761856}}},
      {{"qasnode1", "/hana/log/PRD/mnt00001/hdb00001/logsegment_000_00000000.dat",
        "/hana/log/QAS/mnt00001/hdb00001/logsegment_000_00000000.dat", 65536},
       {"qasnode1", "/hana/data2/PRD/mnt00001/hdb00002.00003/datavolume_0001.dat",
        "/hana/data2/QAS/mnt00001/hdb00002.00003/datavolume_0001.dat", 65536}},
      0,
      0,
      {},
      0},
     {"succeeded", "8 files restored on 1 node and the database recovered.", nullptr, 1},
     {{{"qasnode1", 8, 761856, {3, 4, 5, 6, 7}, false}}, "0 (none set)", 0}},
};

void PrintTo(const ExampleCase& c, std::ostream* out) { *out << c.file; }

// The files of examples/, by name.
std::set<std::string> ExampleFiles() {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(std::string(HANA_SOURCE_DIR) + "/examples"))
    if (entry.path().extension() == ".json") files.insert(entry.path().filename().string());
  return files;
}

// A new example must say what it does: a row here and one in the README's table of examples.
TEST(ExampleTable, HasARowForEveryExampleAndSoDoesTheReadme) {
  std::set<std::string> rows;
  for (const ExampleCase& c : kExamples) EXPECT_TRUE(rows.insert(c.file).second) << c.file;
  const std::set<std::string> files = ExampleFiles();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(rows, files) << "every file of examples/ needs its row in kExamples, and only they";

  // The README's table under "### Examples": one "| `file.json` | what it shows |" line each.
  const std::string readme = ReadFile(std::string(HANA_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("\n### Examples\n");
  ASSERT_NE(section, std::string::npos) << "README.md has no \"### Examples\" section";
  std::set<std::string> listed;
  std::istringstream lines(readme.substr(section + 1));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line) && line.rfind("#", 0) != 0)
    if (line.rfind("| `", 0) == 0) {
      const size_t end = line.find('`', 3);
      if (end != std::string::npos) listed.insert(line.substr(3, end - 3));
    }
  EXPECT_EQ(listed, files) << "README.md's table of examples must list every file of examples/";
}

// Every mode and every way of naming a data-only backup has an example whose run reports it.
// A value is one of them when it has a name, and RestoreKind.h names each in a switch the build
// checks.
TEST(ExampleTable, HasAnExampleOfEveryRestoreKind) {
  for (int value = 0; value < 64; ++value) {
    const char* mode = HANAVELA::ModeName(static_cast<HANAVELA::RestoreMode>(value));
    const char* dataOnly = HANAVELA::DataOnlyName(static_cast<HANAVELA::DataOnlyBy>(value));
    bool modeShown = false, dataOnlyShown = false;
    for (const ExampleCase& c : kExamples) {
      modeShown = modeShown || std::string(c.kind.mode) == mode;
      dataOnlyShown = dataOnlyShown || std::string(c.kind.dataOnly) == dataOnly;
    }
    if (*mode) {
      EXPECT_TRUE(modeShown) << "no example of the mode " << mode;
    }
    if (*dataOnly) {
      EXPECT_TRUE(dataOnlyShown) << "no example of the data-only kind " << dataOnly;
    }
  }
}

class ExampleTest : public HostTest, public ::testing::WithParamInterface<ExampleCase> {};

// One run of the example: the report, the files on the nodes, the summary and the console.
TEST_P(ExampleTest, RunsThroughTheBinaryAndReportsWhatHappened) {
  const RunCase& c = GetParam().run;
  RunResult run = Run({"run", Example(GetParam().file)});
  ASSERT_EQ(run.exit, c.exit) << run.out << run.err;
  const json& report = run.report;
  ASSERT_TRUE(report.is_object()) << run.err;
  for (const std::string& key : kReportKeys) EXPECT_TRUE(report.contains(key)) << key;
  EXPECT_EQ(report["jobStatus"], c.jobStatus);
  const ExampleKind& kind = GetParam().kind;
  EXPECT_EQ(report["restoreKind"]["mode"], kind.mode);
  EXPECT_EQ(report["restoreKind"]["dataOnly"], kind.dataOnly);
  const json& layout = report["layout"];
  ASSERT_TRUE(layout.is_object()) << report;
  if (c.jobStatus == 1) {
    EXPECT_TRUE(layout["missing"].empty()) << layout;
  }
  if (c.exit == 0) {
    EXPECT_EQ(layout["restored"], layout["expected"]) << layout;
    for (const char* list : {"misplaced", "unexpected", "damaged"})
      EXPECT_TRUE(layout[list].empty()) << list << ": " << layout;
  }

  std::vector<std::string> ops = Ops(report);
  // One getTask step for every request of a node controller, in a row.
  EXPECT_EQ(static_cast<size_t>(std::count(ops.begin(), ops.end(), "getTask")),
            report["handOut"].size());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  if (c.failedOp == nullptr) {
    EXPECT_EQ(ops, kWholeJob);
  } else {
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), c.failedOp);
    const json& failed = report["steps"].back();
    EXPECT_FALSE(failed["ok"].get<bool>());
    EXPECT_EQ(failed["code"], 1627);
    EXPECT_EQ(failed["message"], c.failure);
    EXPECT_FALSE(failed["locations"].empty());
  }
  if (c.pendingCause)
    EXPECT_EQ(report["pendingCauses"],
              json::parse("[{\"event\": " + json(c.pendingCause).dump() + "}]"));
  else
    EXPECT_TRUE(report["pendingCauses"].empty());

  std::map<std::string, Restored> restored;
  for (const auto& [node, stats] : report["restored"].items()) {
    EXPECT_TRUE(stats["verified"].get<bool>()) << node;
    if (stats["files"] != 0) restored[node] = {stats["files"], stats["bytes"]};
  }
  EXPECT_EQ(restored.size(), c.restored.size());
  for (const auto& [node, expected] : c.restored) {
    EXPECT_EQ(restored[node].files, expected.files) << node;
    EXPECT_EQ(restored[node].bytes, expected.bytes) << node;
  }
  // Each sample lies where the mapping puts it, byte for byte what its backup holds.
  for (const SampleFile& sample : c.samples) {
    std::string path = Sandbox() + "/nodes/" + sample.node + "/fs" + sample.destination;
    std::string content = ReadFile(path);
    ASSERT_EQ(content.size(), sample.size) << path;
    std::string expected(sample.size, '\0');
    // Of a backup history, the bytes of the backup and copy the report says came back.
    const json& backup = report["backup"];
    const uint64_t variant =
        backup.is_object() ? sandbox::BackupVariant(backup["jobId"], backup["copy"]) : 0;
    sandbox::RestoredContent(sample.source, sample.size, 0, expected.data(), expected.size(),
                             variant);
    EXPECT_TRUE(content == expected) << path;
  }
  EXPECT_EQ(report["mounts"].size(), c.mounts);
  EXPECT_EQ(report["reverts"].size(), c.reverts);
  EXPECT_EQ(report["unpairedSourceMountPaths"], json(c.unpaired));
  EXPECT_EQ(report["items"]["skipped"], c.skipped);
  EXPECT_TRUE(fs::exists(Sandbox() + "/coordinator.log"));

  // The summary: how the job ended and what it left. Nothing in the job unmounts a snapshot.
  const SummaryCase& s = GetParam().summary;
  const json& summary = report["summary"];
  EXPECT_EQ(summary["outcome"], s.outcome);
  EXPECT_THAT(summary["reason"].get<std::string>(), StartsWith(s.reason));
  if (s.notRecovered)
    EXPECT_THAT(summary["notRecoveredBecause"].get<std::string>(), StartsWith(s.notRecovered));
  else
    EXPECT_TRUE(summary["notRecoveredBecause"].is_null()) << summary;
  EXPECT_EQ(summary["snapshotsMounted"].size(), c.mounts);
  EXPECT_EQ(summary["clientsReverted"].size(), c.reverts);
  EXPECT_EQ(summary["mapFileCopies"].size(), s.copies);
  EXPECT_EQ(summary["marker"].is_string(), report["marker"]["present"].get<bool>());

  // The console: the summary block stands above the final line, the failed step is named, and
  // the steps' lines say nothing of the hand-out's "no task to hand out", its normal end.
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[lines.size() - 8], std::string("summary: ") + s.outcome);
  EXPECT_THAT(lines.back(), StartsWith("job status " + std::to_string(c.jobStatus)));
  EXPECT_THAT(run.out, Not(HasSubstr("RESTORE INCOMPLETE")));
  if (c.failedOp) {
    EXPECT_THAT(lines.back(), HasSubstr(std::string(c.failedOp) + " failed: " + c.failure));
  }
  EXPECT_THAT(run.out, Not(HasSubstr("FAIL  getTask")));
  for (const json& step : report["steps"])
    if (step["op"] == "getTask" && !step["ok"].get<bool>()) {
      EXPECT_EQ(step["code"], 259) << step;
      EXPECT_TRUE(step["end"].get<bool>()) << step;
    }
}

TEST_P(ExampleTest, PlanCountsWhatEachNodeWouldRestore) {
  const PlanCase& c = GetParam().plan;
  RunResult run = Run({"plan", Example(GetParam().file)});
  ASSERT_TRUE(run.report.is_object()) << run.err;
  EXPECT_EQ(run.report["restoreKind"]["mode"], GetParam().kind.mode);
  EXPECT_EQ(run.report["restoreKind"]["dataOnly"], GetParam().kind.dataOnly);
  EXPECT_FALSE(run.report["databaseStopped"].get<bool>());
  EXPECT_TRUE(run.report["restored"].empty());
  const json& plan = run.report["plan"];
  if (c.nodes.empty()) {
    EXPECT_TRUE(plan.is_null()) << plan;
    EXPECT_EQ(run.exit, 1);
    return;
  }
  ASSERT_EQ(run.exit, 0) << run.out;
  ASSERT_EQ(plan["nodes"].size(), c.nodes.size()) << plan;
  for (size_t i = 0; i < c.nodes.size(); ++i) {
    const json& node = plan["nodes"][i];
    const NodeCount& want = c.nodes[i];
    EXPECT_EQ(node["client"], want.client);
    EXPECT_TRUE(node["destination"].get<bool>()) << node;
    EXPECT_EQ(node["files"], want.files) << node;
    EXPECT_EQ(node["bytes"], want.bytes) << node;
    EXPECT_EQ(node["archiveFiles"], json(want.archiveFiles)) << node;
    EXPECT_EQ(node["reverted"], want.reverted) << node;
    EXPECT_TRUE(node["overwritten"].empty() && node["unknown"].empty()) << node;
    EXPECT_THAT(run.out,
                HasSubstr("  node " + std::string(want.client) + ": " + std::to_string(want.files) +
                          (want.files == 1 ? " file, " : " files, ")));
  }
  EXPECT_EQ(plan["snapshots"].size(), c.snapshots);
  EXPECT_TRUE(plan["stopsDatabase"].get<bool>());
  EXPECT_THAT(run.out, HasSubstr("  to-time            " + std::string(c.toTime) + "\n"));
  if (c.backup)
    EXPECT_THAT(run.out, HasSubstr("  backup             " + std::string(c.backup) + "; asked"));
  else
    EXPECT_TRUE(run.report["backup"].is_null());
  EXPECT_TRUE(plan["unplaced"].empty()) << plan;
  // Planning's own effects happen: the map file reaches the other nodes, the marker is saved.
  EXPECT_EQ(run.report["summary"]["mapFileCopies"].size(), run.report["copies"].size());
  EXPECT_EQ(run.report["summary"]["outcome"], "planned");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return ExampleName(info.param.file); });

TEST_F(HostTest, DataOnlyRestoresAreSetToTheirBackupJob) {
  RunResult byPrefix = Run({"run", Example("data-only-backup-prefix.json"), "--quiet"});
  ASSERT_EQ(byPrefix.exit, 0) << byPrefix.err;
  EXPECT_EQ(byPrefix.report["task"]["snapJob"], 42);
  EXPECT_EQ(byPrefix.report["task"]["toTime"], 300);
  EXPECT_EQ(byPrefix.report["task"]["copyPrecedence"], 1);
  EXPECT_TRUE(byPrefix.report["marker"]["present"].get<bool>());

  RunResult byId = Run({"run", Example("data-only-internal-backup-id.json"), "--quiet"});
  ASSERT_EQ(byId.exit, 0) << byId.err;
  EXPECT_EQ(byId.report["task"]["snapJob"], 42);
  EXPECT_EQ(byId.report["task"]["toTime"], 700);
  EXPECT_EQ(byId.report["task"]["copyPrecedence"], 2);
  // The map file reached the other instance's node.
  EXPECT_EQ(byId.report["copies"].size(), 1u);
  EXPECT_EQ(byId.report["copies"][0]["client"], "hananode2");
}

TEST_F(HostTest, ConsoleShowsStepsPairsHandOutAndFinalLine) {
  RunResult run = Run({"run", Example("single-host-in-place.json")});
  ASSERT_EQ(run.exit, 0) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 3u);
  for (const std::string& op : kWholeJob)
    EXPECT_THAT(lines, testing::Contains(StartsWith("  ok    " + op))) << op;
  EXPECT_THAT(run.out, HasSubstr("coordhost     /hana/data/H01/mnt00001 ->  coordhost"));
  EXPECT_THAT(run.out, HasSubstr("[1/1 tasks done] task 1 on coordhost completed"));
  EXPECT_THAT(lines, testing::Contains(
                         "layout: 3 of 3 files in place and intact; 0 missing, 0 misplaced, 0 "
                         "unexpected, 0 damaged"));
  EXPECT_THAT(run.out, HasSubstr("\nsummary: succeeded\n  reason             3 files restored on "
                                 "1 node and the database recovered.\n"));
  EXPECT_EQ(lines.back(),
            "job status 1 (success): 3 files restored on 1 node, every byte verified, database "
            "recovered");
}

TEST_F(HostTest, PlanPrintsThePlanAndStopsAfterPlanning) {
  RunResult run = Run({"plan", Example("scale-out-snapshot-mount.json")});
  ASSERT_EQ(run.exit, 0) << run.err;
  // Every step a run takes before the database stop, and none after.
  EXPECT_EQ(Ops(run.report), (std::vector<std::string>{
                                 "initialize", "getClientConfigObject", "getNumberOfRestoreStreams",
                                 "loadNodeConfiguration", "PrepareRestoreParameters"}));
  EXPECT_FALSE(run.report["databaseStopped"].get<bool>());
  EXPECT_TRUE(run.report["mounts"].empty());
  EXPECT_TRUE(run.report["handOut"].empty());
  for (const json& call : run.report["calls"]) {
    EXPECT_NE(call["service"].get<std::string>() + "." + call["op"].get<std::string>(),
              "agent.StopDatabaseServer")
        << call;
    EXPECT_TRUE(call["service"] != "snapshot" || call["op"] == "getInstance") << call;
  }
  EXPECT_THAT(run.out, HasSubstr("restore kind       scale-out restore from snapshots (mount) "
                                 "to instance 22\n"));
  EXPECT_TRUE(run.report["restoreKind"]["workedOut"].get<bool>());
  EXPECT_THAT(run.out, HasSubstr("destination nodes  hanadst1, hanadst2\n"));
  EXPECT_THAT(run.out, HasSubstr("map file           /tmp/.hanaTARNRstMapFile_"));
  EXPECT_THAT(run.out, HasSubstr("      /hana/data/H01/mnt00002  ->  /hana/data/H02/mnt00002\n"));
  EXPECT_EQ(run.report["mapFile"]["content"],
            "\"/hana/data/H01/mnt00001\",\"/hana/data/H02/mnt00001\"\n"
            "\"/hana/data/H01/mnt00002\",\"/hana/data/H02/mnt00002\"\n");
  EXPECT_THAT(Lines(run.out).back(), StartsWith("job status 1 (success): planned only"));
}

// The warnings the coordinator writes before the stop, its preparation's too, are the plan's to
// show: here a log volume that no restore record holds data of.
TEST_F(HostTest, PlanShowsTheWarningsOfTheCoordinator) {
  json scenario = json::parse(ReadFile(Example("scale-out-snapshot-mount.json")));
  scenario["hana"]["instances"]["11"]["topology"]["nodes"][0]["paths"].push_back(
      "/hana/log/H01/mnt00001");
  scenario["hana"]["live"]["22"]["nodes"][0]["paths"].push_back("/hana/log/H02/mnt00001");
  RunResult run =
      Run({"plan", WriteScenario("log-volume.json", scenario.dump()), "--report-log", "none"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(run.report["summary"]["outcome"], "planned");
  const std::string warning =
      "Log volume [/hana/log/H01/mnt00001] of client [hananode1] is not restored: no restore "
      "record holds data of it; a data backup holds no log, and the recovery replays the log "
      "backups";
  const json& warnings = run.report["plan"]["coordinatorWarnings"];
  ASSERT_EQ(warnings.size(), 1u) << warnings;
  EXPECT_EQ(warnings[0]["level"], -1);
  EXPECT_EQ(warnings[0]["text"], warning);
  EXPECT_THAT(warnings[0]["function"].get<std::string>(), HasSubstr("PrepareRestoreParameters"));
  EXPECT_THAT(run.out, HasSubstr("\n  coordinator warns  " + warning + "\n"));
}

// A plan whose planning did not go through names no kind the coordinator did not work out (the
// instances, the options and the revert flag are read along the planning), but the kind asked.
class UnplannedKindTest : public HostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnplannedKindTest, PlanSaysTheKindWasNotWorkedOut) {
  json scenario = json::parse(ReadFile(Example("scale-out-snapshot-mount.json")));
  scenario.merge_patch(json::parse(GetParam()));
  RunResult run = Run({"plan", WriteScenario("unplanned.json", scenario.dump())});
  ASSERT_EQ(run.exit, 1) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\n  restore kind       not worked out, the planning did not go "
                                 "through; the scenario asks for a scale-out restore from "
                                 "snapshots (mount) to instance 22\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("streamed restore")));
  EXPECT_FALSE(run.report["restoreKind"]["workedOut"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnplannedKindTest,
    ::testing::Values(
        // The first step of the planning: nothing of the task was read.
        R"({"hana": {"fail": {"validate": {"message": "validation failed"}}}})",
        // Before the planning: the stream count is refused.
        R"({"job": {"requestedStreams": 0}})",
        // Late in the planning, before the revert flag is read.
        R"({"hana": {"hosts": {"11": {"hanasrc2": null}}}})"));

TEST_F(HostTest, DemoRunsTheBuiltInScaleOutSnapshotRestore) {
  RunResult run = Run({"demo", "--sandbox", Sandbox()}, false);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("[2/2 tasks done]"));
  EXPECT_THAT(Lines(run.out).back(),
              StartsWith("job status 1 (success): 7 files restored on 2 nodes, every byte "
                         "verified, database recovered"));
  EXPECT_TRUE(fs::exists(Sandbox() + "/nodes/hanadst2/fs/hana/data/H02/mnt00002"));
}

// The run logic is the host library's entry, so a whole run goes in process as through the
// program: the same exit status, report and files, and a refused scenario runs nothing.
TEST_F(HostTest, RunCommandRunsAJobInProcessAsTheProgramDoes) {
  host::RunOptions options;
  options.command = "run";
  options.scenario = Example("single-host-in-place.json");
  options.sandbox = Sandbox();
  options.report = ReportPath();
  options.plugin = HANA_PLUGIN_PATH;
  options.quiet = true;
  options.jobId = static_cast<int64_t>(getpid()) * 100 + 8;
  ASSERT_EQ(host::RunCommand(options), host::kExitSuccess);
  const json report = json::parse(ReadFile(ReportPath()));
  EXPECT_EQ(report["jobStatus"], 1);
  EXPECT_EQ(report["layout"]["restored"], report["layout"]["expected"]) << report["layout"];
  EXPECT_TRUE(fs::exists(Sandbox() + "/nodes/coordhost/fs/hana/data/H01/mnt00001"));

  options.scenario = WriteScenario("typo.json", R"({"job": {"idd": 1}})");
  options.report = m_dir + "/refused.json";
  EXPECT_EQ(host::RunCommand(options), host::kExitUsage);
  EXPECT_FALSE(fs::exists(options.report));
}

TEST_F(HostTest, ReportToStandardOutputLeavesTheConsoleToStandardError) {
#ifdef HANA_HOST_PATH
  std::string command = Quote(HANA_HOST_PATH) + " run " +
                        Quote(Example("single-host-in-place.json")) + " --report - --sandbox " +
                        Quote(Sandbox()) + " --job-id " +
                        std::to_string(static_cast<long long>(getpid()) * 100 + 8) + " >" +
                        Quote(m_dir + "/out") + " 2>" + Quote(m_dir + "/err");
  ASSERT_EQ(testsupport::Shell(command), 0);
  json report = json::parse(ReadFile(m_dir + "/out"));
  EXPECT_EQ(report["scenario"], "Single-host streamed restore in place");
  EXPECT_THAT(Lines(ReadFile(m_dir + "/err")).back(), StartsWith("job status 1 (success)"));
#endif
}

// Jobs a run refuses before the database stop. A plan of each fails the same way (the same step,
// code and message) and ends on what a run would fail in; the run never stops the database.
struct BeforeStopCase {
  const char* name;
  json (*scenario)();
  const char* op;
  const char* message;  // how the message starts; "<sandbox>" and "<id>" stand for this test's
  const char* warning;  // a warning of the coordinator the plan shows, or null
};

json ExampleScenario(const char* file) {
  return json::parse(ReadFile(std::string(HANA_SOURCE_DIR) + "/examples/" + file));
}

json WithTask(const char* file, const char* task) {
  json scenario = ExampleScenario(file);
  scenario["task"].merge_patch(json::parse(task));
  return scenario;
}

const BeforeStopCase kBeforeStopCases[] = {
    // With no stored topology the coordinator rebuilds it from the index, browsed at the
    // restore's point in time: where no backup matches, the index holds nothing there, and the
    // planning already finds no volume to restore.
    {"copy_no_backup_has",
     [] { return WithTask("history-streamed-point-in-time.json", R"({"copyPrecedence": 7})"); },
     "loadNodeConfiguration", "The source topology holds no data mount path to restore", nullptr},
    {"to_time_before_every_backup",
     [] { return WithTask("history-streamed-point-in-time.json", R"({"toTime": 1765500000})"); },
     "loadNodeConfiguration", "The source topology holds no data mount path to restore", nullptr},
    {"named_backup_not_on_the_copy_asked",
     [] { return WithTask("history-data-only.json", R"({"copyPrecedence": 3})"); },
     "PrepareRestoreParameters",
     "No backup to restore for snap job [82] to-time [1765690000] copy precedence [3]", nullptr},
    {"revert_to_a_streamed_backup",
     [] { return WithTask("history-streamed-point-in-time.json", R"({"snapRevert": 1})"); },
     "PrepareRestoreParameters",
     "Detected NO snapshots to perform revert operation. Failing the revert operation", nullptr},
    // The live topology's host is mapped to a name that no client lookup resolves: the
    // coordinator takes it for its own machine, and copies no map file there.
    {"destination_host_not_a_client",
     [] {
       json scenario = ExampleScenario("scale-out-snapshot-mount.json");
       scenario["hana"]["hosts"]["22"]["hanadst2"] = "ghost";
       return scenario;
     },
     "pre-stop check",
     "The restore task for node [ghost] would fail: no usable restore map file: cannot read "
     "<sandbox>/nodes/ghost/tmp/.hanaTARNRstMapFile_<id>: No such file or directory",
     "WARNING: Destination client [ghost] could not be resolved; it is treated as this machine "
     "[coordhost] and gets no copy of the restore map file"},
    // The same of a streamed restore, whose node was no client of the platform at all.
    {"destination_node_not_a_client_streamed",
     [] {
       json scenario = ExampleScenario("scale-out-snapshot-mount.json");
       json clients = json::array();
       for (const json& client : scenario["clients"])
         if (client["name"] != "hanadst2") clients.push_back(client);
       scenario["clients"] = clients;
       for (json& record : scenario["records"]) record["type"] = "TAPE";
       return scenario;
     },
     "pre-stop check",
     "The restore task for node [hanadst2] would fail: no usable restore map file: cannot read "
     "<sandbox>/nodes/hanadst2/tmp/.hanaTARNRstMapFile_<id>: No such file or directory",
     "WARNING: Destination client [hanadst2] could not be resolved"},
    // The index lists the second archive file under no source mount path, so its record keeps
    // its source client, which is no registered node: its task would never be handed out. The
    // volume it left holds another archive file, so no volume is left without data.
    {"record_left_on_a_client_that_is_no_node",
     [] {
       json scenario = ExampleScenario("scale-out-snapshot-mount.json");
       for (json& file : scenario["index"]["files"])
         if (file["archiveFileId"] == 4)
           file["path"] = "/hana/data/H01/moved/" + file["path"].get<std::string>().substr(24);
       scenario["index"]["files"].push_back(
           {{"path", "/hana/data/H01/mnt00002/hdb00009.00003/datavolume_0000.dat"},
            {"archiveFileId", 9},
            {"size", 65536}});
       scenario["records"].push_back(
           {{"afileId", 9}, {"vantorId", 2}, {"type", "TAPE"}, {"clientName", "hananode2"}});
       for (json& record : scenario["records"]) record["type"] = "TAPE";
       return scenario;
     },
     "pre-stop check",
     "Task [2] for client [hananode2] would never be handed out: no registered node is "
     "[hananode2], the client of the restore record of archive file [4]; the registered nodes "
     "are [hanadst1, hanadst2]",
     nullptr},
    // A snapshot of a client that is neither a host of the destination nor a node: the run
    // would stop the database, mount the others and fail to mount it.
    {"snapshot_record_of_an_unknown_client",
     [] {
       json scenario = ExampleScenario("scale-out-snapshot-mount.json");
       scenario["records"].push_back(
           {{"afileId", 9}, {"vantorId", 2}, {"type", "SNAP"}, {"clientName", "ghost"}});
       return scenario;
     },
     "pre-stop check",
     "Task [3] for client [ghost] would never be handed out: no registered node is [ghost], the "
     "client of the restore record of archive file [9]; the registered nodes are [hanadst1, "
     "hanadst2]",
     nullptr},
};

void PrintTo(const BeforeStopCase& c, std::ostream* out) { *out << c.name; }

class BeforeStopTest : public HostTest, public ::testing::WithParamInterface<BeforeStopCase> {
 protected:
  std::string Expected(std::string text) const {
    const std::pair<std::string, std::string> words[] = {
        {"<sandbox>", Sandbox()},
        {"<id>", std::to_string(static_cast<long long>(getpid()) * 100 + 7)}};
    for (const auto& [word, value] : words)
      for (size_t at; (at = text.find(word)) != std::string::npos;)
        text.replace(at, word.size(), value);
    return text;
  }
};

TEST_P(BeforeStopTest, PlanFailsAsTheRunDoesAndTheRunNeverStopsTheDatabase) {
  const BeforeStopCase& c = GetParam();
  const std::string scenario = WriteScenario("before-stop.json", c.scenario().dump());
  RunResult plan = Run({"plan", scenario});
  RunResult run = Run({"run", scenario});
  ASSERT_TRUE(plan.report.is_object() && run.report.is_object()) << plan.err << run.err;

  const json& failed = run.report["steps"].back();
  ASSERT_EQ(run.exit, 1) << run.out;
  EXPECT_EQ(failed["op"], c.op);
  EXPECT_FALSE(failed["ok"].get<bool>());
  EXPECT_THAT(failed["message"].get<std::string>(), StartsWith(Expected(c.message)));
  EXPECT_FALSE(run.report["databaseStopped"].get<bool>());
  EXPECT_EQ(run.report["summary"]["databaseStopped"], false);
  for (const json& step : run.report["steps"]) EXPECT_NE(step["op"], "MountSnaps");
  for (const json& call : run.report["calls"])
    EXPECT_FALSE(call["service"] == "agent" && call["op"] == "StopDatabaseServer") << call;

  // The plan: the same steps to the same failure, exit 1, and its last line says what a run
  // would fail in.
  ASSERT_EQ(plan.exit, 1) << plan.out;
  EXPECT_EQ(Ops(plan.report), Ops(run.report));
  const json& planned = plan.report["steps"].back();
  for (const char* key : {"op", "ok", "code", "message"})
    EXPECT_EQ(planned[key], failed[key]) << key;
  EXPECT_EQ(plan.report["summary"]["outcome"], "failed");
  EXPECT_EQ(plan.report["summary"]["reason"], run.report["summary"]["reason"]);
  EXPECT_TRUE(plan.report["plan"].is_null());
  EXPECT_EQ(Lines(plan.out).back(), "plan: run would fail in " + std::string(c.op) + ": " +
                                        failed["message"].get<std::string>() + " (error " +
                                        std::to_string(failed["code"].get<uint32_t>()) + ")");
  if (c.warning) {
    EXPECT_THAT(plan.out, HasSubstr("\n  coordinator warns  " + std::string(c.warning)));
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BeforeStopTest, ::testing::ValuesIn(kBeforeStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every file under a folder by its path there, with its content.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file())
      files["/" + it->path().lexically_relative(root).string()] = ReadFile(it->path().string());
  return files;
}

// A dry run in a sandbox an earlier run used sees the files there and changes none of them.
TEST_F(HostTest, PlanShowsTheFilesOnTheNodesAndLeavesThem) {
  const std::string scenario = Example("scale-out-snapshot-mount.json");
  ASSERT_EQ(Run({"run", scenario, "--quiet"}).exit, 0);
  const std::string root = Sandbox() + "/nodes/hanadst2/fs";
  std::map<std::string, std::string> restored = FilesUnder(root);
  ASSERT_FALSE(restored.empty());
  const std::string planted = "/hana/data/H02/mnt00002/planted.dat";
  std::ofstream(root + planted) << "not from the backup";
  // Left by an earlier run beside the file system: planning distributes its own copies.
  const std::string staleCopy = Sandbox() + "/nodes/hanadst2/tmp/stale-copy";
  std::ofstream(staleCopy) << "old map";
  const std::map<std::string, std::string> before = FilesUnder(root);

  RunResult plan = Run({"plan", scenario});
  ASSERT_EQ(plan.exit, 0) << plan.out << plan.err;
  EXPECT_EQ(FilesUnder(root), before);
  EXPECT_FALSE(fs::exists(staleCopy));
  EXPECT_THAT(plan.out, HasSubstr("every node's fs/ kept)"));
  json node;
  for (const json& each : plan.report["plan"]["nodes"])
    if (each["client"] == "hanadst2") node = each;
  ASSERT_TRUE(node.is_object()) << plan.report["plan"];
  std::vector<std::string> overwritten;
  for (const auto& [path, content] : restored) overwritten.push_back(path);
  EXPECT_EQ(node["overwritten"], json(overwritten));
  EXPECT_EQ(node["unknown"], json::array({planted}));
  EXPECT_THAT(plan.out, HasSubstr("      overwritten: " + overwritten.front()));
  EXPECT_THAT(plan.out, HasSubstr("      not in the backup: " + planted + "\n"));

  // A run clears the node file systems as before.
  ASSERT_EQ(Run({"run", scenario, "--quiet"}).exit, 0);
  EXPECT_FALSE(fs::exists(root + planted));
}

// A destination without nodes or mount paths, and a mount host no lookup knows, fail with the
// coordinator's own words; the host adds what the scenario shows to be the cause.
struct CauseCase {
  const char* name;
  const char* change;  // merged into the snapshot mount example
  const char* op;
  const char* cause;
};

const CauseCase kCauseCases[] = {
    {"no_live_topology", R"({"hana": {"live": null}})", "loadNodeConfiguration",
     "the destination instance 22 has no node in its topology (hana.live.22 is empty or absent), "
     "so no destination mount path can take the data"},
    {"empty_live_topology", R"({"hana": {"live": {"22": {"nodes": []}}}})", "loadNodeConfiguration",
     "the destination instance 22 has no node in its topology (hana.live.22 is empty or absent), "
     "so no destination mount path can take the data"},
    {"nodes_without_paths",
     R"({"hana": {"live": {"22": {"nodes": [{"host": "hanadst1", "paths": []}]}}}})",
     "loadNodeConfiguration",
     "the destination instance 22 has no data mount path on any of its nodes (hana.live.22)"},
    // The framework's StoreNode, which the mount takes before the record's client.
    {"unknown_mount_host", R"({"snapshots": {"mountSN": "ghost"}})", "MountSnaps",
     "the mount host [ghost] is neither a host of the destination instance 22 (hana.hosts.22) nor "
     "a known client"},
    // A backup taken before a host was renamed names the old host.
    {"source_host_renamed_since_the_backup",
     R"({"hana": {"instances": {"11": {"topology": {"nodes": [
          {"host": "hanasrc1", "paths": ["/hana/data/H01/mnt00001"]},
          {"host": "hanaold2", "paths": ["/hana/data/H01/mnt00002"]}]}}}}})",
     "loadNodeConfiguration",
     "the source host [hanaold2] comes from the topology stored with the backup "
     "(hana.instances.11.topology), and no client is known for it, as when the host was renamed "
     "after the backup: map it to its client in hana.hosts.11"},
    // A host of the destination's live topology that no client stands for.
    {"destination_host_without_a_client",
     R"({"hana": {"live": {"22": {"nodes": [
          {"host": "hanadst1", "paths": ["/hana/data/H02/mnt00001"]},
          {"host": "hanadst9", "paths": ["/hana/data/H02/mnt00002"]}]}}}})",
     "loadNodeConfiguration",
     "the destination host [hanadst9] comes from the live topology of instance 22 (hana.live.22), "
     "and no client is known for it: map it to its client in hana.hosts.22"},
    // Stream counts the restore does not take: the counts it takes.
    {"no_stream_count_for_a_scale_out_restore", R"({"job": {"requestedStreams": 0}})",
     "getNumberOfRestoreStreams",
     "job.requestedStreams is 0, and a scale-out SAP HANA restore (instance 11) has no default "
     "stream count; only a single-host one takes 0 as 1: give 1 or more streams, or count streams "
     "per node (job.streamsPerNodeMode) with the platform setting "
     "FileSystemAgent.nDefaultStreamsPerNode"},
    {"negative_stream_count_for_another_application",
     R"({"job": {"requestedStreams": -2, "appTypeId": 7}})", "getNumberOfRestoreStreams",
     "job.requestedStreams is -2, and only an SAP HANA restore (job.appTypeId 135, here 7) has a "
     "default stream count: give 1 or more streams, or count streams per node "
     "(job.streamsPerNodeMode) with the platform setting FileSystemAgent.nDefaultStreamsPerNode"},
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class CauseTest : public HostTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(CauseTest, NamesTheRealCause) {
  const CauseCase& c = GetParam();
  json scenario = json::parse(ReadFile(Example("scale-out-snapshot-mount.json")));
  scenario.merge_patch(json::parse(c.change));
  RunResult run = Run({"run", WriteScenario("cause.json", scenario.dump())});
  ASSERT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(run.report["steps"].back()["op"], c.op);
  EXPECT_EQ(run.report["summary"]["cause"], c.cause);
  EXPECT_THAT(run.out, HasSubstr("\n        cause: " + std::string(c.cause) + "\n"));
  EXPECT_THAT(Lines(run.out).back(), HasSubstr("; cause: " + std::string(c.cause)));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CauseTest, ::testing::ValuesIn(kCauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs whose framework reports success while data is lost: the program must not exit 0.
struct IncompleteCase {
  const char* name;
  json (*scenario)();
  const char* line;  // how the RESTORE INCOMPLETE line goes on
};

// A node whose task fails while the framework's completion leaves job status 1 all the same.
json FailedTaskForcedSuccess() {
  json scenario = json::parse(
      ReadFile(std::string(HANA_SOURCE_DIR) + "/examples/scale-out-snapshot-mount.json"));
  scenario["framework"]["completion"] = {{"jobStatus", 1}};
  scenario["nodes"]["failTasks"] = {"hanadst2"};
  return scenario;
}

// One file of the volume is listed from two archive files the job restores; both copies land in
// the same place, and the second overwrites the first.
json OverwrittenFile() {
  return json::parse(R"({
    "task": {"sourceInstanceId": 11, "destinationInstanceId": 22, "copyPrecedence": 1},
    "clients": [{"name": "coordhost", "id": 1, "hostname": "coordhost", "shortName": "coordhost"}],
    "hana": {
      "instances": {"11": {"topology": {"nodes": [
        {"host": "hanahost1", "paths": ["/hana/data/H01/mnt00001"]}]}}},
      "live": {"22": {"nodes": [{"host": "hanadst", "paths": ["/hana/data/H02/mnt00001"]}]}},
      "hosts": {"11": {"hanahost1": "coordhost"}, "22": {"hanadst": "coordhost"}}},
    "index": {"files": [
      {"path": "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat", "archiveFileId": 3, "size": 4096},
      {"path": "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat", "archiveFileId": 4, "size": 8192}]},
    "records": [{"afileId": 3, "vantorId": 2, "type": "TAPE", "clientName": "coordhost"},
                {"afileId": 4, "vantorId": 2, "type": "TAPE", "clientName": "coordhost"}]})");
}

const IncompleteCase kIncompleteCases[] = {
    {"failed_task_forced_success", FailedTaskForcedSuccess,
     "3 missing, 0 misplaced, 0 unexpected, 0 damaged, 0 failed byte checks: missing hanadst2:"},
    {"overwritten_file", OverwrittenFile,
     "1 missing, 0 misplaced, 0 unexpected, 1 damaged, 1 failed byte checks: missing "
     "coordhost:/hana/data/H02/mnt00001/hdb00001/datavolume_0000.dat (from "
     "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat, a second file for the same place); "
     "damaged coordhost:/hana/data/H02/mnt00001/hdb00001/datavolume_0000.dat"},
};

void PrintTo(const IncompleteCase& c, std::ostream* out) { *out << c.name; }

class IncompleteTest : public HostTest, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteTest, SuccessWithDataLostExitsOneAndSaysSo) {
  const IncompleteCase& c = GetParam();
  RunResult run = Run({"run", WriteScenario("incomplete.json", c.scenario().dump()), "--quiet"});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_EQ(run.report["jobStatus"], 1);
  EXPECT_TRUE(run.report["databaseRecovered"].get<bool>());
  EXPECT_FALSE(run.report["layout"]["missing"].empty()) << run.report["layout"];
  // The verdict is the last line; the job's own line before it claims no verified bytes.
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_THAT(lines[0], StartsWith("job status 1 (success)"));
  EXPECT_THAT(lines[0], Not(HasSubstr("every byte verified")));
  EXPECT_THAT(lines[1],
              StartsWith(std::string("RESTORE INCOMPLETE: job status 1 (success), yet ") + c.line));
  EXPECT_EQ(run.report["summary"]["outcome"], "incomplete");
}

// A destination whose mount paths show two SIDs leaves the counterpart of a HANA volume open
// unless the scenario names the destination SID: a success is then not called verified.
TEST_F(HostTest, SuccessWithAVolumeTheCheckCannotJudgeIsNotVerified) {
  json scenario = json::parse(R"({
    "task": {"sourceInstanceId": 11, "destinationInstanceId": 22, "copyPrecedence": 1},
    "clients": [{"name": "coordhost", "id": 1, "hostname": "coordhost", "shortName": "coordhost"}],
    "hana": {
      "instances": {"11": {"topology": {"nodes": [
        {"host": "hanahost1", "paths": ["/hana/data/H01/mnt00001"]}]}}},
      "live": {"22": {"nodes": [{"host": "hanadst",
                                 "paths": ["/hana/data/H02/mnt00001", "/hana/log/H03/mnt00002"]}]}},
      "hosts": {"11": {"hanahost1": "coordhost"}, "22": {"hanadst": "coordhost"}}},
    "index": {"files": [
      {"path": "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat", "archiveFileId": 3, "size": 4096}]},
    "records": [{"afileId": 3, "vantorId": 2, "type": "TAPE", "clientName": "coordhost"}]})");
  RunResult run = Run({"run", WriteScenario("unjudged.json", scenario.dump()), "--quiet"});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_EQ(run.report["jobStatus"], 1);
  EXPECT_EQ(run.report["summary"]["outcome"], "unverified");
  EXPECT_EQ(run.report["layout"]["unjudged"],
            json({"/hana/data/H01/mnt00001 (the destination's mount paths show 2 SIDs (H02, H03); "
                  "hana.sids.22 names the one)"}));
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_THAT(lines[0], Not(HasSubstr("every byte verified")));
  EXPECT_EQ(lines[1],
            "RESTORE NOT VERIFIED: job status 1 (success), but the restore check could not judge "
            "1 volume: /hana/data/H01/mnt00001 (the destination's mount paths show 2 SIDs (H02, "
            "H03); hana.sids.22 names the one)");

  // The dry run says so before anything runs.
  run = Run({"plan", WriteScenario("unjudged.json", scenario.dump())});
  EXPECT_EQ(run.report["plan"]["unjudged"],
            json({"/hana/data/H01/mnt00001 (the destination's mount paths show 2 SIDs (H02, "
                  "H03); hana.sids.22 names the one)"}));
  EXPECT_THAT(run.out,
              HasSubstr("\n  not judged         /hana/data/H01/mnt00001 (the destination's"));

  scenario["hana"]["sids"] = {{"22", "H02"}};
  run = Run({"run", WriteScenario("judged.json", scenario.dump()), "--quiet"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(run.report["layout"]["unjudged"], json::array());
  EXPECT_EQ(run.report["layout"]["restored"], 1);
  EXPECT_THAT(Lines(run.out).back(), HasSubstr("every byte verified"));
}

// The dry run says how each pair was chosen and warns of what a reader should look at twice.
struct PairChoiceCase {
  const char* name;
  const char* scenario;
  std::vector<std::string> shown;  // lines of the plan
  std::vector<std::string> warnings;
};

const PairChoiceCase kPairChoiceCases[] = {
    {"identical_in_place",
     R"({"hana": {"instances": {"11": {"topology": {"nodes": [
          {"host": "hanahost1", "paths": ["/hana/data/H01/mnt00001"]}]}}}}})",
     {"  pair chosen        /hana/data/H01/mnt00001  ->  /hana/data/H01/mnt00001: identical"},
     {}},
    {"closest_with_an_unused_log_volume",
     R"({"task": {"destinationInstanceId": 22},
         "hana": {"instances": {"11": {"topology": {"nodes": [
                    {"host": "hanahost1", "paths": ["/hana/data/H01/mnt00001"]}]}}},
                  "live": {"22": {"nodes": [{"host": "hanadst", "paths":
                    ["/hana/data/H02/mnt00001", "/hana/log/H02/mnt00001"]}]}},
                  "hosts": {"22": {"hanadst": "coordhost"}}}})",
     {"  pair chosen        /hana/data/H01/mnt00001  ->  /hana/data/H02/mnt00001: closest of 2 "
      "destination paths ending in /mnt00001"},
     {"destination mount path /hana/log/H02/mnt00001 of host hanadst receives nothing"}},
    {"in_place_path_changed",
     R"({"hana": {"instances": {"11": {"topology": {"nodes": [
                    {"host": "hanahost1", "paths": ["/hana/data/H01/mnt00001"]}]}}},
                  "live": {"11": {"nodes": [{"host": "hanahost1", "paths":
                    ["/hana/data2/H01/mnt00001"]}]}}}})",
     {"  pair chosen        /hana/data/H01/mnt00001  ->  /hana/data2/H01/mnt00001: the only "
      "destination path ending in /mnt00001"},
     {"in place, source mount path /hana/data/H01/mnt00001 is restored into "
      "/hana/data2/H01/mnt00001"}},
};

void PrintTo(const PairChoiceCase& c, std::ostream* out) { *out << c.name; }

class PairChoiceTest : public HostTest, public ::testing::WithParamInterface<PairChoiceCase> {};

TEST_P(PairChoiceTest, PlanShowsHowEachPairWasChosen) {
  const PairChoiceCase& c = GetParam();
  json scenario = json::parse(ReadFile(Example("single-host-in-place.json")));
  scenario["hana"].erase("instances");
  scenario["hana"]["hosts"] = {{"11", {{"hanahost1", "coordhost"}}}};
  scenario.merge_patch(json::parse(c.scenario));
  RunResult run = Run({"plan", WriteScenario("pairs.json", scenario.dump())});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  for (const std::string& line : c.shown) EXPECT_THAT(Lines(run.out), testing::Contains(line));
  EXPECT_EQ(run.report["plan"]["warnings"], json(c.warnings));
  for (const std::string& warning : c.warnings)
    EXPECT_THAT(Lines(run.out), testing::Contains("  WARNING            " + warning));
  ASSERT_EQ(run.report["plan"]["pairs"].size(), c.shown.size()) << run.report["plan"];
}

INSTANTIATE_TEST_SUITE_P(Plans, PairChoiceTest, ::testing::ValuesIn(kPairChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(FalseSuccess, IncompleteTest, ::testing::ValuesIn(kIncompleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A data-only restore whose backup prefix does not end in "SNAP" sets the to-time of the named
// backup but no snap job: the framework then hands out the latest backup of that time, a later
// job taken at the same second. The coordinator refuses those records before the database is
// stopped, naming both jobs.
TEST_F(HostTest, ABackupOtherThanTheNamedOneIsRefusedBeforeTheStop) {
  json scenario = json::parse(ReadFile(Example("history-data-only.json")));
  scenario["task"]["backupPrefix"] = "82_FULL";
  RunResult run = Run({"run", WriteScenario("other-backup.json", scenario.dump())});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_EQ(run.report["jobStatus"], 2);
  EXPECT_FALSE(run.report["databaseStopped"].get<bool>());
  const json& failed = run.report["steps"].back();
  EXPECT_EQ(failed["op"], "PrepareRestoreParameters");
  EXPECT_THAT(failed["message"].get<std::string>(),
              HasSubstr("names backup job [82], but the restore record of archive file [43] of "
                        "client [coordhost] belongs to backup job [83]"));
}

// Should another backup come back all the same (here the backup prefix is lost as it is read),
// every byte checks against what was written, yet the files are another backup's: the oracle
// names both jobs and the success is no success.
TEST_F(HostTest, ABackupOtherThanTheNamedOneIsReportedAsTheWrongBackup) {
  json scenario = json::parse(ReadFile(Example("history-data-only.json")));
  scenario["faults"] = json::array({{{"call", "task.getOptionString"}, {"nth", 1}}});
  RunResult run = Run({"run", WriteScenario("wrong-backup.json", scenario.dump())});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_EQ(run.report["jobStatus"], 1);
  EXPECT_EQ(run.report["backup"]["jobId"], 83);
  EXPECT_EQ(run.report["backup"]["request"], "backup job 82, primary copy");
  const json& layout = run.report["layout"];
  const std::string from = " (restored from backup job 83 copy 1, asked backup job 82 copy 1)";
  EXPECT_EQ(layout["wrongBackup"],
            json({"coordhost:/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat" + from,
                  "coordhost:/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat" + from}));
  for (const char* list : {"missing", "misplaced", "unexpected", "damaged"})
    EXPECT_TRUE(layout[list].empty()) << list << ": " << layout;
  EXPECT_THAT(run.out, HasSubstr("RESTORE INCOMPLETE: job status 1 (success), yet 0 missing, 0 "
                                 "misplaced, 0 unexpected, 0 damaged, 2 from another backup"));
  EXPECT_THAT(run.out, HasSubstr("  backup             job 83 of 2025-12-14T05:26:40Z "
                                 "(snapshot), copy 1; asked backup job 82, primary copy\n"));
}

// A stored topology may spell a mount path with "/" runs or a trailing "/"; the backup index
// and the files below the volume do not. The volume is still found and comes back whole.
TEST_F(HostTest, ASourcePathSpeltWithSlashRunsComesBack) {
  json scenario = json::parse(ReadFile(Example("single-host-in-place.json")));
  for (const char* spelt : {"/hana/data//H01/mnt00001", "/hana/data/H01/mnt00001//"}) {
    scenario["hana"]["instances"]["11"]["topology"] = {
        {"nodes", json::array({{{"host", "hanahost1"}, {"paths", json::array({spelt})}}})}};
    scenario["hana"]["hosts"] = {{"11", {{"hanahost1", "coordhost"}}}};
    RunResult run = Run({"run", WriteScenario("spelt.json", scenario.dump()), "--quiet"});
    EXPECT_EQ(run.exit, 0) << spelt << run.out << run.err;
    EXPECT_EQ(run.report["jobStatus"], 1) << spelt;
    EXPECT_EQ(run.report["layout"]["expected"], 3) << spelt;
    EXPECT_EQ(run.report["layout"]["restored"], 3) << spelt;
  }
}

// A source with a log volume, and a destination with a data volume alone.
json LogVolumeWithoutALogDestination() {
  json scenario =
      json::parse(ReadFile(std::string(HANA_SOURCE_DIR) + "/examples/single-host-in-place.json"));
  scenario["task"]["destinationInstanceId"] = 22;
  scenario["hana"] = json::parse(R"({
      "instances": {"11": {"topology": {"nodes": [{"host": "hanahost1",
          "paths": ["/hana/data/H01/mnt00001", "/hana/log/H01/mnt00001"]}]}}},
      "live": {"22": {"nodes": [{"host": "hanadst", "paths": ["/hana/data/H02/mnt00001"]}]}},
      "hosts": {"11": {"hanahost1": "coordhost"}, "22": {"hanadst": "coordhost"}}})");
  return scenario;
}

// A log volume never pairs with a data volume, though both end in mnt00001: with no log path at
// the destination the planning refuses it, and the host's list of unpaired paths says the same.
TEST_F(HostTest, ALogVolumeWithoutALogDestinationIsUnpaired) {
  const json scenario = LogVolumeWithoutALogDestination();
  RunResult run = Run({"plan", WriteScenario("log-unpaired.json", scenario.dump())});
  EXPECT_EQ(run.report["unpairedSourceMountPaths"], json({"/hana/log/H01/mnt00001"})) << run.out;
  EXPECT_THAT(run.out, HasSubstr("unpaired paths     /hana/log/H01/mnt00001\n"));
  EXPECT_THAT(run.out,
              HasSubstr("each destination mount path ending in [mnt00001] lies in the data area"));
}

// A refusal of hundreds of bytes is said whole wherever it is said: in the failed step's line,
// the final line, the summary's reason and the report's.
TEST_F(HostTest, ALongRefusalIsNeverCut) {
  const json scenario = LogVolumeWithoutALogDestination();
  RunResult run = Run({"run", WriteScenario("long-refusal.json", scenario.dump())});
  ASSERT_EQ(run.exit, 1) << run.out << run.err;
  ASSERT_TRUE(run.report.is_object()) << run.err;
  std::string message;
  for (const json& step : run.report["steps"])
    if (!step["ok"].get<bool>()) message = step["message"];
  ASSERT_GT(message.size(), 300u) << message;  // longer than messages were once cut to
  EXPECT_THAT(message, testing::EndsWith("the destination has [/hana/data/H02/mnt00001]"));
  const std::string reason = run.report["summary"]["reason"];
  const struct {
    const char* where;
    std::string text;
    std::string led;  // what leads the message there
  } kSaid[] = {
      {"failed step's line", run.out, "  FAIL  loadNodeConfiguration       "},
      {"summary's reason", run.out, "  reason             loadNodeConfiguration failed: "},
      {"final line", run.out, "job status 2 (failed): loadNodeConfiguration failed: "},
      {"report's reason", reason, "loadNodeConfiguration failed: "},
  };
  for (const auto& said : kSaid)
    EXPECT_THAT(said.text, HasSubstr(said.led + message + " (error 1627)")) << said.where;
  EXPECT_THAT(run.out, Not(HasSubstr("bytes in all")));
}

// A fault named by its call in `faults` fails the job as the service's own failure key does.
TEST_F(HostTest, FaultNamedByItsCallFailsTheJobLikeTheServicesOwnKey) {
  json scenario = json::parse(ReadFile(Example("stop-failure.json")));
  const json stop = scenario["hana"]["fail"]["stop"];
  scenario["hana"].erase("fail");
  scenario["faults"] = {{{"call", "agent.StopDatabaseServer"},
                         {"nth", 1},
                         {"times", 1},
                         {"code", stop["code"]},
                         {"message", stop["message"]}}};
  RunResult byFault = Run({"run", WriteScenario("fault.json", scenario.dump()), "--quiet"});
  const json faulted = byFault.report;
  RunResult byKey = Run({"run", Example("stop-failure.json"), "--quiet"});
  const json& keyed = byKey.report;
  ASSERT_EQ(byFault.exit, 1) << byFault.err;
  EXPECT_EQ(byKey.exit, 1) << byKey.err;
  EXPECT_EQ(faulted["jobStatus"], keyed["jobStatus"]);
  EXPECT_EQ(faulted["calls"], keyed["calls"]);
  EXPECT_EQ(faulted["faults"], json::parse(R"([{"call": "agent.StopDatabaseServer", "nth": 1,
                                                 "times": 1, "fired": 1}])"));
  EXPECT_EQ(keyed["faults"], json::array());
  // Each step's result without its times and code locations.
  auto results = [](const json& report) {
    json steps = json::array();
    for (const json& step : report["steps"])
      steps.push_back(
          {step["op"], step["ok"], step.value("code", json()), step.value("message", json())});
    return steps;
  };
  EXPECT_EQ(results(faulted), results(keyed));
}

struct BadScenario {
  const char* name;
  const char* text;
  const char* message;  // after "<file>: "
};

const BadScenario kBadScenarios[] = {
    {"typo_in_a_key", R"({"job": {"idd": 5}})",
     "$.job: unknown key \"idd\" (did you mean \"id\"?); expected one of: id, vantorId"},
    {"wrong_type", R"({"task": {"snapRevert": "yes"}})",
     "$.task.snapRevert: expected an integer from -2147483648 to 2147483647, found the string "
     "\"yes\""},
    {"malformed_json", "{\"job\": {\"id\": 5,}\n}",
     "line 1, column 18: malformed JSON: syntax error while parsing object key"},
    {"number_out_of_range", R"({"job": {"vantorId": 4294967296}})",
     "$.job.vantorId: expected an integer from 0 to 4294967295, found 4294967296"},
    {"key_given_twice", R"({"name": "a", "name": "b"})", "$: the key \"name\" occurs twice"},
    {"place_in_a_list", R"({"records": [{"afileId": 3}, {"afileId": -1}]})",
     "$.records[1].afileId: expected a 64-bit integer from 0, found -1"},
    {"file_outside_its_node", R"({"index": {"files": [{"path": "/hana/../../etc/x"}]}})",
     "$.index.files[0].path: expected an absolute file path without empty, \".\" or \"..\" "
     "components"},
    {"instance_key_not_a_number", R"({"hana": {"instances": {"H01": {}}}})",
     "$.hana.instances: key \"H01\" is not an instance id"},
    {"misspelled_fault_call", R"({"faults": [{"call": "agent.StopDatabaseservr", "nth": 1}]})",
     "$.faults[0].call: unknown platform call \"agent.StopDatabaseservr\" (did you mean "
     "\"agent.StopDatabaseServer\"?)"},
    {"fault_without_call", R"({"faults": [{"nth": 2}]})",
     "$.faults[0]: a fault needs \"call\", a platform call name"},
    // Ids that two places give, or that read as "none" in one place and as an id in another.
    {"archive_file_in_two_backups",
     R"({"backups": [{"jobId": 1, "archiveFiles": [{"id": 3, "clientName": "coordhost"}]},
                     {"jobId": 2, "archiveFiles": [{"id": 4}, {"id": 3}]}]})",
     "$.backups[1].archiveFiles[1].id: archive file id 3 is also at "
     "$.backups[0].archiveFiles[0].id; "
     "an archive file belongs to one backup"},
    {"archive_file_in_the_index_and_a_backup",
     R"({"index": {"files": [{"path": "/hana/data/H00/mnt00001/x", "archiveFileId": 3}]},
         "backups": [{"jobId": 1, "archiveFiles": [{"id": 3}]}]})",
     "$.index.files[0].archiveFileId: archive file id 3 is also at "
     "$.backups[0].archiveFiles[0].id; "
     "the files of a backup's archive file are listed with it, in its \"files\""},
    {"backup_job_id_twice",
     R"({"backups": [{"jobId": 7, "archiveFiles": [{"id": 3}]}, {"jobId": 7, "archiveFiles": [{"id": 4}]}]})",
     "$.backups[1].jobId: backup job id 7 is also at $.backups[0].jobId; each backup has a job id "
     "of its own"},
    {"negative_archive_file_id",
     R"({"index": {"files": [{"path": "/hana/data/H00/mnt00001/x", "archiveFileId": -1}]}})",
     "$.index.files[0].archiveFileId: expected an integer from 0 to 9223372036854775807, found -1"},
    {"negative_to_time", R"({"task": {"toTime": -1}})",
     "$.task.toTime: expected an integer from 0 to 9223372036854775807, found -1"},
};

void PrintTo(const BadScenario& c, std::ostream* out) { *out << c.name; }

class BadScenarioTest : public HostTest, public ::testing::WithParamInterface<BadScenario> {};

TEST_P(BadScenarioTest, ExitsTwoNamingThePlaceAndRunsNothing) {
  std::string path = WriteScenario("scenario.json", GetParam().text);
  RunResult run = Run({"run", path});
  EXPECT_EQ(run.exit, 2);
  EXPECT_THAT(run.err, StartsWith("hana-restore: error: " + path + ": " + GetParam().message));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.report.is_null());
  EXPECT_FALSE(fs::exists(Sandbox()));
}

INSTANTIATE_TEST_SUITE_P(Refused, BadScenarioTest, ::testing::ValuesIn(kBadScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

TEST_F(HostTest, PluginAndFolderProblemsExitTwoWithAClearMessage) {
  const std::string sandboxLibrary = std::string(HANA_BINARY_DIR) + "/lib/libhanasandbox.so";
  const std::string foreign = m_dir + "/foreign";
  fs::create_directories(foreign);
  std::ofstream(foreign + "/data.txt") << "keep me";
  const Refusal refusals[] = {
      {"missing library",
       {"--plugin", m_dir + "/nowhere.so"},
       "cannot load the restore plug-in " + m_dir + "/nowhere.so: no such file"},
      {"not a library",
       {"--plugin", Example("stop-failure.json")},
       "cannot load the restore plug-in " + Example("stop-failure.json") + ": "},
      {"no factories",
       {"--plugin", sandboxLibrary},
       "the restore plug-in " + sandboxLibrary +
           " does not export createICoordinatorInstanceV1 and createIControllerInstanceV1"},
      {"foreign folder",
       {"--sandbox", foreign},
       "refusing to use " + foreign + " as the sandbox: it is not empty"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> args = {"run", Example("single-host-in-place.json")};
    args.insert(args.end(), refusal.args.begin(), refusal.args.end());
    RunResult run = Run(args, false);
    EXPECT_EQ(run.exit, 2) << refusal.name;
    EXPECT_THAT(run.err, StartsWith("hana-restore: error: " + refusal.message)) << refusal.name;
  }
  EXPECT_EQ(ReadFile(foreign + "/data.txt"), "keep me");
}

TEST_F(HostTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> usages = {{},
                                                        {"run"},
                                                        {"restore", "x.json"},
                                                        {"run", "x.json", "--log-level", "7"},
                                                        {"demo", "--fast"}};
  for (const auto& args : usages) {
    const RunResult run = Run(args, false);
    EXPECT_EQ(run.exit, 2) << testing::PrintToString(args);
    // The parser's errors are said as the program's own are.
    EXPECT_THAT(run.err, StartsWith("hana-restore: error: ")) << testing::PrintToString(args);
  }
}

// Each command's help lists the options it takes, each with a plain placeholder.
TEST_F(HostTest, EachCommandsHelpListsItsOptions) {
  const std::vector<std::string> kJobOptions = {
      "--report FILE",  "--html FILE", "--report-log WHICH", "--log-level N",   "--sandbox DIR",
      "--keep-sandbox", "--quiet",     "--plugin PATH",      "--max-size SIZE", "--job-id N"};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> options;
  } kHelps[] = {
      {{"run", "--help"}, kJobOptions},
      {{"plan", "--help"}, kJobOptions},
      {{"demo", "--help"}, kJobOptions},
      {{"--help"}, kJobOptions},
      {{"schema", "--help"}, {"--markdown"}},
      {{"import", "--help"}, {"--output FILE", "--view VIEW=FILE", "--scale N|auto"}},
  };
  // A placeholder followed by a validator's name ("FILE:FILE", "N:INT in [-1 - 2]").
  const std::regex doubled("--[a-z-]+ [A-Z=.|a-z]+:");
  for (const auto& help : kHelps) {
    const RunResult run = Run(help.args, false);
    const std::string shown = testing::PrintToString(help.args);
    EXPECT_EQ(run.exit, 0) << shown << run.err;
    for (const std::string& option : help.options) EXPECT_THAT(run.out, HasSubstr(option)) << shown;
    EXPECT_FALSE(std::regex_search(run.out, doubled)) << shown << "\n" << run.out;
  }
}

// --version names the plug-in a run would load, --plugin's when given (before or after it), and
// names no version for one that does not load.
TEST_F(HostTest, VersionOfThePluginGivenOrRefused) {
  const std::string plugin = fs::canonical(HANA_PLUGIN_PATH).string();
  const std::string release = plugin.substr(plugin.rfind(".so.") + 4);
  const std::string empty = m_dir + "/empty.so";
  std::ofstream(empty).close();
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } kVersions[] = {
      {{"--version", "--plugin", HANA_PLUGIN_PATH},
       0,
       "hana-restore " + release + "\nlibhanarestore.so " + release + " (" + plugin + ")\n",
       ""},
      {{"--plugin", HANA_PLUGIN_PATH, "--version"},
       0,
       "hana-restore " + release + "\nlibhanarestore.so " + release + " (" + plugin + ")\n",
       ""},
      {{"--version", "--plugin", empty},
       2,
       "",
       "hana-restore: error: cannot load the restore plug-in " + empty + ": "},
      {{"--version", "--plugin", m_dir + "/missing.so"},
       2,
       "",
       "hana-restore: error: cannot load the restore plug-in " + m_dir +
           "/missing.so: no such file (hana-restore itself is " + release + ")\n"},
  };
  for (const auto& version : kVersions) {
    const RunResult run = Run(version.args, false);
    const std::string shown = testing::PrintToString(version.args);
    EXPECT_EQ(run.exit, version.exit) << shown;
    EXPECT_EQ(run.out, version.out) << shown;
    EXPECT_THAT(run.err, StartsWith(version.err)) << shown;
  }
}

TEST_F(HostTest, VersionNamesTheProgramAndThePluginItLoads) {
  RunResult version = Run({"--version"}, false);
  EXPECT_EQ(version.exit, 0);
  // The plug-in exports only its factories: its version is read from its real file name.
  const std::string plugin = fs::canonical(HANA_PLUGIN_PATH).string();
  const std::string::size_type space = version.out.find(' ');
  const std::string::size_type end = version.out.find('\n');
  ASSERT_TRUE(space != std::string::npos && end != std::string::npos) << version.out;
  const std::string release = version.out.substr(space + 1, end - space - 1);
  EXPECT_THAT(plugin, testing::EndsWith("/libhanarestore.so." + release));
  EXPECT_EQ(version.out,
            "hana-restore " + release + "\nlibhanarestore.so " + release + " (" + plugin + ")\n");
}

}  // namespace

// The restore oracle on its own: a restore described by hand, files put on the nodes by hand.
namespace oracle {

constexpr uint64_t kHighArchive = 3000000000;  // above 2^31: it must count all the same

struct NodeFile {
  const char* client;
  const char* path;    // within the node's file system
  const char* source;  // the backup file whose bytes it holds
  uint64_t size;
};

struct OracleCase {
  const char* name;
  void (*adjust)(sandbox::Scenario&);
  std::vector<NodeFile> files;
  std::vector<std::string> reverted;
  uint64_t expected, restored;
  size_t missing, misplaced, unexpected, damaged;
  size_t unjudged = 0;  // source volumes without a determined counterpart
};

const char kA[] = "/hana/data/H01/mnt00001/hdb1/a.dat";
const char kB[] = "/hana/data/H01/mnt00002/hdb2/b.dat";
const char kNotRestored[] = "/hana/data/H01/mnt00001/hdb1/c.dat";
const char kNoData[] = "/hana/data/H01/log/x.dat";
const char kAHome[] = "/hana/data/H02/mnt00001/hdb1/a.dat";  // on dst2
const char kBHome[] = "/hana/data/H02/mnt00002/hdb2/b.dat";  // on dst1

// Two source nodes to two destination nodes of another instance, one volume each, mount paths
// with and without a trailing "/"; the volumes cross over.
sandbox::Scenario TwoVolumes() {
  sandbox::Scenario s;
  s.task.sourceInstanceId = 11;
  s.task.destinationInstanceId = 22;
  s.clients = std::vector<sandbox::ClientSpec>{{"coordhost", 1, "coordhost", "coordhost"}};
  s.hana.instances[11].topology.nodes = {{"hanasrc1", {"/hana/data/H01/mnt00001"}},
                                         {"hanasrc2", {"/hana/data/H01/mnt00002/"}}};
  s.hana.live[22].nodes = {{"hanadst1", {"/hana/data/H02/mnt00002"}},
                           {"hanadst2", {"/hana/data/H02/mnt00001//"}}};
  s.hana.hosts[11] = {{"hanasrc1", "src1"}, {"hanasrc2", "src2"}};
  s.hana.hosts[22] = {{"hanadst1", "dst1"}, {"hanadst2", "dst2"}};
  s.index.files = {{kA, static_cast<int64_t>(kHighArchive), 100},
                   {kB, 5, 200},
                   {kNotRestored, 9, 50},
                   {kNoData, 5, 10}};
  s.records = {{kHighArchive, 2, I2::RESTORE_AFILE_TYPES::TAPE, "src1"},
               {5, 2, I2::RESTORE_AFILE_TYPES::TAPE, "src2"}};
  return s;
}

void Keep(sandbox::Scenario&) {}
void Unpaired(sandbox::Scenario& s) {
  s.hana.live[22].nodes[0].paths = {"/hana/data/H02/mnt00009"};
}
void RebuiltInPlace(sandbox::Scenario& s) {
  s.task.destinationInstanceId = 11;
  s.hana.instances[11].topology.nodes.clear();
  s.hana.live.clear();
}
void RevertInPlace(sandbox::Scenario& s) {
  s.task.destinationInstanceId = 11;
  s.task.snapRevert = 1;
  s.hana.live.clear();
  for (sandbox::RecordSpec& record : s.records) record.type = I2::RESTORE_AFILE_TYPES::SNAP;
}
// The second client's snapshot is a block-level volume snapshot: a snapshot all the same.
void RevertOfABlockLevelSnapshot(sandbox::Scenario& s) {
  RevertInPlace(s);
  s.records[1].type = I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP;
}
// One HANA host with data and log volumes both mnt00001 and a second data partition, restored
// as a system copy to H02, whose node lists its log path before its data path.
const char kData[] = "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat";
const char kLog[] = "/hana/log/H01/mnt00001/hdb00001/logsegment_000_00000000.dat";
const char kData2[] = "/hana/data2/H01/mnt00001/hdb00001/datavolume_0001.dat";
const char kDataHome[] = "/hana/data/H02/mnt00001/hdb00001/datavolume_0000.dat";
const char kLogHome[] = "/hana/log/H02/mnt00001/hdb00001/logsegment_000_00000000.dat";
const char kData2Home[] = "/hana/data2/H02/mnt00001/hdb00001/datavolume_0001.dat";
const char kLogInData[] = "/hana/data/H02/mnt00001/hdb00001/logsegment_000_00000000.dat";

void HanaSystemCopy(sandbox::Scenario& s) {
  s.hana.instances[11].topology.nodes = {
      {"hanasrc1",
       {"/hana/data/H01/mnt00001", "/hana/log/H01/mnt00001", "/hana/data2/H01/mnt00001"}},
      {"hanasrc2", {}}};  // a standby host holds no volume
  s.hana.live[22].nodes = {
      {"hanadst1", {}},
      {"hanadst2",
       {"/hana/log/H02/mnt00001", "/hana/data/H02/mnt00001/", "/hana/data2/H02/mnt00001"}}};
  s.index.files = {{kData, 5, 100}, {kLog, 5, 60}, {kData2, 5, 80}};
  s.records = {{5, 2, I2::RESTORE_AFILE_TYPES::TAPE, "src1"}};
}
// The stored basepath ends in "/": the same volumes, spelled with "//".
void StoredPathsWithDoubleSlash(sandbox::Scenario& s) {
  HanaSystemCopy(s);
  s.hana.instances[11].topology.nodes[0].paths = {
      "/hana/data//H01/mnt00001", "/hana/log//H01/mnt00001/", "/hana/data2//H01/mnt00001"};
}
// Paths with "." components, as the file system reads them: "." is neither a SID nor a mount
// directory.
void PathsWithDotComponents(sandbox::Scenario& s) {
  HanaSystemCopy(s);
  s.hana.instances[11].topology.nodes[0].paths = {
      "/hana/./data/H01/mnt00001", "/hana/log/H01/./mnt00001/.", "/hana/data2/H01/mnt00001"};
  s.hana.live[22].nodes[1].paths = {"/hana/log/H02/./mnt00001", "/./hana/data/H02/mnt00001/./",
                                    "/hana/data2/H02/mnt00001"};
}
// The second partition is in the backup but not in the stored topology: it must come back all
// the same.
void PartitionLeftOutOfTheTopology(sandbox::Scenario& s) {
  HanaSystemCopy(s);
  s.hana.instances[11].topology.nodes[0].paths.pop_back();
}
// The destination's paths show two SIDs: which one holds the system's volumes is open...
void TwoDestinationSids(sandbox::Scenario& s) {
  HanaSystemCopy(s);
  s.hana.live[22].nodes[0].paths = {"/hana/data/H03/mnt00002"};
}
// ... unless the scenario names it.
void DestinationSidNamed(sandbox::Scenario& s) {
  TwoDestinationSids(s);
  s.hana.sids[22] = "H02";
}

void ListedTwice(sandbox::Scenario& s) { s.index.files.push_back(s.index.files[1]); }
// The same path once more, from another archive file the job restores: two files for one place.
void ListedTwiceFromAnotherArchive(sandbox::Scenario& s) {
  s.index.files.push_back({kB, static_cast<int64_t>(kHighArchive), 200});
}

const OracleCase kOracleCases[] = {
    {"HanaVolumesEachInTheirCounterpart",
     HanaSystemCopy,
     {{"dst2", kDataHome, kData, 100},
      {"dst2", kLogHome, kLog, 60},
      {"dst2", kData2Home, kData2, 80}},
     {},
     3,
     3,
     0,
     0,
     0,
     0},
    {"LogRestoredIntoTheDataVolume",
     HanaSystemCopy,
     {{"dst2", kDataHome, kData, 100},
      {"dst2", kLogInData, kLog, 60},
      {"dst2", kData2Home, kData2, 80}},
     {},
     3,
     2,
     1,
     1,
     0,
     0},
    {"PartitionInTheDataVolume",
     HanaSystemCopy,
     {{"dst2", kDataHome, kData, 100},
      {"dst2", kLogHome, kLog, 60},
      {"dst2", "/hana/data/H02/mnt00001/hdb00001/datavolume_0001.dat", kData2, 80}},
     {},
     3,
     2,
     1,
     1,
     0,
     0},
    {"StoredPathsSpelledUnlikeTheIndex",
     StoredPathsWithDoubleSlash,
     {{"dst2", kDataHome, kData, 100},
      {"dst2", kLogHome, kLog, 60},
      {"dst2", kData2Home, kData2, 80}},
     {},
     3,
     3,
     0,
     0,
     0,
     0},
    {"DotComponentsReadAsTheFileSystemDoes",
     PathsWithDotComponents,
     {{"dst2", kDataHome, kData, 100},
      {"dst2", kLogHome, kLog, 60},
      {"dst2", kData2Home, kData2, 80}},
     {},
     3,
     3,
     0,
     0,
     0,
     0},
    {"PartitionLeftOutOfTheTopologyIsMissing",
     PartitionLeftOutOfTheTopology,
     {{"dst2", kDataHome, kData, 100}, {"dst2", kLogHome, kLog, 60}},
     {},
     3,
     2,
     1,
     0,
     0,
     0},
    {"DestinationSidOpen", TwoDestinationSids, {}, {}, 0, 0, 0, 0, 0, 0, 3},
    {"DestinationSidNamed",
     DestinationSidNamed,
     {{"dst2", kDataHome, kData, 100},
      {"dst2", kLogHome, kLog, 60},
      {"dst2", kData2Home, kData2, 80}},
     {},
     3,
     3,
     0,
     0,
     0,
     0},
    {"EveryFileInPlace",
     Keep,
     {{"dst2", kAHome, kA, 100}, {"dst1", kBHome, kB, 200}},
     {},
     2,
     2,
     0,
     0,
     0,
     0},
    {"FileNotRestored", Keep, {{"dst2", kAHome, kA, 100}}, {}, 2, 1, 1, 0, 0, 0},
    {"FileOnTheWrongNode",
     Keep,
     {{"dst2", kAHome, kA, 100}, {"dst2", kBHome, kB, 200}},
     {},
     2,
     1,
     1,
     1,
     0,
     0},
    {"FileUnderTheWrongVolume",
     Keep,
     {{"dst2", kAHome, kA, 100}, {"dst1", "/hana/data/H02/mnt00001/hdb2/b.dat", kB, 200}},
     {},
     2,
     1,
     1,
     1,
     0,
     0},
    {"WrongBytes",
     Keep,
     {{"dst2", kAHome, kA, 100}, {"dst1", kBHome, kA, 200}},
     {},
     2,
     1,
     0,
     0,
     0,
     1},
    {"FileOfAnArchiveNotRestored",
     Keep,
     {{"dst2", kAHome, kA, 100},
      {"dst1", kBHome, kB, 200},
      {"dst2", "/hana/data/H02/mnt00001/hdb1/c.dat", kNotRestored, 50}},
     {},
     2,
     2,
     0,
     0,
     1,
     0},
    {"FileOutsideTheDataMountPaths",
     Keep,
     {{"dst2", kAHome, kA, 100}, {"dst1", kBHome, kB, 200}, {"dst1", kNoData, kNoData, 10}},
     {},
     2,
     2,
     0,
     0,
     1,
     0},
    {"VolumeWithoutDestination", Unpaired, {{"dst2", kAHome, kA, 100}}, {}, 2, 1, 1, 0, 0, 0},
    {"InPlaceFromTheIndexMountDirectories",
     RebuiltInPlace,
     {{"coordhost", kA, kA, 100}, {"coordhost", kB, kB, 200}},
     {},
     2,
     2,
     0,
     0,
     0,
     0},
    {"RevertOfEveryClientHoldingASnapshot", RevertInPlace, {}, {"src1", "src2"}, 2, 2, 0, 0, 0, 0},
    {"RevertMissedOneAndRevertedAnother",
     RevertInPlace,
     {},
     {"src1", "coordhost"},
     2,
     1,
     1,
     0,
     1,
     0},
    {"RevertOfABlockLevelSnapshot",
     RevertOfABlockLevelSnapshot,
     {},
     {"src1", "src2"},
     2,
     2,
     0,
     0,
     0,
     0},
    {"FileListedTwiceInTheIndex",
     ListedTwice,
     {{"dst2", kAHome, kA, 100}, {"dst1", kBHome, kB, 200}},
     {},
     2,
     2,
     0,
     0,
     0,
     0},
    {"PathListedTwiceFromAnotherArchive",
     ListedTwiceFromAnotherArchive,
     {{"dst2", kAHome, kA, 100}, {"dst1", kBHome, kB, 200}},
     {},
     3,
     2,
     1,
     0,
     0,
     0},
    {"RevertRestoresNoFiles",
     RevertInPlace,
     {{"src1", kA, kA, 100}},
     {"src1", "src2"},
     2,
     2,
     0,
     0,
     1,
     0},
};

void PrintTo(const OracleCase& c, std::ostream* out) { *out << c.name; }

class OracleTest : public testsupport::SandboxTest,
                   public ::testing::WithParamInterface<OracleCase> {};

TEST_P(OracleTest, FindsEveryFileOfTheScenarioInItsPlaceAndNothingElse) {
  const OracleCase& c = GetParam();
  const int64_t jobId = scenario().job.id;
  scenario() = TwoVolumes();
  scenario().job.id = jobId;
  c.adjust(scenario());
  for (const NodeFile& file : c.files) {
    const std::string path = world().NodeDir(file.client) + "/fs" + file.path;
    std::string error;
    ASSERT_TRUE(sandbox::WriteRestoredFile(path, file.source, file.size, error)) << error;
    world().WithOutcome([&](sandbox::Outcome& o) {
      o.restoredFiles.push_back({file.client, path, file.source, file.size});
    });
  }
  for (const std::string& client : c.reverted)
    world().WithOutcome([&](sandbox::Outcome& o) { o.reverts.push_back({client, {}}); });

  const host::Layout layout =
      host::Judge(world(), host::KindAsked(scenario()), world().OutcomeCopy()).layout;
  const std::string lists =
      testing::PrintToString(layout.missing) + testing::PrintToString(layout.misplaced) +
      testing::PrintToString(layout.unexpected) + testing::PrintToString(layout.damaged);
  EXPECT_EQ(layout.expected, c.expected) << lists;
  EXPECT_EQ(layout.restored, c.restored) << lists;
  EXPECT_EQ(layout.missing.size(), c.missing) << lists;
  EXPECT_EQ(layout.misplaced.size(), c.misplaced) << lists;
  EXPECT_EQ(layout.unexpected.size(), c.unexpected) << lists;
  EXPECT_EQ(layout.damaged.size(), c.damaged) << lists;
  EXPECT_EQ(layout.unjudged.size(), c.unjudged) << testing::PrintToString(layout.unjudged);
  EXPECT_EQ(layout.Clean(), c.missing + c.misplaced + c.unexpected + c.damaged == 0);
}

// The dry run sees the node file systems before a run by the oracle's rules: a file where the
// backup puts one is overwritten, any other is not in the backup.
TEST_P(OracleTest, DryRunSortsTheFilesAlreadyThereByTheSameRules) {
  const OracleCase& c = GetParam();
  scenario() = TwoVolumes();
  c.adjust(scenario());
  for (const NodeFile& file : c.files) {
    std::string error;
    ASSERT_TRUE(sandbox::WriteRestoredFile(world().NodeDir(file.client) + "/fs" + file.path,
                                           file.source, file.size, error))
        << error;
  }
  host::JobResult job;
  job.kind = host::KindAsked(scenario());
  const host::DryRun plan = host::PlanDryRun(world(), job);
  uint64_t files = 0, reverted = 0;
  size_t overwritten = 0, unknown = 0;
  for (const host::NodePlan& node : plan.nodes) {
    files += node.files;
    reverted += node.reverted ? 1 : 0;
    overwritten += node.overwritten.size();
    unknown += node.unknown.size();
  }
  if (scenario().task.snapRevert != 0) {
    EXPECT_EQ(reverted, c.expected);
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(unknown, c.files.size());
    return;
  }
  EXPECT_EQ(files + plan.unplaced.size(), c.expected);
  EXPECT_EQ(overwritten, c.restored + c.damaged);
  EXPECT_EQ(unknown, c.misplaced + c.unexpected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OracleTest, ::testing::ValuesIn(kOracleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A link planted in a node's file system where a file of the backup belongs, or on a folder of
// its path, is not that file, even when what it points at holds the right bytes: the check
// reads nothing through it, calls it unexpected and the file missing, and the byte check of the
// file the node wrote there fails, naming the link.
struct PlantedLinkCase {
  const char* name;
  const char* link;  // below dst2's file system; the rest of kAHome lies behind it
};

class PlantedLinkTest : public testsupport::SandboxTest,
                        public ::testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(PlantedLinkTest, IsUnexpectedNeverFollowed) {
  const PlantedLinkCase& c = GetParam();
  const int64_t jobId = scenario().job.id;
  scenario() = TwoVolumes();
  scenario().job.id = jobId;
  const std::string root = world().NodeDir("dst2") + "/fs";
  const std::string outside = world().sandboxDir + "/outside";
  const std::string written = root + kAHome, behind = std::string(kAHome).substr(strlen(c.link));
  std::string error;
  for (const auto& [path, source, size] :
       {std::tuple{written, kA, 100u}, std::tuple{outside + behind, kA, 100u},
        std::tuple{world().NodeDir("dst1") + "/fs" + kBHome, kB, 200u}})
    ASSERT_TRUE(sandbox::WriteRestoredFile(path, source, size, error)) << error;
  world().WithOutcome([&](sandbox::Outcome& o) {
    o.restoredFiles.push_back({"dst2", written, kA, 100});
    o.restoredFiles.push_back({"dst1", world().NodeDir("dst1") + "/fs" + kBHome, kB, 200});
  });
  // Planted after the node wrote its file.
  fs::remove_all(root + c.link);
  fs::create_symlink(outside, root + c.link);

  const host::Judgement judgement =
      host::Judge(world(), host::KindAsked(scenario()), world().OutcomeCopy());
  const host::Layout& layout = judgement.layout;
  EXPECT_THAT(layout.unexpected, ElementsAre("dst2:" + std::string(c.link) + " (a symbolic link)"));
  EXPECT_THAT(layout.missing, ElementsAre("dst2:" + std::string(kAHome) + " (from " + kA + ")"));
  EXPECT_THAT(layout.damaged, testing::IsEmpty());
  EXPECT_EQ(layout.restored, 1u);
  EXPECT_THAT(judgement.written.problems,
              ElementsAre("cannot read " + written + ": " + root + c.link + " is a symbolic link"));
  EXPECT_THAT(
      judgement.written.verified,
      testing::UnorderedElementsAre(testing::Pair("dst1", true), testing::Pair("dst2", false)));

  // A plan of a run there says the same: the link is no file the run overwrites.
  host::JobResult job;
  job.kind = host::KindAsked(scenario());
  const host::DryRun plan = host::PlanDryRun(world(), job);
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> lists;
  for (const host::NodePlan& node : plan.nodes)
    lists[node.client] = {node.overwritten, node.unknown};
  EXPECT_THAT(lists["dst2"].first, testing::IsEmpty());
  EXPECT_THAT(lists["dst2"].second, ElementsAre(std::string(c.link) + " (a symbolic link)"));
  EXPECT_THAT(lists["dst1"].first, ElementsAre(kBHome));
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(PlantedLinkCase{"TheFileItself", kAHome},
                                           PlantedLinkCase{"AFolderOfItsPath",
                                                           "/hana/data/H02/mnt00001/hdb1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lists and the plan name places in place order, client then path, whatever order the
// index lists the files in.
class PlaceOrderTest : public testsupport::SandboxTest {};

TEST_F(PlaceOrderTest, MissingFilesAndThePlanFollowPlaceOrder) {
  const int64_t jobId = scenario().job.id;
  scenario() = TwoVolumes();
  scenario().job.id = jobId;
  scenario().index.files = {{"/hana/data/H01/mnt00001/hdb1/z.dat", 5, 10},
                            {"/hana/data/H01/mnt00002/hdb2/y.dat", 5, 10},
                            {"/hana/data/H01/mnt00001/hdb1/b.dat", 5, 10},
                            {"/hana/data/H01/mnt00002/hdb2/a.dat", 5, 10},
                            {"/hana/data/H01/mnt00001/hdb0/m.dat", 5, 10}};
  const host::Layout layout =
      host::Judge(world(), host::KindAsked(scenario()), world().OutcomeCopy()).layout;
  EXPECT_THAT(layout.missing, ElementsAre("dst1:/hana/data/H02/mnt00002/hdb2/a.dat (from "
                                          "/hana/data/H01/mnt00002/hdb2/a.dat)",
                                          "dst1:/hana/data/H02/mnt00002/hdb2/y.dat (from "
                                          "/hana/data/H01/mnt00002/hdb2/y.dat)",
                                          "dst2:/hana/data/H02/mnt00001/hdb0/m.dat (from "
                                          "/hana/data/H01/mnt00001/hdb0/m.dat)",
                                          "dst2:/hana/data/H02/mnt00001/hdb1/b.dat (from "
                                          "/hana/data/H01/mnt00001/hdb1/b.dat)",
                                          "dst2:/hana/data/H02/mnt00001/hdb1/z.dat (from "
                                          "/hana/data/H01/mnt00001/hdb1/z.dat)"));

  host::JobResult job;
  job.kind = host::KindAsked(scenario());
  const host::DryRun plan = host::PlanDryRun(world(), job);
  std::vector<std::pair<std::string, uint64_t>> nodes;
  for (const host::NodePlan& node : plan.nodes)
    if (node.files) nodes.emplace_back(node.client, node.files);
  EXPECT_THAT(nodes, ElementsAre(std::pair<std::string, uint64_t>("dst1", 2),
                                 std::pair<std::string, uint64_t>("dst2", 3)));
}

// Files of a volume the check cannot judge are not counted, yet each must lie in a path that
// might be its volume's counterpart, and no such path may take two source volumes' files.
class UnjudgedTest : public testsupport::SandboxTest {
 protected:
  host::Layout Check(const std::vector<NodeFile>& files,
                     void (*adjust)(sandbox::Scenario&) = TwoDestinationSids) {
    const int64_t jobId = scenario().job.id;
    scenario() = TwoVolumes();
    scenario().job.id = jobId;
    adjust(scenario());
    for (const NodeFile& file : files) {
      const std::string path = world().NodeDir(file.client) + "/fs" + file.path;
      std::string error;
      EXPECT_TRUE(sandbox::WriteRestoredFile(path, file.source, file.size, error)) << error;
      world().WithOutcome([&](sandbox::Outcome& o) {
        o.restoredFiles.push_back({file.client, path, file.source, file.size});
      });
    }
    return host::Judge(world(), host::KindAsked(scenario()), world().OutcomeCopy()).layout;
  }
};

TEST_F(UnjudgedTest, FilesInTheirPossibleCounterpartsAreNoProblem) {
  const host::Layout layout = Check({{"dst2", kDataHome, kData, 100},
                                     {"dst2", kLogHome, kLog, 60},
                                     {"dst2", kData2Home, kData2, 80}});
  EXPECT_TRUE(layout.Clean()) << testing::PrintToString(layout.misplaced);
  EXPECT_EQ(layout.expected, 0u);
  EXPECT_EQ(layout.unjudged.size(), 3u);
}

TEST_F(UnjudgedTest, LogInTheDataVolumeIsMisplaced) {
  const host::Layout layout = Check({{"dst2", kDataHome, kData, 100},
                                     {"dst2", kLogInData, kLog, 60},
                                     {"dst2", kData2Home, kData2, 80}});
  EXPECT_THAT(layout.misplaced, ElementsAre(std::string("dst2:") + kLogInData + " (from " + kLog +
                                            ": outside every path that might be the counterpart of "
                                            "/hana/log/H01/mnt00001)"));
}

// Volumes that are not HANA volume paths, each with two destination paths of its last component
// and none the same.
void SharedLastComponents(sandbox::Scenario& s) {
  s.hana.instances[11].topology.nodes = {{"hanasrc1", {"/srv/a/vol"}},
                                         {"hanasrc2", {"/srv/b/vol"}}};
  s.hana.live[22].nodes = {{"hanadst1", {"/srv/c/vol"}}, {"hanadst2", {"/srv/d/vol"}}};
  s.index.files = {{"/srv/a/vol/x.dat", 5, 100}, {"/srv/b/vol/y.dat", 5, 60}};
  s.records = {{5, 2, I2::RESTORE_AFILE_TYPES::TAPE, "src1"}};
}

TEST_F(UnjudgedTest, TwoVolumesInOneDestinationVolumeAreMisplaced) {
  const host::Layout layout = Check({{"dst1", "/srv/c/vol/x.dat", "/srv/a/vol/x.dat", 100},
                                     {"dst1", "/srv/c/vol/y.dat", "/srv/b/vol/y.dat", 60}},
                                    SharedLastComponents);
  EXPECT_EQ(layout.unjudged.size(), 2u);
  EXPECT_THAT(layout.misplaced,
              ElementsAre("dst1:/srv/c/vol/y.dat (from /srv/b/vol/y.dat: /srv/c/vol holds files of "
                          "/srv/a/vol as well)"));
}

}  // namespace oracle

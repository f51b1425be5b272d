// hana-restore import: SAP HANA's exports of its backup catalog, volumes and landscape become a
// scenario that the loader takes, whose topology, history and sizes are the exports', and whose
// plan and run restore the system as its layout says. Bad exports are refused naming the file,
// the line and the column.
#include <gmock/gmock.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/Import.h"
#include "host/ImportCsv.h"
#include "host/Run.h"
#include "host/ScenarioLoader.h"
#include "support/HanaSystems.h"
#include "support/HostRun.h"

using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::Quote;
using testsupport::ReadFile;

namespace fs = std::filesystem;

namespace {

// Each fixture case names its folder relative to this path.
const std::string kFixtures = std::string(HANA_SOURCE_DIR) + "/tests/fixtures/import/";

// The scenario as `plan` and `run` read it.
sandbox::Scenario Load(const host::Imported& imported) {
  // Parsing the text the importer wrote shows that plan and run would accept it; the second
  // argument labels parse errors.
  return host::ParseScenario(imported.scenario, "imported scenario");
}

using Nodes = std::map<std::string, std::vector<std::string>>;  // host -> mount paths

// A host listed twice would keep only its last path list.
Nodes NodesOf(const sandbox::TopologySpec& topology) {
  Nodes nodes;
  for (const sandbox::TopologySpec::Node& node : topology.nodes) nodes[node.host] = node.paths;
  return nodes;
}

// "client path size" of every file of a backup, in order.
std::vector<std::string> FilesOf(const sandbox::BackupSpec& backup) {
  std::vector<std::string> files;
  for (const sandbox::BackupArchiveSpec& archive : backup.archiveFiles)
    for (const sandbox::BackupFileSpec& file : archive.files)
      files.push_back(archive.clientName + " " + file.path + " " + std::to_string(file.size));
  // Sorting makes the comparison with a case's list independent of archive and file order.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  // Every line ends with a line break, the last one too, so a summary line can be matched as a
  // whole line, break included.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// CSV as hdbsql and the cockpit write it

struct CsvCase {
  const char* name;
  std::string text;
  // The expected rows, field by field, in column order.
  std::vector<std::vector<std::string>> rows;  // "NULL" for an unquoted ?
};

// Doubled quotes inside quotes give one quote. The byte order mark, CR LF and blank lines are
// dropped. A line break inside quotes is kept, CR included. An unquoted ? is null, while a quoted
// ? is text and an empty unquoted field is empty text. A last row without a line end still counts.
const CsvCase kCsvCases[] = {
    {"hdbsql_quotes_strings_and_doubles_quotes_inside",
     "\"HOST\",\"MESSAGE\",\"SIZE\"\n\"hana01\",\"say \"\"hi\"\", then go\",42\n",
     {{"hana01", "say \"hi\", then go", "42"}}},
    {"cockpit_with_byte_order_mark_crlf_and_blank_lines",
     "\xEF\xBB\xBFHOST,SIZE\r\nhana01,1\r\n\r\nhana02,2\r\n\r\n",
     {{"hana01", "1"}, {"hana02", "2"}}},
    {"line_break_inside_quotes", "A,B\n\"two\r\nlines\",x\n", {{"two\r\nlines", "x"}}},
    {"unquoted_question_mark_is_null", "A,B,C\n?,\"?\",\n", {{"NULL", "?", ""}}},
    {"no_line_end_after_the_last_row", "A\nlast", {{"last"}}},
};

class CsvRead : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvRead, GivesTheFieldsByColumn) {
  const CsvCase& c = GetParam();
  const host::CsvTable table = host::CsvTable::Parse(c.text, "x.csv");
  // Blank lines give no rows, so the count equals the expected rows.
  ASSERT_EQ(table.rows(), c.rows.size());
  for (size_t row = 0; row < c.rows.size(); ++row)
    for (size_t column = 0; column < c.rows[row].size(); ++column) {
      const std::string& want = c.rows[row][column];
      // Null is checked apart from text: a null cell has no text to compare.
      EXPECT_EQ(table.Null(row, column), want == "NULL") << row << "," << column;
      if (want != "NULL") {
        EXPECT_EQ(table.Text(row, column), want) << row << "," << column;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Import, CsvRead, testing::ValuesIn(kCsvCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvRead, FindsColumnsByNameInAnyCaseAndCountsLinesOfQuotedBreaks) {
  const host::CsvTable table =
      host::CsvTable::Parse("\"Host\",\"File_Name\"\n\"a\",\"x\ny\"\n\"b\",\"z\"\n", "v.csv");
  // Names match regardless of case: the header's "Host" is found as "HOST".
  EXPECT_EQ(table.Find("HOST"), 0u);
  // Require gives the index just as Find does, when the column exists.
  EXPECT_EQ(table.Require("file_name"), 1u);
  EXPECT_EQ(table.Find("TOTAL_SIZE"), std::nullopt);
  // The second row starts on line 4: the first one's field holds a line break.
  EXPECT_EQ(table.Where(1, 1), "v.csv: line 4, column FILE_NAME (2)");
  try {
    table.Require("TOTAL_SIZE");
    // Reached only if Require did not throw.
    ADD_FAILURE() << "no error";
  } catch (const host::ImportError& error) {
    EXPECT_STREQ(error.what(),
                 "v.csv: line 1: no column TOTAL_SIZE (the header has HOST, FILE_NAME)");
  }
}

struct CsvErrorCase {
  const char* name;
  std::string text;
  const char* message;
};

const CsvErrorCase kCsvErrors[] = {
    {"quote_never_closed", "A,B\n1,2\n3,\"open\n\n",
     "x.csv: line 3, field 2: a quoted field that never ends (its closing \" is missing)"},
    {"fewer_fields_than_the_header", "A,B\n1\n", "x.csv: line 2: 1 fields where the header has 2"},
    {"text_after_a_closing_quote", "A\n\"x\"y\n",
     "x.csv: line 2, field 1: text after the closing quote of a field"},
    {"quote_inside_an_unquoted_field", "A\nx\"y\n",
     "x.csv: line 2, field 1: a quote inside a field that does not start with one"},
    {"not_utf8", "A\nok\n\xFF\n", "x.csv: line 3: not UTF-8 text (export the view as UTF-8)"},
    {"empty", "\xEF\xBB\xBF\n", "x.csv: no header row: the file is empty"},
};

class CsvRefused : public testing::TestWithParam<CsvErrorCase> {};

TEST_P(CsvRefused, NamingTheLine) {
  try {
    host::CsvTable::Parse(GetParam().text, "x.csv");
    ADD_FAILURE() << "no error";
  } catch (const host::ImportError& error) {
    // The whole message is compared, so each error names the file, the line and, where one
    // applies, the field.
    EXPECT_STREQ(error.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Import, CsvRefused, testing::ValuesIn(kCsvErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The fixtures: exports in the shapes SAP documents

struct BackupRow {
  // Start time in seconds since the epoch.
  int64_t time;
  bool snapshot;
  // The catalog's BACKUP_ID, as text.
  const char* backupId;
};

struct FixtureCase {
  const char* name;
  const char* source;       // folder below the fixtures
  const char* destination;  // "" = in place
  Nodes topology;           // the source as the exports show it
  Nodes live;               // the destination's
  // Instance id to SID.
  std::map<uint64_t, std::string> sids;
  // The imported backups, oldest first.
  std::vector<BackupRow> backups;
  std::vector<std::string> restoredFiles;  // the latest backup's files: "client path size"
  const char* leftOut;                     // the summary's line of what was left out
  std::vector<std::string> pairs;          // the plan's pairs, "source -> destination"
};

// Shared by the single host's source and live topology.
const std::vector<std::string> kSingleHostPaths = {"/hana/data/PRD/mnt00001",
                                                   "/hana/log/PRD/mnt00001"};

// Sizes are the real ones divided by the scale and rounded up: scale_out's two channels add up to
// 901943132160 bytes, / 1000000 = 901943.13, giving 901944. In the system copy, every path of both
// PRD hosts goes to the one QAS host's path with the same base and mount number.
const FixtureCase kFixtureCases[] = {
    {"single_host",
     "single-host",
     "",
     {{"hanaprd01", kSingleHostPaths}},
     {{"hanaprd01", kSingleHostPaths}},
     {{11, "PRD"}},
     {{1796076001, false, "1796076001123"}, {1796162402, false, "1796162402001"}},
     // BACKUP_SIZE 318767104000 and 1342177280 at the automatic 1:100000, rounded up.
     {"hanaprd01 /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat 3187672",
      "hanaprd01 /hana/data/PRD/mnt00001/hdb00003.00003/datavolume_0000.dat 13422"},
     "  backups        2 imported; 5 catalog entries left out: complete data backup (failed) 1, "
     "complete data backup (running) 1, log backup 3",
     {"/hana/data/PRD/mnt00001 -> /hana/data/PRD/mnt00001",
      "/hana/log/PRD/mnt00001 -> /hana/log/PRD/mnt00001"}},
    {"scale_out_with_a_standby",
     "scale-out-standby",
     "",
     {{"prdw1", {"/hana/data/PRD/mnt00001", "/hana/log/PRD/mnt00001"}},
      {"prdw2", {"/hana/data/PRD/mnt00002", "/hana/log/PRD/mnt00002"}},
      {"prdw3", {"/hana/data/PRD/mnt00003", "/hana/log/PRD/mnt00003"}},
      {"prds1", {}}},
     {{"prdw1", {"/hana/data/PRD/mnt00001", "/hana/log/PRD/mnt00001"}},
      {"prdw2", {"/hana/data/PRD/mnt00002", "/hana/log/PRD/mnt00002"}},
      {"prdw3", {"/hana/data/PRD/mnt00003", "/hana/log/PRD/mnt00003"}},
      {"prds1", {}}},
     {{11, "PRD"}},
     {{1796076001, false, "1796076001123"}, {1796162402, false, "1796162402001"}},
     // Volume 2 was written in two channels of 450971566080 bytes each; 1:1000000.
     {"prdw1 /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat 901944",
      "prdw2 /hana/data/PRD/mnt00002/hdb00003.00003/datavolume_0000.dat 858994",
      "prdw3 /hana/data/PRD/mnt00003/hdb00004.00003/datavolume_0000.dat 790274"},
     "  backups        2 imported; 4 catalog entries left out: complete data backup (canceled) 1, "
     "differential data backup 1, log backup 2",
     {"/hana/data/PRD/mnt00001 -> /hana/data/PRD/mnt00001",
      "/hana/log/PRD/mnt00001 -> /hana/log/PRD/mnt00001",
      "/hana/data/PRD/mnt00002 -> /hana/data/PRD/mnt00002",
      "/hana/log/PRD/mnt00002 -> /hana/log/PRD/mnt00002",
      "/hana/data/PRD/mnt00003 -> /hana/data/PRD/mnt00003",
      "/hana/log/PRD/mnt00003 -> /hana/log/PRD/mnt00003"}},
    {"data_volume_partitions_copied_to_another_system",
     "partitions-system-copy/PRD",
     "partitions-system-copy/QAS",
     {{"prdw1", {"/hana/data/PRD/mnt00001", "/hana/data2/PRD/mnt00001", "/hana/log/PRD/mnt00001"}},
      {"prdw2", {"/hana/data/PRD/mnt00002", "/hana/data2/PRD/mnt00002", "/hana/log/PRD/mnt00002"}}},
     {{"qashana",
       {"/hana/data/QAS/mnt00001", "/hana/data/QAS/mnt00002", "/hana/data2/QAS/mnt00001",
        "/hana/data2/QAS/mnt00002", "/hana/log/QAS/mnt00001", "/hana/log/QAS/mnt00002"}}},
     {{11, "PRD"}, {22, "QAS"}},
     {{1796076001, true, "1796076001123"}, {1796162402, true, "1796162402001"}},
     // A snapshot holds its volumes' files at their size on disk (TOTAL_SIZE); 1:100000.
     {"prdw1 /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat 5497559",
      "prdw1 /hana/data2/PRD/mnt00001/hdb00002.00003/datavolume_0001.dat 2748780",
      "prdw2 /hana/data/PRD/mnt00002/hdb00003.00003/datavolume_0000.dat 4123169",
      "prdw2 /hana/data2/PRD/mnt00002/hdb00003.00003/datavolume_0001.dat 4123169"},
     "  backups        2 imported; 2 catalog entries left out: data snapshot (prepared) 1, log "
     "backup 1",
     {"/hana/data/PRD/mnt00001 -> /hana/data/QAS/mnt00001",
      "/hana/data2/PRD/mnt00001 -> /hana/data2/QAS/mnt00001",
      "/hana/log/PRD/mnt00001 -> /hana/log/QAS/mnt00001",
      "/hana/data/PRD/mnt00002 -> /hana/data/QAS/mnt00002",
      "/hana/data2/PRD/mnt00002 -> /hana/data2/QAS/mnt00002",
      "/hana/log/PRD/mnt00002 -> /hana/log/QAS/mnt00002"}},
    {"multitenant_with_two_tenants",
     "multitenant",
     "",
     {{"hanamt1", {"/hana/data/MTP/mnt00001", "/hana/log/MTP/mnt00001"}},
      {"hanamt2", {"/hana/data/MTP/mnt00002", "/hana/log/MTP/mnt00002"}}},
     {{"hanamt1", {"/hana/data/MTP/mnt00001", "/hana/log/MTP/mnt00001"}},
      {"hanamt2", {"/hana/data/MTP/mnt00002", "/hana/log/MTP/mnt00002"}}},
     {{11, "MTP"}},
     // The full system's backup is one BACKUP_ID in the three databases; TN2 was backed up
     // alone later.
     {{1796076001, false, "1796076001123"}, {1796162402, false, "1796162402001"}},
     {"hanamt1 /hana/data/MTP/mnt00001/hdb00002.00004/datavolume_0000.dat 1116692",
      "hanamt2 /hana/data/MTP/mnt00002/hdb00003.00004/datavolume_0000.dat 558346"},
     "  backups        2 imported; 3 catalog entries left out: complete data backup (failed) 1, "
     "log backup 2",
     {"/hana/data/MTP/mnt00001 -> /hana/data/MTP/mnt00001",
      "/hana/log/MTP/mnt00001 -> /hana/log/MTP/mnt00001",
      "/hana/data/MTP/mnt00002 -> /hana/data/MTP/mnt00002",
      "/hana/log/MTP/mnt00002 -> /hana/log/MTP/mnt00002"}},
};

// In-place cases leave the destination unset.
host::ImportOptions FixtureOptions(const FixtureCase& c) {
  host::ImportOptions options;
  options.source = kFixtures + c.source;
  if (*c.destination) options.destination = kFixtures + c.destination;
  return options;
}

// Parameterized by FixtureCase; each job's sandbox and report go below m_dir.
class Fixture : public testsupport::HostFolderTest<testing::TestWithParam<FixtureCase>> {
 protected:
  // Runs `command` of the scenario in process, as the program does, and gives its report.
  json RunJob(const std::string& scenario, const std::string& command, int expectedExit) {
    host::RunOptions options;
    options.command = command;
    options.scenario = scenario;
    // Sandbox and report are named by the command, so plan and run in one test keep apart.
    options.sandbox = m_dir + "/sandbox-" + command;
    options.report = m_dir + "/report-" + command + ".json";
    options.plugin = HANA_PLUGIN_PATH;
    options.quiet = true;
    // The process id times 100, plus 31, gives each test process its own job id, apart from
    // ExportsTest's 32.
    options.jobId = static_cast<int64_t>(getpid()) * 100 + 31;
    // The exit code is checked per command, then the report the job wrote is read back.
    EXPECT_EQ(host::RunCommand(options), expectedExit) << command;
    return json::parse(ReadFile(options.report));
  }
};

TEST_P(Fixture, ScenarioHoldsTheTopologyHistoryAndSizesOfTheExports) {
  const FixtureCase& c = GetParam();
  const host::Imported imported = host::ImportScenario(FixtureOptions(c));
  const sandbox::Scenario scenario = Load(imported);
  // An in-place import uses instance 11 for both sides; a copy gives the destination 22.
  const uint64_t destination = *c.destination ? 22 : 11;
  EXPECT_EQ(scenario.task.sourceInstanceId, 11u);
  EXPECT_EQ(scenario.task.destinationInstanceId, destination);
  EXPECT_EQ(NodesOf(scenario.hana.instances.at(11).topology), c.topology);
  // The source is scale-out exactly when it has more than one host.
  EXPECT_EQ(scenario.hana.instances.at(11).scaleOut, c.topology.size() > 1);
  EXPECT_EQ(NodesOf(scenario.hana.live.at(destination)), c.live);
  EXPECT_EQ(scenario.hana.sids, c.sids);

  ASSERT_EQ(scenario.backups.size(), c.backups.size());
  for (size_t i = 0; i < c.backups.size(); ++i) {
    const sandbox::BackupSpec& backup = scenario.backups[i];
    EXPECT_EQ(backup.time, c.backups[i].time) << i;
    EXPECT_EQ(backup.snapshot, c.backups[i].snapshot) << i;
    // Each backup has a single copy, numbered 1.
    EXPECT_EQ(backup.copies, std::vector<uint64_t>{1}) << i;
    // The HANA backup id names the backup job, as the agent answers for a data-only restore.
    EXPECT_EQ(scenario.hana.snapBackupJobs.at(c.backups[i].backupId), backup.jobId) << i;
  }
  // Only the latest backup's files are compared with the case.
  EXPECT_EQ(FilesOf(scenario.backups.back()), c.restoredFiles);
  // Each archive file is one backup's on one host: the index finds each file once.
  std::set<uint64_t> archives;
  // An archive id seen twice fails the insert.
  for (const sandbox::BackupSpec& backup : scenario.backups)
    for (const sandbox::BackupArchiveSpec& archive : backup.archiveFiles)
      EXPECT_TRUE(archives.insert(archive.id).second) << archive.id;

  const std::string summary = Joined(imported.summary);
  // The left-out line must match as a whole line.
  EXPECT_THAT(summary, HasSubstr(std::string(c.leftOut) + "\n"));
  // Each invented field is listed in the summary, indented four spaces, and as a comment in the
  // scenario text.
  for (const char* invented :
       {"task.sourceInstanceId, task.destinationInstanceId", "clients, hana.hosts",
        "backups[].jobId, hana.snapBackupJobs", "backups[].archiveFiles[].id", "backups[].copies",
        "backups[].archiveFiles[].files[].size"}) {
    EXPECT_THAT(summary, HasSubstr("    " + std::string(invented) + ": "));
    EXPECT_THAT(imported.scenario, HasSubstr("//   " + std::string(invented) + ": "));
  }
}

TEST_P(Fixture, PlanAndRunRestoreTheLatestBackupAsTheLayoutSays) {
  const FixtureCase& c = GetParam();
  const std::string file = m_dir + "/imported.json";
  // The scenario is written to a file, as plan and run read it.
  std::ofstream(file) << host::ImportScenario(FixtureOptions(c)).scenario;

  const json plan = RunJob(file, "plan", host::kExitSuccess);
  std::vector<std::string> pairs;
  // Pairs are compared in the plan's order.
  for (const json& pair : plan["plan"]["pairs"])
    pairs.push_back(pair["source"].get<std::string>() + " -> " +
                    pair["destination"].get<std::string>());
  EXPECT_EQ(pairs, c.pairs);
  // The plan must carry an empty warnings list.
  EXPECT_EQ(plan["plan"]["warnings"], json::array());

  const json run = RunJob(file, "run", host::kExitSuccess);
  EXPECT_EQ(run["jobStatus"], 1);
  // Jobs are numbered from 1 in backup order, so the latest backup's job id equals the backup
  // count.
  EXPECT_EQ(run["backup"]["jobId"], c.backups.size());
  EXPECT_EQ(run["backup"]["time"], c.backups.back().time);
  // The layout expects and finds exactly the latest backup's files.
  EXPECT_EQ(run["layout"]["expected"], c.restoredFiles.size()) << run["layout"];
  EXPECT_EQ(run["layout"]["restored"], c.restoredFiles.size()) << run["layout"];
  EXPECT_EQ(run["summary"]["outcome"], "succeeded");
}

INSTANTIATE_TEST_SUITE_P(Import, Fixture, testing::ValuesIn(kFixtureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// What the rehearsal asks for, and exports edited to break them

// One change to the single host's exports: every `from` in `file` becomes `to`; no `to` removes
// the file.
struct Edit {
  // The default empty name matches no export, so a default Edit changes nothing.
  const char* file = "";
  const char* from = "";
  // Null removes the file; an empty text would keep it with each `from` deleted.
  const char* to = nullptr;
};

class ExportsTest : public testsupport::HostFolderTest<> {
 protected:
  // The single host's exports, edited, in a folder of the test's own.
  std::string Exports(const Edit& edit = {}) {
    const std::string folder = m_dir + "/exports";
    fs::create_directories(folder);
    // Every single-host fixture file is copied, edited only if it is the named one.
    for (const auto& entry : fs::directory_iterator(kFixtures + "single-host")) {
      const std::string name = entry.path().filename().string();
      std::string text = ReadFile(entry.path().string());
      if (name == edit.file) {
        // A null `to` leaves the file out.
        if (!edit.to) continue;
        const std::string from = edit.from, to = edit.to;
        // `from` must occur at least once, so an edit that no longer matches the fixture fails.
        EXPECT_NE(text.find(from), std::string::npos) << from;
        // The search resumes after the inserted text, so a `to` that holds `from` is not replaced
        // again.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
          text.replace(at, from.size(), to), at += to.size();
      }
      std::ofstream(folder + "/" + name) << text;
    }
    return folder;
  }
  // The error of the import, with this test's folder written {dir}.
  std::string Refusal(const host::ImportOptions& options) {
    try {
      host::ImportScenario(options);
    } catch (const host::ImportError& error) {
      std::string message = error.what();
      const std::string folder = m_dir + "/exports";
      // The search restarts at the beginning each time, and ends because "{dir}" never holds the
      // folder.
      for (size_t at = message.find(folder); at != std::string::npos; at = message.find(folder))
        message.replace(at, folder.size(), "{dir}");
      return message;
    }
    // Returned when the import succeeds, so a case expecting an error fails with this text.
    return "no error";
  }
  json Run(const host::Imported& imported) {
    const std::string file = m_dir + "/imported.json";
    std::ofstream(file) << imported.scenario;
    host::RunOptions options;
    options.command = "run";
    options.scenario = file;
    options.sandbox = m_dir + "/sandbox";
    options.report = m_dir + "/report.json";
    options.plugin = HANA_PLUGIN_PATH;
    options.quiet = true;
    // 32 keeps these job ids apart from the Fixture class's 31.
    options.jobId = static_cast<int64_t>(getpid()) * 100 + 32;
    EXPECT_EQ(host::RunCommand(options), host::kExitSuccess);
    return json::parse(ReadFile(options.report));
  }
};

struct AskCase {
  const char* name;
  Edit edit;
  // Empty toTime and backup mean not asked; scale is "auto" or a whole number as text.
  std::string toTime, backup, scale = "auto";
  std::vector<std::string> hostMap;
  // 0 when no to-time is asked.
  int64_t taskToTime;  // what the task asks
  // Empty unless a backup is asked.
  const char* internalBackupId;
  int64_t restoredJob;      // the backup job the run restores
  const char* dataOnly;     // the report's restore kind
  const char* summaryLine;  // a line the summary holds
  const char* file;         // a file of the restored backup: "client path size"
};

// 1796119200 falls between the backups at 1796076001 and 1796162402, so job 1 is restored. A
// to-time equal to backup 2's second takes backup 2. An asked backup is restored data only, with
// task to-time 0. At 1:1000000, 318767104000 bytes become 318767.104, rounded up to 318768. The
// host map puts pieces written as hanaold01 on hanaprd01.
const AskCase kAskCases[] = {
    {"to_time_restores_the_latest_backup_before_it",
     {},
     "2026-12-01 10:00:00",
     "",
     "auto",
     {},
     1796119200,
     "",
     1,
     "none",
     "  restores       the point in time 2026-12-01T10:00:00Z: job 1 (BACKUP_ID 1796076001123), 2 "
     "files, 282 GiB in the real system",
     "hanaprd01 /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat 3019899"},
    {"to_time_in_seconds_takes_a_backup_of_that_second",
     {},
     "1796162402",
     "",
     "auto",
     {},
     1796162402,
     "",
     2,
     "none",
     "  restores       the point in time 2026-12-01T22:00:02Z: job 2 (BACKUP_ID 1796162402001), 2 "
     "files, 298 GiB in the real system",
     "hanaprd01 /hana/data/PRD/mnt00001/hdb00003.00003/datavolume_0000.dat 13422"},
    {"backup_restores_it_alone_data_only",
     {},
     "",
     "1796076001123",
     "auto",
     {},
     0,
     "1796076001123",
     1,
     "internalBackupId",
     "  restores       BACKUP_ID 1796076001123 alone (data only, no log replayed): job 1 "
     "(BACKUP_ID 1796076001123), 2 files, 282 GiB in the real system",
     "hanaprd01 /hana/data/PRD/mnt00001/hdb00003.00003/datavolume_0000.dat 12080"},
    {"scale_divides_every_size",
     {},
     "",
     "",
     "1000000",
     {},
     0,
     "",
     2,
     "none",
     "  sizes          1:1000000; the largest backup is 298 GiB",
     "hanaprd01 /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat 318768"},
    {"renamed_host_mapped_to_the_one_that_holds_its_volumes_now",
     {"M_BACKUP_CATALOG_FILES.csv", "\"hanaprd01\"", "\"hanaold01\""},
     "",
     "",
     "auto",
     {"hanaold01=hanaprd01"},
     0,
     "",
     2,
     "none",
     "  hosts          hanaprd01 (worker); 2 mount paths, 2 volumes",
     "hanaprd01 /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat 3187672"},
};

class Ask : public ExportsTest, public testing::WithParamInterface<AskCase> {};

TEST_P(Ask, TaskAndRunRestoreWhatTheOptionsAskFor) {
  const AskCase& c = GetParam();
  host::ImportOptions options;
  options.source = Exports(c.edit);
  options.toTime = c.toTime;
  options.backup = c.backup;
  options.scale = c.scale;
  options.hostMap = c.hostMap;
  const host::Imported imported = host::ImportScenario(options);
  // The summary must hold the case's line exactly.
  EXPECT_THAT(imported.summary, testing::Contains(std::string(c.summaryLine)));
  const sandbox::Scenario scenario = Load(imported);
  EXPECT_EQ(scenario.task.toTime, c.taskToTime);
  EXPECT_EQ(scenario.task.internalBackupId, c.internalBackupId);
  // The restored backup is found by its job id, not by its place in the list.
  const auto restored = std::find_if(
      scenario.backups.begin(), scenario.backups.end(),
      [&](const sandbox::BackupSpec& backup) { return backup.jobId == c.restoredJob; });
  ASSERT_NE(restored, scenario.backups.end());
  EXPECT_THAT(FilesOf(*restored), testing::Contains(std::string(c.file)));

  // The run's report must restore the same job, with the case's restore kind, and succeed.
  const json report = Run(imported);
  EXPECT_EQ(report["backup"]["jobId"], c.restoredJob);
  EXPECT_EQ(report["restoreKind"]["dataOnly"], c.dataOnly);
  EXPECT_EQ(report["summary"]["outcome"], "succeeded");
}

INSTANTIATE_TEST_SUITE_P(Import, Ask, testing::ValuesIn(kAskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportsTest, ViewsNamedOneByOneReadAsAFolderOfThem) {
  const std::string folder = Exports();
  host::ImportOptions byFolder;
  byFolder.source = folder;
  host::ImportOptions byFile;
  // The names are given in mixed case, so a view's name is matched regardless of case.
  for (const char* view : {"M_BACKUP_CATALOG", "m_backup_catalog_files", "M_VOLUME_FILES",
                           "M_LANDSCAPE_HOST_CONFIGURATION"}) {
    std::string upper = view;
    // Upper-cased to find the fixture's file name.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Moved out of the folder and renamed, so neither the folder nor a default file name finds
    // them.
    fs::rename(folder + "/" + upper + ".csv", m_dir + "/" + upper + ".export");
    byFile.sourceViews.push_back(std::string(view) + "=" + m_dir + "/" + upper + ".export");
  }
  // The folder alone is refused, naming the missing view, the file it looked for and both ways to
  // supply it.
  EXPECT_EQ(Refusal(byFolder),
            "{dir}: no export of M_BACKUP_CATALOG (M_BACKUP_CATALOG.csv): export it with "
            "\"SELECT * FROM SYS_DATABASES.M_BACKUP_CATALOG\", or name its file with --view "
            "M_BACKUP_CATALOG=FILE");
  // byFile has no source folder; its named views alone import both backups.
  const host::Imported imported = host::ImportScenario(byFile);
  EXPECT_EQ(Load(imported).backups.size(), 2u);
}

// A volume's BACKUP_SIZE is what the catalog knows of it: its files share it by their size on
// disk, and every byte is placed, none made up.
TEST_F(ExportsTest, VolumeBytesGoToItsFilesBySizeOnDiskEveryByteOnce) {
  const std::string folder = m_dir + "/partitioned";
  fs::create_directories(folder);
  // One worker host, h1.
  std::ofstream(folder + "/M_LANDSCAPE_HOST_CONFIGURATION.csv")
      << "HOST,HOST_ACTUAL_ROLES\nh1,worker\n";
  // Volume 2 has three data files of 2000, 1000 and 1000 bytes on disk.
  std::ofstream(folder + "/M_VOLUME_FILES.csv")
      << "HOST,VOLUME_ID,FILE_TYPE,FILE_NAME,TOTAL_SIZE\n"
         "h1,2,DATA,/hana/data/P01/mnt00001/hdb00002.00003/datavolume_0000.dat,2000\n"
         "h1,2,DATA,/hana/data2/P01/mnt00001/hdb00002.00003/datavolume_0001.dat,1000\n"
         "h1,2,DATA,/hana/data3/P01/mnt00001/hdb00002.00003/datavolume_0002.dat,1000\n";
  std::ofstream(folder + "/M_BACKUP_CATALOG.csv")
      << "ENTRY_TYPE_NAME,BACKUP_ID,UTC_START_TIME,STATE_NAME\n"
         "complete data backup,7,2026-11-30 22:00:01.000000000,successful\n";
  std::ofstream(folder + "/M_BACKUP_CATALOG_FILES.csv")
      << "BACKUP_ID,SOURCE_ID,SOURCE_TYPE_NAME,HOST,BACKUP_SIZE\n7,2,volume,h1,1001\n";
  host::ImportOptions options;
  options.source = folder;
  // Scale 1 keeps the bytes as they are.
  options.scale = "1";
  const sandbox::Scenario scenario = Load(host::ImportScenario(options));
  ASSERT_EQ(scenario.backups.size(), 1u);
  // 1001 split 2:1:1 gives 500.5, 250.25 and 250.25, whole bytes of 501, 250 and 250 that still
  // sum to 1001.
  EXPECT_THAT(FilesOf(scenario.backups[0]),
              ElementsAre("h1 /hana/data/P01/mnt00001/hdb00002.00003/datavolume_0000.dat 501",
                          "h1 /hana/data2/P01/mnt00001/hdb00002.00003/datavolume_0001.dat 250",
                          "h1 /hana/data3/P01/mnt00001/hdb00002.00003/datavolume_0002.dat 250"));
}

// Text of the exports stands in the scenario's comments: a line break in it cannot end a
// comment and add keys to the scenario.
TEST_F(ExportsTest, TextOfTheExportsStaysInsideItsComment) {
  const std::string folder = m_dir + "/multitenant";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(kFixtures + "multitenant")) {
    std::string text = ReadFile(entry.path().string());
    // Every quoted TN2 becomes a field holding a line break, then text that reads as a JSON key.
    // The doubled quotes are CSV quoting, and the replacement holds no "\"TN2\"", so the search
    // ends.
    for (size_t at = text.find("\"TN2\""); at != std::string::npos; at = text.find("\"TN2\"", at))
      text.replace(at, 5, "\"TN2\n  \"\"job\"\": {\"\"id\"\": 666},\""), at += 20;
    std::ofstream(folder + "/" + entry.path().filename().string()) << text;
  }
  host::ImportOptions options;
  options.source = folder;
  const host::Imported imported = host::ImportScenario(options);
  // The line break is written as \x0a, which keeps the injected key inside the comment.
  EXPECT_THAT(imported.scenario, HasSubstr("TN2\\x0a  \"job\": {\"id\": 666},"));
  // The job id stays the importer's 1000, not the injected 666.
  EXPECT_EQ(Load(imported).job.id, 1000);
}

struct RefusedCase {
  const char* name;
  Edit edit;
  // Options asked for; the test fills in the source folder.
  host::ImportOptions options;  // beside the edited exports
  const char* message;
};

// Builds the options of a refused case; each argument left out means not asked.
host::ImportOptions Asking(std::string toTime, std::string backup = "", std::string scale = "auto",
                           std::vector<std::string> hostMap = {}) {
  host::ImportOptions options;
  options.toTime = std::move(toTime);
  options.backup = std::move(backup);
  options.scale = std::move(scale);
  options.hostMap = std::move(hostMap);
  return options;
}

const RefusedCase kRefusedCases[] = {
    // Exports that would make a scenario that differs from the system.
    {"missing_column",
     {"M_VOLUME_FILES.csv", "\"TOTAL_SIZE\"", "\"SIZE\""},
     {},
     "{dir}/M_VOLUME_FILES.csv: line 1: no column TOTAL_SIZE (the header has HOST, PORT, "
     "VOLUME_ID, FILE_TYPE, FILE_NAME, USED_SIZE, SIZE)"},
    {"backup_piece_on_a_host_the_landscape_lacks",
     {"M_BACKUP_CATALOG_FILES.csv", "1796076001123,2,\"volume\",\"hanaprd01\"",
      "1796076001123,2,\"volume\",\"hanaold01\""},
     {},
     "{dir}/M_BACKUP_CATALOG_FILES.csv: line 3, column HOST (5): host hanaold01 of BACKUP_ID "
     "1796076001123 is not in the landscape; a host renamed since is named with --host-map "
     "hanaold01=HOST"},
    {"volume_file_on_a_host_the_landscape_lacks",
     {"M_VOLUME_FILES.csv", "\"hanaprd01\",30007,3,\"DATA\"", "\"hanaprd02\",30007,3,\"DATA\""},
     {},
     "{dir}/M_VOLUME_FILES.csv: line 6, column HOST (1): host hanaprd02 is not in the landscape "
     "({dir}/M_LANDSCAPE_HOST_CONFIGURATION.csv)"},
    {"backed_up_volume_without_files",
     {"M_BACKUP_CATALOG_FILES.csv", "1796162402001,1796162402001,3,",
      "1796162402001,1796162402001,7,"},
     {},
     "{dir}/M_BACKUP_CATALOG_FILES.csv: line 10, column SOURCE_ID (3): volume 7 of BACKUP_ID "
     "1796162402001 has no data file in {dir}/M_VOLUME_FILES.csv"},
    {"start_time_that_does_not_parse",
     {"M_BACKUP_CATALOG.csv", "\"2026-12-01 22:00:02.001000000\"", "\"01.12.2026 22:00:02\""},
     {},
     "{dir}/M_BACKUP_CATALOG.csv: line 6, column UTC_START_TIME (5): \"01.12.2026 22:00:02\" is "
     "not a time (SAP HANA writes 2026-11-30 22:00:01.123000000)"},
    {"start_time_on_a_day_no_month_has",
     {"M_BACKUP_CATALOG.csv", "\"2026-11-30 22:00:01.123000000\"", "\"2026-11-31 22:00:01\""},
     {},
     "{dir}/M_BACKUP_CATALOG.csv: line 2, column UTC_START_TIME (5): \"2026-11-31 22:00:01\" is "
     "not a time (SAP HANA writes 2026-11-30 22:00:01.123000000)"},
    {"size_that_is_no_number",
     {"M_VOLUME_FILES.csv", "318767104000,412316860416", "318767104000,\"384 GB\""},
     {},
     "{dir}/M_VOLUME_FILES.csv: line 2, column TOTAL_SIZE (7): \"384 GB\" is not a number"},
    {"file_outside_a_mount_directory",
     {"M_VOLUME_FILES.csv", "/hana/data/PRD/mnt00001/hdb00003.00003/datavolume_0000.dat",
      "/hana/data/PRD/datavolume_0000.dat"},
     {},
     "{dir}/M_VOLUME_FILES.csv: line 6, column FILE_NAME (5): "
     "\"/hana/data/PRD/datavolume_0000.dat\" "
     "is not a volume file's path (<base>/<SID>/mnt<digits>/<service>/<file>, absolute, without "
     "\".\" or \"..\")"},
    {"two_systems_in_one_export",
     {"M_VOLUME_FILES.csv", "/hana/log/PRD/mnt00001/hdb00003.00003/",
      "/hana/log/QAS/mnt00001/hdb00003.00003/"},
     {},
     "{dir}/M_VOLUME_FILES.csv: line 7, column FILE_NAME (5): SID QAS where the lines before show "
     "PRD: one export holds one system"},
    {"no_successful_data_backup",
     {"M_BACKUP_CATALOG.csv", "\"successful\",\"nightly", "\"failed\",\"nightly"},
     {},
     "no successful complete data backup or data snapshot in the backup catalog: nothing to "
     "rehearse a restore of"},
    {"view_not_exported",
     {"M_LANDSCAPE_HOST_CONFIGURATION.csv"},
     {},
     "{dir}: no export of M_LANDSCAPE_HOST_CONFIGURATION (M_LANDSCAPE_HOST_CONFIGURATION.csv): "
     "export it with \"SELECT * FROM M_LANDSCAPE_HOST_CONFIGURATION\", or name its file with "
     "--view M_LANDSCAPE_HOST_CONFIGURATION=FILE"},
    // What the rehearsal asks for, where the exports cannot give it.
    {"time_and_backup_together",
     {},
     Asking("2026-12-01 10:00:00", "1796076001123"),
     "--to-time and --backup: a restore goes to a point in time or to one backup, not both"},
    {"time_before_every_backup",
     {},
     Asking("2026-01-01 00:00:00"),
     "--to-time 2026-01-01T00:00:00Z: no backup was taken at or before it; the earliest is "
     "BACKUP_ID 1796076001123 of 2026-11-30T22:00:01Z"},
    {"time_that_does_not_parse",
     {},
     Asking("yesterday"),
     "--to-time yesterday: expected a UTC time such as \"2026-11-30 22:00:00\" or seconds since "
     "1970"},
    {"backup_that_is_a_log_backup",
     {},
     Asking("", "1796080201402"),
     "--backup 1796080201402: BACKUP_ID 1796080201402 is a log backup: a restore starts from a "
     "successful complete data backup or data snapshot"},
    {"backup_that_failed",
     {},
     Asking("", "1796140800777"),
     "--backup 1796140800777: BACKUP_ID 1796140800777 is a complete data backup in state failed: "
     "a restore starts from a successful complete data backup or data snapshot"},
    {"backup_the_catalog_lacks",
     {},
     Asking("", "42"),
     "--backup 42: the backup catalog has no BACKUP_ID 42"},
    {"scale_too_small_for_a_file",
     {},
     Asking("", "", "1000"),
     "--scale 1000 leaves /hana/data/PRD/mnt00001/hdb00002.00003/datavolume_0000.dat of BACKUP_ID "
     "1796076001123 288 MiB (301989888 bytes) large, more than the 64.0 MiB (67108864 bytes) a "
     "rehearsal writes of one file: take a larger --scale"},
    {"scale_zero",
     {},
     Asking("", "", "0"),
     "--scale 0: expected auto or a whole number from 1, what the real sizes are divided by"},
    {"host_map_no_backup_uses",
     {},
     Asking("", "", "auto", {"hanaold01=hanaprd01"}),
     "--host-map hanaold01=hanaprd01: no backup piece in {dir}/M_BACKUP_CATALOG_FILES.csv names "
     "host hanaold01"},
    {"host_map_to_a_host_the_landscape_lacks",
     {},
     Asking("", "", "auto", {"hanaold01=hanaprd09"}),
     "--host-map hanaold01=hanaprd09: hanaprd09 is not a host of the landscape"},
};

class Refused : public ExportsTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, NamingTheFileLineAndColumnOrTheOption) {
  // The case's options, with the source set to its edited exports.
  host::ImportOptions options = GetParam().options;
  options.source = Exports(GetParam().edit);
  EXPECT_EQ(Refusal(options), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Import, Refused, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The program

struct Program {
  // Stays -1, with empty texts, when HANA_HOST_PATH is not defined.
  int exit = -1;
  std::string out, err;
};

class ImportProgram : public ExportsTest {
 protected:
  Program Run(const std::vector<std::string>& args) {
    Program ran;
#ifdef HANA_HOST_PATH
    // Every argument is quoted for the shell.
    std::string command = Quote(HANA_HOST_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    // Standard output and standard error go to files under m_dir, read back after the run.
    command += " >" + Quote(m_dir + "/out") + " 2>" + Quote(m_dir + "/err");
    ran.exit = testsupport::Shell(command);
    ran.out = ReadFile(m_dir + "/out");
    ran.err = ReadFile(m_dir + "/err");
#endif
    return ran;
  }
};

TEST_F(ImportProgram, WritesTheScenarioAndSaysWhatItHolds) {
  const std::string scenario = m_dir + "/prd.json";
  // Imports the edited-free exports to a file, asking for a to-time.
  const Program ran =
      Run({"import", Exports(), "--output", scenario, "--to-time", "2026-12-01 10:00:00"});
  ASSERT_EQ(ran.exit, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  // The summary goes to standard output and begins with the SID and the export folder.
  EXPECT_THAT(ran.out, StartsWith("imported PRD from " + m_dir + "/exports\n"));
  // The summary ends by naming the file written and the plan command that reads it.
  EXPECT_THAT(ran.out, HasSubstr("\nwrote " + scenario + ": hana-restore plan " + scenario));
  // The file written must load as a scenario.
  EXPECT_NO_THROW(host::LoadScenarioFile(scenario));

  // To standard output, the summary goes to standard error.
  const Program piped = Run({"import", Exports(), "-o", "-"});
  ASSERT_EQ(piped.exit, 0) << piped.err;
  EXPECT_THAT(piped.err, StartsWith("imported PRD"));
  // With "-o -", standard output holds the scenario alone, so it parses.
  EXPECT_NO_THROW(host::ParseScenario(piped.out, "standard output"));
}

TEST_F(ImportProgram, RefusedExportWritesNothingAndLeavesAnEarlierScenario) {
  const std::string scenario = m_dir + "/prd.json";
  // An earlier scenario that the refused import must leave in place.
  std::ofstream(scenario) << "{}";
  const Program ran =
      Run({"import",
           Exports({"M_BACKUP_CATALOG.csv", "\"2026-11-30 22:00:01.123000000\"", "\"2026-11-30\""}),
           "--output", scenario});
  // A refused export exits with 2 and writes nothing to standard output.
  EXPECT_EQ(ran.exit, 2);
  EXPECT_EQ(ran.out, "");
  // Standard error holds one line: the program name, "error:" and the import's message.
  EXPECT_EQ(ran.err, "hana-restore: error: " + m_dir +
                         "/exports/M_BACKUP_CATALOG.csv: line 2, column UTC_START_TIME (5): "
                         "\"2026-11-30\" is not a time (SAP HANA writes 2026-11-30 "
                         "22:00:01.123000000)\n");
  // The earlier scenario is kept unchanged.
  EXPECT_EQ(ReadFile(scenario), "{}");
  // No file whose name starts with ".prd.json" may be left in the folder.
  for (const auto& entry : fs::directory_iterator(m_dir))
    EXPECT_THAT(entry.path().filename().string(), testing::Not(StartsWith(".prd.json")))
        << "a temporary file is left";
}

// Every option the command takes is in its --help and in the man page.
TEST_F(ImportProgram, HelpAndManPageListEveryOption) {
  const Program ran = Run({"import", "--help"});
  ASSERT_EQ(ran.exit, 0) << ran.err;
  const std::string man = ReadFile(std::string(HANA_SOURCE_DIR) + "/docs/hana-restore.1");
  for (const char* option : {"--output", "--view", "--destination", "--destination-view",
                             "--to-time", "--backup", "--host-map", "--scale"}) {
    EXPECT_THAT(ran.out, HasSubstr(option));
    std::string roff;
    // roff writes each '-' as "\-", so the option is searched for in that form.
    for (const char* c = option; *c; ++c) roff += *c == '-' ? "\\-" : std::string(1, *c);
    EXPECT_NE(man.find(roff), std::string::npos) << option << " is not in the man page";
  }
}

// ---------------------------------------------------------------------------------------------
// A drawn SAP HANA system, written out as its exports and imported back

using testsupport::HanaDraft;
using testsupport::HanaHost;
using testsupport::HanaSystem;
using testsupport::HanaVolume;
using testsupport::Number;

// "2026-11-30 22:00:01.123000000", as the catalog writes a time.
std::string HanaTime(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  std::tm parts{};
  // gmtime_r reads the seconds as UTC.
  gmtime_r(&time, &parts);
  char text[40];
  // The fraction is always .123000000, since only whole seconds are given.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.123000000", &parts);
  return text;
}

// What the drawn system must import as.
struct Expected {
  // Source hosts and destination hosts, each to its sorted mount paths.
  Nodes topology, live;
  std::map<uint64_t, std::string> sids;
  // The same file list for every backup, since each backs up the same data files.
  std::vector<std::vector<std::string>> backups;  // each backup's files, "client path size"
};

// One file of the drawn system, as the views show it.
struct DrawnFile {
  std::string database;
  // 1 for the system database, 2 plus the service index otherwise.
  uint64_t volume = 0;
  bool data = false;
  std::string host;        // where its volume is now
  std::string backedUpOn;  // the host that backed it up
  // The destination path and host the file is restored to.
  std::string path, counterpart, counterpartHost;
  uint64_t size = 0;
};

std::vector<DrawnFile> DrawnFiles(const HanaDraft& draft, const HanaSystem& system) {
  std::vector<DrawnFile> files;
  // Advanced in the same nesting order as the draws; at() throws if system.files is shorter.
  size_t next = 0;  // system.files lists them in the order they are drawn
  for (const HanaVolume& volume : draft.volumes)
    for (size_t s = 0; s < volume.services; ++s)
      for (size_t f = 0; f < (volume.area == "log" ? 2u : 1u); ++f) {
        const testsupport::HanaPlace& place = system.files.at(next++);
        DrawnFile file;
        // The service folder hdb0000X.0000Y is volume X of database Y; hdb00001 the system
        // database's.
        const bool systemDb = volume.worker == 0 && s == 0;
        file.database = systemDb ? "SYSTEMDB" : "T" + Number(3 + volume.worker);
        // Volume ids for the service folder: 1 for the system database, then 2, 3 and so on per
        // service.
        file.volume = systemDb ? 1 : 2 + s;
        file.data = volume.area != "log";
        // After a failover in place the volume is served by its holder now.
        file.host =
            HanaHost(draft.sourceSid, draft.copy ? volume.worker : volume.holder, draft.workers);
        file.backedUpOn = HanaHost(draft.sourceSid, volume.worker, draft.workers);
        file.path = place.source;
        file.counterpart = place.path;
        // The destination side is named by the destination SID and its worker count.
        file.counterpartHost = HanaHost(draft.destSid, volume.holder, draft.destWorkers);
        file.size = place.size;
        files.push_back(file);
      }
  return files;
}

// Writes the drawn system's exports into `folder` (and its destination's into `folder`/dest),
// with `backups` successful full-system backups a day apart, a failed one and a log backup.
Expected WriteExports(const HanaDraft& draft, const HanaSystem& system, size_t backups,
                      const std::string& folder) {
  Expected expected;
  const std::vector<DrawnFile> files = DrawnFiles(draft, system);
  const size_t hosts = draft.workers + draft.standbys;
  const size_t destHosts = draft.destWorkers + draft.destStandbys;
  // A file's mount path is its path up to "/hdb".
  auto mountOf = [](const std::string& path) { return path.substr(0, path.find("/hdb")); };

  std::string landscape = "HOST,HOST_ACTUAL_ROLES\n";
  for (size_t n = 0; n < hosts; ++n) {
    landscape += HanaHost(draft.sourceSid, n, draft.workers) +
                 (n < draft.workers ? ",worker\n" : ",standby\n");
    // Makes an entry for every host, so a standby keeps an empty path list.
    expected.topology[HanaHost(draft.sourceSid, n, draft.workers)];
  }
  std::string volumeFiles = "DATABASE_NAME,HOST,VOLUME_ID,FILE_TYPE,FILE_NAME,TOTAL_SIZE\n";
  // (database, volume) to (the host that backed it up, the sum of its data files' sizes).
  std::map<std::pair<std::string, uint64_t>, std::pair<std::string, uint64_t>> volumes;
  for (const DrawnFile& file : files) {
    volumeFiles += file.database + "," + file.host + "," + std::to_string(file.volume) + "," +
                   (file.data ? "DATA" : "LOG") + ",\"" + file.path + "\"," +
                   std::to_string(file.size) + "\n";
    std::vector<std::string>& paths = expected.topology[file.host];
    if (std::find(paths.begin(), paths.end(), mountOf(file.path)) == paths.end())
      paths.push_back(mountOf(file.path));
    // Log files give mount paths but no backed-up bytes.
    if (!file.data) continue;
    auto& [host, bytes] = volumes[{file.database, file.volume}];
    host = file.backedUpOn;
    bytes += file.size;
  }
  // Sorted so the comparison does not depend on file order.
  for (auto& [host, paths] : expected.topology) std::sort(paths.begin(), paths.end());
  expected.sids[11] = draft.sourceSid;

  const bool snapshot = draft.kind == testsupport::Kind::kSnapshotMount;
  std::string catalog =
      "DATABASE_NAME,ENTRY_ID,ENTRY_TYPE_NAME,BACKUP_ID,UTC_START_TIME,STATE_NAME\n";
  std::string pieces =
      "DATABASE_NAME,ENTRY_ID,BACKUP_ID,SOURCE_ID,SOURCE_TYPE_NAME,HOST,BACKUP_SIZE\n";
  // Entries are numbered from 1 within each database.
  std::map<std::string, int> entries;  // each database numbers its own entries
  // Writes one catalog row and returns the first three columns of a piece row for the same entry.
  auto entry = [&](const std::string& database, const std::string& type, int64_t id, int64_t time,
                   const std::string& state) {
    const std::string number = std::to_string(++entries[database]);
    catalog += database + "," + number + ",\"" + type + "\"," + std::to_string(id) + ",\"" +
               HanaTime(time) + "\"," + state + "\n";
    return database + "," + number + "," + std::to_string(id) + ",";
  };
  std::set<std::string> databases;
  // Only databases with data volumes get backup entries.
  for (const auto& [key, volume] : volumes) databases.insert(key.first);
  std::vector<std::string> backupFiles;
  // Each data file counts at its full size on the host that backed it up, since the import uses
  // scale 1.
  for (const DrawnFile& file : files)
    if (file.data)
      backupFiles.push_back(file.backedUpOn + " " + file.path + " " + std::to_string(file.size));
  std::sort(backupFiles.begin(), backupFiles.end());
  for (size_t b = 0; b < backups; ++b) {
    // Backups a day apart. The id is time * 1000 + 123, so the first is 1796076001123.
    const int64_t time = 1796076001 + static_cast<int64_t>(b) * 86400;
    const int64_t id = time * 1000 + 123;
    for (const std::string& database : databases) {
      const std::string piece = entry(database, snapshot ? "data snapshot" : "complete data backup",
                                      id, time, "successful");
      // Each database's entry carries a 4096-byte topology piece on the first host.
      pieces += piece + "0,topology," + HanaHost(draft.sourceSid, 0, draft.workers) + ",4096\n";
      for (const auto& [key, volume] : volumes) {
        if (key.first != database) continue;
        const std::string head =
            piece + std::to_string(key.second) + ",volume," + volume.first + ",";
        // A snapshot's pieces carry no size; a backup writes volume 2 in two channels.
        if (snapshot)
          pieces += head + "0\n";
        else if (key.second == 2)
          pieces += head + std::to_string(volume.second / 2) + "\n" + head +
                    std::to_string(volume.second - volume.second / 2) + "\n";
        else
          pieces += head + std::to_string(volume.second) + "\n";
      }
    }
    // Every backup expects the same sorted file list.
    expected.backups.push_back(backupFiles);
    // Left out: a failed backup and a log backup after each.
    const std::string failed =
        entry("SYSTEMDB", "complete data backup", id + 1, time + 60, "failed");
    pieces += failed + "1,volume," + HanaHost(draft.sourceSid, 0, draft.workers) + ",0\n";
    entry("SYSTEMDB", "log backup", id + 2, time + 120, "successful");
  }
  fs::create_directories(folder);
  std::ofstream(folder + "/M_LANDSCAPE_HOST_CONFIGURATION.csv") << landscape;
  // Three views are written with the SYS_DATABASES. prefix in their file names.
  std::ofstream(folder + "/SYS_DATABASES.M_VOLUME_FILES.csv") << volumeFiles;
  std::ofstream(folder + "/SYS_DATABASES.M_BACKUP_CATALOG.csv") << catalog;
  std::ofstream(folder + "/SYS_DATABASES.M_BACKUP_CATALOG_FILES.csv") << pieces;

  // In place, the live system is the source as exported, and no destination folder is written.
  if (!draft.copy) {
    expected.live = expected.topology;
    return expected;
  }
  // A copy's destination is instance 22.
  expected.sids[22] = draft.destSid;
  std::string destLandscape = "HOST,HOST_ACTUAL_ROLES\n";
  for (size_t n = 0; n < destHosts; ++n) {
    destLandscape += HanaHost(draft.destSid, n, draft.destWorkers) +
                     (n < draft.destWorkers ? ",worker\n" : ",standby\n");
    expected.live[HanaHost(draft.destSid, n, draft.destWorkers)];
  }
  std::string destFiles = "DATABASE_NAME,HOST,VOLUME_ID,FILE_TYPE,FILE_NAME,TOTAL_SIZE\n";
  for (const DrawnFile& file : files) {
    destFiles += file.database + "," + file.counterpartHost + "," + std::to_string(file.volume) +
                 "," + (file.data ? "DATA" : "LOG") + "," + file.counterpart + ",1073741824\n";
    std::vector<std::string>& paths = expected.live[file.counterpartHost];
    if (std::find(paths.begin(), paths.end(), mountOf(file.counterpart)) == paths.end())
      paths.push_back(mountOf(file.counterpart));
  }
  for (auto& [host, paths] : expected.live) std::sort(paths.begin(), paths.end());
  fs::create_directories(folder + "/dest");
  std::ofstream(folder + "/dest/M_LANDSCAPE_HOST_CONFIGURATION.csv") << destLandscape;
  std::ofstream(folder + "/dest/SYS_DATABASES.M_VOLUME_FILES.csv") << destFiles;
  return expected;
}

// The topology, the history and the sizes come back as the system was drawn: every host with
// its data, partition and log mount paths, standbys without any, and each backup's data files on
// the hosts that backed them up, at their sizes; what is left out stays out.
RC_GTEST_PROP(ImportProperty, DrawnSystemWrittenAsExportsImportsAsItWasDrawn, ()) {
  const HanaDraft draft = *testsupport::HanaDrafts();
  // inRange excludes its upper bound, so 1, 2 or 3 backups are drawn.
  const size_t backups = *rc::gen::inRange<size_t>(1, 4);
  const HanaSystem system = testsupport::HanaSystemOf(draft, 1);
  testsupport::TempFolder folder("hana-import-property");
  RC_ASSERT(!folder.path().empty());
  const Expected expected = WriteExports(draft, system, backups, folder.path());

  host::ImportOptions options;
  options.source = folder.path();
  if (draft.copy) options.destination = folder.path() + "/dest";
  // Scale 1, so imported sizes compare with the drawn ones unchanged.
  options.scale = "1";
  const bool dataOnly = draft.kind == testsupport::Kind::kDataOnly;
  // A data-only draw asks for the first backup by its id.
  if (dataOnly) options.backup = "1796076001123";
  const host::Imported imported = host::ImportScenario(options);
  const sandbox::Scenario scenario = host::ParseScenario(imported.scenario, "imported");

  // An in-place draw restores into instance 11 itself.
  const uint64_t destination = draft.copy ? 22 : 11;
  RC_ASSERT(NodesOf(scenario.hana.instances.at(11).topology) == expected.topology);
  RC_ASSERT(NodesOf(scenario.hana.live.at(destination)) == expected.live);
  RC_ASSERT(scenario.hana.sids == expected.sids);
  RC_ASSERT(scenario.backups.size() == backups);
  for (size_t b = 0; b < backups; ++b) {
    // Times must match the ones WriteExports wrote, a day apart.
    RC_ASSERT(scenario.backups[b].time == 1796076001 + static_cast<int64_t>(b) * 86400);
    RC_ASSERT(scenario.backups[b].snapshot == (draft.kind == testsupport::Kind::kSnapshotMount));
    RC_ASSERT(FilesOf(scenario.backups[b]) == expected.backups[b]);
  }
  RC_ASSERT(scenario.task.internalBackupId == (dataOnly ? "1796076001123" : ""));
  // Exactly one summary line counts the backups, and 2 × backups entries left out: one failed and
  // one log backup each.
  RC_ASSERT(std::count(imported.summary.begin(), imported.summary.end(),
                       "  backups        " + std::to_string(backups) + " imported; " +
                           std::to_string(2 * backups) +
                           " catalog entries left out: complete data backup (failed) " +
                           std::to_string(backups) + ", log backup " + std::to_string(backups)) ==
            1);
}

}  // namespace

// The HTML page built from a job report, and the time, size and rate texts it and the console
// use: every section there, scenario and log text escaped, unpaired volumes marked, nothing
// loaded from outside the page.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/HtmlReport.h"
#include "host/Timing.h"

using host::BuildHtmlReport;
using testing::HasSubstr;
using testing::Not;
using Json = nlohmann::ordered_json;

namespace {

// A small two-node report as the host writes it, an unpaired source volume included.
Json Report() {
  // The steps carry the timeline's worked numbers: each start is an offset from the first step,
  // and the last step starts 10 ms after it and lasts 2 ms. dst2's restored entry has null start,
  // duration and rate, so the page must also draw a node without them. The third source mount path
  // appears in no mount point and is listed in unpairedSourceMountPaths.
  return Json::parse(R"json({
    "scenario": "two nodes",
    "command": "run",
    "steps": [
      {"op": "initialize", "ok": true, "start": "2026-12-13T10:00:00.000000Z", "durationMs": 1.5},
      {"op": "loadNodeConfiguration", "ok": true, "start": "2026-12-13T10:00:00.001500Z", "durationMs": 3},
      {"op": "getTask", "ok": true, "start": "2026-12-13T10:00:00.005000Z", "durationMs": 0.1},
      {"op": "getTask", "ok": false, "code": 259, "message": "no more tasks found",
       "start": "2026-12-13T10:00:00.009000Z", "durationMs": 0.1},
      {"op": "getTask", "ok": false, "code": 259, "message": "no more tasks found",
       "start": "2026-12-13T10:00:00.009500Z", "durationMs": 0.1},
      {"op": "OnComplete", "ok": true, "start": "2026-12-13T10:00:00.010000Z", "durationMs": 2}
    ],
    "jobStatus": 1,
    "coordinator": {
      "destNodes": ["dst1", "dst2"],
      "mountPoints": [
        {"srcMountPath": "/hana/data/H01/mnt00001", "destMountPath": "/hana/data/H02/mnt00001",
         "srcClientName": "src1", "destClientName": "dst1", "afileIds": [3]},
        {"srcMountPath": "/hana/data/H01/mnt00002", "destMountPath": "/hana/data/H02/mnt00002",
         "srcClientName": "src1", "destClientName": "dst2", "afileIds": [4]}
      ]
    },
    "copies": [{"client": "dst2", "host": "dst2.lab", "file": "/tmp/.hanaTARNRstMapFile_1"}],
    "mounts": [], "reverts": [], "tasks": [],
    "restored": {
      "dst1": {"files": 3, "bytes": 49152, "verified": true, "start": "2026-12-13T10:00:00.005000Z",
               "durationMs": 4, "bytesPerSecond": 12288000},
      "dst2": {"files": 1, "bytes": 1024, "verified": true, "start": null, "durationMs": null,
               "bytesPerSecond": null}
    },
    "databaseStopped": true, "databaseRecovered": true,
    "pendingCauses": [], "marker": {"path": "", "present": false},
    "log": [
      {"time": "2026-12-13T10:00:00.000100Z", "level": -1, "function": "f()", "line": 7, "text": "a warning\n"},
      {"time": "2026-12-13T10:00:00.000200Z", "level": 0, "function": "g()", "line": 8, "text": "progress"},
      {"time": "2026-12-13T10:00:00.000300Z", "level": 2, "function": "h()", "line": 9, "text": "detail"}
    ],
    "items": {"failed": 0, "skipped": 0, "success": 4},
    "unpairedSourceMountPaths": ["/hana/data/H01/mnt00003"],
    "verifyProblems": []
  })json");
}

// Builds the page once from the base report and looks for each section id, each node in both the
// diagram and the node table, each distinct step op, the size and rate texts and each log level's
// row.
TEST(HtmlReportTest, HoldsEverySectionNodePairStepAndLogRecord) {
  const std::string page = BuildHtmlReport(Report());
  for (const char* section : {"id=\"outcome\"", "id=\"timeline\"", "id=\"diagram\"", "id=\"nodes\"",
                              "id=\"failures\"", "id=\"log\""})
    EXPECT_THAT(page, HasSubstr(section));
  // Each destination node is drawn in the diagram and also gets a row in the node table, and both
  // carry data-node so that either can be found by name.
  for (const char* node : {"dst1", "dst2"}) {
    EXPECT_THAT(page, HasSubstr("class=\"node dest\" data-node=\"" + std::string(node) + "\""));
    EXPECT_THAT(page, HasSubstr("<tr class=\"node\" data-node=\"" + std::string(node) + "\""));
  }
  // src1 is the only source client the mount points name, so it is the only source node drawn.
  EXPECT_THAT(page, HasSubstr("class=\"node src\" data-node=\"src1\""));
  // The second mount point's pair carries both clients and both paths as attributes, source first
  // and destination second.
  EXPECT_THAT(page, HasSubstr("<g class=\"pair\" data-src-node=\"src1\" data-src-path=\"/hana/"
                              "data/H01/mnt00002\" data-dest-node=\"dst2\" data-dest-path=\"/"
                              "hana/data/H02/mnt00002\">"));
  // The hand-out's calls are one row, from the step before to the step after, and its "no more
  // tasks" answers are the normal end.
  EXPECT_THAT(page, HasSubstr("getTask x3"));
  // The merged getTask row starts where loadNodeConfiguration ended, 1.5 ms + 3 ms = 4.5 ms after
  // the first step. It runs to OnComplete's start at 10.0 ms, so it lasts 5.50 ms rather than the
  // 0.3 ms that the three calls add up to.
  EXPECT_THAT(page,
              HasSubstr("<td>2026-12-13T10:00:00.004500Z</td><td class=\"num\">5.50 ms</td>"));
  // Two of the three getTask calls failed with "no more tasks found", and the page counts them
  // here as the normal end of the hand-out, not as failures.
  EXPECT_THAT(page, HasSubstr("2 nodes were told no task is left"));
  // databaseStopped and databaseRecovered are both true, so the database state is marked good.
  EXPECT_THAT(page, HasSubstr("<dt>database</dt><dd><span class=\"good\">stopped and recovered"));
  // The copy is listed by its client and host, then its file path as code.
  EXPECT_THAT(page, HasSubstr("dst2 (dst2.lab): <code>/tmp/.hanaTARNRstMapFile_1</code>"));
  // Each op gets a row, getTask's three calls included, found by data-op.
  for (const char* op : {"initialize", "loadNodeConfiguration", "getTask", "OnComplete"})
    EXPECT_THAT(page, HasSubstr("<tr class=\"step\" data-op=\"" + std::string(op) + "\""));
  // dst1's 49152 bytes are 49152 / 1024 = 48.0 KiB.
  EXPECT_THAT(page, HasSubstr("48.0 KiB"));
  // dst1's 12288000 bytes per second are 12288000 / 1048576, about 11.72 MiB/s, shown with one
  // decimal.
  EXPECT_THAT(page, HasSubstr("11.7 MiB/s"));
  // The three log records have levels -1, 0 and 2, and they give the row classes lw, lp and ld.
  EXPECT_THAT(page, HasSubstr("<tr class=\"lw\">"));
  EXPECT_THAT(page, HasSubstr("<tr class=\"lp\">"));
  EXPECT_THAT(page, HasSubstr("<tr class=\"ld\">"));
  // One record at level -1 gives a warning count of one.
  EXPECT_THAT(page, HasSubstr("warnings (1)"));
  // Without the run's wall time, the whole job from the first step's start to the last step's
  // end.
  EXPECT_THAT(page, HasSubstr("from 2026-12-13T10:00:00.000Z for 12.0 ms"));
}

// Uses the base report, whose one unpaired path must show both in the diagram and in the text.
TEST(HtmlReportTest, MarksUnpairedSourceVolumes) {
  const std::string page = BuildHtmlReport(Report());
  // The unpaired volume gets the extra class unpaired and carries its path.
  EXPECT_THAT(page,
              HasSubstr("<g class=\"volume unpaired\" data-path=\"/hana/data/H01/mnt00003\">"));
  // The same path also appears in words, as code.
  EXPECT_THAT(page, HasSubstr("unpaired source mount path <code>/hana/data/H01/mnt00003</code>"));
  // Paired volumes are not.
  EXPECT_THAT(page, Not(HasSubstr("unpaired\" data-path=\"/hana/data/H01/mnt00001\"")));
}

// One string holding markup, an apostrophe, a double quote and an ampersand is put into every
// place where report text reaches the page: the scenario, a client name, a destination path, a
// node name, an unpaired path, a log record's text and function, and each field of a failing step.
TEST(HtmlReportTest, EscapesEveryTextFromTheScenarioAndTheLog) {
  const std::string hostile = "<script>alert('x')</script>&\"";
  const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;";
  Json report = Report();
  report["scenario"] = hostile;
  report["coordinator"]["mountPoints"][0]["srcClientName"] = hostile;
  report["coordinator"]["mountPoints"][0]["destMountPath"] = hostile;
  report["coordinator"]["destNodes"][0] = hostile;
  report["unpairedSourceMountPaths"][0] = hostile;
  report["log"][0]["text"] = hostile;
  report["log"][0]["function"] = hostile;
  // The second step becomes a failure whose op, message, location and start are all the hostile
  // text. A start that is no time still lets the page be built.
  report["steps"][1] = {{"op", hostile},          {"ok", false},
                        {"code", 1627},           {"message", hostile},
                        {"locations", {hostile}}, {"start", hostile}};
  // A failing job status makes the page show the failure paragraph checked below.
  report["jobStatus"] = 2;
  const std::string page = BuildHtmlReport(report);
  // No opening script tag and no unescaped call may be left anywhere in the page.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("alert('x')")));
  EXPECT_THAT(page, HasSubstr("<title>hana-restore: " + escaped + "</title>"));
  EXPECT_THAT(page, HasSubstr("<h1>" + escaped + "</h1>"));
  // The hostile client name, the first mount point's source node, is escaped inside an attribute
  // value.
  EXPECT_THAT(page, HasSubstr("data-src-node=\"" + escaped + "\""));
  // The first log record's text is escaped inside its pre block.
  EXPECT_THAT(page, HasSubstr("<pre>" + escaped + "</pre>"));
  // The failing step's op and message are both escaped in the failure paragraph, followed by the
  // step's code.
  EXPECT_THAT(page, HasSubstr("<p>" + escaped + " failed: " + escaped + " (error 1627)</p>"));
  // HtmlEscape is checked on its own against the five characters it replaces: less than, greater
  // than, ampersand, apostrophe and double quote.
  EXPECT_EQ(host::HtmlEscape("a<b>&'\"c"), "a&lt;b&gt;&amp;&#39;&quot;c");
}

// Adds a layout so that the layout section is drawn too, then checks that the page names no URL
// scheme and holds no script tag, stylesheet link, import, url() reference, src attribute or font
// face, while its style and both drawings sit inside the page.
TEST(HtmlReportTest, LoadsNothingFromOutsideThePage) {
  Json report = Report();
  report["layout"] = {{"expected", 4}, {"restored", 4}, {"missing", Json::array()}};
  const std::string page = BuildHtmlReport(report);
  for (const char* outside :
       {"http:", "https:", "<script", "<link", "@import", "url(", " src=", "@font-face"})
    EXPECT_THAT(page, Not(HasSubstr(outside))) << outside;
  EXPECT_THAT(page, HasSubstr("<style>"));
  EXPECT_THAT(page, HasSubstr("<svg class=\"timeline\""));
  EXPECT_THAT(page, HasSubstr("<svg class=\"diagram\""));
}

// One banner case: JSON merged into the base report, the data-outcome value the page must carry,
// and a text the page must hold.
struct OutcomeCase {
  const char* name;
  const char* change;  // merged into the report
  const char* outcome;
  const char* says;
};

// Json::update replaces each top-level key wholesale, so "steps" and "restored" here replace the
// whole list or object. StepFailed leaves one failed step, and VerificationFailed leaves dst1 as
// the only restored node. Succeeded merges an empty object and keeps the base report unchanged.
const OutcomeCase kOutcomes[] = {
    {"Succeeded", "{}", "ok", "Restore succeeded"},
    {"UnpairedSourcePath", R"({"unpairedSourceMountPaths": ["/hana/data/H01/mnt00003"]})", "warn",
     "<p>1 source mount path has no destination: not restored</p>"},
    {"StepFailed",
     R"({"jobStatus": 2, "steps": [{"op": "MountSnaps", "ok": false, "code": 1627,
         "message": "Failed to mount", "start": "2026-12-13T10:00:00.000000Z", "durationMs": 1}]})",
     "failed", "MountSnaps failed: Failed to mount (error 1627)"},
    {"PlannedOnly", R"({"command": "plan"})", "planned", "Planned only"},
    {"Interrupted",
     R"({"jobStatus": 0, "interrupted": true, "summary": {"outcome": "interrupted",
         "reason": "The run was interrupted; no step was called after the signal."}})",
     "interrupted", "Run interrupted"},
    {"IncompleteBySummary", R"({"summary": {"outcome": "incomplete"}})", "warn",
     "Restore finished, with problems"},
    {"VerificationFailed", R"({"restored": {"dst1": {"files": 1, "bytes": 1, "verified": false}}})",
     "warn", "Restore finished, with problems"},
    {"OracleFoundMissingFiles",
     R"({"layout": {"expected": 4, "restored": 3, "missing": ["/hana/data/H02/mnt00001/x"],
                    "misplaced": [], "unexpected": [], "damaged": []}})",
     "warn", "Files are missing, misplaced, unexpected or damaged."},
    {"OracleFoundEverything",
     R"({"layout": {"expected": 4, "restored": 4, "missing": [], "misplaced": [],
                    "unexpected": [], "damaged": []}})",
     "ok", "Every file is where the backup had it."},
};

class OutcomeTest : public testing::TestWithParam<OutcomeCase> {};

// Clears the base report's unpaired path first, so that only the UnpairedSourcePath case brings
// the warning back, then merges the case's change.
TEST_P(OutcomeTest, BannerSaysHowTheJobEnded) {
  Json report = Report();
  report["unpairedSourceMountPaths"] = Json::array();
  report.update(Json::parse(GetParam().change));
  const std::string page = BuildHtmlReport(report);
  EXPECT_THAT(page, HasSubstr("data-outcome=\"" + std::string(GetParam().outcome) + "\""));
  EXPECT_THAT(page, HasSubstr(GetParam().says));
  // A layout section is drawn only when the report has a layout. Only OracleFoundMissingFiles has
  // a non-empty missing list, and that list is drawn with its count.
  if (report.contains("layout")) {
    EXPECT_THAT(page, HasSubstr("id=\"layout\""));
    EXPECT_THAT(page, HasSubstr("expected"));
    if (!report["layout"]["missing"].empty()) {
      EXPECT_THAT(page, HasSubstr("<dt class=\"bad\">missing (1)</dt><dd><ul><li><code>/hana/"
                                  "data/H02/mnt00001/x</code></li></ul></dd>"));
    }
  } else {
    EXPECT_THAT(page, Not(HasSubstr("id=\"layout\"")));
  }
}

// The case's name becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Outcomes, OutcomeTest, testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed job whose summary gives both the reason and why the database is not recovered. Both
// texts hold "<log>", so escaping is checked here too.
TEST(HtmlReportTest, BannerGivesTheReasonAndWhyTheDatabaseIsDown) {
  Json report = Report();
  report.update(Json::parse(R"json({"jobStatus": 2, "databaseRecovered": false,
    "summary": {"outcome": "failed", "reason": "OnComplete failed: <log> (error 1627).",
                "notRecoveredBecause": "the recovery failed: <log> (error 1627)"}})json"));
  const std::string page = BuildHtmlReport(report);
  EXPECT_THAT(page, HasSubstr("<p class=\"reason\">OnComplete failed: &lt;log&gt; (error "
                              "1627).</p>"));
  EXPECT_THAT(page, HasSubstr("<p class=\"left\">The database is stopped and not recovered.</p>"));
  // The failure's text once in the banner; why the database is down with the state left.
  const std::string banner = page.substr(0, page.find("</header>"));
  // find and rfind agree only when the text occurs at most once. The code is in both the reason
  // and notRecoveredBecause, so the banner must show just one of them.
  EXPECT_EQ(banner.find("(error 1627)"), banner.rfind("(error 1627)")) << banner;
  // The cause of the unrecovered database shows with the database state, after the bad mark.
  EXPECT_THAT(page, HasSubstr("<span class=\"bad\">stopped and not recovered</span>: the "
                              "recovery failed"));
  // A run report without a plan key gets no plan section.
  EXPECT_THAT(page, Not(HasSubstr("id=\"plan\"")));
}

// A plan command whose one destination node, dst1, has four files, one archive file, one
// overwritten path and one unknown path holding markup.
TEST(HtmlReportTest, PlanShowsEachNodesFilesAndWhatLiesThere) {
  Json report = Report();
  report.update(Json::parse(R"({"command": "plan", "plan": {
    "mode": "snapshot mount", "stopsDatabase": true, "toTime": 300,
    "toTimeUtc": "1970-01-01T00:05:00Z",
    "snapshots": [{"afileId": 3, "clientName": "src1", "client": "dst1"}],
    "nodes": [{"client": "dst1", "destination": true, "files": 4, "bytes": 917504,
               "archiveFiles": [3], "overwritten": ["/hana/a"], "unknown": ["/tmp/<x>"],
               "reverted": false}],
    "unplaced": []}})"));
  const std::string page = BuildHtmlReport(report);
  // The plan section is linked from the page's navigation.
  EXPECT_THAT(page, HasSubstr("<a href=\"#plan\">Plan</a>"));
  // The to-time is shown as its number, followed by its UTC text in parentheses.
  EXPECT_THAT(page, HasSubstr("<dt>to-time</dt><dd>300 (1970-01-01T00:05:00Z)</dd>"));
  // The snapshot is described by its archive file, the client it goes to and the client that
  // recorded it.
  EXPECT_THAT(page, HasSubstr("archive file 3 on dst1 (record of src1)"));
  // The node row holds the client, the file count, 917504 / 1024 = 896 KiB, the archive file ids,
  // each overwritten and unknown path in its own block with the unknown one escaped, and "no" for
  // reverted false.
  EXPECT_THAT(page, HasSubstr("<tr class=\"plan-node\" data-node=\"dst1\"><td>dst1</td><td "
                              "class=\"num\">4</td><td class=\"num\">896 KiB</td><td>3</td>"
                              "<td><div><code>/hana/a</code></div></td><td><div><code>/tmp/&lt;x"
                              "&gt;</code></div></td><td>no</td></tr>"));
}

// An empty object, null, an array and an object whose keys have the wrong types each still give a
// whole page, which calls the job failed and says that no step ran.
TEST(HtmlReportTest, AReportWithoutKeysStillMakesAPage) {
  for (const char* text : {"{}", "null", "[]", R"({"steps": 3, "log": {"level": "x"}})"}) {
    const std::string page = BuildHtmlReport(Json::parse(text));
    EXPECT_THAT(page, HasSubstr("data-outcome=\"failed\"")) << text;
    EXPECT_THAT(page, HasSubstr("No step ran.")) << text;
    EXPECT_THAT(page, HasSubstr("</html>")) << text;
  }
}

// The report's shapes and what the page must say, and must not say, of each.
struct ShapeCase {
  const char* name;
  const char* change;  // merged into the report
  // Texts that must each appear in the page.
  std::vector<std::string> says;
  // Texts that must not appear in the page.
  std::vector<std::string> never;
};

// Clean: dst1's 49152 bytes and dst2's 1024 make 50176 bytes, 49.0 KiB, and the one log record
// counts as progress with no warning row although its level is -1. FailedTask: the failed task,
// the unrecovered database and the next steps are shown. Interrupted: the run's 5700 ms replace
// the steps' 12.0 ms span. ZeroFileNode: a node that restored nothing is noted, not called
// complete.
const ShapeCase kShapes[] = {
    {"Clean",
     R"json({"unpairedSourceMountPaths": [], "jobId": 4711, "scenarioFile": "examples/two.json",
         "program": {"name": "hana-restore", "version": "0.1.0"},
         "plugin": {"path": "/usr/lib/libhanarestore.so.0.1.0", "version": "0.1.0"},
         "source": {"instance": 11, "sid": "H01"}, "destination": {"instance": 22, "sid": "H02"},
         "summary": {"outcome": "succeeded", "reason": "4 files restored on 2 nodes."},
         "log": [{"time": "2026-12-13T10:00:00.009000Z", "level": -1, "line": 113,
                  "function": "virtual CZuError HANAVELA::HANARestoreCoordinator::getTask(X&)",
                  "text": "No more tasks for the node"}]})json",
     {"data-outcome=\"ok\"", "<dt>job</dt><dd>4711</dd>", "<code>examples/two.json</code>",
      "H01 (instance 11) &rarr; H02 (instance 22)", "4 files, 49.0 KiB (50,176 bytes)",
      "hana-restore 0.1.0, libhanarestore.so 0.1.0", "warnings (0)", "progress (1)"},
     {"Next steps", "<tr class=\"lw\">"}},
    {"FailedTask",
     R"json({"jobStatus": 3, "databaseRecovered": false,
         "tasks": [{"ref": 1, "status": 5, "client": "dst1"}, {"ref": 2, "status": 6, "client": "dst2"}],
         "taskFailures": [{"ref": 2, "node": "dst2", "message": "the scenario fails it"}],
         "summary": {"outcome": "failed", "reason": "Job status 3 (incomplete): task 2 failed.",
                     "snapshotsMounted": ["archive file 4 on dst2"]}})json",
     {"data-outcome=\"failed\"",
      "<span class=\"bad\">failed: 1 task of 2 failed, first task 2 on dst2: the scenario fails "
      "it</span>",
      "<span class=\"note\">ok, called with job status 3 (incomplete): the database is not "
      "recovered</span>",
      "Next steps", "Recover the database", "Unmount the snapshots the job mounted (1 snapshot"},
     {"<span class=\"good\">ok</span> <span class=\"dim\">(2 nodes"}},
    {"Interrupted",
     R"json({"interrupted": true, "run": {"start": "2026-12-13T10:00:00.000000Z", "durationMs": 5700},
         "summary": {"outcome": "interrupted",
                     "reason": "The run was interrupted; no step was called after the signal."}})json",
     {"data-outcome=\"interrupted\"", "for 5.70 s",
      "none: the run was interrupted before the job ended",
      "<span class=\"note\">interrupted: the run stopped during this step</span>",
      "Run the job again"},
     {"(success)", "12.0 ms</dd>"}},
    {"Unverified",
     R"json({"layout": {"kind": "files", "expected": 4, "restored": 4, "missing": [],
                    "unjudged": ["/hana/data/H01/mnt00003: no counterpart"]},
         "summary": {"outcome": "unverified", "reason": "The job reported success, but ..."}})json",
     {"data-outcome=\"unverified\"", "Restore unverified", "Check by hand the volumes"},
     {"Restore failed"}},
    {"ZeroFileNode",
     R"json({"restored": {"dst1": {"files": 4, "bytes": 4096, "verified": true},
                      "dst2": {"files": 0, "bytes": 0, "verified": true}}})json",
     {"<tr class=\"node\" data-node=\"dst2\"><td>dst2</td><td class=\"num\">0</td><td "
      "class=\"num\">0 B <span class=\"dim\">(0)</span></td><td><span class=\"note\">nothing "
      "restored</span>"},
     {"(0)</span></td><td><span class=\"good\">every byte"}},
};

class ShapeTest : public testing::TestWithParam<ShapeCase> {};

// Merges each shape's change into the base report and checks each text with find, printing the
// text that failed.
TEST_P(ShapeTest, PageTellsWhatTheReportHolds) {
  Json report = Report();
  report.update(Json::parse(GetParam().change));
  const std::string page = BuildHtmlReport(report);
  for (const std::string& text : GetParam().says)
    EXPECT_NE(page.find(text), std::string::npos) << text;
  for (const std::string& text : GetParam().never)
    EXPECT_EQ(page.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// A job of 40,000 files: its lists and log are cut short on the page, which points to the report
// for the rest; each archive file shows once per pair.
TEST(HtmlReportTest, AJobOfFortyThousandFilesMakesASmallPage) {
  constexpr size_t kFiles = 40000;
  Json report = Report();
  Json missing = Json::array(), log = Json::array(), ids = Json::array();
  // Each of the 40000 files adds a missing entry, a log record and archive id 3 on the first mount
  // point, so every list is 40000 long.
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string path = "/hana/data/H02/mnt00001/hdb" + std::to_string(i) + "/datavolume";
    missing.push_back("dst1:" + path);
    ids.push_back(3);
    log.push_back({{"time", "2026-12-13T10:00:00.000100Z"},
                   {"level", 0},
                   {"function", "LookupAFileIdsFor()"},
                   {"line", 7},
                   {"text", "file " + path}});
  }
  // This one record's text is 14,000,000 bytes, fourteen times the size the whole page may reach.
  log[0]["text"] = std::string(14'000'000, 'x');  // the index response, in one record
  report["layout"] = {
      {"kind", "files"}, {"expected", kFiles}, {"restored", 0}, {"missing", missing}};
  report["log"] = log;
  // The same 40000 entries also stand as verification problems.
  report["verifyProblems"] = missing;
  report["coordinator"]["mountPoints"][0]["afileIds"] = ids;
  // Passing a report path makes each shortened list point to that file.
  const std::string page = BuildHtmlReport(report, "/x/report.json");
  // The page stays under a million bytes although the log text alone is far larger.
  EXPECT_LT(page.size(), 1'000'000u);
  // The missing list shows 40000 - 39900 = 100 files before pointing to the report.
  EXPECT_THAT(page, HasSubstr("&hellip; and 39,900 more files: see the report "
                              "<code>/x/report.json</code>"));
  // The log shows 40000 - 39700 = 300 records.
  EXPECT_THAT(page, HasSubstr("&hellip; and 39,700 more records: see the report"));
  // The long record is cut short and ends with its full length in bytes.
  EXPECT_THAT(page, HasSubstr("... (14000000 bytes in all)"));
  // The second mount point keeps its single id 4.
  EXPECT_THAT(page, HasSubstr("<code>/hana/data/H02/mnt00002</code></td><td>4</td></tr>"));
  // The first mount point shows id 3 once, although its list holds it 40000 times.
  EXPECT_THAT(page, HasSubstr("<code>/hana/data/H02/mnt00001</code></td><td>3</td></tr>"));
  // Without a report path, the page names the option that writes a report.
  EXPECT_THAT(BuildHtmlReport(report), HasSubstr("more files: see the report (--report FILE"));
}

// Controls and bidirectional overrides from the scenario or the log are shown as the console
// shows them, so that nothing on the page reorders or hides what follows.
struct EscapeCase {
  // Input text, used as scenario, as log text and as HtmlEscape's argument.
  const char* text;
  // What the page and HtmlEscape must show for it.
  const char* shown;
};

// Control bytes, the line break and the tab, and each byte of the multibyte sequences in the
// override, isolate and c1 cases are written as \x plus two lower-case hex digits, so a line of
// text stays one line. HTML specials get entities, and the last case's other multibyte text passes
// unchanged.
const EscapeCase kEscapes[] = {
    {"\x1b[31mred", "\\x1b[31mred"},
    {"evil\xe2\x80\xaetxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},  // U+202E
    {"a\xe2\x81\xa6"
     "b\xe2\x81\xa9",
     "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9"},  // isolates
    {"c1\xc2\x9bx", "c1\\xc2\\x9bx"},
    {"bell\a\x7f", "bell\\x07\\x7f"},
    {"line\nnext\ttab", "line\\x0anext\\x09tab"},
    {"<b>&'\"", "&lt;b&gt;&amp;&#39;&quot;"},
    {"gr\xc3\xbc\xc3\x9f \xe2\x86\x92 ok", "gr\xc3\xbc\xc3\x9f \xe2\x86\x92 ok"},
};

TEST(HtmlReportTest, ShowsControlsAndOverridesAsTheConsoleDoes) {
  for (const EscapeCase& c : kEscapes) {
    // Checks HtmlEscape alone, then the same text as the scenario in the heading and as the second
    // log record's text in its pre block.
    EXPECT_EQ(host::HtmlEscape(c.text), c.shown) << c.text;
    Json report = Report();
    report["scenario"] = c.text;
    report["log"][1]["text"] = c.text;
    const std::string page = BuildHtmlReport(report);
    EXPECT_THAT(page, HasSubstr("<h1>" + std::string(c.shown) + "</h1>")) << c.text;
    EXPECT_THAT(page, HasSubstr("<pre>" + std::string(c.shown) + "</pre>")) << c.text;
  }
}

TEST(TimingTest, IsoTimesReadBackAsWritten) {
  // 1797175698 seconds plus 815123 microseconds after the epoch.
  const host::WallClock::time_point time(std::chrono::seconds(1797175698) +
                                         std::chrono::microseconds(815123));
  EXPECT_EQ(host::IsoUtc(time), "2026-12-13T15:28:18.815123Z");
  // The second argument is the number of fraction digits: 3 gives .815, and 0 drops both the
  // fraction and its point.
  EXPECT_EQ(host::IsoUtc(time, 3), "2026-12-13T15:28:18.815Z");
  EXPECT_EQ(host::IsoUtc(time, 0), "2026-12-13T15:28:18Z");
  EXPECT_EQ(host::ParseIsoUtc("2026-12-13T15:28:18.815123Z"), time);
  // Parsing keeps only the digits given, so three fraction digits read back 123 microseconds
  // earlier than the six-digit text.
  EXPECT_EQ(host::ParseIsoUtc("2026-12-13T15:28:18.815Z"), time - std::chrono::microseconds(123));
  // Each is refused with nullopt rather than read in part: the empty text, a date alone, no Z,
  // text after the Z, a space instead of T, month 13 and year 9999.
  for (const char* bad : {"", "2026-12-13", "2026-12-13T15:28:18", "2026-12-13T15:28:18.8Zx",
                          "2026-12-13 15:28:18Z", "2026-13-01T00:00:00Z", "9999-01-01T00:00:00Z"})
    EXPECT_EQ(host::ParseIsoUtc(bad), std::nullopt) << bad;
}

struct TextCase {
  // Read as milliseconds by DurationText and as bytes by ByteText.
  double value;
  const char* duration;
  const char* bytes;
};

// 0.85 ms is 850 us. 125000 ms is 2 min 5 s. 1342177280 ms is 1342177.28 s = 22369 min 37 s, with
// no hour unit. 4510 / 1024 gives 4.40 KiB. 125000 / 1024 is about 122.07 and shows as 122 KiB
// with no decimals. 0.85 bytes round to 1 B.
const TextCase kTexts[] = {
    {0.85, "850 us", "1 B"},       {12.34, "12.3 ms", "12 B"},
    {4510, "4.51 s", "4.40 KiB"},  {125000, "2 min 5 s", "122 KiB"},
    {49152, "49.2 s", "48.0 KiB"}, {1342177280, "22369 min 37 s", "1.25 GiB"},
};

TEST(TimingTest, DurationsAndSizesReadAsPeopleWriteThem) {
  for (const TextCase& c : kTexts) {
    EXPECT_EQ(host::DurationText(c.value), c.duration) << c.value;
    EXPECT_EQ(host::ByteText(c.value), c.bytes) << c.value;
  }
  // 12288000 / 1048576 is about 11.72.
  EXPECT_EQ(host::RateText(12288000), "11.7 MiB/s");
  // 1000 bytes in 0.5 s are 2000 bytes per second. A zero duration has no rate and gives nullopt
  // instead of a division by zero.
  EXPECT_EQ(host::BytesPerSecond(1000, std::chrono::milliseconds(500)), 2000.0);
  EXPECT_EQ(host::BytesPerSecond(1000, std::chrono::microseconds(0)), std::nullopt);
}

}  // namespace

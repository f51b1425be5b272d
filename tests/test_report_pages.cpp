// Every example through the built host with --report and --html: the report and the console time
// every step, node restore and log record, and a real browser (headless Chromium) renders the
// page; its DOM must hold every node, pair and step, and its banner's verdict is the report's
// outcome. The pages, DOMs and screenshots stay in build/html-screenshots/ for CI to keep.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/HtmlReport.h"
#include "host/Timing.h"
#include "support/HostRun.h"
#include "support/SchemaCheck.h"

using Json = nlohmann::ordered_json;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::Shell;

namespace {

// The example files, found when the tests are listed so a new example is tested too.
std::vector<std::string> Examples() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(std::string(HANA_SOURCE_DIR) + "/examples", error))
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The browser bootstrap installs; HANA_BROWSER chooses another.
std::string Browser() {
  if (const char* chosen = std::getenv("HANA_BROWSER")) return chosen;
  for (const char* path : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// An attribute value as the browser writes it back in its DOM.
std::string Attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

int64_t Micros(const Json& isoTime) {
  std::optional<host::WallClock::time_point> time =
      host::ParseIsoUtc(isoTime.is_string() ? isoTime.get<std::string>() : "");
  EXPECT_TRUE(time) << isoTime;
  return time ? std::chrono::duration_cast<std::chrono::microseconds>(time->time_since_epoch())
                    .count()
              : 0;
}

class ReportPageTest : public testsupport::HostFolderTest<testing::TestWithParam<std::string>> {
 protected:
  // Runs the example (`run`, or `plan`) with a report and a page in `folder`; the console goes
  // to m_console.
  Json RunExample(const std::string& folder, const std::string& verb = "run") {
    const std::string base = folder + "/" + GetParam() + (verb == "run" ? "" : "." + verb);
    std::string command =
#ifdef HANA_HOST_PATH
        Quote(HANA_HOST_PATH) +
#endif
        " " + verb + " " +
        Quote(std::string(HANA_SOURCE_DIR) + "/examples/" + GetParam() + ".json") + " --sandbox " +
        Quote(m_dir + "/sandbox") + " --report " + Quote(base + ".json") + " --html " +
        Quote(base + ".html") + " --job-id " +
        std::to_string(static_cast<long long>(getpid()) * 100 + 11) + " >" +
        Quote(m_dir + "/console") + " 2>&1";
    const int exit = Shell(command);
    m_console = ReadFile(m_dir + "/console");
    EXPECT_TRUE(exit == 0 || exit == 1) << exit << "\n" << m_console;
    EXPECT_TRUE(fs::exists(base + ".html")) << m_console;
    std::ifstream report(base + ".json");
    return report ? Json::parse(report) : Json();
  }

  std::string m_console;
};

TEST_P(ReportPageTest, TimesEveryStepNodeRestoreAndLogRecord) {
  const Json report = RunExample(m_dir);
  ASSERT_TRUE(report.is_object()) << m_console;
  EXPECT_EQ(report["scenarioFile"],
            std::string(HANA_SOURCE_DIR) + "/examples/" + GetParam() + ".json");
  ASSERT_FALSE(report["steps"].empty());

  // The framework's steps follow each other without a gap; the hand-out's calls overlap, and
  // the step after them starts when the last node controller has stopped.
  int64_t end = Micros(report["steps"][0]["start"]);
  const int64_t first = end;
  std::set<std::string> ops;
  bool afterHandOut = false;
  int64_t handOutStart = end;  // end of the step before the hand-out
  for (const Json& step : report["steps"]) {
    ASSERT_TRUE(step["durationMs"].is_number()) << step;
    const int64_t start = Micros(step["start"]);
    const auto duration = static_cast<int64_t>(step["durationMs"].get<double>() * 1000 + 0.5);
    EXPECT_GE(duration, 0) << step;
    if (step["op"] == "getTask") {
      // Controllers ask at the same time, so one call may start before another ends.
      if (!afterHandOut) handOutStart = end;
      EXPECT_GE(start, handOutStart - 1) << step;
      end = std::max(end, start + duration);
      afterHandOut = true;
      ops.insert("getTask");
      continue;
    }
    if (afterHandOut)
      EXPECT_GE(start, end - 1) << step;
    else
      EXPECT_NEAR(start, end, 1) << step;
    end = start + duration;
    afterHandOut = false;
    ops.insert(step["op"].get<std::string>());
  }
  // The log file's lines begin with the same times. Records are stamped by the wall clock and
  // steps measured by a steady one, so the two may part by a little.
  constexpr int64_t kClockSlackMicros = 1000;
  const std::string logFile = ReadFile(m_dir + "/sandbox/coordinator.log");
  for (const Json& record : report["log"]) {
    EXPECT_GE(Micros(record["time"]), first - kClockSlackMicros) << record;
    EXPECT_LE(Micros(record["time"]), end + kClockSlackMicros) << record;
    EXPECT_THAT(logFile, HasSubstr(record["time"].get<std::string>() + " " +
                                   std::to_string(record["level"].get<int>()) + " " +
                                   record["function"].get<std::string>() + ":"))
        << record;
  }
  for (const auto& [node, stats] : report["restored"].items()) {
    if (stats["durationMs"].is_null()) continue;
    EXPECT_GE(Micros(stats["start"]), first) << node;
    const double seconds = stats["durationMs"].get<double>() / 1000;
    if (seconds > 0) {
      EXPECT_NEAR(stats["bytesPerSecond"].get<double>(), stats["bytes"].get<double>() / seconds,
                  1.0)
          << node;
    }
    const uint64_t files = stats["files"];
    EXPECT_THAT(m_console, HasSubstr("        node " + node + ": " + std::to_string(files) +
                                     (files == 1 ? " file, " : " files, ")))
        << node;
  }
  // Each step's console line ends with its start and duration.
  const std::regex timed(
      R"(^  (ok  |FAIL)  (\S+)(?: .*)?  \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z, [0-9.]+ (us|ms|s)\]$)");
  std::set<std::string> timedOps;
  std::istringstream lines(m_console);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, timed)) timedOps.insert(match[2]);
  }
  for (const std::string& op : ops) EXPECT_TRUE(timedOps.count(op)) << op << "\n" << m_console;
}

TEST_P(ReportPageTest, BrowserRendersEveryNodePairAndStep) {
  const std::string browser = Browser();
  ASSERT_FALSE(browser.empty())
      << "no headless Chromium: scripts/bootstrap.sh installs chromium-headless-shell";
  const std::string folder = std::string(HANA_BINARY_DIR) + "/html-screenshots";
  fs::create_directories(folder);
  const Json report = RunExample(folder);
  ASSERT_TRUE(report.is_object()) << m_console;
  const std::string base = folder + "/" + GetParam();
  const std::string page = ReadFile(base + ".html");
  for (const char* outside : {"http:", "https:", "<script", "<link", "url("})
    EXPECT_THAT(page, testing::Not(HasSubstr(outside))) << outside;

  // Nothing from outside is fetched and nothing is kept between runs.
  const std::string flags =
      " --headless --no-sandbox --disable-gpu --disable-background-networking "
      "--disable-component-update --disable-sync --no-first-run --user-data-dir=";
  const std::string url = Quote("file://" + fs::absolute(base + ".html").string());
  ASSERT_EQ(Shell("timeout 120 " + Quote(browser) + flags + Quote(m_dir + "/dom-profile") +
                  " --dump-dom " + url + " >" + Quote(base + ".dom.html") + " 2>" +
                  Quote(m_dir + "/dom-errors")),
            0)
      << ReadFile(m_dir + "/dom-errors");
  ASSERT_EQ(Shell("timeout 120 " + Quote(browser) + flags + Quote(m_dir + "/png-profile") +
                  " --hide-scrollbars --window-size=1280,1600 --screenshot=" +
                  Quote(base + ".png") + " " + url + " >" + Quote(m_dir + "/png-errors") + " 2>&1"),
            0)
      << ReadFile(m_dir + "/png-errors");

  const std::string dom = ReadFile(base + ".dom.html");
  ASSERT_THAT(dom, HasSubstr("</html>"));
  EXPECT_EQ(dom.find("data-outcome=\"failed\"") != std::string::npos, report["jobStatus"] != 1);
  std::vector<std::string> expected;
  std::set<std::string> ops;
  for (const Json& step : report["steps"])
    if (ops.insert(step["op"].get<std::string>()).second)
      expected.push_back("<tr class=\"step\" data-op=\"" + Attribute(step["op"]) + "\"");
  const Json& coordinator = report["coordinator"];
  for (const Json& node : coordinator["destNodes"]) {
    expected.push_back("class=\"node dest\" data-node=\"" + Attribute(node) + "\"");
    expected.push_back("<tr class=\"node\" data-node=\"" + Attribute(node) + "\"");
  }
  for (const auto& [node, stats] : report["restored"].items())
    expected.push_back("<tr class=\"node\" data-node=\"" + Attribute(node) + "\"");
  for (const Json& pair : coordinator["mountPoints"]) {
    expected.push_back("class=\"node src\" data-node=\"" + Attribute(pair["srcClientName"]) + "\"");
    expected.push_back("<g class=\"pair\" data-src-node=\"" + Attribute(pair["srcClientName"]) +
                       "\" data-src-path=\"" + Attribute(pair["srcMountPath"]) +
                       "\" data-dest-node=\"" + Attribute(pair["destClientName"]) +
                       "\" data-dest-path=\"" + Attribute(pair["destMountPath"]) + "\"");
  }
  for (const Json& path : report["unpairedSourceMountPaths"])
    expected.push_back("<g class=\"volume unpaired\" data-path=\"" + Attribute(path) + "\"");
  // The summary's one sentence in the banner.
  expected.push_back("<p class=\"reason\">");
  for (const std::string& fragment : expected) EXPECT_THAT(dom, HasSubstr(fragment));
  size_t rows = 0;
  for (size_t at = dom.find("<tr class=\"l"); at != std::string::npos;
       at = dom.find("<tr class=\"l", at + 1))
    ++rows;
  EXPECT_EQ(rows, report["log"].size());

  // A PNG of the window's size: signature, then the IHDR chunk's width and height.
  const std::string png = ReadFile(base + ".png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(word(16), 1280u);
  EXPECT_EQ(word(20), 1600u);
}

// The banner's verdict on the page, "kind: words", as a reader sees it.
std::string Verdict(const std::string& page) {
  std::smatch kind, words;
  const bool found =
      std::regex_search(page, kind,
                        std::regex("<header id=\"outcome\"[^>]* data-outcome=\"(\\w+)\"")) &&
      std::regex_search(page, words, std::regex("<p class=\"verdict\">([^<]*)</p>"));
  return found ? kind[1].str() + ": " + words[1].str() : "no verdict";
}

// Every key as the committed schema has it, and none it lacks: "" when so.
std::string SchemaProblems(const Json& report) {
  static const SchemaCheck schema(
      nlohmann::json::parse(ReadFile(std::string(HANA_SOURCE_DIR) + "/docs/report.schema.json")));
  return schema.Problems(nlohmann::json(report));
}

// The verdict a page must give for the report's summary.outcome.
std::string VerdictFor(const Json& summary) {
  const std::string outcome = summary.is_object() && summary["outcome"].is_string()
                                  ? summary["outcome"].get<std::string>()
                                  : "(no outcome)";
  if (outcome == "succeeded") return "ok: Restore succeeded";
  if (outcome == "incomplete") return "warn: Restore finished, with problems";
  if (outcome == "unverified")
    return "unverified: Restore unverified: the restore check could not judge every volume";
  if (outcome == "planned") return "planned: Planned only: no database stopped, nothing restored";
  if (outcome == "failed") return "failed: Restore failed";
  if (outcome == "interrupted")
    return "interrupted: Run interrupted: no step was called after the signal";
  return "an unknown outcome " + outcome;
}

// The page and the report tell the same end of the job, for a run and for a dry run.
TEST_P(ReportPageTest, BannerGivesTheReportsOutcome) {
  for (const char* verb : {"run", "plan"}) {
    SCOPED_TRACE(verb);
    const Json report = RunExample(m_dir, verb);
    ASSERT_TRUE(report.is_object()) << m_console;
    EXPECT_EQ(SchemaProblems(report), "");
    const std::string base = m_dir + "/" + GetParam() + (verb == std::string("run") ? "" : ".plan");
    EXPECT_EQ(Verdict(ReadFile(base + ".html")), VerdictFor(report["summary"]))
        << report["summary"];
  }
}

// A job the framework calls a success while a node's files are lost: "incomplete" in the report,
// a warning on the page.
class VerdictTest : public testsupport::HostFolderTest<> {};

TEST_F(VerdictTest, SuccessThatLostDataIsAWarning) {
#ifdef HANA_HOST_PATH
  Json scenario = Json::parse(
      ReadFile(std::string(HANA_SOURCE_DIR) + "/examples/scale-out-snapshot-mount.json"));
  scenario["framework"]["completion"] = {{"jobStatus", 1}};
  scenario["nodes"]["failTasks"] = {"hanadst2"};
  std::ofstream(m_dir + "/lost.json") << scenario.dump();
  const int exit =
      Shell(Quote(HANA_HOST_PATH) + " run " + Quote(m_dir + "/lost.json") + " --sandbox " +
            Quote(m_dir + "/sandbox") + " --report " + Quote(m_dir + "/report.json") + " --html " +
            Quote(m_dir + "/page.html") + " --job-id " +
            std::to_string(static_cast<long long>(getpid()) * 100 + 12) + " >" +
            Quote(m_dir + "/console") + " 2>&1");
  ASSERT_EQ(exit, 1) << ReadFile(m_dir + "/console");
  const Json report = Json::parse(ReadFile(m_dir + "/report.json"));
  ASSERT_EQ(report["summary"]["outcome"], "incomplete") << report["summary"];
  EXPECT_EQ(Verdict(ReadFile(m_dir + "/page.html")), VerdictFor(report["summary"]));
#endif
}

// The report of a run stopped by a signal: the page says the run was interrupted, as the summary
// does, not that the restore failed.
class InterruptedPageTest : public testsupport::HostFolderTest<> {};

TEST_F(InterruptedPageTest, BannerSaysInterruptedAsTheSummaryDoes) {
#ifdef HANA_HOST_PATH
  const std::string report = m_dir + "/report.json";
  const int exit =
      Shell(Quote(HANA_HOST_PATH) + " run " +
            Quote(std::string(HANA_SOURCE_DIR) + "/examples/scale-out-snapshot-mount.json") +
            " --sandbox " + Quote(m_dir + "/sandbox") + " --report " + Quote(report) + " >" +
            Quote(m_dir + "/console") + " 2>&1");
  ASSERT_EQ(exit, 0) << ReadFile(m_dir + "/console");
  Json interrupted = Json::parse(ReadFile(report));
  // As the host writes it for a run stopped during the hand-out: no completion, no job status.
  Json steps = Json::array();
  for (const Json& step : interrupted["steps"])
    if (step["op"] != "OnComplete") steps.push_back(step);
  interrupted["steps"] = steps;
  interrupted["jobStatus"] = 0;
  interrupted["interrupted"] = true;
  interrupted["summary"]["outcome"] = "interrupted";
  const std::string page = host::BuildHtmlReport(interrupted);
  EXPECT_EQ(Verdict(page), VerdictFor(interrupted["summary"]));
  EXPECT_THAT(page, Not(HasSubstr("Restore failed")));
#endif
}

struct RefusalCase {
  const char* name;
  const char* html;    // under the test's folder
  const char* report;  // under the test's folder, or none
  const char* says;
};

const RefusalCase kRefusals[] = {
    {"FolderMissing", "missing/page.html", nullptr, "cannot write the HTML report "},
    {"AFolder", ".", nullptr, "cannot write the HTML report "},
    {"SameFileAsTheReport", "report", "report", "--html and --report name the same file "},
};

// Refused before anything runs, as a report file that cannot be written is.
TEST(HtmlOptionTest, RefusesAPageItCannotWriteBeforeAnythingRuns) {
#ifndef HANA_HOST_PATH
  GTEST_SKIP() << "hana-restore is not built";
#else
  const testsupport::TempFolder folder("hana-page-option");
  const std::string& dir = folder.path();
  ASSERT_FALSE(dir.empty());
  for (const RefusalCase& c : kRefusals) {
    const std::string html = dir + "/" + c.html;
    std::string command =
        Quote(HANA_HOST_PATH) + " run " +
        Quote(std::string(HANA_SOURCE_DIR) + "/examples/single-host-in-place.json") +
        " --sandbox " + Quote(dir + "/sandbox") + " --html " + Quote(html);
    if (c.report) command += " --report " + Quote(dir + "/" + c.report);
    EXPECT_EQ(Shell(command + " >" + Quote(dir + "/out") + " 2>&1"), 2) << c.name;
    EXPECT_THAT(ReadFile(dir + "/out"),
                HasSubstr("hana-restore: error: " + std::string(c.says) + html))
        << c.name;
    EXPECT_FALSE(fs::exists(dir + "/sandbox")) << c.name;
    EXPECT_FALSE(fs::is_regular_file(html)) << c.name;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Examples, ReportPageTest, testing::ValuesIn(Examples()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace

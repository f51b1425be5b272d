// The scenario file's JSON Schema and reference are written from the loader's description: the
// committed copies stay in step with it, the examples are valid against the schema, and a
// scenario that leaves every key out is a restore that works.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "host/ScenarioLoader.h"
#include "support/HostRun.h"
#include "support/SchemaCheck.h"

using nlohmann::json;
namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// Root of the source tree, taken from the build's HANA_SOURCE_DIR macro; the committed documents
// and the examples are all read relative to it.
const fs::path kSource = HANA_SOURCE_DIR;

// Parses the committed scenario schema; a malformed file makes json::parse throw, which fails
// whichever test calls this.
json Committed() { return json::parse(ReadFile(kSource / "docs/scenario.schema.json")); }

// Outcome of one host run. exit stays -1 when the host is not built, when popen fails, or when the
// child ends without exiting normally, so a test that asserts exit 0 fails in each of those cases.
struct Ran {
  int exit = -1;
  std::string out;
};

// The host program with these arguments; its standard output.
Ran RunHost(const std::string& args) {
  Ran ran;
#ifdef HANA_HOST_PATH
  // The arguments are pasted into a shell command unquoted, so the shell splits them into words
  // ("schema --markdown" becomes two arguments). Standard error goes to /dev/null so only standard
  // output is collected.
  FILE* pipe = popen((std::string(HANA_HOST_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[65536];
  // Reads 64 KiB at a time until fread returns 0 at end of stream, appending exactly the bytes
  // read, since the output need not end in a terminator.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    ran.out.append(buffer, got);
  // pclose gives the child's wait status; a child killed by a signal is not WIFEXITED and is
  // reported as -1 rather than as an exit code.
  const int status = pclose(pipe);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)args;
#endif
  return ran;
}

// One generated document: name becomes the test's suffix, args is what the host is run with, and
// file is the committed copy's path under kSource.
struct Generated {
  const char* name;
  const char* args;
  const char* file;
};

// Each row is one instance of GeneratedFile; e.g.
// Docs/GeneratedFile.IsWhatTheLoaderDescribes/Reference runs the host with "schema --markdown" and
// compares its output against docs/scenario.md.
const Generated kGenerated[] = {
    {"Schema", "schema", "docs/scenario.schema.json"},
    {"Reference", "schema --markdown", "docs/scenario.md"},
    {"ReportSchema", "schema report", "docs/report.schema.json"},
};

class GeneratedFile : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedFile, IsWhatTheLoaderDescribes) {
#ifndef HANA_HOST_PATH
  GTEST_SKIP() << "hana-restore is not built";
#endif
  const Ran ran = RunHost(GetParam().args);
  ASSERT_EQ(ran.exit, 0);
  // The whole output must equal the committed file byte for byte, so even a differing trailing
  // newline fails.
  EXPECT_EQ(ran.out, ReadFile(kSource / GetParam().file))
      << GetParam().file << " is not what the loader describes: run scripts/regenerate-docs.sh";
}

INSTANTIATE_TEST_SUITE_P(Docs, GeneratedFile, ::testing::ValuesIn(kGenerated),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioSchema, EveryExampleIsValid) {
  const SchemaCheck schema(Committed());
  size_t examples = 0;
  // The folder is not walked recursively and its order does not matter; files of other extensions
  // are skipped and not counted.
  for (const auto& entry : fs::directory_iterator(kSource / "examples")) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    const std::string text = ReadFile(entry.path());
    // An example may carry comments, which ignore_comments drops; a malformed file still throws
    // and fails the test. The loader below is handed the raw text, comments included.
    const json document = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    EXPECT_EQ(schema.Problems(document), "") << entry.path();
    // Each example must name the committed schema by this path, relative to the examples folder;
    // value() yields the empty string when the key is absent, which fails the comparison.
    EXPECT_EQ(document.value("$schema", ""), "../docs/scenario.schema.json") << entry.path();
    EXPECT_NO_THROW(host::ParseScenario(text, entry.path().string()));
  }
  // Guards against the loop passing with nothing checked, for example if the folder were empty or
  // its files lost their .json extension.
  EXPECT_GE(examples, 8u);
}

// Every default written out: the loader takes it and the schema agrees with it.
json Defaults(const json& schema) {
  // Walks the schema's properties. A property with a default takes it, one with nested properties
  // becomes an object built the same way, and any other property is left out. For example, a task
  // property whose copyPrecedence has default d yields {"task": {"copyPrecedence": d}}. Array
  // items and other keywords are not descended into.
  json document = json::object();
  for (const auto& [name, property] : schema["properties"].items()) {
    if (property.contains("default"))
      document[name] = property["default"];
    else if (property.contains("properties"))
      document[name] = Defaults(property);
  }
  return document;
}

TEST(ScenarioSchema, EveryDefaultIsAValueTheLoaderAndTheSchemaTake) {
  // The defaults are built from the loader's own schema, taken through its text form, but are
  // checked below against the committed copy, so both sources must agree.
  const json defaults = Defaults(json::parse(host::ScenarioSchema().dump()));
  // Proves the recursion reached a nested object; an empty result would pass both checks below
  // without testing anything.
  ASSERT_TRUE(defaults["task"].contains("copyPrecedence"));
  EXPECT_EQ(SchemaCheck(Committed()).Problems(defaults), "");
  // The loader must accept every default at once, not only each one on its own.
  EXPECT_NO_THROW(host::ParseScenario(defaults.dump(), "defaults"));
}

// Not every refusal can be said in a schema; these can, and the schema says them.
struct Refused {
  const char* name;
  const char* text;
};

// Each row breaks one rule. For instance, beyond_the_range sets vantorId to 2^32, one above the
// largest unsigned 32-bit value, and idd is not a key the loader knows.
const Refused kRefused[] = {
    {"unknown_key", R"({"job": {"idd": 5}})"},
    {"unknown_top_level_key", R"({"jobs": {}})"},
    {"wrong_type", R"({"task": {"snapRevert": "yes"}})"},
    {"below_the_range", R"({"job": {"id": 0}})"},
    {"beyond_the_range", R"({"job": {"vantorId": 4294967296}})"},
    {"not_an_enum_value", R"({"task": {"failSetOption": ["RESTOREMAPFILES_OTHER"]}})"},
    {"record_type_unknown", R"({"records": [{"type": "DISK"}]})"},
    {"file_without_a_path", R"({"index": {"files": [{"size": 1}]}})"},
    {"instance_key_not_a_number", R"({"hana": {"instances": {"H01": {}}}})"},
    {"failure_code_zero", R"({"hana": {"fail": {"stop": {"code": 0}}}})"},
    {"client_name_dot_dot", R"({"platform": {"physicalMachine": ".."}})"},
    {"file_path_relative", R"({"index": {"files": [{"path": "hana/x"}]}})"},
    {"file_path_with_dots", R"({"index": {"files": [{"path": "/hana/./x"}]}})"},
    {"completion_with_another_key", R"({"framework": {"completion": {"jobStatus": 1, "x": 2}}})"},
};

class RefusedScenario : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedScenario, IsRefusedByTheLoaderAndTheSchema) {
  // Only host::ScenarioError counts; an exception of any other type fails EXPECT_THROW.
  EXPECT_THROW(host::ParseScenario(GetParam().text, "refused.json"), host::ScenarioError);
  // Problems returns an empty string for a valid document, so a non-empty one means the schema
  // refuses it.
  EXPECT_NE(SchemaCheck(Committed()).Problems(json::parse(GetParam().text)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedScenario, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Every time of the scenario is seconds since 1970 or an ISO 8601 UTC time of whole seconds, in
// each place a time stands; the schema refuses the forms it can tell apart by their text.
struct TimeCase {
  const char* name;
  json value;
  std::optional<int64_t> seconds;  // none: refused
  // Rows that are refused yet have false here are the ones whose text looks like a valid time: a
  // day or hour out of range, a leap second, or a time before the epoch. Only the loader refuses
  // those.
  bool schemaRefuses;
};

// The number and the string of the first two rows are the same instant, so both forms must read as
// the same seconds in every place.
const TimeCase kTimes[] = {
    {"seconds", 1796119200, 1796119200, false},
    {"iso_utc", "2026-12-01T10:00:00Z", 1796119200, false},
    {"the_epoch", "1970-01-01T00:00:00Z", 0, false},
    {"leap_day", "2028-02-29T00:00:00Z", 1835395200, false},
    {"fraction", "2026-12-01T10:00:00.5Z", std::nullopt, true},
    {"offset", "2026-12-01T11:00:00+01:00", std::nullopt, true},
    {"no_zone", "2026-12-01T10:00:00", std::nullopt, true},
    {"catalog_form", "2026-12-01 10:00:00", std::nullopt, true},
    {"seconds_as_text", "1796119200", std::nullopt, true},
    {"fractional_number", 1.5, std::nullopt, true},
    {"no_such_day", "2026-02-29T00:00:00Z", std::nullopt, false},
    {"leap_second", "2026-12-31T23:59:60Z", std::nullopt, false},
    {"hour_24", "2026-12-01T24:00:00Z", std::nullopt, false},
    {"before_1970", "1969-12-31T23:59:59Z", std::nullopt, false},
};

struct TimePlace {
  const char* path;
  // scenario builds the smallest document holding the time at path; read takes the parsed seconds
  // back out of that one place.
  std::function<json(const json&)> scenario;
  std::function<int64_t(const sandbox::Scenario&)> read;
};

const TimePlace kTimePlaces[] = {
    {"$.task.toTime",
     [](const json& t) {
       return json{{"task", {{"toTime", t}}}};
     },
     [](const sandbox::Scenario& s) { return s.task.toTime; }},
    {"$.task.fromTime",
     [](const json& t) {
       return json{{"task", {{"fromTime", t}}}};
     },
     [](const sandbox::Scenario& s) { return s.task.fromTime; }},
    {"$.backups[0].time",
     [](const json& t) {
       return json{{"backups", {{{"jobId", 1}, {"time", t}}}}};
     },
     [](const sandbox::Scenario& s) { return s.backups.at(0).time; }},
    {"$.archives.jobs[\"1\"].creationTimes[0]",
     [](const json& t) {
       // Archive jobs are keyed by the string "1" in JSON but are read back below with the integer
       // key 1.
       return json{{"archives", {{"jobs", {{"1", {{"creationTimes", {t}}}}}}}}};
     },
     [](const sandbox::Scenario& s) {
       // Cast so that every read function returns int64_t, like the other places.
       return static_cast<int64_t>(s.archives.jobs.at(1).creationTimes.at(0));
     }},
};

class ScenarioTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ScenarioTime, IsReadAsSecondsInEveryPlaceOrRefused) {
  const TimeCase& c = GetParam();
  // Static, so the committed schema is parsed once and shared by every case of the suite.
  static const SchemaCheck schema(Committed());
  // Every time case is tried in each of the four places, and each expected error names its place.
  for (const TimePlace& place : kTimePlaces) {
    const json document = place.scenario(c.value);
    if (c.seconds) {
      EXPECT_EQ(place.read(host::ParseScenario(document.dump(), "t.json")), *c.seconds)
          << place.path;
    } else {
      // A refused value that parses is a failure naming the place and the value; an exception
      // other than ScenarioError escapes and fails the test.
      try {
        host::ParseScenario(document.dump(), "t.json");
        ADD_FAILURE() << place.path << " took " << c.value.dump();
      } catch (const host::ScenarioError& error) {
        // For fractional_number at $.task.toTime this expects "t.json: $.task.toTime: expected
        // seconds since 1970 or an ISO 8601 UTC time such as ..., found the number 1.5". A string
        // value is shown quoted, as dump prints it.
        EXPECT_EQ(std::string(error.what()),
                  "t.json: " + std::string(place.path) +
                      ": expected seconds since 1970 or an ISO 8601 UTC time such as "
                      "\"2026-12-01T10:00:00Z\", found " +
                      (c.value.is_string() ? "the string " + c.value.dump()
                                           : "the number " + c.value.dump()));
      }
    }
    // Checked whether or not the loader accepted the value, so the schema's verdict is tested for
    // every case in every place.
    EXPECT_EQ(schema.Problems(document) != "", c.schemaRefuses) << place.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScenarioTime, ::testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored topology of several nodes is a scale-out system, and a scenario must say so: read as
// single host, the job would take one stream and be shown as single-host.
struct ScaleOutCase {
  const char* name;
  const char* instance;  // hana.instances["11"]
  size_t refusedNodes;   // 0: taken
};

// Two nodes without scaleOut, or with it false, are refused with a count of 2, since a node with
// no paths still counts. scaleOut true, a single node, scaleOutUnknown, or topologyText each let
// the scenario through.
const ScaleOutCase kScaleOut[] = {
    {"two_workers",
     R"({"topology": {"nodes": [{"host": "a", "paths": ["/hana/data/P/mnt00001"]},
                                {"host": "b", "paths": ["/hana/data/P/mnt00002"]}]}})",
     2},
    {"worker_and_standby",
     R"({"scaleOut": false, "topology": {"nodes": [{"host": "a", "paths": ["/hana/data/P/mnt00001"]},
                                                   {"host": "s", "paths": []}]}})",
     2},
    {"said_scale_out",
     R"({"scaleOut": true, "topology": {"nodes": [{"host": "a", "paths": ["/hana/data/P/mnt00001"]},
                                                  {"host": "s", "paths": []}]}})",
     0},
    {"one_node", R"({"topology": {"nodes": [{"host": "a", "paths": ["/hana/data/P/mnt00001"]}]}})",
     0},
    {"scale_out_question_fails",
     R"({"scaleOutUnknown": true, "topology": {"nodes": [{"host": "a", "paths": []},
                                                         {"host": "b", "paths": []}]}})",
     0},
    {"raw_topology_text",
     R"({"topologyText": "<x/>", "topology": {"nodes": [{"host": "a", "paths": []},
                                                        {"host": "b", "paths": []}]}})",
     0},
};

class ScaleOut : public ::testing::TestWithParam<ScaleOutCase> {};

TEST_P(ScaleOut, SeveralStoredNodesNeedScaleOut) {
  const ScaleOutCase& c = GetParam();
  // Wraps the instance object as {"hana": {"instances": {"11": ...}}}; the three closing braces
  // end instances, hana and the document.
  const std::string text = std::string(R"({"hana": {"instances": {"11": )") + c.instance + "}}}";
  // A taken scenario only has to parse; its contents are not checked.
  if (c.refusedNodes == 0) {
    EXPECT_NO_THROW(host::ParseScenario(text, "s.json"));
    return;
  }
  try {
    host::ParseScenario(text, "s.json");
    // Reached only when nothing was thrown; an exception other than ScenarioError fails the test.
    ADD_FAILURE() << "taken";
  } catch (const host::ScenarioError& error) {
    // For two_workers the count in the message is 2, and the message is prefixed with the file
    // name and the instance's path.
    EXPECT_EQ(std::string(error.what()),
              "s.json: $.hana.instances[\"11\"]: a stored topology of " +
                  std::to_string(c.refusedNodes) +
                  " nodes is a scale-out system: set \"scaleOut\": true (a single-host system "
                  "has one node)");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleOut, ::testing::ValuesIn(kScaleOut),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioSchema, SchemaKeyIsIgnored) {
  const std::string text = R"({"$schema": "../docs/scenario.schema.json", "name": "n"})";
  // The $schema key must not count as an unknown key: the scenario parses and its name is read
  // back.
  EXPECT_EQ(host::ParseScenario(text, "s.json").name, "n");
  EXPECT_EQ(SchemaCheck(Committed()).Problems(json::parse(text)), "");
}

TEST(ScenarioSchema, EmptyScenarioIsASingleHostRestoreInPlaceThatWorks) {
#ifndef HANA_HOST_PATH
  GTEST_SKIP() << "hana-restore is not built";
#endif
  const testsupport::TempFolder folder("hana-empty");
  ASSERT_FALSE(folder.path().empty());
  const fs::path dir = folder.path();
  // The temporary stream writes "{}" and closes at the end of the statement, so the file is
  // complete before the host reads it.
  std::ofstream(dir / "empty.json") << "{}";
  // --report - sends the report to standard output, where RunHost collects it. The job id is the
  // process id times 100 plus 41, e.g. 123441 for process 1234, so it differs between processes;
  // 100LL keeps the product from overflowing int.
  const Ran ran =
      RunHost("run " + (dir / "empty.json").string() + " --quiet --report - --sandbox " +
              (dir / "sandbox").string() + " --job-id " + std::to_string(getpid() * 100LL + 41));
  EXPECT_EQ(ran.exit, 0) << ran.out;
  // Parsing without exceptions turns output that is not JSON into a discarded value, so the check
  // below fails and prints the output instead of throwing.
  const json report = json::parse(ran.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << ran.out;
  EXPECT_EQ(report["jobStatus"], 1);
  // The same source and destination instance makes this a restore in place; the single destination
  // node makes it single host.
  EXPECT_EQ(report["coordinator"]["srcInstanceId"], report["coordinator"]["destInstanceId"]);
  EXPECT_EQ(report["coordinator"]["destNodes"], json::array({"coordhost"}));
  // Both expected volumes are restored and every problem list is empty, so the layout came back
  // whole.
  EXPECT_EQ(report["layout"]["expected"], 2);
  EXPECT_EQ(report["layout"]["restored"], 2);
  for (const char* problem : {"missing", "misplaced", "unexpected", "damaged"})
    EXPECT_EQ(report["layout"][problem], json::array()) << problem;
  EXPECT_TRUE(report["restored"]["coordhost"]["verified"].get<bool>());
}

}  // namespace

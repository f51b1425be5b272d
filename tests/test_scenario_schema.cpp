// The scenario file's JSON Schema and reference are written from the loader's description: the
// committed copies stay in step with it, the examples are valid against the schema, and a
// scenario that leaves every key out is a restore that works.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/ScenarioLoader.h"
#include "support/HostRun.h"
#include "support/SchemaCheck.h"

using nlohmann::json;
namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

const fs::path kSource = HANA_SOURCE_DIR;

json Committed() { return json::parse(ReadFile(kSource / "docs/scenario.schema.json")); }

struct Ran {
  int exit = -1;
  std::string out;
};

// The host program with these arguments; its standard output.
Ran RunHost(const std::string& args) {
  Ran ran;
#ifdef HANA_HOST_PATH
  FILE* pipe = popen((std::string(HANA_HOST_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    ran.out.append(buffer, got);
  const int status = pclose(pipe);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)args;
#endif
  return ran;
}

struct Generated {
  const char* name;
  const char* args;
  const char* file;
};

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
  EXPECT_EQ(ran.out, ReadFile(kSource / GetParam().file))
      << GetParam().file << " is not what the loader describes: run scripts/regenerate-docs.sh";
}

INSTANTIATE_TEST_SUITE_P(Docs, GeneratedFile, ::testing::ValuesIn(kGenerated),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioSchema, EveryExampleIsValid) {
  const SchemaCheck schema(Committed());
  size_t examples = 0;
  for (const auto& entry : fs::directory_iterator(kSource / "examples")) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    const std::string text = ReadFile(entry.path());
    const json document = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    EXPECT_EQ(schema.Problems(document), "") << entry.path();
    EXPECT_EQ(document.value("$schema", ""), "../docs/scenario.schema.json") << entry.path();
    EXPECT_NO_THROW(host::ParseScenario(text, entry.path().string()));
  }
  EXPECT_GE(examples, 8u);
}

// Every default written out: the loader takes it and the schema agrees with it.
json Defaults(const json& schema) {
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
  const json defaults = Defaults(json::parse(host::ScenarioSchema().dump()));
  ASSERT_TRUE(defaults["task"].contains("copyPrecedence"));
  EXPECT_EQ(SchemaCheck(Committed()).Problems(defaults), "");
  EXPECT_NO_THROW(host::ParseScenario(defaults.dump(), "defaults"));
}

// Not every refusal can be said in a schema; these can, and the schema says them.
struct Refused {
  const char* name;
  const char* text;
};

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
  EXPECT_THROW(host::ParseScenario(GetParam().text, "refused.json"), host::ScenarioError);
  EXPECT_NE(SchemaCheck(Committed()).Problems(json::parse(GetParam().text)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedScenario, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioSchema, SchemaKeyIsIgnored) {
  const std::string text = R"({"$schema": "../docs/scenario.schema.json", "name": "n"})";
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
  std::ofstream(dir / "empty.json") << "{}";
  const Ran ran =
      RunHost("run " + (dir / "empty.json").string() + " --quiet --report - --sandbox " +
              (dir / "sandbox").string() + " --job-id " + std::to_string(getpid() * 100LL + 41));
  EXPECT_EQ(ran.exit, 0) << ran.out;
  const json report = json::parse(ran.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << ran.out;
  EXPECT_EQ(report["jobStatus"], 1);
  EXPECT_EQ(report["coordinator"]["srcInstanceId"], report["coordinator"]["destInstanceId"]);
  EXPECT_EQ(report["coordinator"]["destNodes"], json::array({"coordhost"}));
  EXPECT_EQ(report["layout"]["expected"], 2);
  EXPECT_EQ(report["layout"]["restored"], 2);
  for (const char* problem : {"missing", "misplaced", "unexpected", "damaged"})
    EXPECT_EQ(report["layout"][problem], json::array()) << problem;
  EXPECT_TRUE(report["restored"]["coordhost"]["verified"].get<bool>());
}

}  // namespace

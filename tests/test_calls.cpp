// The sandbox's call layer: one table of call names, faults refused for a name it does not hold,
// and faults that fire exactly as often and on the calls their rule says; every task option the
// coordinator reads answered.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/EvRstTask.h"
#include "platform/HanaAgent.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"
#include "sandbox/World.h"

using testing::HasSubstr;

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

TEST(CallTable, NamesAreUniqueIgnoringCaseAndTolerancesGiveTheirReason) {
  const std::set<std::string> services = {"framework", "task",     "agent",    "instance", "backup",
                                          "archive",   "index",    "snapshot", "thread",   "client",
                                          "copy",      "platform", "files",    "jobclient"};
  std::map<std::string, std::string> seen;  // lower case -> as written
  for (const sandbox::CallInfo& info : sandbox::kCalls) {
    const std::string name(info.name);
    const size_t dot = name.find('.');
    ASSERT_NE(dot, std::string::npos) << name;
    EXPECT_TRUE(services.count(name.substr(0, dot))) << name;
    EXPECT_GT(name.size(), dot + 1) << name;
    const auto [it, inserted] = seen.emplace(Lower(name), name);
    EXPECT_TRUE(inserted) << name << " and " << it->second << " differ only by case";
    EXPECT_EQ(info.why.empty(), !info.tolerated) << name;
    EXPECT_EQ(sandbox::FindCall(name), &info);
  }
}

struct UnknownCase {
  const char* given;
  const char* nearest;
};

const UnknownCase kUnknownCases[] = {
    {"agent.StopDatabaseservr", "agent.StopDatabaseServer"},
    {"index.browse", "index.Browse"},  // exact, case included
    {"framework.Initialise", "framework.initialize"},
    {"task.getTotime", "task.getToTime"},
    {"framework.getTask ", "framework.getTask"},
};

TEST(CallTable, FaultOrCountForAnUnknownCallIsRefusedNamingTheNearest) {
  sandbox::World world;
  for (const UnknownCase& c : kUnknownCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(sandbox::NearestCall(c.given), c.nearest);
    const std::string message = "unknown platform call \"" + std::string(c.given) +
                                "\" (did you mean \"" + c.nearest + "\"?)";
    sandbox::FaultRule rule;
    rule.call = c.given;
    try {
      world.AddFault(rule);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refused) {
      EXPECT_EQ(refused.what(), message);
    }
    EXPECT_THROW(world.CountCalls(c.given), std::invalid_argument);
  }
  EXPECT_TRUE(world.Faults().empty());
  sandbox::Scenario scenario;
  scenario.faults.push_back(sandbox::FaultRule{"agent.StopDatabaseservr", 0, 0, {}, 0});
  EXPECT_THROW(sandbox::World{scenario}, std::invalid_argument);
}

struct FiringCase {
  const char* name;
  uint32_t nth;
  uint32_t times;
  std::vector<bool> failed;  // of four calls in a row
};

const FiringCase kFiringCases[] = {
    {"EveryCall", 0, 0, {true, true, true, true}},
    {"TwiceFromTheFirst", 0, 2, {true, true, false, false}},
    {"TheThirdOnly", 3, 0, {false, false, true, false}},
    {"TheSecondOnce", 2, 1, {false, true, false, false}},
    {"AfterTheLastCall", 5, 0, {false, false, false, false}},
};

class FiringTest : public testing::TestWithParam<FiringCase> {};

TEST_P(FiringTest, FiresOnTheCallsItsRuleNamesAndCountsThem) {
  const FiringCase& c = GetParam();
  sandbox::Scenario scenario;
  scenario.faults.push_back(
      sandbox::FaultRule{"agent.HanaPreRestoreValidate", c.nth, c.times, {87, "busy"}, 0});
  sandbox::ScopedWorld world(std::make_shared<sandbox::World>(scenario));
  ClHanaAgent agent;
  for (bool failed : c.failed) {
    const CZuError result = agent.HanaPreRestoreValidate(nullptr);
    ASSERT_EQ(result.IsError(), failed);
    if (failed) {
      EXPECT_EQ(result.GetCode(), 87u);
      EXPECT_EQ(result.GetMessage(), "busy");
    }
  }
  std::vector<bool> journaled;
  for (const sandbox::CallRecord& call : world->Journal()) journaled.push_back(!call.ok);
  EXPECT_EQ(journaled, c.failed);
  ASSERT_EQ(world->Faults().size(), 1u);
  EXPECT_EQ(world->Faults()[0].fired,
            static_cast<uint32_t>(std::count(c.failed.begin(), c.failed.end(), true)));
  EXPECT_EQ(world->CountCalls("agent.HanaPreRestoreValidate"), c.failed.size());
}

INSTANTIATE_TEST_SUITE_P(Rules, FiringTest, testing::ValuesIn(kFiringCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every option the coordinator reads from the restore task, as its sources read it
// (getOption<Kind>(EvOption::<name>, ...)), is answered by the sandbox through that getter. A read
// the sandbox does not answer fails, and the coordinator goes on with its start value: a job the
// scenario cannot describe.
TEST(TaskOptions, EveryOptionTheCoordinatorReadsIsAnswered) {
  const std::regex named(R"(getOption(String|Int64|Int)\s*\(\s*EvOption::(\w+))");
  const std::regex anyRead(R"(getOption\w*\s*\()");
  std::set<std::pair<std::string, std::string>> reads;  // getter kind, option name
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HANA_SOURCE_DIR) + "/coordinator")) {
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    const auto begin = std::sregex_iterator(source.begin(), source.end(), named);
    for (auto match = begin; match != std::sregex_iterator(); ++match)
      reads.emplace((*match)[1], (*match)[2]);
    EXPECT_EQ(std::distance(begin, std::sregex_iterator()),
              std::distance(std::sregex_iterator(source.begin(), source.end(), anyRead),
                            std::sregex_iterator()))
        << entry.path() << ": a task option read that does not name its EvOption:: id";
  }
  ASSERT_FALSE(reads.empty());

  sandbox::Scenario scenario;
  scenario.task.backupPrefix = "42_SNAP";
  scenario.task.internalBackupId = "HANA-42";
  scenario.task.snapRevert = 1;
  const auto world = std::make_shared<sandbox::World>(scenario);
  sandbox::ScopedWorld scope(world);
  EvRstTask task(scenario.job.id, 0, nullptr, true, false);
  for (const auto& [kind, name] : reads) {
    const std::string read = "getOption" + kind + "(EvOption::" + name + ")";
    const sandbox::OptionName* option = nullptr;
    for (const sandbox::OptionName& known : sandbox::kOptionNames)
      if (name == known.name) option = &known;
    ASSERT_NE(option, nullptr) << read << ": the option has no name in sandbox/Names.h";
    int result = -1;
    if (kind == "String") {
      std::string value;
      result = task.getOptionString(option->id, value, nullptr);
    } else if (kind == "Int") {
      int32_t value = 0;
      result = task.getOptionInt(option->id, value, nullptr);
    } else {
      int64_t value = 0;
      result = task.getOptionInt64(option->id, value, nullptr);
    }
    EXPECT_EQ(result, 0) << read << " is not answered by the sandbox (sandbox/EvRstTask.cpp)";
    ASSERT_FALSE(world->Journal().empty());
    EXPECT_TRUE(world->Journal().back().ok) << read;
  }
}

}  // namespace

// The sandbox's call layer: one table of call names, faults refused for a name it does not hold,
// and faults that fire exactly as often and on the calls their rule says.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/HanaAgent.h"
#include "sandbox/Call.h"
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

}  // namespace

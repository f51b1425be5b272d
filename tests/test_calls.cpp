// The sandbox's call layer: one table of call names, faults refused for a name it does not hold,
// and faults that fire exactly as often and on the calls their rule says; every task option the
// coordinator reads answered.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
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

// The marks of statuses the coordinator does not examine: HANA_STATUS_IGNORED(call, why) in its
// sources, where `why` is string literals or names #defined to one in its header.
class IgnoredStatusMarks {
 public:
  // (operation, why) of every mark, the operation being the name the call expression calls.
  std::set<std::pair<std::string, std::string>> marks;
  std::vector<std::string> problems;

  IgnoredStatusMarks() {
    const std::filesystem::path folder = std::filesystem::path(HANA_SOURCE_DIR) / "coordinator";
    const std::string header = Read(folder / "IgnoredStatus.h");
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string define, name;
      words >> define >> name;
      const size_t quote = line.find('"');
      if (define == "#define" && name.find('(') == std::string::npos && quote != std::string::npos)
        m_reasons[name] = Literals(line.substr(quote));
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".cpp") Scan(entry.path().filename(), Read(entry.path()));
  }

 private:
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Adjacent string literals joined; no escapes in a reason.
  static std::string Literals(const std::string& text) {
    std::string joined;
    for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
      const size_t close = text.find('"', open + 1);
      joined += text.substr(open + 1, close - open - 1);
      open = close + 1;
    }
    return joined;
  }

  static std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \n");
    const size_t last = text.find_last_not_of(" \n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  }

  void Scan(const std::string& file, const std::string& text) {
    const std::string macro = "HANA_STATUS_IGNORED(";
    for (size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, at + 1)) {
      // The two arguments, split at the comma outside parentheses and literals.
      size_t i = at + macro.size();
      size_t comma = std::string::npos;
      int depth = 0;
      bool quoted = false;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' && depth-- == 0) break;
        if (c == ',' && depth == 0 && comma == std::string::npos) comma = i;
      }
      const size_t start = at + macro.size();
      if (comma == std::string::npos) {
        problems.push_back(file + ": a mark without its reason");
        continue;
      }
      const std::string call = text.substr(start, comma - start);
      const std::string reason = Trim(text.substr(comma + 1, i - comma - 1));
      const size_t paren = call.find('(');
      size_t begin = paren;
      while (begin > 0 &&
             (std::isalnum(static_cast<unsigned char>(call[begin - 1])) || call[begin - 1] == '_'))
        --begin;
      const std::string op = call.substr(begin, paren - begin);
      std::string why;
      if (!reason.empty() && reason.front() == '"')
        why = Literals(reason);
      else if (m_reasons.count(reason))
        why = m_reasons.at(reason);
      else
        problems.push_back(file + ": the reason of " + op + " is neither a literal nor a name");
      marks.emplace(op, why);
    }
  }

  std::map<std::string, std::string> m_reasons;  // #defined reasons
};

// The table's ignored statuses are exactly the marked calls of the coordinator, for the same
// reason: a new unexamined status needs both, and a reason is written once in each.
TEST(CallTable, IgnoredStatusesAreTheOnesTheCoordinatorMarks) {
  const IgnoredStatusMarks found;
  EXPECT_THAT(found.problems, testing::IsEmpty());
  ASSERT_FALSE(found.marks.empty());
  std::set<std::pair<std::string, std::string>> rows;
  for (const sandbox::CallInfo& info : sandbox::kCalls) {
    if (info.tolerated != sandbox::kIgnored) continue;
    const std::string name(info.name);
    const auto [it, inserted] =
        rows.emplace(name.substr(name.rfind('.') + 1), std::string(info.why));
    EXPECT_TRUE(inserted) << name << ": another ignored call has its operation and reason";
  }
  EXPECT_EQ(found.marks, rows);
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

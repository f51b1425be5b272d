// The sandbox's call layer: one table of call names, faults refused for a name it does not hold,
// and faults that fire exactly as often and on the calls their rule says; the restore task's one
// table of options, each served by its getters and setters, and every option the coordinator
// reads answered.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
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

#include "coordinator/RestoreKind.h"
#include "host/ScenarioLoader.h"
#include "platform/EvRstTask.h"
#include "platform/HanaAgent.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"
#include "sandbox/World.h"
#include "support/JobRunner.h"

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

// Every call of the table is one the coordinator makes (its name is called in the coordinator's
// sources), or an entry point of the framework's base that the coordinator inherits: a row, an
// answer and a declaration without the call would test nothing, and the sweep never fails it.
TEST(CallTable, EveryCallIsOneTheCoordinatorMakesOrInherits) {
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Whether `text` holds `word` followed by `after`, the word not the end of a longer name.
  auto holds = [](const std::string& text, const std::string& word, const std::string& after) {
    for (size_t at = text.find(word + after); at != std::string::npos;
         at = text.find(word + after, at + 1))
      if (at == 0 ||
          !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
        return true;
    return false;
  };
  const std::filesystem::path source = HANA_SOURCE_DIR;
  std::string coordinator;
  for (const auto& entry : std::filesystem::directory_iterator(source / "coordinator"))
    coordinator += read(entry.path());
  const std::string framework = read(source / "platform" / "Framework.h");
  for (const sandbox::CallInfo& info : sandbox::kCalls) {
    const std::string name(info.name);
    const std::string op = name.substr(name.rfind('.') + 1);
    const bool inherited = name.rfind("framework.", 0) == 0 && holds(framework, op, "() override;");
    EXPECT_TRUE(holds(coordinator, op, "(") || inherited)
        << name << ": the coordinator never calls " << op;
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
  // The options a restore kind follows from are read in a loop over their table.
  const std::regex throughTable(R"(getOption(String|Int64)\s*\(\s*option\.id)");
  std::set<std::pair<std::string, std::string>> reads;  // getter kind, option name
  for (const HANAVELA::RestoreKindOption& option : HANAVELA::kRestoreKindOptions)
    reads.emplace(option.text ? "String" : "Int64", sandbox::NameOfOption(option.id));
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HANA_SOURCE_DIR) + "/coordinator")) {
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    const auto begin = std::sregex_iterator(source.begin(), source.end(), named);
    for (auto match = begin; match != std::sregex_iterator(); ++match)
      reads.emplace((*match)[1], (*match)[2]);
    EXPECT_EQ(std::distance(begin, std::sregex_iterator()) +
                  std::distance(std::sregex_iterator(source.begin(), source.end(), throughTable),
                                std::sregex_iterator()),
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
    ASSERT_NE(option, nullptr) << read
                               << ": the option has no row in kOptionNames (sandbox/Scenario.h)";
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

// Every row of the task's option table is served: read as its type, it answers the scenario's
// value (task section, through the row's member) until the coordinator sets it, then the value
// set. A scenario key of the row's name reaches the member, so a row cannot lack its key.
TEST(TaskOptions, EveryRowIsServedFromTheScenarioUntilSet) {
  for (const sandbox::OptionName& row : sandbox::kOptionNames) {
    SCOPED_TRACE(row.name);
    const std::string given = row.text ? "\"7_SNAP\"" : "7";
    sandbox::Scenario scenario;
    if (row.text || row.number)
      scenario = host::ParseScenario(
          std::string("{\"task\": {\"") + row.name + "\": " + given + "}}", "options");
    auto world = std::make_shared<sandbox::World>(scenario);
    sandbox::ScopedWorld scope(world);
    EvRstTask task(1, 0, nullptr, false, false);
    int status = 0;
    std::string text;
    int32_t int32 = 0;
    int64_t int64 = 0;
    switch (row.type) {
      case sandbox::OptionType::kString:
        EXPECT_EQ(task.getOptionString(row.id, text, nullptr), 0);
        EXPECT_EQ(text, "7_SNAP");
        break;
      case sandbox::OptionType::kInt32:
        EXPECT_EQ(task.getOptionInt(row.id, int32, nullptr), 0);
        EXPECT_EQ(int32, 7);
        break;
      case sandbox::OptionType::kInt64:
        EXPECT_EQ(task.getOptionInt64(row.id, int64, nullptr), 0);
        EXPECT_EQ(int64, 7);
        EXPECT_EQ(task.setOptionInt64(row.id, 9, nullptr), 0);
        EXPECT_EQ(task.getOptionInt64(row.id, int64, nullptr), 0);
        EXPECT_EQ(int64, 9);
        break;
      case sandbox::OptionType::kBool:
        status = task.setOptionBool(row.id, true, nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(world->OutcomeCopy().options[row.id].number, 1);
        break;
      case sandbox::OptionType::kStringList:
        status = task.setOptionString(row.id, {"a", "b"}, nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_THAT(world->OutcomeCopy().options[row.id].list, testing::ElementsAre("a", "b"));
        break;
    }
    EXPECT_THAT(world->OutcomeCopy().sandboxErrors, testing::IsEmpty());
    for (const sandbox::CallRecord& call : world->Journal()) EXPECT_TRUE(call.ok) << call.op;
  }
}

struct MisreadCase {
  const char* what;
  std::function<int(EvRstTask&)> access;
  const char* error;
};

const MisreadCase kMisreadCases[] = {
    {"an id without a row",
     [](EvRstTask& task) {
       int32_t value = 0;
       return task.getOptionInt(0x12345678, value, nullptr);
     },
     "getOptionInt of option 0x12345678: no such option in the task"},
    {"a string read as an integer",
     [](EvRstTask& task) {
       int64_t value = 0;
       return task.getOptionInt64(EvOption::backupPrefix, value, nullptr);
     },
     "getOptionInt64 of option backupPrefix (0x6492ae1d) as a 64-bit integer: the task holds it "
     "as a string"},
    {"a set of an option of another type",
     [](EvRstTask& task) { return task.setOptionBool(EvOption::snapRevert, true, nullptr); },
     "setOptionBool of option snapRevert (0x3b206dc4) as a bool: the task holds it as a 32-bit "
     "integer"},
};

// An option the task does not hold is not a platform failure the coordinator may go on after:
// the call fails and the sandbox keeps the error, which fails the job's verification.
TEST(TaskOptions, AnAccessWithoutItsRowIsASandboxError) {
  for (const MisreadCase& c : kMisreadCases) {
    SCOPED_TRACE(c.what);
    auto world = std::make_shared<sandbox::World>();
    sandbox::ScopedWorld scope(world);
    EvRstTask task(1, 0, nullptr, false, false);
    EXPECT_NE(c.access(task), 0);
    ASSERT_EQ(world->Journal().size(), 1u);
    EXPECT_FALSE(world->Journal().front().ok);
    EXPECT_THAT(world->OutcomeCopy().sandboxErrors, testing::ElementsAre(c.error));
  }
}

// Every example's job: each option the coordinator reads or sets is one the task holds, as the
// type it holds it; a miss would show as a sandbox error in the job's verification.
TEST(TaskOptions, EveryExampleJobUsesOnlyOptionsTheTaskHolds) {
  testsupport::JobRunner runner("hana-task-options", 820000000);
  size_t reads = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HANA_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const testsupport::JobRun run = runner.Run(host::LoadScenarioFile(entry.path().string()));
    EXPECT_THAT(run.outcome.sandboxErrors, testing::IsEmpty());
    for (const std::string& problem : run.job.verifyProblems)
      EXPECT_THAT(problem, testing::Not(HasSubstr("sandbox error")));
    for (const sandbox::CallRecord& call : run.journal)
      if (call.service == "task" && call.op.compare(0, 9, "getOption") == 0) {
        ++reads;
        EXPECT_TRUE(call.ok) << call.op << " " << call.args.front();
      }
  }
  EXPECT_GT(reads, 0u);
}

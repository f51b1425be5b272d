// Planning: the backup prefix, the to-time of a data-only restore, the copy precedence with its
// marker in the job results area, and node configuration from end to end.
#include <gmock/gmock.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/ArchiveManager.h"
#include "support/TestSupport.h"

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Not;
using testsupport::RecordOperation;
using testsupport::SandboxTest;

namespace fs = std::filesystem;

namespace {

// Source and destination instance ids used by the node configuration tests; the journaled "11" and
// "12" arguments and the "[11]" and "[12]" in the expected log texts come from these values.
constexpr uint64_t kSrc = 11;
constexpr uint64_t kDest = 12;

// Fixture for the planning tests. It builds coordinators over the sandbox world and reads back
// what they did from three places: the world's journal of service calls, the outcome copy of the
// task options, and the job results folder under the sandbox directory m_dir.
class PlanningTest : public SandboxTest {
 protected:
  // A coordinator holding a restore task, as node configuration leaves it.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> WithTask() {
    // The instance ids are read from the scenario when this is called, so a test must change the
    // task's ids before it calls WithTask.
    return MakePlannedCoordinator(scenario().task.sourceInstanceId,
                                  scenario().task.destinationInstanceId);
  }

  // The folder is m_dir/jobresults/TARN_JobResults/<vantorId>/0/<job id>. It is rebuilt from the
  // scenario on each call, so after scenario().job.id += 1 it names the next job's folder.
  std::string JobResultsDir() const {
    return m_dir + "/jobresults/TARN_JobResults/" +
           std::to_string(m_world->scenario().job.vantorId) + "/0/" +
           std::to_string(m_world->scenario().job.id);
  }
  // An empty file at this path is what the find tests treat as the do-not-use-copy-precedence flag
  // being set.
  std::string MarkerPath() const { return JobResultsDir() + "/DO_NOT_USE_COPY_PRECEDENCE"; }

  // Arguments of every journaled call of service.op, in order.
  std::vector<std::vector<std::string>> ArgsOf(const std::string& call) const {
    // A record matches only when "service.op" equals the given text exactly. An operation that was
    // never called yields an empty list, which lets ElementsAre and IsEmpty checks prove that a
    // call was absent.
    std::vector<std::vector<std::string>> args;
    for (const auto& record : m_world->Journal())
      if (record.service + "." + record.op == call) args.push_back(record.args);
    return args;
  }

  // The snap job option as the coordinator set it, if it did.
  std::optional<int64_t> SnapJobOption() const {
    auto options = m_world->OutcomeCopy().options;
    // A missing snapJob entry gives nullopt. This lets a test tell an option that was never
    // written apart from one written as zero.
    auto it = options.find(EvOption::snapJob);
    if (it == options.end()) return std::nullopt;
    return it->second.number;
  }

  // This counts the option id only, so an option written with any value, even false or zero,
  // counts as set.
  bool OptionSet(uint32_t id) const { return m_world->OutcomeCopy().options.count(id) != 0; }
};

// All three checks always run, so one failing case reports every mismatch at once rather than only
// the first.
void ExpectError(const CZuError& error, uint32_t code, const std::string& message) {
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(error.GetCode(), code);
  EXPECT_EQ(error.GetMessage(), message);
}

// ---------------------------------------------------------------------------------------------
// The backup prefix

struct PrefixCase {
  // The name serves as both the gtest case name and the printed parameter. It must therefore be
  // unique in its table and made only of letters, digits and underscores.
  const char* name;
  std::string prefix;
  // A value of 0 together with an empty word is the expected result whenever no number could be
  // read, as with "FULL_42", "", or a number out of the long long range.
  long long snapJobId;
  std::string word;
};

// Leading blanks and underscores are skipped. An optional minus sign comes next, then decimal
// digits only, so "0x10" reads 0 and the word "x10". The word keeps its case and any embedded NUL,
// and stops at the next underscore: "42_SNAP_extra" gives "SNAP". LLONG_MAX is read, while one
// more than it reads neither number nor word.
const PrefixCase kPrefixCases[] = {
    {"NumberSeparatorWord", "42_SNAP", 42, "SNAP"},
    {"NoSeparator", "42SNAP", 42, "SNAP"},
    {"TrailingPartsAreNotTheWord", "42_SNAP_extra", 42, "SNAP"},
    {"LowerCaseWordIsReadAsIs", "42_snap", 42, "snap"},
    {"NoLeadingNumber", "FULL_42", 0, ""},
    {"NegativeNumber", "-3_SNAP", -3, "SNAP"},
    {"LeadingBlanksAndUnderscores", " __ \t7 SNAP", 7, "SNAP"},
    {"NumberAlone", "42", 42, ""},
    {"Empty", "", 0, ""},
    {"LargestJobId", "9223372036854775807_SNAP", LLONG_MAX, "SNAP"},
    {"NumberOutOfRangeReadsNothing", "9223372036854775808_SNAP", 0, ""},
    {"NegativeOutOfRangeReadsNothing", "-99999999999999999999_SNAP", 0, ""},
    {"HexIsNotANumber", "0x10_SNAP", 0, "x10"},
    {"EmbeddedNulEndsNothing", std::string("5_SN\0AP", 7), 5, std::string("SN\0AP", 5)},
};

// Prints only the case name, so a failing case is reported by name rather than as a byte dump of
// the struct.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

// A plain parameterized test with no sandbox: ParseBackupPrefix is checked directly, with no
// coordinator involved.
class BackupPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(BackupPrefixTest, ReadsNumberThenWord) {
  const PrefixCase& c = GetParam();
  const HANAVELA::BackupPrefix parsed = HANAVELA::ParseBackupPrefix(c.prefix);
  EXPECT_EQ(parsed.snapJobId, c.snapJobId);
  EXPECT_EQ(parsed.word, c.word);
}

// Each instance is named after its row, for example
// Prefixes/BackupPrefixTest.ReadsNumberThenWord/NoSeparator.
INSTANTIATE_TEST_SUITE_P(Prefixes, BackupPrefixTest, testing::ValuesIn(kPrefixCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The to-time of a data-only restore

struct ToTimeCase {
  const char* name;
  std::optional<sandbox::ArchiveJobSpec> job;  // archive manager's answer for job 42
  std::optional<int64_t> toTime;               // to-time afterwards; empty = error expected
  // The expected error text. It is compared only in rows whose toTime is empty.
  std::string message;
};

// The first member of ArchiveJobSpec is the archive manager's answer and the second is the
// creation times. Answers 1 and 5 give different errors, and an unlisted job gets the same error
// as 1. Answer 0 with no times is a third error. Otherwise the largest time becomes the to-time:
// {100, 300, 200} gives 300. UINT64_MAX read as signed is -1, and it yields the creation-time
// error rather than the remaining 100.
const ToTimeCase kToTimeCases[] = {
    {"UnlistedJobAnswersOne", std::nullopt, std::nullopt,
     "No archive files found for the job [42]"},
    {"AnswerOne", sandbox::ArchiveJobSpec{1, {100}}, std::nullopt,
     "No archive files found for the job [42]"},
    {"AnswerFive", sandbox::ArchiveJobSpec{5, {100}}, std::nullopt,
     "Cannot locate archive files for the job [42]"},
    {"EmptyList", sandbox::ArchiveJobSpec{0, {}}, std::nullopt,
     "No output archive files found for the job [42]"},
    {"LatestCreationTimeWins", sandbox::ArchiveJobSpec{0, {100, 300, 200}}, 300, ""},
    {"AllTimesZero", sandbox::ArchiveJobSpec{0, {0, 0}}, std::nullopt,
     "Cannot find the archive file creation time for the job [42]"},
    {"LargestUnsignedIsNegativeWhenSigned", sandbox::ArchiveJobSpec{0, {100, UINT64_MAX}},
     std::nullopt, "Cannot find the archive file creation time for the job [42]"},
};

void PrintTo(const ToTimeCase& c, std::ostream* os) { *os << c.name; }

// Combines the sandbox fixture with the ToTimeCase parameter, so each row runs against a fresh
// world.
class ToTimeTest : public PlanningTest, public testing::WithParamInterface<ToTimeCase> {};

TEST_P(ToTimeTest, FollowsTheArchiveManager) {
  const ToTimeCase& c = GetParam();
  // Only rows that carry a spec list job 42. A nullopt row leaves it unlisted, which tests the
  // manager's answer for an unknown job.
  if (c.job) scenario().archives.jobs[42] = *c.job;
  // Starting at 7 lets a failing row prove that the task's to-time was left untouched.
  scenario().task.toTime = 7;
  auto coordinator = WithTask();

  CZuError result = coordinator->setToTimeForDataOnlyRestore(42);

  // There is exactly one query per row, with the same arguments whether the answer succeeds or
  // fails, so a failure is never retried.
  EXPECT_THAT(ArgsOf("archive.getArchFileListForJob"),
              ElementsAre(ElementsAre("2", "42", "1,6,2", "0")));
  // The parameter line is always logged first. A success also appends the to-time line, which ends
  // in a newline.
  std::vector<std::string> expectedLog = {
      "arMgr.getArchFileListForJob parameters:vantorId [2], jobId [42] fileType [2]"};
  if (c.toTime) {
    EXPECT_FALSE(result.IsError()) << result.AsString();
    EXPECT_EQ(world().Task().toTime, *c.toTime);
    expectedLog.push_back("m_rstTask->setToTime to " + std::to_string(*c.toTime) + "\n");
  } else {
    // On failure the task still holds 7 and task.setToTime is never called, so every error here is
    // raised before anything is written to the task.
    ExpectError(result, ERROR_FUNCTION_FAILED, c.message);
    EXPECT_EQ(world().Task().toTime, 7);
    EXPECT_EQ(world().CountCalls("task.setToTime"), 0u);
  }
  EXPECT_EQ(scenario().task.toTime, 7);  // the world's input stays as given
  EXPECT_EQ(LogTexts(), expectedLog);
}

INSTANTIATE_TEST_SUITE_P(Answers, ToTimeTest, testing::ValuesIn(kToTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlanningTest, ToTimeThatTheTaskRefusesIsAnError) {
  // The archive answer is valid and gives 300, so the only failure left is the task's setter. The
  // error names the computed time, and the success line is absent because it appears only after a
  // successful set.
  scenario().archives.jobs[42] = {0, {100, 300, 200}};
  auto coordinator = WithTask();
  FailCall("task.setToTime", 1);
  ExpectError(coordinator->setToTimeForDataOnlyRestore(42), ERROR_FUNCTION_FAILED,
              "Failed to set the restore to-time [300] for the job [42]");
  EXPECT_THAT(LogTexts(), Not(Contains("m_rstTask->setToTime to 300\n")));
}

// ---------------------------------------------------------------------------------------------
// The copy precedence

class CopyPrecedenceTest : public PlanningTest {
 protected:
  // The first by-time file (id 3, group 1, copy 2, original snap job 40) converts through the pair
  // {1, 2, 5} to precedence 5. The second file (group 7, copy 8) would convert to 4. The starting
  // precedence of 9 shows whether the task was changed.
  void SetUp() override {
    PlanningTest::SetUp();
    scenario().task.snapJob = 42;
    scenario().task.appTypeId = 135;
    scenario().task.sourceInstanceId = kSrc;
    scenario().task.backupsetId = 5;
    scenario().task.subclientId = 6;
    scenario().task.toTime = 300;
    scenario().task.copyPrecedence = 9;
    scenario().archives.byTimeFiles = {{3, "af3", 1, 2, 42, 1, 1, 40},
                                       {4, "af4", 7, 8, 42, 0, 0, 0}};
    scenario().archives.copyPrecedence = {{7, 8, 4}, {1, 2, 5}};
  }
};

// Only the first file's group and copy are converted: there is one conversion call with "1" and
// "2", and the precedence becomes 5, not file 4's value of 4.
TEST_F(CopyPrecedenceTest, FirstFileOfTheCycleChoosesTheCopy) {
  auto coordinator = WithTask();
  EXPECT_FALSE(coordinator->LookupArchiveFilesForJobId().IsError());

  // This row includes SetUp's snap job 42, app type 135, source instance 11, backupset 5,
  // subclient 6 and to-time 300, in that order among the other arguments.
  EXPECT_THAT(ArgsOf("archive.getArchFileListByTime"),
              ElementsAre(ElementsAre("42", "-1", "135", "11", "5", "6", "1", "300", "0", "-1", "0",
                                      "0", "0", "0", "0")));
  EXPECT_THAT(ArgsOf("archive.convertCopyIdToCopyPrecedence"), ElementsAre(ElementsAre("1", "2")));
  EXPECT_EQ(world().Task().copyPrecedence, 5u);
  EXPECT_THAT(LogTexts(),
              ElementsAre("Detected first available archfile in the cycle archFileId [3] name "
                          "[af3] jobId [42] snap data [1] snap copy [1]  original snapjob [40] "
                          "copyPrec [0]",
                          "For data restore use copyPrec [5] copyId [2] jobid [42]"));
}

// The copy of the first available file decides: when its id does not convert, the restore would
// read from whatever copy the platform takes, so the planning stops before anything is restored.
struct ConversionCase {
  const char* name;
  std::vector<sandbox::CopyPrecedenceSpec> pairs;  // the conversions the archive manager knows
  const char* error;                               // empty: converted to precedence 5
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Shared by both refusing rows. It names the first file's copy 2, group 1 and file id 3, and the
// conversion's error 2.
const char kNotConverted[] =
    "The copy id [2] of archive group [1] of archive file [3], the first available of the cycle "
    "of job [42], does not convert to a copy precedence (error [2]): the copy to restore from "
    "cannot be chosen";

class ConversionTest : public CopyPrecedenceTest,
                       public testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionTest, ChoosesTheFirstFilesCopyOrRefuses) {
  const ConversionCase& c = GetParam();
  scenario().archives.copyPrecedence = c.pairs;
  auto coordinator = WithTask();
  const CZuError result = coordinator->LookupArchiveFilesForJobId();
  // A row with no error text expects success and precedence 5. Every other row expects the given
  // refusal.
  if (*c.error == '\0') {
    EXPECT_FALSE(result.IsError()) << result.AsString();
    EXPECT_EQ(world().Task().copyPrecedence, 5u);
    return;
  }
  ExpectError(result, ERROR_FUNCTION_FAILED, c.error);
  // On refusal the task keeps 9 and its setter is never reached, so a failed conversion writes no
  // precedence at all.
  EXPECT_EQ(world().Task().copyPrecedence, 9u);
  EXPECT_EQ(world().CountCalls("task.setCopyPrecedence"), 0u);
  EXPECT_TRUE(
      Logged("Failed to convertCopyIdToCopyPrecedence, copyId [2] groupid [1] error=[2]", 0));
}

// Success needs the pair for group 1, copy 2. Without it the lookup fails rather than taking
// precedence 4 from the other file's pair.
const ConversionCase kConversionCases[] = {
    {"FirstFilesCopyConverts", {{7, 8, 4}, {1, 2, 5}}, ""},
    // The second file's copy converts, yet it is not the one the restore would read.
    {"OnlyAnotherFilesCopyConverts", {{7, 8, 4}}, kNotConverted},
    {"NothingConverts", {}, kNotConverted},
};
INSTANTIATE_TEST_SUITE_P(Copies, ConversionTest, testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In contrast to a refused to-time, a refused copy precedence does not fail the lookup. The task
// keeps 9 and only a warning is logged.
TEST_F(CopyPrecedenceTest, CopyPrecedenceTheTaskRefusesIsWarnedAbout) {
  auto coordinator = WithTask();
  FailCall("task.setCopyPrecedence", 1);
  EXPECT_FALSE(coordinator->LookupArchiveFilesForJobId().IsError());
  EXPECT_EQ(world().Task().copyPrecedence, 9u);
  EXPECT_TRUE(Logged("Failed to set copyPrec [5] on the restore task; the task keeps its own", -1));
}

// The by-time query receives only the low 32 bits: (5 << 32) + 42 sends "42", while every message
// shows all 21474836522. The same coordinator is then reused with an empty list and with result 3
// to check that both error texts also carry the full 64-bit value.
TEST_F(CopyPrecedenceTest, SnapJobAbove32BitsSendsItsLowHalfAndShowsAll64) {
  const int64_t snapJob = (int64_t{5} << 32) + 42;  // 21474836522
  scenario().task.snapJob = snapJob;
  auto coordinator = WithTask();
  EXPECT_FALSE(coordinator->LookupArchiveFilesForJobId().IsError());
  EXPECT_EQ(ArgsOf("archive.getArchFileListByTime").at(0).at(0), "42");
  EXPECT_TRUE(Logged("For data restore use copyPrec [5] copyId [2] jobid [21474836522]", 0));

  scenario().archives.byTimeFiles.clear();
  ExpectError(coordinator->LookupArchiveFilesForJobId(), ERROR_INTERNAL_ERROR,
              "No archive files found for job ID [21474836522]");
  scenario().archives.byTimeResult = 3;
  ExpectError(coordinator->LookupArchiveFilesForJobId(), ERROR_INTERNAL_ERROR,
              "Failed to get Archive file list for job ID [21474836522]");
  // Bit 31 set: the 32-bit field carries it as a negative number.
  scenario().task.snapJob = (int64_t{1} << 32) + 0x80000001LL;
  // The low half of (1 << 32) + 0x80000001 is 0x80000001 = 2147483649. As a signed 32-bit value
  // that is 2147483649 - 2^32 = -2147483647. The call's result is ignored here, because only the
  // journaled argument is checked.
  coordinator->LookupArchiveFilesForJobId();
  EXPECT_EQ(ArgsOf("archive.getArchFileListByTime").back().at(0), "-2147483647");
}

TEST_F(CopyPrecedenceTest, NoListMeansNoChoice) {
  // A nonzero list result stops the lookup at once: there is no conversion, the precedence stays
  // 9, and nothing is logged.
  scenario().archives.byTimeResult = 1;
  auto coordinator = WithTask();
  ExpectError(coordinator->LookupArchiveFilesForJobId(), ERROR_INTERNAL_ERROR,
              "Failed to get Archive file list for job ID [42]");
  EXPECT_EQ(world().CountCalls("archive.convertCopyIdToCopyPrecedence"), 0u);
  EXPECT_EQ(world().Task().copyPrecedence, 9u);
  EXPECT_THAT(LogTexts(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// The do-not-use-copy-precedence marker

TEST_F(PlanningTest, SaveCreatesTheFolderAndTheMarker) {
  // MakeCoordinator gives a coordinator that has client configuration but no loaded task, and that
  // is enough for every marker operation below.
  auto coordinator = MakeCoordinator();
  // The folder must be absent at first, or the creation message expected below would not be
  // logged.
  ASSERT_FALSE(fs::exists(m_dir + "/jobresults"));
  EXPECT_FALSE(coordinator->SaveCopyPrecInJobResults(false).IsError());

  EXPECT_TRUE(fs::is_regular_file(MarkerPath()));
  EXPECT_EQ(fs::file_size(MarkerPath()), 0u);
  EXPECT_THAT(LogTexts(),
              ElementsAre("Restore job results cache does not exit [" + JobResultsDir() +
                              "]. Creating cache dir now ...",
                          "Created DO_NOT_USE_COPY_PREC in restore job results cache [" +
                              MarkerPath() + "]"));
  // The job results directory is asked for by the client name "coordhost".
  EXPECT_THAT(ArgsOf("platform.getJobResultsDirectory"), ElementsAre(ElementsAre("coordhost")));
  EXPECT_THAT(ArgsOf("files.open"), ElementsAre(ElementsAre(MarkerPath(), "4", "0", "0")));

  // Saved again, the folder is there: no creation message, and the marker stays.
  ClearLog();
  // The second save finds the folder, so only the marker line is logged. The journal still shows a
  // single files.Create across both saves.
  EXPECT_FALSE(coordinator->SaveCopyPrecInJobResults(false).IsError());
  EXPECT_THAT(LogTexts(),
              ElementsAre("Created DO_NOT_USE_COPY_PREC in restore job results cache [" +
                          MarkerPath() + "]"));
  EXPECT_EQ(world().CountCalls("files.Create"), 1u);
}

// A find opens the marker with a different second argument than a save does, and it never creates
// the folder. SaveCopyPrecInJobResults(true) behaves as a find that must succeed, and fails with
// rc[2] when no marker exists.
TEST_F(PlanningTest, FindDoesNotCreateAndALaterCoordinatorFindsTheSavedMarker) {
  {
    auto coordinator = MakeCoordinator();
    EXPECT_FALSE(coordinator->IsDoNotUseCopyPrecSet());
    EXPECT_FALSE(fs::exists(m_dir + "/jobresults"));
    EXPECT_EQ(world().CountCalls("files.Create"), 0u);
    EXPECT_THAT(ArgsOf("files.open"), ElementsAre(ElementsAre(MarkerPath(), "0", "0", "0")));
    EXPECT_THAT(LogTexts(), IsEmpty());
    ExpectError(coordinator->SaveCopyPrecInJobResults(true), ERROR_FUNCTION_FAILED,
                "Unable to find DO_NOT_USE_COPY_PREC in restore job results cache [" +
                    MarkerPath() + "] rc[2]");
    EXPECT_FALSE(coordinator->SaveCopyPrecInJobResults(false).IsError());
  }
  ClearLog();
  // A fresh coordinator finds the marker the block's save left on disk, so the flag outlives the
  // coordinator that set it.
  auto later = MakeCoordinator();
  EXPECT_TRUE(later->IsDoNotUseCopyPrecSet());
  EXPECT_THAT(LogTexts(), ElementsAre("Found DO_NOT_USE_COPY_PREC in restore job results cache [" +
                                      MarkerPath() + "]"));

  // Another job of the same client has no marker.
  scenario().job.id += 1;
  EXPECT_FALSE(MakeCoordinator()->IsDoNotUseCopyPrecSet());
}

TEST_F(PlanningTest, FolderThatCannotBeCreatedFailsTheSaveWithThePlatformError) {
  // The directory failure is returned as an errno-kind error with code 13. It carries two
  // locations, the platform's first and then the save's, and no open follows.
  scenario().platform.failCreateDirectory = true;
  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->SaveCopyPrecInJobResults(false);
  EXPECT_EQ(result.GetKind(), CZuError::kErrNo);
  EXPECT_EQ(result.GetCode(), 13u);
  EXPECT_EQ(result.GetMessage(), "Failed to create the directory [" + JobResultsDir() + "]");
  ASSERT_EQ(result.GetLocations().size(), 2u);  // the platform's, then this step's
  EXPECT_THAT(result.GetLocations()[1].signature, testing::HasSubstr("SaveCopyPrecInJobResults"));
  EXPECT_EQ(world().CountCalls("files.open"), 0u);
  EXPECT_FALSE(fs::exists(m_dir + "/jobresults"));
}

TEST_F(PlanningTest, MarkerThatCannotBeOpenedFailsBothModes) {
  // A failed open fails the save with rc[13] and leaves no file. After a later successful save, a
  // find whose open fails still reports unset, so an open failure reads as "no marker".
  scenario().platform.failOpen = true;
  auto coordinator = MakeCoordinator();
  ExpectError(coordinator->SaveCopyPrecInJobResults(false), ERROR_FUNCTION_FAILED,
              "Unable to save DO_NOT_USE_COPY_PREC in restore job results cache [" + MarkerPath() +
                  "] rc[13]");
  EXPECT_FALSE(fs::exists(MarkerPath()));
  scenario().platform.failOpen = false;
  EXPECT_FALSE(coordinator->SaveCopyPrecInJobResults(false).IsError());
  scenario().platform.failOpen = true;
  EXPECT_FALSE(coordinator->IsDoNotUseCopyPrecSet());
}

TEST_F(PlanningTest, UnknownJobResultsAreaIsRefusedRatherThanUsingTheRoot) {
  auto coordinator = MakeCoordinator();
  // When the client's job results directory is unknown, both save and find stop before any
  // directory check or open, so no path is built from an empty folder name.
  FailCall("platform.getJobResultsDirectory", 0);
  ExpectError(coordinator->SaveCopyPrecInJobResults(false), ERROR_FUNCTION_FAILED,
              "Unable to determine the job results directory of the client [coordhost]");
  EXPECT_FALSE(coordinator->IsDoNotUseCopyPrecSet());
  EXPECT_EQ(world().CountCalls("files.IsDirectory"), 0u);
  EXPECT_EQ(world().CountCalls("files.open"), 0u);
}

TEST_F(PlanningTest, StepsCalledOutOfOrderFailInsteadOfCrashing) {
  // A default-constructed coordinator has neither client configuration nor task. Each step returns
  // an error instead of dereferencing one, and loadNodeConfiguration leaves m_rstTask empty.
  HANAVELA::HANARestoreCoordinator bare;  // no client configuration, no task
  ExpectError(bare.loadNodeConfiguration(), ERROR_INTERNAL_ERROR,
              "The restore client configuration is not available.");
  EXPECT_FALSE(bare.m_rstTask);
  ExpectError(bare.SaveCopyPrecInJobResults(false), ERROR_INTERNAL_ERROR,
              "The restore client configuration is not available.");
  EXPECT_FALSE(bare.IsDoNotUseCopyPrecSet());
  auto withoutTask = MakeCoordinator();
  ExpectError(withoutTask->setToTimeForDataOnlyRestore(42), ERROR_INTERNAL_ERROR,
              "The restore task is not loaded.");
  ExpectError(withoutTask->LookupArchiveFilesForJobId(), ERROR_INTERNAL_ERROR,
              "The restore task is not loaded.");
  // Only framework calls reach the journal: none of the refused steps got as far as calling
  // another service.
  for (const auto& call : world().Journal()) EXPECT_EQ(call.service, "framework") << call.op;
}

// ---------------------------------------------------------------------------------------------
// Node configuration end to end

const std::string kSrc1 = "/hana/data/SRC/mnt00001";
const std::string kSrc2 = "/hana/data/SRC/mnt00002";
// Index paths differ from the stored topology's only in the system component, so a pair shows
// whether its source came from the stored record or from the index. Every path ends in mnt00001 or
// mnt00002, the last component by which pairs are formed.
const std::string kIdx1 = "/hana/data/IDX/mnt00001";
const std::string kIdx2 = "/hana/data/IDX/mnt00002";
const std::string kDst1 = "/hana/data/DST/mnt00001";
const std::string kDst2 = "/hana/data/DST/mnt00002";

using Pairs = std::vector<std::pair<std::string, std::string>>;

class NodeConfigurationTest : public PlanningTest {
 protected:
  // Instance 11 backed up on one host with two mount paths, restored to instance 12 whose two
  // hosts are the coordinator's machine and a second node; no copy precedence requested, so the
  // marker is saved and the copy chosen.
  void SetUp() override {
    PlanningTest::SetUp();
    sandbox::Scenario& s = scenario();
    s.task.sourceInstanceId = kSrc;
    s.task.destinationInstanceId = kDest;
    s.hana.instances[kSrc].topology.nodes = {{"hanasrc1", {kSrc1, kSrc2}}};
    s.hana.live[kDest].nodes = {{"hanadst1", {kDst1}}, {"hanadst2", {kDst2}}};
    // The HANA host names of both instances translate to client names. hanadst2 becomes dstnode2,
    // which gives the destination its second node.
    s.hana.hosts[kSrc]["hanasrc1"] = "coordhost";
    s.hana.hosts[kDest] = {{"hanadst1", "coordhost"}, {"hanadst2", "dstnode2"}};
    s.clients = std::vector<sandbox::ClientSpec>{
        {"coordhost", 1, "coordhost", "coordhost", {false, true}},
        {"dstnode2", 2, "dstnode2.lab", "dstnode2", {false, true}}};
    // Two data volume files under the index paths. They supply the source mount paths whenever the
    // stored topology has no nodes.
    s.index.files = {{kIdx1 + "/hdb00002/datavolume_0000.dat", 3, 4096},
                     {kIdx2 + "/hdb00003/datavolume_0000.dat", 4, 4096}};
    // Job 42's creation times give the to-time 300. The single cycle file converts through {1, 2,
    // 5} to copy precedence 5.
    s.archives.jobs[42] = {0, {100, 300, 200}};
    s.archives.byTimeFiles = {{3, "af3", 1, 2, 42, 1, 1, 42}};
    s.archives.copyPrecedence = {{1, 2, 5}};
  }

  // Records are read in the order the coordinator stored them, so comparing against a Pairs list
  // also checks the order.
  Pairs MapPairs(const HANAVELA::HANARestoreCoordinator& coordinator) const {
    Pairs pairs;
    for (const auto& record : coordinator.m_mountPointsMap)
      pairs.emplace_back(record.getString(App::HANAMountPointMap::kSrcMountPath),
                         record.getString(App::HANAMountPointMap::kDestMountPath));
    return pairs;
  }

  std::vector<std::string> MapFileLines() const {
    // A map file that was never written leaves the stream failed, and the result is then an empty
    // vector.
    std::ifstream mapFile(MapFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(mapFile, line);) lines.push_back(line);
    return lines;
  }

  // True only when all three mapped-restore options are present, whatever their values.
  bool MappedRestoreConfigured() const {
    return OptionSet(EvOption::RESTOREMAPFILES_MAP_FILE_PATH) &&
           OptionSet(EvOption::RESTOREMAPFILES_USE_MAP_FILE) &&
           OptionSet(EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES);
  }
};

// True when every text of `expected` was logged, in this order (others may come between).
testing::AssertionResult LoggedInOrder(const std::vector<std::string>& logged,
                                       const std::vector<std::string>& expected) {
  // Matches a subsequence. With logged {a, x, b} and expected {a, b}, a raises next to 1, x is
  // skipped, and b raises it to 2, which equals the size: success. With expected {b, a}, next
  // stops at 1 and the failure names "a". A text expected twice needs two logged entries.
  size_t next = 0;
  for (const std::string& text : logged)
    if (next < expected.size() && text == expected[next]) ++next;
  if (next == expected.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "not logged in order: \"" << expected[next] << "\"";
}

TEST_F(NodeConfigurationTest, DataOnlyRestorePlansFromEndToEnd) {
  scenario().task.backupPrefix = "42_SNAP";
  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->loadNodeConfiguration();
  ASSERT_FALSE(result.IsError()) << result.AsString();

  ASSERT_TRUE(coordinator->m_rstTask);
  EXPECT_EQ(coordinator->m_rstTask->getJobId(), scenario().job.id);
  EXPECT_EQ(coordinator->m_srcInstanceId, kSrc);
  EXPECT_EQ(coordinator->m_destInstanceId, kDest);
  // The snap job option is 42, read from the prefix "42_SNAP".
  EXPECT_EQ(SnapJobOption(), 42);
  EXPECT_EQ(world().Task().toTime, 300);
  EXPECT_EQ(world().Task().copyPrecedence, 5u);
  EXPECT_TRUE(fs::exists(MarkerPath()));
  EXPECT_EQ(MapPairs(*coordinator), (Pairs{{kSrc1, kDst1}, {kSrc2, kDst2}}));
  EXPECT_THAT(coordinator->m_destNodes, ElementsAre("coordhost", "dstnode2"));
  EXPECT_THAT(world().OutcomeCopy().nodesAdded, ElementsAre("coordhost", "dstnode2"));
  EXPECT_TRUE(MappedRestoreConfigured());
  EXPECT_FALSE(coordinator->m_isSnapRevert);
  // The stored source topology has nodes, so the index is never browsed to rebuild it.
  EXPECT_EQ(world().CountCalls("index.Browse"), 0u);
  EXPECT_THAT(ArgsOf("agent.GetHanaServerTopology"), ElementsAre(ElementsAre("12")));
  EXPECT_THAT(ArgsOf("instance.getHanaTopology"), ElementsAre(ElementsAre("11")));
  EXPECT_THAT(ArgsOf("task.getOptionInt"), ElementsAre(ElementsAre("0x3b206dc4")));

  const auto logged = LogTexts();
  // The log order shows the step order: ids, requested precedence, prefix and snap job, to-time,
  // marker, copy choice, source topology, then the destination nodes.
  EXPECT_TRUE(LoggedInOrder(
      logged, {"Source HANA Instance ID [11] Destination HANA Instance ID [12] ",
               "Requested copyPrec [0]", "backupPrefix=42_SNAP\n", "Snap Job=[42]",
               "arMgr.getArchFileListForJob parameters:vantorId [2], jobId [42] fileType [2]",
               "m_rstTask->setToTime to 300\n",
               "Created DO_NOT_USE_COPY_PREC in restore job results cache [" + MarkerPath() + "]",
               "For data restore use copyPrec [5] copyId [2] jobid [42]",
               "Source  HANA topology [" +
                   sandbox::TopologyText(scenario().hana.instances[kSrc].topology) + "] ",
               "Adding destionation node [coordhost]", "Adding destionation node [dstnode2]",
               "Added [2] destination nodes"}));
  EXPECT_TRUE(Logged("Adding destionation node [dstnode2]", 1));
  // The srcInstId line appears only when the destination system reports no nodes (see
  // TopologyChoiceTest), and here it reports two.
  EXPECT_THAT(logged, Not(Contains(testing::HasSubstr("srcInstId"))));
}

// Which operation each record of the planning belongs to: the steps of loadNodeConfiguration
// write under it, while the operations it calls keep their own.
const RecordOperation kPlanningRecordOperations[] = {
    {"Source HANA Instance ID [", "::loadNodeConfiguration("},
    {"Requested copyPrec [", "::loadNodeConfiguration("},
    {"backupPrefix=", "::loadNodeConfiguration("},
    {"Snap Job=[", "::loadNodeConfiguration("},
    {"Source  HANA topology [", "::loadNodeConfiguration("},
    {"Adding destionation node [", "::loadNodeConfiguration("},
    {"Added [", "::loadNodeConfiguration("},
    {"m_rstTask->setToTime to ", "::setToTimeForDataOnlyRestore("},
    {"For data restore use copyPrec [", "::LookupArchiveFilesForJobId("},
    {"Found mount point mapping.", "::ConstructMountPointsMap("},
    {"Trying with client name [", "::CopyFile2Remote("},
};

TEST_F(NodeConfigurationTest, RecordsCarryTheOperationTheyBelongTo) {
  scenario().task.backupPrefix = "42_SNAP";
  auto coordinator = MakeCoordinator();
  ASSERT_FALSE(coordinator->loadNodeConfiguration().IsError());
  // Each row pairs the start of a logged text with the operation that must have written it. Steps
  // inside loadNodeConfiguration log under it, while the called operations log under their own
  // names.
  for (const RecordOperation& row : kPlanningRecordOperations) EXPECT_TRUE(WrittenUnder(row));
}

TEST_F(NodeConfigurationTest, SecondCallReturnsAtOnce) {
  auto coordinator = MakeCoordinator();
  ASSERT_FALSE(coordinator->loadNodeConfiguration().IsError());
  // The task pointer and journal size taken after the first plan let the repeat prove that nothing
  // was reloaded or called again.
  const EvRstTask* task = coordinator->m_rstTask.get();
  const size_t calls = world().Journal().size();
  ClearLog();

  EXPECT_FALSE(coordinator->loadNodeConfiguration().IsError());
  EXPECT_EQ(coordinator->m_rstTask.get(), task);
  EXPECT_EQ(world().Journal().size(), calls);
  EXPECT_THAT(LogTexts(), IsEmpty());
  // The nodes added stay as the first call left them, so the repeat registers no node twice.
  EXPECT_THAT(world().OutcomeCopy().nodesAdded, ElementsAre("coordhost", "dstnode2"));
}

TEST_F(NodeConfigurationTest, FailingAddNodeDoesNotFailTheStep) {
  // The first addNode, for coordhost, fails. Both nodes are still tried, only dstnode2 is
  // recorded, and the count line still says 2, so it counts attempts. The mapped-restore options
  // are set regardless.
  FailCall("framework.addNode", 1);
  auto coordinator = MakeCoordinator();
  EXPECT_FALSE(coordinator->loadNodeConfiguration().IsError());
  EXPECT_THAT(ArgsOf("framework.addNode"),
              ElementsAre(ElementsAre("coordhost"), ElementsAre("dstnode2")));
  EXPECT_THAT(world().OutcomeCopy().nodesAdded, ElementsAre("dstnode2"));
  EXPECT_TRUE(Logged("Added [2] destination nodes", 0));
  EXPECT_TRUE(MappedRestoreConfigured());
}

TEST_F(NodeConfigurationTest, RequestedCopyPrecedenceSkipsMarkerAndArchiveManager) {
  // With a requested precedence of 3 the marker is not saved and no archive, files or backup
  // service is called. With no backup prefix in SetUp, no snap job option is written either.
  scenario().task.copyPrecedence = 3;
  auto coordinator = MakeCoordinator();
  ASSERT_FALSE(coordinator->loadNodeConfiguration().IsError());
  EXPECT_EQ(world().Task().copyPrecedence, 3u);
  EXPECT_FALSE(fs::exists(m_dir + "/jobresults"));
  for (const auto& call : world().Journal()) {
    EXPECT_NE(call.service, "archive") << call.op;
    EXPECT_NE(call.service, "files") << call.op;
    EXPECT_NE(call.service, "backup") << call.op;
  }
  EXPECT_FALSE(SnapJobOption());
  EXPECT_TRUE(Logged("Requested copyPrec [3]", 0));
}

TEST_F(NodeConfigurationTest, AnyNonZeroSnapRevertOptionMarksASnapshotRevert) {
  // In place, so a revert is allowed. Of 0, 1, -1 and 7, only 0 is not a revert, and the log is
  // cleared each round so Logged sees only that round.
  scenario().task.destinationInstanceId = kSrc;  // a revert is in place
  for (int64_t value : {0, 1, -1, 7}) {
    SCOPED_TRACE(value);
    scenario().task.snapRevert = value;
    ClearLog();
    auto coordinator = MakeCoordinator();
    ASSERT_FALSE(coordinator->loadNodeConfiguration().IsError());
    EXPECT_EQ(coordinator->restoreKind().mode == HANAVELA::RestoreMode::kSnapshotRevert,
              value != 0);
    EXPECT_EQ(Logged("Detected snap revert restore", 0), value != 0);
  }
}

// A revert can only roll the source's volumes back in place; to another instance it is refused,
// and a second call gives the same answer without planning again.
TEST_F(NodeConfigurationTest, SnapshotRevertToAnotherInstanceIsRefused) {
  scenario().task.snapRevert = 1;
  auto coordinator = MakeCoordinator();
  const CZuError result = coordinator->loadNodeConfiguration();
  ExpectError(result, 1627,
              "A snapshot revert restores in place only: source instance [" + std::to_string(kSrc) +
                  "] differs from destination instance [" + std::to_string(kDest) + "]");
  // The repeat gives the same code and text without a single new journal entry, so the refusal is
  // kept rather than planned again.
  const size_t calls = world().Journal().size();
  const CZuError again = coordinator->loadNodeConfiguration();
  ExpectError(again, 1627, result.GetMessage());
  EXPECT_EQ(world().Journal().size(), calls);
}

// Which topologies are used.

struct TopologyCase {
  const char* name;
  bool recordListed;  // the source instance has a record
  bool recordNodes;   // ... and it holds nodes
  bool liveNodes;     // the destination system reports nodes
  bool inPlace;       // destination instance = source instance
  Pairs pairs;
  std::vector<std::string> destNodes;
  const char* error = nullptr;  // the mapping's failure, if any
};

void PrintTo(const TopologyCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const TopologyCase kTopologyCases[] = {
    // name                                   listed nodes  live   inPlace
    {"BothAsDelivered",                         true, true,  true,  false,
     {{kSrc1, kDst1}, {kSrc2, kDst2}}, {"coordhost", "dstnode2"}},
    {"EmptySourceRebuiltFromIndex",             true, false, true,  false,
     {{kIdx1, kDst1}, {kIdx2, kDst2}}, {"coordhost", "dstnode2"}},
    {"UnknownSourceRebuiltFromIndex",           false, false, true, false,
     {{kIdx1, kDst1}, {kIdx2, kDst2}}, {"coordhost", "dstnode2"}},
    {"InPlaceWithoutLiveNodesCopiesSource",     true, true,  false, true,
     {{kSrc1, kSrc1}, {kSrc2, kSrc2}}, {"coordhost"}},
    {"InPlaceCopiesRebuiltSource",              true, false, false, true,
     {{kIdx1, kIdx1}, {kIdx2, kIdx2}}, {"coordhost"}},
    {"OtherInstanceWithoutLiveNodesFailsTheMapping", true, true, false, false, {}, {},
     "Source mount path [/hana/data/SRC/mnt00001] of client [coordhost] has no destination "
     "mount path: a source mount path pairs with a destination mount path whose last path "
     "component is the same, and no destination mount path ends in [mnt00001]; the destination "
     "has no mount path"},
};
// clang-format on

class TopologyChoiceTest : public NodeConfigurationTest,
                           public testing::WithParamInterface<TopologyCase> {};

TEST_P(TopologyChoiceTest, PairsTheChosenTopologies) {
  const TopologyCase& c = GetParam();
  sandbox::Scenario& s = scenario();
  // A requested precedence skips the marker and the archive steps, so only the topology choice
  // decides each row.
  s.task.copyPrecedence = 1;
  // Rows with no record also have no nodes. Clearing the nodes first and then the whole instance
  // map covers both unlisted and empty records.
  if (!c.recordNodes) s.hana.instances[kSrc].topology.nodes.clear();
  if (!c.recordListed) s.hana.instances.clear();
  if (!c.liveNodes) s.hana.live.clear();
  if (c.inPlace) s.task.destinationInstanceId = kSrc;

  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->loadNodeConfiguration();
  if (c.error == nullptr) {
    ASSERT_FALSE(result.IsError()) << result.AsString();
  } else {
    ExpectError(result, ERROR_FUNCTION_FAILED, c.error);
  }

  // With a stored record that has nodes, its paths are paired. Without nodes or without a record,
  // the index paths are used. With no live destination nodes, an in-place restore pairs each path
  // with itself on the source host only, while another instance has nothing to pair with.
  EXPECT_EQ(MapPairs(*coordinator), c.pairs);
  EXPECT_EQ(coordinator->m_destNodes, c.destNodes);
  EXPECT_EQ(world().OutcomeCopy().nodesAdded, c.destNodes);
  // The index is browsed exactly when the stored record holds no nodes.
  EXPECT_EQ(world().CountCalls("index.Browse") > 0, !c.recordNodes);
  const std::string ids =
      c.inPlace ? "srcInstId [11], destInstId [11]." : "srcInstId [11], destInstId [12].";
  // The srcInstId line is logged only when the destination system reports no nodes, and it shows
  // 11 twice for an in-place restore.
  EXPECT_EQ(Logged(ids, 0), !c.liveNodes);
  EXPECT_THAT(LogFunctions("srcInstId ["),
              testing::Each(testing::HasSubstr("::loadNodeConfiguration(")));
  // The rebuilt topology's records belong to its own operation, the browse exchange's included.
  EXPECT_THAT(LogFunctions("Found a matching data path ["),
              testing::Each(testing::HasSubstr("::buildHanaTopologyObject(")));
  EXPECT_THAT(LogFunctions("Initialized indexing v2 request"),
              testing::Each(testing::HasSubstr("::buildHanaTopologyObject(")));
  // The source topology line is logged whenever a record exists, including an empty one.
  EXPECT_EQ(Logged("Source  HANA topology [" +
                       sandbox::TopologyText(s.hana.instances[kSrc].topology) + "] ",
                   0),
            c.recordListed);
  EXPECT_EQ(Logged("Added [" + std::to_string(c.destNodes.size()) + "] destination nodes", 0),
            c.error == nullptr);
  EXPECT_EQ(MappedRestoreConfigured(), c.error == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Topologies, TopologyChoiceTest, testing::ValuesIn(kTopologyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeConfigurationTest, DataPathFoundTwiceInTheIndexIsPairedAndWrittenOnce) {
  sandbox::Scenario& s = scenario();
  s.task.copyPrecedence = 1;
  s.hana.instances[kSrc].topology.nodes.clear();
  // The index names kIdx1 a second time. Its pair, and the map file line "\"src\",\"dst\"", still
  // appear once each.
  s.index.entries = {{"mnt00001", "/p/mnt00001", kIdx1, 1, std::nullopt}};  // kIdx1 again
  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->loadNodeConfiguration();
  ASSERT_FALSE(result.IsError()) << result.AsString();
  EXPECT_EQ(MapPairs(*coordinator), (Pairs{{kIdx1, kDst1}, {kIdx2, kDst2}}));
  EXPECT_THAT(MapFileLines(), ElementsAre("\"" + kIdx1 + "\",\"" + kDst1 + "\"",
                                          "\"" + kIdx2 + "\",\"" + kDst2 + "\""));
}

// A stored topology may spell one volume twice; its pair, its record and its line name it as the
// index spells its files.
TEST_F(NodeConfigurationTest, TwoSpellingsOfOneSourceVolumeArePairedAndWrittenOnce) {
  scenario().task.copyPrecedence = 1;
  scenario().hana.instances[kSrc].topology.nodes = {
      {"hanasrc1", {"/hana/data//SRC/mnt00001/", kSrc1, kSrc2}}};
  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->loadNodeConfiguration();
  ASSERT_FALSE(result.IsError()) << result.AsString();
  EXPECT_EQ(MapPairs(*coordinator), (Pairs{{kSrc1, kDst1}, {kSrc2, kDst2}}));
  EXPECT_THAT(MapFileLines(), ElementsAre("\"" + kSrc1 + "\",\"" + kDst1 + "\"",
                                          "\"" + kSrc2 + "\",\"" + kDst2 + "\""));
  std::vector<std::string> found;
  for (const std::string& text : LogTexts())
    if (text.rfind("Found mount point mapping.", 0) == 0) found.push_back(text);
  EXPECT_THAT(found, ElementsAre("Found mount point mapping. Source (coordhost, " + kSrc1 +
                                     ") Destination (coordhost, " + kDst1 + ") ",
                                 "Found mount point mapping. Source (coordhost, " + kSrc2 +
                                     ") Destination (dstnode2, " + kDst2 + ") "));
}

// Data-only restores.

struct DataOnlyCase {
  const char* name;
  std::string backupPrefix;
  std::string internalBackupId;
  std::optional<int64_t> snapJobOption;  // as written to the task, if written
  bool toTimeSet;                        // to-time set for job 42
  // Whether loadNodeConfiguration is expected to succeed. When false, the error text checked is
  // always the snap job failure.
  bool ok;
};

void PrintTo(const DataOnlyCase& c, std::ostream* os) { *os << c.name; }

// The prefix's number names the job. "42_snap" writes no snap job option yet still sets job 42's
// to-time and succeeds. Internal ids resolve through the backup service: HANA-42 gives 42, while
// HANA-UNKNOWN and HANA-NEG (-5) are refused. In PrefixWinsOverInternalId, HANA-77 would give 77,
// whose time is 900, so a to-time of 300 shows the prefix's 42 was used.
const DataOnlyCase kDataOnlyCases[] = {
    {"NumberSeparatorSnap", "42_SNAP", "", 42, true, true},
    {"NumberSnap", "42SNAP", "", 42, true, true},
    {"SnapWithTrailingParts", "42_SNAP_extra", "", 42, true, true},
    {"OtherWordSetsTimeOnly", "42_snap", "", std::nullopt, true, true},
    {"NoLeadingNumber", "FULL_42", "", std::nullopt, false, false},
    // A job id below 1 names no backup: refused rather than restoring another point in time,
    // and never written to the task for a later step or the framework to take.
    {"NegativeJobIdRefused", "-3_SNAP", "", std::nullopt, false, false},
    {"ZeroJobIdRefused", "0_SNAP", "", std::nullopt, false, false},
    {"OutOfRangeJobIdRefused", "99999999999999999999_SNAP", "", std::nullopt, false, false},
    {"PrefixWinsOverInternalId", "42_SNAP", "HANA-77", 42, true, true},
    {"InternalIdResolves", "", "HANA-42", 42, true, true},
    {"InternalIdUnknown", "", "HANA-UNKNOWN", std::nullopt, false, false},
    {"InternalIdNegative", "", "HANA-NEG", std::nullopt, false, false},
};

class DataOnlyTest : public NodeConfigurationTest,
                     public testing::WithParamInterface<DataOnlyCase> {};

TEST_P(DataOnlyTest, FindsTheSnapJob) {
  const DataOnlyCase& c = GetParam();
  scenario().task.copyPrecedence = 1;
  // Starting at 7 shows whether any to-time was set. The requested precedence of 1 keeps the
  // marker and copy steps out of these rows.
  scenario().task.toTime = 7;
  scenario().task.backupPrefix = c.backupPrefix;
  scenario().task.internalBackupId = c.internalBackupId;
  scenario().hana.snapBackupJobs = {{"HANA-42", 42}, {"HANA-77", 77}, {"HANA-NEG", -5}};
  scenario().archives.jobs[77] = {0, {900}};

  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->loadNodeConfiguration();

  if (c.ok) {
    EXPECT_FALSE(result.IsError()) << result.AsString();
    EXPECT_FALSE(coordinator->m_mountPointsMap.empty());
  } else {
    ExpectError(result, ERROR_FUNCTION_FAILED,
                "Failed to get the SNAP Job id for the data only restore.");
    // A failed snap job lookup stops the planning before the live topology query.
    EXPECT_EQ(world().CountCalls("agent.GetHanaServerTopology"), 0u);
  }
  EXPECT_EQ(SnapJobOption(), c.snapJobOption);
  // Named data-only whether or not its job is found; a prefix wins over an internal backup id.
  EXPECT_EQ(coordinator->restoreKind().dataOnly, c.backupPrefix.empty()
                                                     ? HANAVELA::DataOnlyBy::kInternalBackupId
                                                     : HANAVELA::DataOnlyBy::kBackupPrefix);
  // Only a found job sets the to-time, here 300 for job 42, with exactly one archive query.
  EXPECT_EQ(world().Task().toTime, c.toTimeSet ? 300 : 7);
  EXPECT_EQ(ArgsOf("archive.getArchFileListForJob").size(), c.toTimeSet ? 1u : 0u);
  // The internal backup id is looked up only when no prefix is given.
  EXPECT_EQ(ArgsOf("backup.getHanaSnapBackupJobId"),
            c.backupPrefix.empty() ? std::vector<std::vector<std::string>>{{c.internalBackupId}}
                                   : std::vector<std::vector<std::string>>{});
  EXPECT_EQ(Logged("internalBackupId=" + c.internalBackupId + "\n", 0), c.backupPrefix.empty());
  EXPECT_EQ(Logged("backupPrefix=" + c.backupPrefix + "\n", 0), !c.backupPrefix.empty());
}

INSTANTIATE_TEST_SUITE_P(Prefixes, DataOnlyTest, testing::ValuesIn(kDataOnlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeConfigurationTest, SnapJobThatCannotBeWrittenStopsThePlanning) {
  scenario().task.backupPrefix = "42_SNAP";
  // A refused write of the snap job option fails the planning with an error naming 42, before the
  // to-time query is made.
  FailCall("task.setOptionInt64", 1);
  auto coordinator = MakeCoordinator();
  ExpectError(coordinator->loadNodeConfiguration(), ERROR_FUNCTION_FAILED,
              "Failed to set the SNAP Job id [42] for the data only restore.");
  EXPECT_EQ(world().CountCalls("archive.getArchFileListForJob"), 0u);
}

// The state each failure leaves behind.

struct FailureCase {
  const char* name;
  std::function<void(sandbox::Scenario&)> arrange;
  uint32_t code;
  std::string message;  // "<marker>" and "<dir>" stand for the marker path and its folder
  // Whether the instance ids were read before the failure. Only a refused validation fails before
  // that.
  bool idsRead;
  // The following flags record how far the planning got: the snap job option written, the marker
  // saved, and the nodes registered before the failure.
  bool snapJobWritten;
  bool markerSaved;
  std::vector<std::string> nodesAdded;
  bool final;  // failed at the mapping step or later: every further call returns this failure
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const FailureCase kFailureCases[] = {
    //                                                        ids   snapJob marker nodesAdded
    {"ValidationRefused",
     [](sandbox::Scenario& s) { s.hana.failValidate = sandbox::Failure{1627, "not valid"}; },
     1627, "not valid",                                       false, false, false, {}, false},
    {"NoSnapJob",
     [](sandbox::Scenario& s) { s.task.backupPrefix = "FULL_42"; },
     1627, "Failed to get the SNAP Job id for the data only restore.", true, false, false, {},
     false},
    {"NoArchiveFiles",
     [](sandbox::Scenario& s) { s.archives.jobs.clear(); },
     1627, "No archive files found for the job [42]",         true, true, false, {}, false},
    {"MarkerFolderNotCreated",
     [](sandbox::Scenario& s) { s.platform.failCreateDirectory = true; },
     13, "Failed to create the directory [<dir>]",            true, true, false, {}, false},
    {"MarkerNotOpened",
     [](sandbox::Scenario& s) { s.platform.failOpen = true; },
     1627, "Unable to save DO_NOT_USE_COPY_PREC in restore job results cache [<marker>] rc[13]",
                                                              true, true, false, {}, false},
    {"NoCycleFiles",
     [](sandbox::Scenario& s) { s.archives.byTimeResult = 2; },
     1359, "Failed to get Archive file list for job ID [42]", true, true, true, {}, false},
    {"CopyIdDoesNotConvert",
     [](sandbox::Scenario& s) { s.archives.copyPrecedence.clear(); },
     1627, "The copy id [2] of archive group [1] of archive file [3], the first available of the "
     "cycle of job [42], does not convert to a copy precedence (error [2]): the copy to restore "
     "from cannot be chosen",                                 true, true, true, {}, false},
    {"LiveTopologyFails",
     [](sandbox::Scenario& s) { s.hana.failTopology = sandbox::Failure{1627, "agent down"}; },
     1627, "agent down",                                      true, true, true, {}, false},
    {"SourceTopologyUnreadable",
     [](sandbox::Scenario& s) { s.hana.instances[kSrc].topologyText = "<not a topology"; },
     1627, "Failed to unserialize source topology xml [<not a topology]", true, true, true, {},
     false},
    {"ScaleOutSourceCannotBeRebuilt",
     [](sandbox::Scenario& s) {
       // With no stored nodes the source would be rebuilt from the index, but a scale-out source
       // cannot be rebuilt. This fails after the copy choice and before the mapping.
       s.hana.instances[kSrc].topology.nodes.clear();
       s.hana.instances[kSrc].scaleOut = true;
     },
     1627, "Can not build topology for Scale out HANA configuration.", true, true, true, {},
     false},
    {"DestinationHostNotTranslated",
     [](sandbox::Scenario& s) { s.hana.hosts[kDest].erase("hanadst2"); },
     1627, "Failed to determine the client name for the Hana Node name [hanadst2]",
                                                              true, true, true, {}, true},
    {"SourcePathWithoutDestination",
     [](sandbox::Scenario& s) { s.hana.live[kDest].nodes = {{"hanadst1", {kDst1}}}; },
     1627, "Source mount path [/hana/data/SRC/mnt00002] of client [coordhost] has no destination "
     "mount path: a source mount path pairs with a destination mount path whose last path "
     "component is the same, and no destination mount path ends in [mnt00002]; the destination "
     "has [/hana/data/DST/mnt00001]",                        true, true, true, {}, true},
    // Another system's volume beside the destination's: nothing tells which is meant.
    {"EquallyCloseDestinationPaths",
     [](sandbox::Scenario& s) {
       // Both destination paths end in mnt00001 and differ only in the system component. Neither
       // equals the source path, so the source has no single best match.
       s.hana.live[kDest].nodes = {{"hanadst1", {kDst1, "/hana/data/DEV/mnt00001"}},
                                   {"hanadst2", {kDst2}}};
     },
     1627, "Source mount path [/hana/data/SRC/mnt00001] of client [coordhost] has no one closest "
     "destination mount path: [/hana/data/DST/mnt00001, /hana/data/DEV/mnt00001] are equally "
     "close, [3] path components alike from the end, and none is identical to it",
                                                              true, true, true, {}, true},
    // A data volume partition whose destination has none.
    {"TwoSourcePathsIntoOneDestination",
     [](sandbox::Scenario& s) {
       // /hana/data2/SRC/mnt00001 ends like kSrc1, and kDst1 is the only destination with that
       // ending, so both sources would land in it.
       s.hana.instances[kSrc].topology.nodes = {
           {"hanasrc1", {kSrc1, "/hana/data2/SRC/mnt00001", kSrc2}}};
     },
     1627, "Source mount paths [/hana/data/SRC/mnt00001] and [/hana/data2/SRC/mnt00001] would "
     "both be restored into destination mount path [/hana/data/DST/mnt00001]",
                                                              true, true, true, {}, true},
    // A log volume never goes into a data area, though its last component is the same.
    {"LogVolumeWithoutALogArea",
     [](sandbox::Scenario& s) {
       // This log path shares kSrc1's last component but lies in the log area, while both
       // destination paths lie in the data area.
       s.hana.instances[kSrc].topology.nodes = {
           {"hanasrc1", {kSrc1, "/hana/log/SRC/mnt00001", kSrc2}}};
     },
     1627, "Source mount path [/hana/log/SRC/mnt00001] of client [coordhost] has no destination "
     "mount path: a source mount path pairs with a destination mount path whose last path "
     "component is the same in the same area (data or log), and each destination mount path "
     "ending in [mnt00001] lies in the data area, this path in the log area; the destination has "
     "[/hana/data/DST/mnt00001, /hana/data/DST/mnt00002]",
                                                              true, true, true, {}, true},
    {"SourceWithoutDataPaths",
     [](sandbox::Scenario& s) { s.hana.instances[kSrc].topology.nodes = {{"hanasrc1", {}}}; },
     1627, "The source topology holds no data mount path to restore", true, true, true, {}, true},
    {"RebuiltSourceWithoutDataPaths",
     [](sandbox::Scenario& s) {
       // With no stored nodes and no index files, the rebuilt topology is empty and there is
       // nothing to restore.
       s.hana.instances[kSrc].topology.nodes.clear();
       s.index.files.clear();
     },
     1627, "The source topology holds no data mount path to restore", true, true, true, {}, true},
    {"MapFileOptionRefused",
     [](sandbox::Scenario& s) { s.task.failSetOption = {"RESTOREMAPFILES_USE_MAP_FILE"}; },
     1627, "EvRstTask::setOptionBool - RESTOREMAPFILES_USE_MAP_FILE  failed",
                                           true, true, true, {"coordhost", "dstnode2"}, true},
};
// clang-format on

class FailureStateTest : public NodeConfigurationTest,
                         public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureStateTest, StopsAndLeavesItsState) {
  const FailureCase& c = GetParam();
  scenario().task.backupPrefix = "42_SNAP";
  // Every row starts from the same successful plan with the prefix "42_SNAP" and changes one
  // input, so the failure comes from that one step.
  c.arrange(scenario());
  auto coordinator = MakeCoordinator();
  CZuError result = coordinator->loadNodeConfiguration();

  std::string message = c.message;
  // Each placeholder is replaced at its first occurrence only, which is enough because each
  // message holds at most one of them.
  for (const auto& [name, value] :
       {std::pair{"<marker>", MarkerPath()}, {"<dir>", JobResultsDir()}})
    if (size_t at = message.find(name); at != std::string::npos)
      message.replace(at, std::string(name).size(), value);
  ExpectError(result, c.code, message);
  ASSERT_FALSE(result.GetLocations().empty());
  // Whatever step failed, the error's last location is loadNodeConfiguration, so the failure was
  // passed up through it.
  EXPECT_THAT(result.GetLocations().back().signature, testing::HasSubstr("loadNodeConfiguration"));

  EXPECT_TRUE(coordinator->m_rstTask);
  EXPECT_EQ(coordinator->m_srcInstanceId, c.idsRead ? kSrc : 0u);
  EXPECT_EQ(coordinator->m_destInstanceId, c.idsRead ? kDest : 0u);
  EXPECT_EQ(SnapJobOption().has_value(), c.snapJobWritten);
  EXPECT_EQ(fs::exists(MarkerPath()), c.markerSaved);
  EXPECT_EQ(world().OutcomeCopy().nodesAdded, c.nodesAdded);
  // The map file is written after the nodes are registered.
  EXPECT_EQ(fs::exists(MapFilePath()), !c.nodesAdded.empty());
  // A failure before the mapping step leaves no mount point records behind.
  if (!c.final) {
    EXPECT_TRUE(coordinator->m_mountPointsMap.empty());
  }
  // None of these rows is a snapshot revert, and no failure sets the flag.
  EXPECT_FALSE(coordinator->m_isSnapRevert);

  // A further call: the same failure and nothing else once the mapping has begun; before it,
  // nothing was left behind and the planning starts afresh.
  const EvRstTask* task = coordinator->m_rstTask.get();
  const size_t calls = world().Journal().size();
  ClearLog();
  CZuError again = coordinator->loadNodeConfiguration();
  ExpectError(again, c.code, message);
  ASSERT_FALSE(again.GetLocations().empty());
  EXPECT_THAT(again.GetLocations().back().signature, testing::HasSubstr("loadNodeConfiguration"));
  if (c.final) {
    // In a final row the repeat returns the kept failure with exactly one more location, reuses
    // the task, makes no call, logs nothing and adds no node.
    EXPECT_EQ(again.GetLocations().size(), result.GetLocations().size() + 1);
    EXPECT_EQ(coordinator->m_rstTask.get(), task);
    EXPECT_EQ(world().Journal().size(), calls);
    EXPECT_THAT(LogTexts(), IsEmpty());
    EXPECT_EQ(world().OutcomeCopy().nodesAdded, c.nodesAdded);
  } else {
    // In an earlier row the repeat plans again: it loads a new task object, makes new calls, and
    // fails the same way with the same number of locations.
    EXPECT_EQ(again.GetLocations().size(), result.GetLocations().size());
    EXPECT_NE(coordinator->m_rstTask.get(), task);
    EXPECT_GT(world().Journal().size(), calls);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, FailureStateTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeConfigurationTest, CallAfterAFailureBeforeTheMappingPlansAfresh) {
  // After the live topology query fails, the next call succeeds with a new task and the full plan,
  // so a failure before the mapping does not block a retry.
  FailCall("agent.GetHanaServerTopology", 1);
  auto coordinator = MakeCoordinator();
  ASSERT_TRUE(coordinator->loadNodeConfiguration().IsError());
  const EvRstTask* failedTask = coordinator->m_rstTask.get();

  CZuError result = coordinator->loadNodeConfiguration();
  ASSERT_FALSE(result.IsError()) << result.AsString();
  EXPECT_NE(coordinator->m_rstTask.get(), failedTask);
  EXPECT_EQ(MapPairs(*coordinator), (Pairs{{kSrc1, kDst1}, {kSrc2, kDst2}}));
  EXPECT_THAT(world().OutcomeCopy().nodesAdded, ElementsAre("coordhost", "dstnode2"));
  EXPECT_TRUE(MappedRestoreConfigured());
}

}  // namespace

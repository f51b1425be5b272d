// The right backup and the right copy. Generated backup histories (1-6 backups, 1-3 copies,
// copies missing, backups taken at the same time) and requests (the latest, a named backup, a
// time between two backups, before the first, after the last, each copy precedence) run in
// process through the plug-in: a success holds exactly the bytes of the backup and copy the
// request asks for, and a request that no backup meets fails before the database is stopped. A
// backup named by a prefix whose word is not "SNAP" names no snap job, only its time, so the
// framework may hand out another backup of the same second: that job is refused before the stop.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/BackupIntent.h"
#include "host/ScenarioLoader.h"
#include "sandbox/NodeJob.h"
#include "support/JobRunner.h"

namespace {

using Json = nlohmann::ordered_json;

enum class Ask { kLatest, kNamed, kBetween, kBeforeFirst, kAfterLast };

const char* AskName(Ask ask) {
  switch (ask) {
    case Ask::kLatest:
      return "latest";
    case Ask::kNamed:
      return "named backup";
    case Ask::kBetween:
      return "time between backups";
    case Ask::kBeforeFirst:
      return "before the first";
    case Ask::kAfterLast:
      return "after the last";
  }
  return "?";
}

struct Backup {
  int64_t job = 0;
  int64_t time = 0;
  std::vector<uint64_t> copies;  // ascending; may be empty (on no copy any more)
};

struct Draft {
  bool snapshot = false;
  std::vector<Backup> backups;
  Ask ask = Ask::kLatest;
  int64_t named = 0;  // kNamed: a job of the history, or one it lacks
  // kNamed: by the HANA internal backup id of the job, else by a backup prefix with this word.
  bool byInternalId = false;
  std::string word = "SNAP";
  int64_t toTime = 0;
  uint64_t copy = 0;  // 0 = none requested
};

const std::vector<std::string> kFiles = {
    "/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat",
    "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat"};
const uint64_t kSize = 8192;  // every backup's files alike in path and size: only bytes differ

rc::Gen<Draft> Drafts() {
  return rc::gen::exec([] {
    Draft draft;
    draft.snapshot = *rc::gen::arbitrary<bool>();
    const size_t count = *rc::gen::inRange<size_t>(1, 7);
    for (size_t i = 0; i < count; ++i) {
      Backup backup;
      backup.job = 41 + static_cast<int64_t>(i);
      // Few distinct times, so that backups taken at the same time are common.
      backup.time = 1000 * (1 + *rc::gen::inRange<int64_t>(0, 4));
      for (uint64_t copy = 1; copy <= 3; ++copy)
        if (copy == 1 ? *rc::gen::weightedElement<bool>({{5, true}, {1, false}})
                      : *rc::gen::arbitrary<bool>())
          backup.copies.push_back(copy);
      draft.backups.push_back(backup);
    }
    std::vector<int64_t> times;
    for (const Backup& backup : draft.backups) times.push_back(backup.time);
    std::sort(times.begin(), times.end());
    draft.ask = *rc::gen::element(Ask::kLatest, Ask::kNamed, Ask::kBetween, Ask::kBeforeFirst,
                                  Ask::kAfterLast);
    switch (draft.ask) {
      case Ask::kLatest:
        break;
      case Ask::kNamed:
        draft.named = *rc::gen::weightedElement<bool>({{5, true}, {1, false}})
                          ? draft.backups[*rc::gen::inRange<size_t>(0, count)].job
                          : 99;
        draft.byInternalId = *rc::gen::weightedElement<bool>({{1, true}, {3, false}});
        draft.word = *rc::gen::element<std::string>("SNAP", "FULL", "snap");
        break;
      case Ask::kBetween:
        draft.toTime = times[*rc::gen::inRange<size_t>(0, count)] + 500;
        break;
      case Ask::kBeforeFirst:
        draft.toTime = times.front() - 1;
        break;
      case Ask::kAfterLast:
        draft.toTime = times.back() + 1;
        break;
    }
    draft.copy = *rc::gen::inRange<uint64_t>(0, 4);
    return draft;
  });
}

Json ScenarioOf(const Draft& draft, int64_t jobId) {
  Json backups = Json::array();
  for (const Backup& backup : draft.backups) {
    Json files = Json::array();
    for (const std::string& path : kFiles) files.push_back({{"path", path}, {"size", kSize}});
    backups.push_back(
        {{"jobId", backup.job},
         {"time", backup.time},
         {"kind", draft.snapshot ? "snapshot" : "streamed"},
         {"archiveFiles",
          Json::array({{{"id", 100 + backup.job}, {"clientName", "coordhost"}, {"files", files}}})},
         {"copies", backup.copies}});
  }
  Json task = {{"sourceInstanceId", 11},
               {"destinationInstanceId", 11},
               {"copyPrecedence", draft.copy},
               {"toTime", draft.toTime}};
  const std::string internalId = "HANA-" + std::to_string(draft.named);
  if (draft.ask == Ask::kNamed) {
    if (draft.byInternalId)
      task["internalBackupId"] = internalId;
    else
      task["backupPrefix"] = std::to_string(draft.named) + "_" + draft.word;
  }
  Json scenario = {
      {"name", std::string("backup history, ") + AskName(draft.ask)},
      {"job", {{"id", jobId}}},
      {"task", task},
      {"hana",
       {{"instances",
         {{"11",
           {{"topology",
             {{"nodes", Json::array({{{"host", "hanahost1"},
                                      {"paths", Json::array({"/hana/data/H01/mnt00001"})}}})}}}}}}},
        {"hosts", {{"11", {{"hanahost1", "coordhost"}}}}}}},
      {"backups", backups}};
  if (draft.ask == Ask::kNamed && draft.byInternalId)
    scenario["hana"]["snapBackupJobs"] = {{internalId, draft.named}};
  return scenario;
}

// Whether the task names its backup by a snap job, which the framework hands out whatever other
// backup shares its time.
bool NamesASnapJob(const Draft& draft) {
  return draft.ask == Ask::kNamed && (draft.byInternalId || draft.word == "SNAP");
}

void showValue(const Draft& draft, std::ostream& out) { out << ScenarioOf(draft, 0).dump(); }

// The backup and copy the request asks for, reckoned here on its own: the named backup, or the
// latest at or before the time (of equal times the higher job), on the requested copy (none
// requested: the backup's lowest copy).
std::optional<std::pair<int64_t, uint64_t>> Intended(const Draft& draft) {
  std::optional<std::pair<int64_t, uint64_t>> best;
  int64_t bestTime = 0;
  for (const Backup& backup : draft.backups) {
    if (draft.ask == Ask::kNamed ? backup.job != draft.named
                                 : draft.toTime > 0 && backup.time > draft.toTime)
      continue;
    if (backup.copies.empty()) continue;
    const uint64_t copy = draft.copy == 0 ? backup.copies.front() : draft.copy;
    if (std::find(backup.copies.begin(), backup.copies.end(), copy) == backup.copies.end())
      continue;
    if (best && (backup.time < bestTime || (backup.time == bestTime && backup.job < best->first)))
      continue;
    best = std::pair(backup.job, copy);
    bestTime = backup.time;
  }
  return best;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

testsupport::JobRunner& Runner() {
  static testsupport::JobRunner runner("hana-backup-property", 840000000);
  return runner;
}

}  // namespace

RC_GTEST_PROP(BackupProperty, ASuccessHoldsExactlyTheIntendedBackup, ()) {
  const Draft draft = *Drafts();
  testsupport::JobRunner& runner = Runner();
  const Json scenario = ScenarioOf(draft, runner.JobId());
  const testsupport::JobRun run =
      runner.Run(host::ParseScenario(scenario.dump(), "generated scenario"));
  const std::optional<std::pair<int64_t, uint64_t>> intended = Intended(draft);
  RC_TAG(AskName(draft.ask), intended ? "a backup meets it" : "no backup meets it",
         "job status " + std::to_string(run.job.jobStatus));
  // Named by its time alone, the framework may hand out another backup of the same second: the
  // job is then refused before the stop, never restored from that other backup.
  const bool mayBeRefused = draft.ask == Ask::kNamed && !NamesASnapJob(draft);
  if (!intended || (mayBeRefused && run.job.jobStatus != 1)) {
    RC_ASSERT(run.job.jobStatus != 1);
    RC_ASSERT(!run.outcome.databaseStopped);
    RC_ASSERT(run.outcome.restoredFiles.empty());
    RC_ASSERT(run.outcome.reverts.empty());
    return;
  }
  // Every other request a backup meets is restored, from that backup and copy alone.
  RC_ASSERT(run.job.jobStatus == 1);
  RC_ASSERT(run.job.layout && run.job.layout->Clean());
  const uint64_t variant = sandbox::BackupVariant(intended->first, intended->second);
  for (const std::string& path : kFiles) {
    const std::string content = ReadFile(runner.SandboxDir() + "/nodes/coordhost/fs" + path);
    std::string expected(kSize, '\0');
    sandbox::RestoredContent(path, kSize, 0, expected.data(), expected.size(), variant);
    RC_ASSERT(content == expected);
  }
  for (const sandbox::RestoredFile& file : run.outcome.restoredFiles) {
    RC_ASSERT(file.backupJob == intended->first);
    RC_ASSERT(file.copy == intended->second);
  }
}

namespace {

// A failure the coordinator goes on after when it chose the copy itself (none requested): a
// marker that cannot be opened when the database is stopped reads as none, so the stop is told
// to use the copy precedence. Judged by the oracle against the request (the latest backup, no
// copy asked: its first copy), it must restore the copy the coordinator chose. A copy id that
// does not convert leaves no copy chosen: that job ends before the stop.
struct CopyRuleCase {
  const char* name;
  const char* fault;       // the call that fails; none: no failure
  uint32_t nth;            // which of its calls; 0 = every one
  const char* stopFlag;    // what the stop is told: do not use the copy precedence
  bool copyPrecedenceSet;  // whether the chosen copy reached the task
  const char* refusal;     // the job's failure before the stop; none: it restores
};

void PrintTo(const CopyRuleCase& c, std::ostream* out) { *out << c.name; }

class CopyRule : public testing::TestWithParam<CopyRuleCase> {};

TEST_P(CopyRule, RestoresTheCopyTheCoordinatorChose) {
  const CopyRuleCase& c = GetParam();
  Draft draft;
  // The latest backup is not on copy 1: its first available copy is 2.
  draft.backups = {{41, 1000, {1, 2}}, {42, 2000, {2, 3}}};
  testsupport::JobRunner& runner = Runner();
  Json scenario = ScenarioOf(draft, runner.JobId());
  if (c.fault != nullptr) scenario["faults"] = Json::array({{{"call", c.fault}, {"nth", c.nth}}});
  const testsupport::JobRun run =
      runner.Run(host::ParseScenario(scenario.dump(), "copy rule scenario"));

  if (c.refusal != nullptr) {
    EXPECT_EQ(testsupport::FailureMessage(run), c.refusal);
    EXPECT_FALSE(run.outcome.databaseStopped);
    EXPECT_TRUE(run.outcome.restoredFiles.empty());
    return;
  }
  ASSERT_EQ(run.job.jobStatus, 1) << testsupport::FailureMessage(run);
  ASSERT_TRUE(run.job.layout);
  EXPECT_TRUE(run.job.layout->Clean()) << run.job.layout->Counts();
  EXPECT_FALSE(run.job.Incomplete());
  // The copy the coordinator chose: the one whose id it converted, or tried to.
  std::vector<std::string> converted, stop, set;
  for (const sandbox::CallRecord& call : run.journal) {
    const std::string name = call.service + "." + call.op;
    if (name == "archive.convertCopyIdToCopyPrecedence") converted = call.args;
    if (name == "agent.StopDatabaseServer") stop = call.args;
    if (name == "task.setCopyPrecedence") set = call.args;
  }
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[1], "2");
  ASSERT_FALSE(run.outcome.restoredFiles.empty());
  for (const sandbox::RestoredFile& file : run.outcome.restoredFiles) {
    EXPECT_EQ(file.backupJob, 42);
    EXPECT_EQ(file.copy, 2u);
  }
  EXPECT_EQ(stop, std::vector<std::string>{c.stopFlag});
  EXPECT_EQ(set, c.copyPrecedenceSet ? std::vector<std::string>{"2"} : std::vector<std::string>{});
}

const CopyRuleCase kCopyRules[] = {
    {"chosen_and_marked", nullptr, 0, "true", true, nullptr},
    {"copy_id_not_converted", "archive.convertCopyIdToCopyPrecedence", 0, nullptr, false,
     "loadNodeConfiguration: The copy id [2] of archive group [1] of archive file [142], the "
     "first available of the cycle of job [42], does not convert to a copy precedence (error "
     "[1627]): the copy to restore from cannot be chosen"},
    // The first open saves the marker, the second looks for it before the stop.
    {"marker_not_opened_at_the_stop", "files.open", 2, "false", true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Failures, CopyRule, testing::ValuesIn(kCopyRules),
                         [](const auto& info) { return std::string(info.param.name); });

// A revert writes no file: the oracle judges the backup by the snapshots each client was rolled
// back to. A backup prefix whose word is not "SNAP" names no snap job, only its backup's time,
// so of two backups taken in the same second the framework hands out the later one: the revert
// is refused before the database is stopped. A prefix lost as it is read names nothing: the
// latest backup is reverted, and the oracle says it is not the one asked for.
struct RevertBackupCase {
  const char* name;
  const char* prefix;
  const char* fault;    // a call that fails; none: no failure
  const char* refusal;  // the preparation's message; none: the revert ran
  const char* wrong;    // the oracle's entry; none: the intended backup came back
};

void PrintTo(const RevertBackupCase& c, std::ostream* out) { *out << c.name; }

class RevertBackup : public testing::TestWithParam<RevertBackupCase> {};

TEST_P(RevertBackup, IsJudgedByTheSnapshotsReverted) {
  const RevertBackupCase& c = GetParam();
  Draft draft;
  draft.snapshot = true;
  draft.backups = {{41, 1000, {1}}, {42, 2000, {1}}, {43, 2000, {1}}};
  testsupport::JobRunner& runner = Runner();
  Json scenario = ScenarioOf(draft, runner.JobId());
  scenario["task"]["backupPrefix"] = c.prefix;
  scenario["task"]["snapRevert"] = 1;
  if (c.fault != nullptr) scenario["faults"] = Json::array({{{"call", c.fault}, {"nth", 1}}});
  const testsupport::JobRun run =
      runner.Run(host::ParseScenario(scenario.dump(), "revert scenario"));

  if (c.refusal != nullptr) {
    EXPECT_EQ(testsupport::FailureMessage(run), c.refusal);
    EXPECT_FALSE(run.outcome.databaseStopped);
    EXPECT_TRUE(run.outcome.reverts.empty());
    return;
  }
  ASSERT_EQ(run.job.jobStatus, 1) << testsupport::FailureMessage(run);
  ASSERT_TRUE(run.job.layout);
  ASSERT_EQ(run.outcome.reverts.size(), 1u);
  if (c.wrong == nullptr) {
    EXPECT_TRUE(run.job.layout->Clean()) << run.job.layout->Counts();
    EXPECT_EQ(run.job.layout->restored, 1u);
    return;
  }
  EXPECT_EQ(run.job.layout->wrongBackup, std::vector<std::string>{c.wrong});
  EXPECT_EQ(run.job.layout->restored, 0u);
  EXPECT_TRUE(run.job.Incomplete());
}

const RevertBackupCase kRevertBackups[] = {
    {"named_by_its_snap_job", "42_SNAP", nullptr, nullptr, nullptr},
    {"another_backup_of_the_same_second", "42_snap", nullptr,
     "PrepareRestoreParameters: The data-only restore by backup prefix [42_snap] names backup job "
     "[42], but the restore record of archive file [143] of client [coordhost] belongs to backup "
     "job [43]: another backup would be restored",
     nullptr},
    {"prefix_lost_as_it_is_read", "42_SNAP", "task.getOptionString", nullptr,
     "coordhost (reverted the snapshot of archive file 143, of backup job 43 copy 1, asked backup "
     "job 42 copy 1)"},
};

INSTANTIATE_TEST_SUITE_P(Prefixes, RevertBackup, testing::ValuesIn(kRevertBackups),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a stored topology the coordinator rebuilds it from the backup index, which answers at
// the point in time restored: a volume an older backup held, since dropped, is not one the
// restore needs, and the older backup asked for brings back both of its volumes.
struct DroppedVolumeCase {
  const char* name;
  int64_t toTime;
  int64_t job;      // the backup restored
  size_t restored;  // its files
};

void PrintTo(const DroppedVolumeCase& c, std::ostream* out) { *out << c.name; }

class DroppedVolume : public testing::TestWithParam<DroppedVolumeCase> {};

TEST_P(DroppedVolume, RebuiltTopologyHoldsTheVolumesOfTheBackupRestored) {
  const DroppedVolumeCase& c = GetParam();
  const std::string m1 = "/hana/data/H00/mnt00001", m2 = "/hana/data/H00/mnt00002";
  const auto file = [](const std::string& path) { return Json{{"path", path}, {"size", 4096}}; };
  const auto backup = [](int64_t job, int64_t time, uint64_t archive, Json files) {
    return Json{{"jobId", job},
                {"time", time},
                {"archiveFiles",
                 Json::array({{{"id", archive}, {"clientName", "coordhost"}, {"files", files}}})}};
  };
  testsupport::JobRunner& runner = Runner();
  const Json scenario = {
      {"job", {{"id", runner.JobId()}}},
      {"task", {{"toTime", c.toTime}}},
      {"backups",
       // Arrays said as such: a one-element brace list is a copy of its element to some compilers.
       Json::array(
           {backup(71, 1000, 31, Json::array({file(m1 + "/hdb1/d.dat"), file(m2 + "/hdb2/d.dat")})),
            backup(72, 2000, 32, Json::array({file(m1 + "/hdb1/d.dat")}))})}};
  const testsupport::JobRun run =
      runner.Run(host::ParseScenario(scenario.dump(), "dropped volume scenario"));
  ASSERT_EQ(run.job.jobStatus, 1) << testsupport::FailureMessage(run);
  ASSERT_TRUE(run.job.layout);
  EXPECT_TRUE(run.job.layout->Clean()) << run.job.layout->Counts();
  EXPECT_EQ(run.job.layout->restored, c.restored);
  ASSERT_TRUE(run.outcome.backup);
  EXPECT_EQ(run.outcome.backup->jobId, c.job);
}

const DroppedVolumeCase kDroppedVolumes[] = {
    {"the_latest", 0, 72, 1},
    {"the_older_backup_at_its_time", 1500, 71, 2},
};

INSTANTIATE_TEST_SUITE_P(History, DroppedVolume, testing::ValuesIn(kDroppedVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

// What the report's backup says before the framework hands any out: found only when a backup
// meets what the task asks. A data-only restore asks for its named backup alone.
TEST(BackupShown, IsFoundOnlyWhenABackupMeetsTheRequest) {
  struct Case {
    const char* name;
    Json task;
    std::optional<int64_t> job;  // the backup shown; none: not found
  };
  const Case kCases[] = {
      {"the latest", Json::object(), 83},
      {"a time between two backups", {{"toTime", 1765650000}}, 81},
      {"a time before every backup", {{"toTime", 1765000000}}, std::nullopt},
      {"a prefix naming a backup", {{"backupPrefix", "82_SNAP"}}, 82},
      {"a prefix naming a backup by its time", {{"backupPrefix", "82_FULL"}}, 82},
      {"a prefix naming no job", {{"backupPrefix", "-3_SNAP"}}, std::nullopt},
      {"a prefix without a number", {{"backupPrefix", "SNAP"}}, std::nullopt},
      {"a prefix naming a job not in the history", {{"backupPrefix", "99_SNAP"}}, std::nullopt},
      {"a known internal backup id", {{"internalBackupId", "id82"}}, 82},
      {"an internal backup id not known", {{"internalBackupId", "id77"}}, std::nullopt},
      {"an internal backup id of a job not in the history",
       {{"internalBackupId", "id99"}},
       std::nullopt},
  };
  Json scenario =
      Json::parse(ReadFile(std::string(HANA_SOURCE_DIR) + "/examples/history-data-only.json"));
  scenario["hana"]["snapBackupJobs"] = {{"id82", 82}, {"id99", 99}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json given = scenario;
    given["task"] = {{"sourceInstanceId", 11}, {"destinationInstanceId", 11}};
    given["task"].update(c.task);
    const sandbox::World world(host::ParseScenario(given.dump(), c.name));
    const std::optional<host::ShownBackup> shown = host::BackupShown(world);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->found, c.job.has_value());
    if (c.job) {
      EXPECT_EQ(shown->jobId, *c.job);
    }
  }
}

}  // namespace

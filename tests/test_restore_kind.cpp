// The restore kind: worked out once from the revert flag, the snapshot records and the data-only
// options, and named on the plan's console line from that one value.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <string>
#include <vector>

#include "coordinator/HanaAreas.h"
#include "coordinator/RestoreKind.h"
#include "host/Console.h"
#include "host/OracleRules.h"
#include "sandbox/Scenario.h"

namespace {

using HANAVELA::DataOnlyBy;
using HANAVELA::RestoreKind;
using HANAVELA::RestoreMode;

struct KindCase {
  const char* name;
  bool snapRevert;
  bool snapshotRecords;
  const char* backupPrefix;
  const char* internalBackupId;
  RestoreMode mode;
  DataOnlyBy dataOnly;
  const char* text;  // the plan's restore kind line for a single-host restore in place
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, FollowsFromTheFlagsAndOptionsAndNamesItselfOnThePlan) {
  const KindCase& c = GetParam();
  HANAVELA::RestoreKindInputs in;
  in.snapRevert = c.snapRevert;
  in.snapshotRecords = c.snapshotRecords;
  in.options.backupPrefix = c.backupPrefix;
  in.options.internalBackupId = c.internalBackupId;
  const RestoreKind kind = RestoreKind::Of(in);
  EXPECT_EQ(kind.mode, c.mode);
  EXPECT_EQ(kind.dataOnly, c.dataOnly);

  // The host's line, from the coordinator's state as the plan leaves it: the revert flag and
  // the options read, the records not yet, so the scenario's tell whether they are snapshots.
  sandbox::Scenario scenario;
  scenario.hana.instances[11].scaleOut = false;
  if (c.snapshotRecords) {
    sandbox::RecordSpec record;
    record.type = I2::RESTORE_AFILE_TYPES::SNAP;
    scenario.records.push_back(record);
  }
  host::JobResult job;
  job.coordinator.srcInstanceId = 11;
  job.coordinator.destInstanceId = 11;
  job.coordinator.kindInputs = in;
  job.coordinator.kindInputs.snapshotRecords = false;
  // The job works the kind out once, by the same rule; the line is named from that field.
  job.kind = host::KindOf(job.coordinator, host::AnySnapshotRecord(scenario.records));
  EXPECT_EQ(job.kind.mode, c.mode);
  EXPECT_EQ(job.kind.dataOnly, c.dataOnly);
  EXPECT_EQ(host::RestoreKind(scenario, job), c.text);

  // What the scenario asks for, before any coordinator has read it, by the same rule.
  scenario.task.snapRevert = c.snapRevert ? 1 : 0;
  scenario.task.backupPrefix = c.backupPrefix;
  scenario.task.internalBackupId = c.internalBackupId;
  EXPECT_EQ(host::KindAsked(scenario).mode, c.mode);
  EXPECT_EQ(host::KindAsked(scenario).dataOnly, c.dataOnly);
}

// clang-format off
const KindCase kKindCases[] = {
    {"Streamed", false, false, "", "", RestoreMode::kStreamed, DataOnlyBy::kNone,
     "single-host streamed restore in place"},
    {"SnapshotMount", false, true, "", "", RestoreMode::kSnapshotMount, DataOnlyBy::kNone,
     "single-host restore from snapshots (mount) in place"},
    {"SnapshotRevert", true, true, "", "", RestoreMode::kSnapshotRevert, DataOnlyBy::kNone,
     "single-host snapshot revert in place"},
    // A revert is what the task asks for, before and whether or not snapshots are found.
    {"RevertWithoutSnapshots", true, false, "", "", RestoreMode::kSnapshotRevert,
     DataOnlyBy::kNone, "single-host snapshot revert in place"},
    {"DataOnlyByPrefixMounted", false, true, "42_SNAP", "", RestoreMode::kSnapshotMount,
     DataOnlyBy::kBackupPrefix,
     "single-host data-only (backup prefix \"42_SNAP\") restore from snapshots (mount) in place"},
    {"PrefixWinsOverInternalId", false, false, "42_SNAP", "1700", RestoreMode::kStreamed,
     DataOnlyBy::kBackupPrefix,
     "single-host data-only (backup prefix \"42_SNAP\") streamed restore in place"},
    {"DataOnlyByInternalIdReverted", true, true, "", "1700", RestoreMode::kSnapshotRevert,
     DataOnlyBy::kInternalBackupId,
     "single-host data-only (internal backup id \"1700\") snapshot revert in place"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, KindTest, testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Every option the kind follows from is served by the sandbox's task from a scenario member, by
// the getter the coordinator reads it with: so KindAsked sees what the coordinator will read.
TEST(KindOptions, EachIsAScenarioOptionOfItsType) {
  for (const HANAVELA::RestoreKindOption& option : HANAVELA::kRestoreKindOptions) {
    const sandbox::OptionName* row = sandbox::FindOption(option.id);
    ASSERT_NE(row, nullptr) << option.id;
    EXPECT_EQ(option.text != nullptr, row->text != nullptr) << row->name;
    EXPECT_EQ(option.number != nullptr, row->number != nullptr) << row->name;
    EXPECT_EQ(row->type, option.text ? sandbox::OptionType::kString : sandbox::OptionType::kInt64)
        << row->name;
  }
}

// A snapshot record by the coordinator's rule (its stages, the dry run, the console) and by the
// restore check's own: a block-level volume snapshot is one, a tape copy is not, and the two
// readings agree on every type.
TEST(SnapshotRecord, BothReadingsAgreeSnapshotsAndBlockLevelSnapshotsAreSnapshotsTapeIsNot) {
  EXPECT_TRUE(HANAVELA::IsSnapshotRecordType(I2::RESTORE_AFILE_TYPES::SNAP));
  EXPECT_TRUE(HANAVELA::IsSnapshotRecordType(I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP));
  EXPECT_FALSE(HANAVELA::IsSnapshotRecordType(I2::RESTORE_AFILE_TYPES::TAPE));
  EXPECT_FALSE(HANAVELA::IsSnapshotRecordType(0));
  for (int32_t type = -2; type <= 300; ++type)
    EXPECT_EQ(host::oracle::IsSnapshotRecord(type), HANAVELA::IsSnapshotRecordType(type)) << type;
}

// The area a mount path lies in, by the pairing's rule and by the restore check's own, on real
// layouts and on paths drawn from the words that decide it.
TEST(VolumeArea, BothReadingsAgreeOnRealLayouts) {
  using host::oracle::VolumeArea;
  const struct {
    const char* path;
    VolumeArea area;
  } kCases[] = {
      {"/hana/data/PRD/mnt00001", VolumeArea::kData},
      {"/hana/log/PRD/mnt00001", VolumeArea::kLog},
      {"/hana/data2/PRD/mnt00003", VolumeArea::kData},  // a data volume partition
      {"/hana/log/PRD/mnt00001/hdb00002.00003", VolumeArea::kLog},
      {"/hana/data/log/mnt00001", VolumeArea::kLog},  // the nearest folder decides
      {"/hana/shared/PRD/mnt00001", VolumeArea::kNeither},
      {"/hana/database/PRD/mnt00001", VolumeArea::kNeither},
      {"/hana/data", VolumeArea::kNeither},  // the last component names the volume
      {"data/mnt00001", VolumeArea::kData},
      {"", VolumeArea::kNeither},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(host::oracle::AreaOfVolume(c.path), c.area) << c.path;
    EXPECT_STREQ(host::oracle::VolumeAreaWord(c.area), HANAVELA::AreaName(HANAVELA::AreaOf(c.path)))
        << c.path;
  }
}

RC_GTEST_PROP(VolumeArea, BothReadingsAgreeOnDrawnPaths, ()) {
  const std::vector<std::string> words = {"hana", "data", "data2", "data10", "log",      "log3",
                                          "dat",  "logs", "2data", "PRD",    "mnt00001", ""};
  const auto components = *rc::gen::container<std::vector<std::string>>(rc::gen::elementOf(words));
  std::string path = *rc::gen::element(std::string(), std::string("/"));
  for (size_t i = 0; i < components.size(); ++i) path += (i ? "/" : "") + components[i];
  const bool data = host::oracle::AreaOfVolume(path) == host::oracle::VolumeArea::kData;
  const bool log = host::oracle::AreaOfVolume(path) == host::oracle::VolumeArea::kLog;
  RC_ASSERT(data == (HANAVELA::AreaOf(path) == HANAVELA::Area::kData));
  RC_ASSERT(log == (HANAVELA::AreaOf(path) == HANAVELA::Area::kLog));
}

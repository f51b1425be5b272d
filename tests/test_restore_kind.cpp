// The restore kind: worked out once from the revert flag, the snapshot records and the data-only
// options, and named on the plan's console line from that one value.
#include <gtest/gtest.h>

#include <string>

#include "coordinator/RestoreKind.h"
#include "host/Console.h"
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

// The one test of a snapshot record, which the coordinator's stages, the dry run, the console and
// the oracle all use: a block-level volume snapshot is one, a tape copy is not.
TEST(SnapshotRecord, SnapshotsAndBlockLevelSnapshotsAreSnapshotsTapeIsNot) {
  EXPECT_TRUE(HANAVELA::IsSnapshotRecordType(I2::RESTORE_AFILE_TYPES::SNAP));
  EXPECT_TRUE(HANAVELA::IsSnapshotRecordType(I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP));
  EXPECT_FALSE(HANAVELA::IsSnapshotRecordType(I2::RESTORE_AFILE_TYPES::TAPE));
  EXPECT_FALSE(HANAVELA::IsSnapshotRecordType(0));
}

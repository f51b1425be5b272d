// The kind of a restore, worked out in one place from the task's options and the restore records,
// with what each kind does and how it is named. Each fact of a kind is a `switch` without a
// `default` here, so a new kind that leaves one out does not build.
#pragma once

#include <cstdint>
#include <string>

#include "platform/EvRstTask.h"
#include "platform/RestoreRecord.h"

namespace HANAVELA {

// Whether a restore record of this archive file type is a snapshot (a block-level volume
// snapshot is one too): the one test for the coordinator and for the host's view of what it does
// (the restore check states it in its own words).
inline bool IsSnapshotRecordType(int32_t type) {
  return type == static_cast<int32_t>(I2::RESTORE_AFILE_TYPES::SNAP) ||
         type == static_cast<int32_t>(I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP);
}

// How the data comes back.
enum class RestoreMode {
  kStreamed,        // through the node controllers, from backup copies
  kSnapshotMount,   // through the node controllers, from mounted snapshots
  kSnapshotRevert,  // the source volumes rolled back in place; nothing goes through the nodes
};

// For a data-only restore, how the task names the HANA backup.
enum class DataOnlyBy {
  kNone,              // not data-only
  kBackupPrefix,      // backup prefix, for example "42_SNAP"
  kInternalBackupId,  // HANA internal backup id
};

// The task's options a kind follows from, besides the revert flag, as the coordinator read them.
struct RestoreKindOptions {
  std::string backupPrefix;
  std::string internalBackupId;
};

// How each of them is read: by this id, through the getter of its type. The coordinator reads
// them in this order as it plans; the host takes a scenario's values by the same ids.
struct RestoreKindOption {
  uint32_t id;
  std::string RestoreKindOptions::*text = nullptr;  // getOptionString
  int64_t RestoreKindOptions::*number = nullptr;    // getOptionInt64
};

inline const RestoreKindOption kRestoreKindOptions[] = {
    {EvOption::backupPrefix, &RestoreKindOptions::backupPrefix},
    {EvOption::internalBackupId, &RestoreKindOptions::internalBackupId},
};

// What the rule reads: the revert flag, whether the restore records are snapshots, and the
// options above.
struct RestoreKindInputs {
  bool snapRevert = false;
  bool snapshotRecords = false;
  RestoreKindOptions options;
};

struct RestoreKind {
  RestoreMode mode = RestoreMode::kStreamed;
  DataOnlyBy dataOnly = DataOnlyBy::kNone;
  std::string dataOnlyValue;  // the option that names the backup, for a data-only restore

  // A revert is what the task asks for, whether or not snapshots were found; otherwise snapshot
  // records make a mount. A backup prefix wins over an internal backup id.
  static RestoreKind Of(const RestoreKindInputs& in) {
    RestoreKind kind;
    kind.mode = in.snapRevert        ? RestoreMode::kSnapshotRevert
                : in.snapshotRecords ? RestoreMode::kSnapshotMount
                                     : RestoreMode::kStreamed;
    if (!in.options.backupPrefix.empty()) {
      kind.dataOnly = DataOnlyBy::kBackupPrefix;
      kind.dataOnlyValue = in.options.backupPrefix;
    } else if (!in.options.internalBackupId.empty()) {
      kind.dataOnly = DataOnlyBy::kInternalBackupId;
      kind.dataOnlyValue = in.options.internalBackupId;
    }
    return kind;
  }
};

// Whether the coordinator itself does the restore's work, before the hand-out: the volumes are
// rolled back where they are, nothing goes through the nodes or the framework's completion, and
// what a job must leave is the reverted volumes, not restored files.
inline bool RevertsInPlace(RestoreMode mode) {
  switch (mode) {
    case RestoreMode::kStreamed:
    case RestoreMode::kSnapshotMount:
      return false;
    case RestoreMode::kSnapshotRevert:
      return true;
  }
  return false;
}

// Whether the snapshot records are mounted on the destination clients for the nodes to read.
inline bool MountsSnapshots(RestoreMode mode) {
  switch (mode) {
    case RestoreMode::kStreamed:
    case RestoreMode::kSnapshotRevert:
      return false;
    case RestoreMode::kSnapshotMount:
      return true;
  }
  return false;
}

// The report's name of the mode: "streamed", "snapshot mount" or "snapshot revert"; "" for a
// value that is not a mode.
inline const char* ModeName(RestoreMode mode) {
  switch (mode) {
    case RestoreMode::kStreamed:
      return "streamed";
    case RestoreMode::kSnapshotMount:
      return "snapshot mount";
    case RestoreMode::kSnapshotRevert:
      return "snapshot revert";
  }
  return "";
}

// The report's name of how a data-only restore names its backup: "none", "backupPrefix" or
// "internalBackupId"; "" for a value that is not one.
inline const char* DataOnlyName(DataOnlyBy dataOnly) {
  switch (dataOnly) {
    case DataOnlyBy::kNone:
      return "none";
    case DataOnlyBy::kBackupPrefix:
      return "backupPrefix";
    case DataOnlyBy::kInternalBackupId:
      return "internalBackupId";
  }
  return "";
}

// How a person names the kind: "data-only (backup prefix "42_SNAP") snapshot revert".
inline std::string KindText(const RestoreKind& kind) {
  std::string text;
  switch (kind.dataOnly) {
    case DataOnlyBy::kNone:
      break;
    case DataOnlyBy::kBackupPrefix:
      text = "data-only (backup prefix \"" + kind.dataOnlyValue + "\") ";
      break;
    case DataOnlyBy::kInternalBackupId:
      text = "data-only (internal backup id \"" + kind.dataOnlyValue + "\") ";
      break;
  }
  switch (kind.mode) {
    case RestoreMode::kStreamed:
      return text + "streamed restore";
    case RestoreMode::kSnapshotMount:
      return text + "restore from snapshots (mount)";
    case RestoreMode::kSnapshotRevert:
      return text + "snapshot revert";
  }
  return text;
}

}  // namespace HANAVELA

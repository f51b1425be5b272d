// The kind of a restore, worked out in one place from the task's options and the restore records.
#pragma once

#include <cstdint>
#include <string>

#include "platform/RestoreRecord.h"

namespace HANAVELA {

// Whether a restore record of this archive file type is a snapshot (a block-level volume
// snapshot is one too): the one test, for the coordinator and for the host.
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

struct RestoreKind {
  RestoreMode mode = RestoreMode::kStreamed;
  DataOnlyBy dataOnly = DataOnlyBy::kNone;

  // A revert is what the task asks for, whether or not snapshots were found; otherwise snapshot
  // records make a mount. A backup prefix wins over an internal backup id.
  static RestoreKind Of(bool snapRevert, bool snapshotRecords, const std::string& backupPrefix,
                        const std::string& internalBackupId) {
    RestoreKind kind;
    kind.mode = snapRevert        ? RestoreMode::kSnapshotRevert
                : snapshotRecords ? RestoreMode::kSnapshotMount
                                  : RestoreMode::kStreamed;
    kind.dataOnly = !backupPrefix.empty()       ? DataOnlyBy::kBackupPrefix
                    : !internalBackupId.empty() ? DataOnlyBy::kInternalBackupId
                                                : DataOnlyBy::kNone;
    return kind;
  }
};

}  // namespace HANAVELA

// What the report shows of the coordinator's own state, read from the object the plug-in made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coordinator/RestoreKind.h"
#include "platform/Framework.h"
#include "sandbox/Scenario.h"

namespace host {

struct MountPoint {
  std::string srcMountPath;
  std::string destMountPath;
  std::string srcClientName;
  std::string destClientName;
  std::vector<uint64_t> afileIds;
};

struct CoordinatorState {
  bool known = false;  // false when the plug-in's coordinator is not the HANA coordinator
  uint64_t srcInstanceId = 0;
  uint64_t destInstanceId = 0;
  bool isSnapRevert = false;
  bool isRestoreFromSnap = false;
  std::string backupPrefix;  // the data-only options as the coordinator read them
  std::string internalBackupId;
  std::vector<std::string> destNodes;
  std::vector<MountPoint> mountPoints;
};

CoordinatorState ReadCoordinatorState(DistributedVELA::ICoordinator& coordinator);

// The restore kind as the coordinator works it out. Before the coordinator has read the restore
// records (a plan stops earlier), `snapshotRecords` says whether they are snapshots. A job works
// it out once, into JobResult::kind; everything after the job reads that.
HANAVELA::RestoreKind KindOf(const CoordinatorState& state, bool snapshotRecords);

// The kind a scenario asks for, by the coordinator's rule from its task section and restore
// records: for judging what a job must do before any coordinator has read them.
HANAVELA::RestoreKind KindAsked(const sandbox::Scenario& scenario);

bool AnySnapshotRecord(const std::vector<sandbox::RecordSpec>& records);

// "streamed", "snapshot mount" or "snapshot revert".
const char* ModeName(HANAVELA::RestoreMode mode);
// How the console names the kind: "data-only (backup prefix "42_SNAP") snapshot revert".
std::string KindText(const HANAVELA::RestoreKind& kind, const CoordinatorState& state);
// "none", "backupPrefix" or "internalBackupId".
const char* DataOnlyName(HANAVELA::DataOnlyBy dataOnly);

}  // namespace host

// What the report shows of the coordinator's own state, read from the object the plug-in made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coordinator/RestoreKind.h"
#include "platform/Framework.h"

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
// records (a plan stops earlier), `snapshotRecords` says whether they are snapshots.
HANAVELA::RestoreKind KindOf(const CoordinatorState& state, bool snapshotRecords);

}  // namespace host

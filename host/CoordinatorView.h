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
  // What the coordinator works its restore kind out from (its revert and snapshot flags, the
  // data-only options as it read them), as it gives them.
  HANAVELA::RestoreKindInputs kindInputs;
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

// What the coordinator will read from the scenario's task section: the revert flag and the
// options the kind follows from; not yet whether the records are snapshots.
HANAVELA::RestoreKindInputs TaskKindInputs(const sandbox::Scenario& scenario);

bool AnySnapshotRecord(const std::vector<sandbox::RecordSpec>& records);

}  // namespace host

// The one place tests and benchmarks set a coordinator's state directly, to start at a stage
// without the calls that lead to it. Each function is named after the state it sets up; anything
// else a test reaches through the coordinator's own calls. Reading members to assert on them
// needs no seam.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"

namespace testsupport {

struct CoordinatorSeam {
  using Coordinator = HANAVELA::HANARestoreCoordinator;

  // As the planning leaves it for the later stages: the job's restore task loaded and both
  // instance ids known.
  static void Planned(Coordinator& c, int64_t jobId, uint64_t srcInstanceId,
                      uint64_t destInstanceId) {
    c.m_rstTask = std::make_shared<EvRstTask>(jobId, 0, nullptr, false, false);
    c.m_srcInstanceId = srcInstanceId;
    c.m_destInstanceId = destInstanceId;
  }

  // The restore kind's flags as the planning reads them from the task and the records.
  static void SnapRevert(Coordinator& c, bool snapRevert) { c.m_isSnapRevert = snapRevert; }
  static void RestoreFromSnapshot(Coordinator& c, bool fromSnapshot) {
    c.m_isRestoreFromSnap = fromSnapshot;
  }

  // A data-only restore by backup prefix, as the planning reads its options, without the
  // planning that finds its backup job.
  static void DataOnly(Coordinator& c, const std::string& backupPrefix) {
    c.m_kindOptions.backupPrefix = backupPrefix;
  }

  // The framework's job status and second job status, as the job's steps have set them.
  static void JobStatus(Coordinator& c, int32_t status) { c.m_jobStatus = status; }
  static void SecondJobStatus(Coordinator& c, int32_t status) { c.m_secondJobStatus = status; }

  // The framework's restore phase.
  static void Phase(Coordinator& c, DistributedVELA::RestorePhase phase) {
    c.m_currentPhase = phase;
  }

  // The mount point pairs as the mapping made them.
  static void Pairs(Coordinator& c, std::vector<App::HANAMountPointMap> pairs) {
    c.m_mountPointsMap = std::move(pairs);
  }
  static void AddPair(Coordinator& c, App::HANAMountPointMap pair) {
    c.m_mountPointsMap.push_back(std::move(pair));
  }

  // The destination nodes the planning found.
  static void DestinationNodes(Coordinator& c, std::vector<std::string> nodes) {
    c.m_destNodes = std::move(nodes);
  }

  // A restore record as the restore parameters add it.
  static void AddRecord(Coordinator& c, RestoreRecord record) {
    c.m_restoreRecords.push_back(std::move(record));
  }

  // The snapshot manager loaded as the restore parameters load it for snapshot records.
  static CZuError LoadSnapManager(Coordinator& c) {
    return CSnapManagerBase::getInstance(c.m_snapManager);
  }
};

}  // namespace testsupport

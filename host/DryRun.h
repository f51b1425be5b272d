// What a run of the job would do, worked out after planning from the coordinator's pairs, the
// scenario and the restore oracle's rules: per destination node the files and bytes to restore,
// from which archive files, and what already lies in that node's file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/JobDriver.h"
#include "sandbox/World.h"

namespace host {

struct NodePlan {
  std::string client;
  bool destination = false;  // a destination node of the coordinator's plan
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<int64_t> archiveFiles;     // ascending
  std::vector<std::string> overwritten;  // files there now that the restore writes over
  std::vector<std::string> unknown;      // the rest there now; a link or other says what it is
  bool reverted = false;                 // its snapshots are reverted
};

// A snapshot the job mounts, as its restore record names it.
struct PlannedSnapshot {
  uint64_t afileId = 0;
  std::string clientName;  // the record's
  std::string client;      // where it is mounted
};

// How the coordinator chose the destination of one pair.
struct PairChoice {
  std::string source, destination;
  std::string how;  // "identical", or "closest of 3 destination paths ending in /mnt00001"
};

struct DryRun {
  std::string mode;  // "streamed", "snapshot mount" or "snapshot revert"
  bool stopsDatabase = true;
  int64_t toTime = 0;
  std::string toTimeUtc;                   // empty when no to-time is set
  std::vector<PlannedSnapshot> snapshots;  // mounted before the hand-out
  std::vector<NodePlan> nodes;        // destination nodes in the coordinator's order, then others
  std::vector<std::string> unplaced;  // files of the backup that would land nowhere
  std::vector<std::string> unjudged;  // source volumes the restore check cannot judge, with why
  std::vector<PairChoice> pairs;      // the coordinator's pairs, in its order
  // Destination mount paths no pair takes; in place, pairs that change the path.
  std::vector<std::string> warnings;
  std::vector<CLogRecord> coordinatorWarnings;  // every level -1 record the coordinator wrote
};

// For a job that stopped before the database stop (or any job, before its restore has run).
DryRun PlanDryRun(const sandbox::World& world, const JobResult& job);

// "1970-01-01T00:05:00Z"; empty for 0, which sets no to-time.
std::string ToTimeUtc(int64_t seconds);

}  // namespace host

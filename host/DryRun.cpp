#include "host/DryRun.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/BackupIntent.h"
#include "host/RestoreOracle.h"
#include "host/Timing.h"
#include "platform/RestoreRecord.h"

namespace host {

namespace {

bool SnapshotRecord(const sandbox::RecordSpec& record) {
  return record.type == I2::RESTORE_AFILE_TYPES::SNAP ||
         record.type == I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP;
}

}  // namespace

std::string ToTimeUtc(int64_t seconds) {
  if (seconds == 0) return "";
  return IsoUtc(WallClock::time_point(std::chrono::seconds(seconds)), 0);
}

DryRun PlanDryRun(const sandbox::World& world, const JobResult& job) {
  DryRun plan;
  // The records the framework holds once prepared; a plan stops before, so those the task's
  // values pick.
  const std::vector<sandbox::RecordSpec> records =
      job.records.empty() ? PlannedRecords(world) : job.records;
  const bool snapshots = std::any_of(records.begin(), records.end(), SnapshotRecord);
  switch (KindOf(job.coordinator, snapshots).mode) {
    case HANAVELA::RestoreMode::kSnapshotRevert:
      plan.mode = "snapshot revert";
      break;
    case HANAVELA::RestoreMode::kSnapshotMount:
      plan.mode = "snapshot mount";
      for (const sandbox::RecordSpec& record : records) {
        if (!SnapshotRecord(record)) continue;
        // The preparation moves a record to the destination client its source client pairs with.
        std::string client = record.clientName;
        for (const MountPoint& point : job.coordinator.mountPoints)
          if (point.srcClientName == record.clientName) {
            client = point.destClientName;
            break;
          }
        plan.snapshots.push_back(PlannedSnapshot{record.afileId, record.clientName, client});
      }
      break;
    case HANAVELA::RestoreMode::kStreamed:
      plan.mode = "streamed";
      break;
  }
  plan.toTime = world.Task().toTime;
  plan.toTimeUtc = ToTimeUtc(plan.toTime);

  std::unordered_map<std::string, size_t> index;
  auto node = [&](const std::string& client) -> NodePlan& {
    auto [at, added] = index.emplace(client, plan.nodes.size());
    if (added) {
      plan.nodes.emplace_back();
      plan.nodes.back().client = client;
    }
    return plan.nodes[at->second];
  };
  for (const std::string& client : job.coordinator.destNodes) node(client).destination = true;

  Expectation expectation = Expect(world);
  plan.unplaced = std::move(expectation.unplaced);
  std::set<std::pair<std::string, std::string>> places;
  std::map<std::string, std::set<int64_t>> archiveFiles;
  for (const ExpectedFile& file : expectation.files) {
    NodePlan& target = node(file.client);
    ++target.files;
    target.bytes += file.size;
    archiveFiles[file.client].insert(file.archiveFileId);
    places.emplace(file.client, file.path);
  }
  for (const auto& [client, ids] : archiveFiles)
    node(client).archiveFiles.assign(ids.begin(), ids.end());
  for (const std::string& client : expectation.revertClients) node(client).reverted = true;
  for (const auto& [client, path] : FilesInNodes(world)) {
    NodePlan& target = node(client);
    (places.count({client, path}) ? target.overwritten : target.unknown).push_back(path);
  }
  return plan;
}

}  // namespace host

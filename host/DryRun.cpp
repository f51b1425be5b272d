#include "host/DryRun.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/BackupIntent.h"
#include "host/RestoreOracle.h"
#include "host/Timing.h"
#include "platform/RestoreRecord.h"
#include "sandbox/Folders.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/NodeJob.h"

namespace host {

namespace {

// A mount path with no "/" at its end.
std::string Trimmed(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// The coordinator's mount path key: the last component, a "/" at the end ignored.
std::string Key(const std::string& path) {
  const std::string trimmed = Trimmed(path);
  return trimmed.substr(trimmed.rfind('/') + 1);
}

// How each pair was chosen, from the pairs and the destination topology, and what a reader of the
// plan should look at twice.
void ChoosePairs(const sandbox::World& world, const JobResult& job, DryRun& plan) {
  const std::vector<TopologyNode> destination = DestinationTopology(world);
  std::unordered_map<std::string, size_t> byKey;  // distinct destination paths with the key
  std::unordered_set<std::string> distinct;
  for (const TopologyNode& node : destination)
    for (const std::string& path : node.paths)
      if (distinct.insert(path).second) ++byKey[Key(path)];
  std::unordered_set<std::string> taken;
  const CoordinatorState& c = job.coordinator;
  const bool inPlace = c.known ? c.srcInstanceId == c.destInstanceId
                               : world.scenario().task.sourceInstanceId ==
                                     world.scenario().task.destinationInstanceId;
  for (const MountPoint& point : c.mountPoints) {
    taken.insert(point.destMountPath);
    std::string how = "identical";
    if (point.destMountPath != point.srcMountPath) {
      const std::string key = Key(point.destMountPath);
      auto count = byKey.find(key);
      const size_t n = count == byKey.end() ? 0 : count->second;
      how = n <= 1 ? "the only destination path ending in /" + key
                   : "closest of " + std::to_string(n) + " destination paths ending in /" + key;
      if (inPlace)
        plan.warnings.push_back("in place, source mount path " + point.srcMountPath +
                                " is restored into " + point.destMountPath);
    }
    plan.pairs.push_back(PairChoice{point.srcMountPath, point.destMountPath, std::move(how)});
  }
  if (c.mountPoints.empty()) return;  // no plan to leave paths out of
  std::unordered_set<std::string> warned;
  for (const TopologyNode& node : destination)
    for (const std::string& path : node.paths)
      if (!taken.count(path) && warned.insert(path).second)
        plan.warnings.push_back("destination mount path " + path + " of host " + node.host +
                                " receives nothing");
}

// Where the node controllers put the files of the records as the preparation left them: each
// record's archive files on the record's client, at the place the map file gives (files no pair
// covers are skipped there). Nothing before the preparation, or without a readable map file.
std::optional<std::vector<ExpectedFile>> PlacedByRecords(const sandbox::World& world,
                                                         const JobResult& job) {
  if (job.records.empty() || !job.mapFileContent) return std::nullopt;
  sandbox::RestoreMap map;
  std::string problem;
  if (!sandbox::RestoreMap::Parse(*job.mapFileContent, map, problem)) return std::nullopt;
  const std::shared_ptr<const sandbox::NodeJob> nodes =
      sandbox::NodeJob::Make(job.records, world.scenario().index.files, {});
  std::vector<ExpectedFile> files;
  std::unordered_set<std::string> clients;
  for (const sandbox::RecordSpec& record : job.records) {
    if (!clients.insert(record.clientName).second) continue;
    for (const sandbox::IndexFileSpec* file : nodes->FilesOf(record.clientName))
      if (const std::optional<std::string> mapped = map.Map(file->path))
        files.push_back(ExpectedFile{record.clientName, sandbox::NormalPath(*mapped), file->path,
                                     file->archiveFileId, file->size});
  }
  return files;
}

}  // namespace

std::string ToTimeUtc(int64_t seconds) {
  if (seconds == 0) return "";
  return IsoUtc(WallClock::time_point(std::chrono::seconds(seconds)), 0);
}

DryRun PlanDryRun(const sandbox::World& world, const JobResult& job) {
  DryRun plan;
  // The records as the preparation left them, on the destination clients; before it, those the
  // task's values pick, on their source clients.
  const bool prepared = !job.records.empty();
  const std::vector<sandbox::RecordSpec> records = prepared ? job.records : PlannedRecords(world);
  std::unordered_map<uint64_t, std::string> sourceClients;
  if (prepared)
    for (const sandbox::RecordSpec& record : PlannedRecords(world))
      sourceClients.emplace(record.afileId, record.clientName);
  plan.mode = HANAVELA::ModeName(job.kind.mode);
  if (HANAVELA::MountsSnapshots(job.kind.mode))
    for (const sandbox::RecordSpec& record : records) {
      if (!HANAVELA::IsSnapshotRecordType(record.type)) continue;
      std::string client = record.clientName;
      std::string source = record.clientName;
      if (prepared) {
        auto found = sourceClients.find(record.afileId);
        if (found != sourceClients.end()) source = found->second;
      } else {
        // The preparation moves a record to the destination client its source client pairs with.
        for (const MountPoint& point : job.coordinator.mountPoints)
          if (point.srcClientName == record.clientName) {
            client = point.destClientName;
            break;
          }
      }
      plan.snapshots.push_back(PlannedSnapshot{record.afileId, source, client});
    }
  plan.toTime = world.Task().toTime;
  plan.toTimeUtc = ToTimeUtc(plan.toTime);

  ChoosePairs(world, job, plan);
  plan.coordinatorWarnings = job.warnings;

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

  Expectation expectation = Expect(world, job.kind);
  plan.unplaced = std::move(expectation.unplaced);
  plan.unjudged = std::move(expectation.unjudged);
  std::set<std::pair<std::string, std::string>> places;
  std::map<std::string, std::set<int64_t>> archiveFiles;
  // A plan that went through the preparation shows where the records it made put each file.
  std::optional<std::vector<ExpectedFile>> placed;
  if (!expectation.revert) placed = PlacedByRecords(world, job);
  for (const ExpectedFile& file : placed ? *placed : expectation.files) {
    NodePlan& target = node(file.client);
    ++target.files;
    target.bytes += file.size;
    archiveFiles[file.client].insert(file.archiveFileId);
    places.emplace(file.client, file.path);
  }
  for (const auto& [client, ids] : archiveFiles)
    node(client).archiveFiles.assign(ids.begin(), ids.end());
  for (const std::string& client : expectation.revertClients) node(client).reverted = true;
  for (const NodeEntryFound& found : EntriesInNodes(world)) {
    NodePlan& target = node(found.client);
    // A link where a file belongs is no file the restore writes over: the node writer and the
    // check never follow it, and the check calls one found after a run unexpected.
    if (found.notAFile.empty() && places.count({found.client, found.path}))
      target.overwritten.push_back(found.path);
    else
      target.unknown.push_back(found.path + found.notAFile);
  }
  return plan;
}

}  // namespace host

// The sandbox node controller: restores a task's files for real into the node's folder of the
// sandbox, through the node's copy of the restore map file.
#include <iterator>
#include <optional>

#include "platform/Framework.h"
#include "sandbox/NodeJob.h"
#include "sandbox/NodeMapping.h"
#include "sandbox/World.h"

using sandbox::World;

namespace {

// Builds the error that every failed path of executeTask returns, with the node's name and the
// reason in one message.
CZuError TaskFailed(const std::string& node, const std::string& why) {
  return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                 "The restore task on node [%s] failed: %s", node.c_str(),
                                 why.c_str());
}

}  // namespace

namespace TARNDC_FileSystem {

CFSRestoreController::CFSRestoreController() = default;
CFSRestoreController::~CFSRestoreController() = default;

CZuError CFSRestoreController::executeTask(DistributedVELA::CNodeInfoPtr& node,
                                           DistributedVELA::TaskInfoPtr& task) {
  World& world = World::Current();
  const std::shared_ptr<const sandbox::NodeJob> job = world.nodeJob;
  if (!node || !task || !job)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
                                   "No restore task to execute");
  const std::string& nodeName = node->getClientName();
  // A task that names no client restores the files of the node's own client.
  const std::string client = task->m_clientName.empty() ? nodeName : task->m_clientName;
  const std::vector<const sandbox::IndexFileSpec*> files = job->FilesOf(client);

  sandbox::ItemCounts counts;
  // Used only before the loop, when no file has been counted yet, so every file of the task is
  // reported failed.
  auto failAll = [&](const std::string& why) {
    counts.failed = files.size();
    job->addItems(counts);
    return TaskFailed(nodeName, why);
  };
  // The scenario's failure comes before the hook and before the map is opened, so such a node
  // never reads its copy of the map.
  if (world.scenario().nodes.failTasks.count(nodeName)) return failAll("the scenario fails it");
  world.RunHook("node.executeTask");

  std::string why;
  const std::optional<sandbox::NodeMapping> mapping =
      sandbox::NodeMapping::Open(world, *job, nodeName, why);
  if (!mapping) return failAll(why);

  // The backup the records came from decides the bytes.
  const std::optional<sandbox::RestoredBackup> backup =
      world.WithOutcome([](sandbox::Outcome& outcome) { return outcome.backup; });
  // Without a recorded backup both are 0, the implicit backup, and the bytes follow from path and
  // size alone.
  const int64_t backupJob = backup ? backup->jobId : 0;
  const uint64_t copy = backup ? backup->copy : 0;
  const uint64_t variant = sandbox::BackupVariant(backupJob, copy);
  // One writer per task, so the folder it holds open is never shared with another node's thread.
  sandbox::RestoredFileWriter writer(mapping->SandboxTree());
  std::vector<sandbox::RestoredFile> restored;
  restored.reserve(files.size());
  uint64_t bytes = 0;
  std::string firstProblem;
  for (const sandbox::IndexFileSpec* file : files) {
    if (world.StopRequested()) {  // interrupted: the files not yet written fail with the task
      // Everything not yet counted fails. For example, 10 files with 3 succeeded, 1 skipped and 0
      // failed make failed 6.
      counts.failed +=
          static_cast<uint64_t>(files.size()) - counts.failed - counts.skipped - counts.success;
      if (firstProblem.empty()) firstProblem = "the run was interrupted";
      break;
    }
    std::string target;
    const sandbox::NodeMapping::Place place = mapping->Target(file->path, target);
    if (place == sandbox::NodeMapping::Place::kUnmapped) {  // the task restores no unmapped files
      ++counts.skipped;
      continue;
    }
    const bool inside = place == sandbox::NodeMapping::Place::kInside;
    // A file outside the node's file system is never handed to the writer; its problem is set here
    // instead.
    std::string problem = inside ? std::string() : sandbox::NodeMapping::Outside(target);
    // On failure Write fills `problem`, which is kept only when it is the first.
    if (inside && writer.Write(target, file->path, file->size, problem, variant)) {
      ++counts.success;
      bytes += file->size;
      restored.push_back(sandbox::RestoredFile{nodeName, std::move(target), file->path, file->size,
                                               backupJob, copy});
      // This runs on this node's thread and may run at the same time as other nodes' calls.
      if (job->fileRestored) job->fileRestored(nodeName, file->size);
      continue;
    }
    ++counts.failed;
    if (firstProblem.empty()) firstProblem = problem;
  }
  job->addItems(counts);
  world.WithOutcome([&](sandbox::Outcome& outcome) {
    // The totals are added with +=, so several tasks on the same node add up.
    sandbox::RestoredStats& stats = outcome.restored[nodeName];
    stats.files += restored.size();
    stats.bytes += bytes;
    // The first task to finish hands over its list whole: a large list is not built twice.
    if (outcome.restoredFiles.empty())
      outcome.restoredFiles = std::move(restored);
    else
      outcome.restoredFiles.insert(outcome.restoredFiles.end(),
                                   std::make_move_iterator(restored.begin()),
                                   std::make_move_iterator(restored.end()));
  });
  // Skipped files do not fail the task; only failed ones do, and the message names only the first
  // problem.
  if (counts.failed > 0)
    return TaskFailed(nodeName, std::to_string(counts.failed) +
                                    " files not restored, the first: " + firstProblem);
  return CZuError();
}

}  // namespace TARNDC_FileSystem

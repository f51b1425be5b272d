// The sandbox node controller: restores a task's files for real into the node's folder of the
// sandbox, through the node's copy of the restore map file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>

#include "platform/EvRstTask.h"
#include "platform/Framework.h"
#include "sandbox/Folders.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/NodeJob.h"
#include "sandbox/Tree.h"
#include "sandbox/World.h"

using sandbox::World;

namespace {

std::optional<uint64_t> ClientId(const World& world, const std::string& name) {
  const std::optional<sandbox::ClientSpec> client = world.FindClient(name);
  if (!client) return std::nullopt;
  return client->id;
}

// The map file path the coordinator set in the restore task, if it set one.
std::optional<std::string> MapFilePath(World& world) {
  return world.WithOutcome([](sandbox::Outcome& outcome) -> std::optional<std::string> {
    auto found = outcome.options.find(EvOption::RESTOREMAPFILES_MAP_FILE_PATH);
    if (found == outcome.options.end() || found->second.list.empty()) return std::nullopt;
    return found->second.list.front();
  });
}

// The node's copy of the map file, open: the file itself on the coordinator's own machine, the
// copy that the distribution left in the node's folder elsewhere, reached through the sandbox
// folder. -1 with the reason.
int OpenNodeCopy(const World& world, const sandbox::Tree& tree, const std::string& node,
                 const std::string& path, std::string& shown, std::string& error) {
  const auto own = ClientId(world, world.scenario().platform.physicalMachine);
  const auto id = ClientId(world, node);
  shown = own && id && *own == *id ? path : world.NodeDir(node) + path;
  const int fd = shown == path ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                               : sandbox::OpenFileBelow(tree, shown, error);
  if (fd < 0 && error.empty()) error = "cannot open " + shown + ": " + std::strerror(errno);
  return fd;
}

// The place under the node's file system root, or nothing when the path would leave it. An
// absolute path already normal is joined as text below a normal root: the library's lexical
// forms cost more than the file's write on a job of many small files.
std::optional<std::string> Inside(const std::filesystem::path& root, bool rootIsNormal,
                                  const std::string& path) {
  if (rootIsNormal && !path.empty() && path.front() == '/' && sandbox::IsNormalPath(path))
    return root.native() + path;
  std::filesystem::path target =
      (root / std::filesystem::path(path).relative_path()).lexically_normal();
  auto rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return target.string();
}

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
  const std::string client = task->m_clientName.empty() ? nodeName : task->m_clientName;
  const std::vector<const sandbox::IndexFileSpec*> files = job->FilesOf(client);

  sandbox::ItemCounts counts;
  auto failAll = [&](const std::string& why) {
    counts.failed = files.size();
    job->addItems(counts);
    return TaskFailed(nodeName, why);
  };
  if (world.scenario().nodes.failTasks.count(nodeName)) return failAll("the scenario fails it");
  world.RunHook("node.executeTask");

  std::string error;
  const std::optional<std::string> mapPath = MapFilePath(world);
  if (!mapPath) return failAll("the restore task names no restore map file");
  const std::shared_ptr<const sandbox::Tree> tree = world.SandboxTree(&error);
  if (!tree) return failAll("no sandbox folder: " + error);
  std::shared_ptr<const sandbox::RestoreMap> parsed;
  std::string copyPath;
  const sandbox::UniqueFd mapCopy(OpenNodeCopy(world, *tree, nodeName, *mapPath, copyPath, error));
  if (!mapCopy || !job->ParsedMap(mapCopy.Get(), copyPath, parsed, error))
    return failAll("no usable restore map file: " + error);
  const sandbox::RestoreMap& map = *parsed;

  // The backup the records came from decides the bytes.
  const std::optional<sandbox::RestoredBackup> backup =
      world.WithOutcome([](sandbox::Outcome& outcome) { return outcome.backup; });
  const int64_t backupJob = backup ? backup->jobId : 0;
  const uint64_t copy = backup ? backup->copy : 0;
  const uint64_t variant = sandbox::BackupVariant(backupJob, copy);
  const std::filesystem::path root = world.NodeDir(nodeName) + "/fs";
  const bool rootIsNormal =
      root.is_absolute() && sandbox::IsNormalPath(root.native()) && root.native().back() != '/';
  sandbox::RestoredFileWriter writer(tree);
  std::vector<sandbox::RestoredFile> restored;
  restored.reserve(files.size());
  uint64_t bytes = 0;
  std::string firstProblem;
  for (const sandbox::IndexFileSpec* file : files) {
    if (world.StopRequested()) {  // interrupted: the files not yet written fail with the task
      counts.failed +=
          static_cast<uint64_t>(files.size()) - counts.failed - counts.skipped - counts.success;
      if (firstProblem.empty()) firstProblem = "the run was interrupted";
      break;
    }
    const std::optional<std::string> mapped = map.Map(file->path);
    if (!mapped) {  // the task restores no unmapped files
      ++counts.skipped;
      continue;
    }
    std::optional<std::string> target = Inside(root, rootIsNormal, *mapped);
    std::string problem = target ? std::string() : *mapped + " lies outside the node's file system";
    if (target && writer.Write(*target, file->path, file->size, problem, variant)) {
      ++counts.success;
      bytes += file->size;
      restored.push_back(sandbox::RestoredFile{nodeName, std::move(*target), file->path, file->size,
                                               backupJob, copy});
      if (job->fileRestored) job->fileRestored(nodeName, file->size);
      continue;
    }
    ++counts.failed;
    if (firstProblem.empty()) firstProblem = problem;
  }
  job->addItems(counts);
  world.WithOutcome([&](sandbox::Outcome& outcome) {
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
  if (counts.failed > 0)
    return TaskFailed(nodeName, std::to_string(counts.failed) +
                                    " files not restored, the first: " + firstProblem);
  return CZuError();
}

}  // namespace TARNDC_FileSystem

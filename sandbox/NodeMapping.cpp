#include "sandbox/NodeMapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/EvRstTask.h"
#include "sandbox/Folders.h"
#include "sandbox/Tree.h"
#include "sandbox/World.h"

namespace sandbox {

namespace {

std::optional<uint64_t> ClientId(const World& world, const std::string& name) {
  const std::optional<ClientSpec> client = world.FindClient(name);
  if (!client) return std::nullopt;
  return client->id;
}

// The map file path the coordinator set in the restore task, if it set one.
std::optional<std::string> MapFilePath(const World& world) {
  return world.WithOutcome([](const Outcome& outcome) -> std::optional<std::string> {
    auto found = outcome.options.find(EvOption::RESTOREMAPFILES_MAP_FILE_PATH);
    if (found == outcome.options.end() || found->second.list.empty()) return std::nullopt;
    return found->second.list.front();
  });
}

// The node's copy of the map file, open: the file itself on the coordinator's own machine, the
// copy that the distribution left in the node's folder elsewhere, reached through the sandbox
// folder. -1 with the reason.
int OpenNodeCopy(const World& world, const Tree& tree, const std::string& node,
                 const std::string& path, std::string& shown, std::string& error) {
  const auto own = ClientId(world, world.scenario().platform.physicalMachine);
  const auto id = ClientId(world, node);
  shown = own && id && *own == *id ? path : world.NodeDir(node) + path;
  const int fd = shown == path ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                               : OpenFileBelow(tree, shown, error);
  if (fd < 0 && error.empty()) error = "cannot open " + shown + ": " + std::strerror(errno);
  return fd;
}

// The place under the node's file system root, or nothing when the path would leave it. An
// absolute path already normal is joined as text below a normal root: the library's lexical
// forms cost more than the file's write on a job of many small files.
std::optional<std::string> Inside(const std::filesystem::path& root, bool rootIsNormal,
                                  const std::string& path) {
  if (rootIsNormal && !path.empty() && path.front() == '/' && IsNormalPath(path))
    return root.native() + path;
  std::filesystem::path target =
      (root / std::filesystem::path(path).relative_path()).lexically_normal();
  auto rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return target.string();
}

}  // namespace

std::optional<NodeMapping> NodeMapping::Open(const World& world, const NodeJob& job,
                                             const std::string& node, std::string& why) {
  std::string error;
  const std::optional<std::string> mapPath = MapFilePath(world);
  if (!mapPath) {
    why = "the restore task names no restore map file";
    return std::nullopt;
  }
  NodeMapping mapping;
  mapping.m_tree = world.SandboxTree(&error);
  if (!mapping.m_tree) {
    why = "no sandbox folder: " + error;
    return std::nullopt;
  }
  std::string copyPath;
  const UniqueFd mapCopy(OpenNodeCopy(world, *mapping.m_tree, node, *mapPath, copyPath, error));
  if (!mapCopy || !job.ParsedMap(mapCopy.Get(), copyPath, mapping.m_map, error)) {
    why = "no usable restore map file: " + error;
    return std::nullopt;
  }
  mapping.m_root = world.NodeDir(node) + "/fs";
  mapping.m_rootIsNormal = mapping.m_root.is_absolute() && IsNormalPath(mapping.m_root.native()) &&
                           mapping.m_root.native().back() != '/';
  return mapping;
}

std::string NodeMapping::Outside(const std::string& mapped) {
  return mapped + " lies outside the node's file system";
}

NodeMapping::Place NodeMapping::Target(const std::string& source, std::string& target) const {
  std::optional<std::string> mapped = m_map->Map(source);
  if (!mapped) return Place::kUnmapped;
  std::optional<std::string> inside = Inside(m_root, m_rootIsNormal, *mapped);
  if (!inside) {
    target = std::move(*mapped);
    return Place::kOutside;
  }
  target = std::move(*inside);
  return Place::kInside;
}

}  // namespace sandbox

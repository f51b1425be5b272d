// Where a node controller puts the files of its task: through its node's copy of the restore map
// file, below its node's file system in the sandbox. The node controllers restore through it, and
// the host's checks before the database stop read through the same code, so that they find what
// a node would.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sandbox/MapFileReader.h"
#include "sandbox/NodeJob.h"

namespace sandbox {

class World;

class NodeMapping {
 public:
  // The mapping of `node`: the map file the restore task names, the node's copy of it (read
  // through `job`, which keeps the last one parsed) and the node's file system. Nothing, with
  // why in the words a failed task uses ("no usable restore map file: ..."), when the node has
  // none.
  static std::optional<NodeMapping> Open(const World& world, const NodeJob& job,
                                         const std::string& node, std::string& why);

  enum class Place { kInside, kUnmapped, kOutside };
  // Where a file of the backup lands: `target` below the node's file system (kInside); no pair
  // covers it (kUnmapped: the task skips it); or its mapped path, in `target`, would leave the
  // node's file system (kOutside).
  Place Target(const std::string& source, std::string& target) const;
  // Why a file whose mapped path is `mapped` is not restored (kOutside).
  static std::string Outside(const std::string& mapped);

  const std::filesystem::path& Root() const { return m_root; }
  // The sandbox folder's tree the node writes through.
  const std::shared_ptr<const Tree>& SandboxTree() const { return m_tree; }

 private:
  std::shared_ptr<const Tree> m_tree;
  std::shared_ptr<const RestoreMap> m_map;
  std::filesystem::path m_root;
  bool m_rootIsNormal = false;
};

}  // namespace sandbox

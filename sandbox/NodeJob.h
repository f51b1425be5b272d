// What the sandbox framework tells its simulated node controllers about the running job, and
// the bytes a restored file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sandbox/MapFileReader.h"
#include "sandbox/Scenario.h"
#include "sandbox/ThreadSafety.h"
#include "sandbox/Tree.h"

namespace sandbox {

struct NodeJob {
  // The restore records as preparation left them, and the index files, grouped so a task
  // finds its files without walking the whole index.
  std::unordered_map<std::string, std::vector<uint64_t>> archivesByClient;  // distinct, in order
  std::unordered_map<int64_t, std::vector<const IndexFileSpec*>> filesByArchive;
  std::vector<IndexFileSpec> files;
  // Adds a task's item counts to the job's restore client configuration.
  std::function<void(const ItemCounts&)> addItems;
  // Told of each file a node controller has written, with its bytes, as it lands; called from
  // the node controllers' threads at once. Empty = nobody listens.
  std::function<void(const std::string& node, uint64_t bytes)> fileRestored;

  static std::shared_ptr<const NodeJob> Make(
      const std::vector<RecordSpec>& records, std::vector<IndexFileSpec> files,
      std::function<void(const ItemCounts&)> addItems,
      std::function<void(const std::string& node, uint64_t bytes)> fileRestored = {});
  // The index files that a task for this client restores, in record order.
  std::vector<const IndexFileSpec*> FilesOf(const std::string& client) const;

  // The map file a node reads, parsed. Every node holds a copy of the same file, and reading
  // and parsing it once per node would grow with the square of the node count: the last map
  // parsed is reused for a copy that is the same file (a link, unchanged since) or holds
  // exactly the same bytes. The copy is open as `fd`, named `path` in messages. False with the
  // reason.
  bool ParsedMap(int fd, const std::string& path, std::shared_ptr<const RestoreMap>& map,
                 std::string& error) const;

 private:
  struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0;  // nanoseconds
    bool operator==(const FileIdentity& o) const {
      return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
    }
  };
  // Every node thread parses through this one object.
  mutable Mutex m_mapMutex;
  mutable FileIdentity m_mapFile GUARDED_BY(m_mapMutex);
  mutable std::string m_mapText GUARDED_BY(m_mapMutex);
  mutable std::shared_ptr<const RestoreMap> m_map GUARDED_BY(m_mapMutex);
};

// What tells the bytes of one backup job and copy from another's; 0 for the implicit backup of
// a scenario without a history, whose bytes follow from path and size alone.
uint64_t BackupVariant(int64_t backupJob, uint64_t copy);

// Content of a restored file, derived from its source path, its size and the backup variant:
// fills `count` bytes starting at `offset`.
void RestoredContent(const std::string& source, uint64_t size, uint64_t offset, char* buffer,
                     size_t count, uint64_t variant = 0);
// Writes a restored file (creating its folders) with the bytes of the backup `variant` names;
// false with the reason. With `tree` (the sandbox, which `path` lies below) every folder and
// the file are reached from the tree's root as Tree does: nothing is written through a link or
// onto another file system, a link in the way fails the file naming the link, and the file is
// created anew, never truncated in place.
bool WriteRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                       std::string& error, const Tree* tree = nullptr, uint64_t variant = 0);
// Writes one node's restored files as WriteRestoredFile does with a tree, keeping the folder of
// the last file open: a task restores many files into few folders, and each file would
// otherwise reach its folder again one component at a time. A file in another folder is reached
// from the tree's root again.
class RestoredFileWriter {
 public:
  explicit RestoredFileWriter(std::shared_ptr<const Tree> tree);
  RestoredFileWriter(const RestoredFileWriter&) = delete;
  RestoredFileWriter& operator=(const RestoredFileWriter&) = delete;
  bool Write(const std::string& path, const std::string& source, uint64_t size, std::string& error,
             uint64_t variant = 0);

 private:
  std::shared_ptr<const Tree> m_tree;
  std::string m_folderPath;  // the folder held open, as the path of its last file names it
  UniqueFd m_folder;
};

// True when the file on disk holds exactly the content it should (of the backup `variant`
// names); otherwise the problem. With `tree` as above, a file reached through a symbolic link is
// a problem, not a file.
bool VerifyRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                        std::string& problem, const Tree* tree = nullptr, uint64_t variant = 0);

// Opens the regular file at `path`, below the tree's root, for reading as the check does:
// reached from the root, never through a link. -1 with `error` telling why (errno ENOENT for
// a file that is not there).
int OpenFileBelow(const Tree& tree, const std::string& path, std::string& error);

// One content a file on disk may be asked to hold: the bytes of `source` at `size` of the
// backup `variant` names. `source` must outlive the check.
struct ExpectedContent {
  const std::string* source = nullptr;
  uint64_t size = 0;
  uint64_t variant = 0;
};
// Checks an open file against several contents in one read from its start: for each, empty
// when the file holds exactly that content, otherwise the problem, worded as VerifyRestoredFile
// words it for `path`. The file is read no further than the longest content and one byte.
std::vector<std::string> VerifyContents(int fd, const std::string& path,
                                        const std::vector<ExpectedContent>& contents);

}  // namespace sandbox

// A folder tree touched only through folders held open. Every folder and file below a root is
// reached from the folder above it (openat, mkdirat, unlinkat), never by a full path, never
// through a symbolic link and never onto another file system, so that a link or a mount put in
// the tree, before or while it is touched, cannot carry a write, a read or a removal outside.
// The node controllers write through it, the restore check and the dry run read through it,
// and the host clears the sandbox with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sandbox {

// An open descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(-1); }
  explicit operator bool() const { return m_fd >= 0; }
  int Get() const { return m_fd; }
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd);

 private:
  int m_fd = -1;
};

// What stands at a name, seen without following it.
enum class EntryKind {
  kFile,
  kFolder,
  kLink,
  kOther,  // a fifo, a socket, a device
  kMount,  // a folder of another file system: never entered
};

// " (a symbolic link)", " (not a regular file)", " (another file system mounted there)"; ""
// for a file or a folder.
const char* EntryKindText(EntryKind kind);

// Why a step failed, for people: "is a symbolic link" (ELOOP), "is another file system mounted
// there" (EXDEV), "is not a folder" (ENOTDIR), else the system's text.
std::string StepProblem(int error);

// Test seam: called between the walker's steps with the step ("open" a folder, "create" a
// file after the name was cleared, "enter" a folder during a walk, "remove" a folder's entry
// once its content is gone) and the full path it is about to touch (the file's own name for
// "create"). A test swaps a folder for a link there; none is set otherwise.
using TreeHook = std::function<void(const char* step, const std::string& path)>;
void SetTreeHook(TreeHook hook);

// One step down: the folder `name` in the held folder `at`, never through a link and only on
// `device`; with `create`, made (0700) when missing. -1 with errno (ELOOP for a link, EXDEV for
// another file system, ENOTDIR for anything else but a folder).
int OpenFolderAt(int at, const char* name, dev_t device, bool create);

// Creates the file `name` anew in the held folder `at` (O_CREAT|O_EXCL|O_NOFOLLOW) for
// writing, after removing what stands there: what was there, a hard link to a file outside
// included, keeps its bytes. A link there is refused (ELOOP), and so is a folder (EISDIR).
// -1 with errno.
int CreateFileAt(int at, const char* name);

// Opens the regular file `name` in the held folder `at` for reading, never through a link and
// never anything but a regular file (then -1 with errno EINVAL; ELOOP for a link).
int OpenFileAt(int at, const char* name);

// The root of a tree, held open for the length of a job.
class Tree {
 public:
  // Takes the open folder `root`; `path` names it in messages.
  Tree(UniqueFd root, std::string path);

  // Opens the folder at `path` as a root: the folder itself never through a link
  // (O_DIRECTORY|O_NOFOLLOW). With `create` a missing folder is made 0700, and so are the
  // missing folders above it. Null with the reason.
  static std::shared_ptr<const Tree> Open(const std::string& path, bool create, std::string& error);

  int Fd() const { return m_root.Get(); }
  dev_t Device() const { return m_device; }
  const std::string& Path() const { return m_path; }
  // The path of `relative` ("nodes/n1" or "/nodes/n1") below the root, for messages.
  std::string Shown(std::string_view relative) const;
  // `path` less the root's path and the "/" after it, when it lies below the root.
  bool Relative(const std::string& path, std::string& relative) const;

  // Opens the folder `relative` ("a/b/c"; empty and "." components skipped, ".." refused with
  // EINVAL) one component at a time from the root, as OpenFolderAt does. -1 with errno, and
  // `failedEnd` set to the end of the component that failed, so that the caller can name it.
  int OpenFolder(std::string_view relative, bool create, size_t* failedEnd = nullptr) const;
  // The same from a held folder of this tree.
  int OpenFolderBelow(int from, std::string_view relative, bool create,
                      size_t* failedEnd = nullptr) const;

 private:
  UniqueFd m_root;
  std::string m_path;
  dev_t m_device = 0;
};

// The entry a walk is at.
struct WalkEntry {
  int folder;               // the held folder it lies in
  const char* name;         // its name there
  const std::string& path;  // below where the walk started: "/a/b/name"
  EntryKind kind;
};

// What a walk does with what it finds.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // A folder of the same file system: true to walk into it; Leave follows its last entry.
  virtual bool Enter(const WalkEntry&) { return true; }
  virtual void Leave(const WalkEntry&) {}
  // Anything else: a file, a link, another kind, a folder of another file system. A folder
  // swapped for anything else before it was entered comes here as what it is now.
  virtual void Visit(const WalkEntry&) {}
  // A folder that could not be opened or read: true to go on without it.
  virtual bool Failed(const WalkEntry&, int /*error*/) { return false; }
  // Asked before each entry: true ends the walk at once.
  virtual bool Stop() { return false; }
};

enum class WalkEnd { kDone, kStopped, kFailed };

// Walks everything below the held folder `start` depth first, physically: links are entries,
// never followed; a folder of another file system than `device` is an entry, never entered.
// The depth is not bounded by descriptors: beyond a window of held folders, a folder above is
// let go and found again through its child's "..", which must still be the folder it was (by
// device and inode), or the walk fails with `error`. `path` is where `start` lies, for the
// entries' paths; kFailed leaves `error` naming the path and why.
WalkEnd Walk(int start, dev_t device, TreeVisitor& visitor, std::string path, std::string& error);

// Removes the entry `name` of the held folder `at` and, for a folder, everything below it, as
// rm -r does on one file system: through held folders, a link removed itself and never
// followed, a folder swapped for a link while it is emptied left for the link alone to go.
// `stop` is asked between entries. `removed` counts the entries that went; kFailed leaves
// `error` naming the entry (by `path`, where `at` lies) and why, such as another file system
// mounted below.
WalkEnd RemoveTree(int at, const char* name, dev_t device, const std::function<bool()>& stop,
                   const std::string& path, uint64_t& removed, std::string& error);

// Opens the folder at `path` (made 0700 with the missing folders above it when `create`),
// refusing a place that other users could change under this process: every folder from "/"
// down to it, after resolving links above it, must be owned by root or this user, and any that
// others may write (group or world) must have its sticky bit, as /tmp has. -1 with `error`
// naming the folder and what to do, and `unsafe` (when given) true for such a refusal rather
// than a folder that cannot be opened. The folder itself is never a link.
int OpenSafeFolder(const std::string& path, bool create, std::string& error,
                   bool* unsafe = nullptr);

}  // namespace sandbox

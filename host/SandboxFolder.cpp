#include "host/SandboxFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "coordinator/JobPaths.h"
#include "host/Count.h"
#include "sandbox/Tree.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr char kMarker[] = ".hana-sandbox";

std::string Reason() { return std::strerror(errno); }

// A folder descriptor that closes itself.
class Folder {
 public:
  explicit Folder(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

struct Entries {
  bool empty = true;
  bool marker = false;
  std::string link;  // the first entry that is a symbolic link
};

Entries ReadEntries(int dirFd) {
  Entries entries;
  int copy = ::dup(dirFd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) ::close(copy);
    throw SandboxError(std::string("cannot read the sandbox folder: ") + Reason());
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.empty = false;
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode) && entries.link.empty()) entries.link = name;
    if (name == kMarker && S_ISREG(info.st_mode)) entries.marker = true;
  }
  ::closedir(dir);
  return entries;
}

std::string InUse(const std::string& what, pid_t holder) {
  return what + " is in use by another hana-restore run (pid " +
         (holder > 0 ? std::to_string(holder) : std::string("unknown")) + ")";
}

}  // namespace

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
  other.m_fd = -1;
  other.m_path.clear();
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_fd = other.m_fd;
    m_path = std::move(other.m_path);
    other.m_fd = -1;
    other.m_path.clear();
  }
  return *this;
}

void RunLock::Release() {
  if (m_fd < 0) return;
  // Removed while still held, so that no run can lock a file that is about to go.
  if (!m_path.empty()) ::unlink(m_path.c_str());
  ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

bool RunLock::Take(int dirFd, const std::string& dirPath, const std::string& name, bool removeAtEnd,
                   RunLock& lock, pid_t& holder) {
  const std::string shown = dirPath + "/" + name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      throw SandboxError("cannot open the lock file " + shown + ": " +
                         (errno == ELOOP ? std::string("it is a symbolic link") : Reason()));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      throw SandboxError("cannot use the lock file " + shown + ": it is not a regular file");
    }
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &request) != 0) {
      if (errno != EACCES && errno != EAGAIN) {
        const std::string reason = Reason();
        ::close(fd);
        throw SandboxError("cannot lock " + shown + ": " + reason);
      }
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      holder = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
      ::close(fd);
      if (holder == 0) continue;  // the holder let go in between: try again
      return false;
    }
    // A lock file its last holder removed while this run opened it guards nothing: open anew.
    struct stat named {};
    if (removeAtEnd && (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                        named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)) {
      ::close(fd);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.data(), pid.size()) < 0) {
      // The pid in the file is for people; the lock itself holds without it.
    }
    lock.Release();
    lock.m_fd = fd;
    lock.m_path = removeAtEnd ? shown : std::string();
    return true;
  }
  holder = 0;
  return false;
}

void RunLock::Note(const std::string& line) {
  const std::string text = line + "\n";
  if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_END) < 0 || ::write(m_fd, text.data(), text.size()) < 0) {
    // For other runs to see; this run holds its lock without it.
  }
}

namespace {

// The process that holds a lock on the open file, 0 when none other than this one does.
pid_t LockHolder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
}

bool StrictlyBelow(const fs::path& inner, const fs::path& outer) {
  const auto [end, at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end() && at != inner.end();
}

}  // namespace

void RefuseNestedSandbox(const SandboxFolder& folder, RunLock& jobLock) {
  std::error_code error;
  const fs::path self = fs::weakly_canonical(folder.path, error);
  if (error) return;
  const std::string refusing = "refusing to use " + folder.path + " as the sandbox: ";
  // Inside another run's sandbox: one look at each folder above.
  for (fs::path above = self.parent_path(); !above.empty(); above = above.parent_path()) {
    const int fd = ::open((above / kMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const pid_t holder = LockHolder(fd);
      ::close(fd);
      if (holder > 0)
        throw SandboxError(refusing + "it lies inside the sandbox folder " + above.string() +
                           " of another hana-restore run (pid " + std::to_string(holder) +
                           "), which that run clears");
    }
    if (above == above.parent_path()) break;
  }
  // Around one: the sandboxes running runs noted in their job id's lock, beside the map files.
  const std::string mapFile = HANAVELA::RestoreMapFilePath(0);
  const std::string folderOfLocks = mapFile.substr(0, mapFile.rfind('/'));
  const std::string prefix =
      mapFile.substr(folderOfLocks.size() + 1, mapFile.size() - folderOfLocks.size() - 2);
  if (DIR* dir = ::opendir(folderOfLocks.c_str())) {
    std::string clash;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Never this run's own lock: closing any descriptor of a file drops the process's lock.
      if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < 5 ||
          name.compare(name.size() - 5, 5, ".lock") != 0 ||
          folderOfLocks + "/" + name == jobLock.Path())
        continue;
      const int fd =
          ::open((folderOfLocks + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      char text[4096];
      const ssize_t got = ::read(fd, text, sizeof text);
      const std::string content(text, got > 0 ? static_cast<size_t>(got) : 0);
      const size_t first = content.find('\n');
      const size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
      const pid_t holder = second == std::string::npos ? 0 : LockHolder(fd);
      ::close(fd);
      if (holder > 0 && StrictlyBelow(content.substr(first + 1, second - first - 1), self)) {
        clash = refusing + "the sandbox folder " + content.substr(first + 1, second - first - 1) +
                " of another hana-restore run (pid " + std::to_string(holder) +
                ") lies inside it, and this run would clear it";
        break;
      }
    }
    ::closedir(dir);
    if (!clash.empty()) throw SandboxError(clash);
  }
  jobLock.Note(self.string());
}

RunLock LockJobId(int64_t jobId) {
  Folder tmp("/tmp");
  if (tmp.fd() < 0) throw SandboxError("cannot open /tmp: " + Reason());
  RunLock lock;
  pid_t holder = 0;
  // Beside the map file, in the same folder.
  const std::string path = HANAVELA::RestoreMapFilePath(static_cast<uint64_t>(jobId)) + ".lock";
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!RunLock::Take(tmp.fd(), "/tmp", name, true, lock, holder))
    throw SandboxError(InUse("job id " + std::to_string(jobId), holder));
  return lock;
}

SandboxFolder PrepareSandboxFolder(const std::string& requested, RunLock* jobLock) {
  SandboxFolder folder;
  std::error_code error;
  std::string why;
  bool unsafe = false;
  int fd = -1;
  if (requested.empty()) {
    std::string pattern = (fs::temp_directory_path(error) / "hana-restore-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr)
      throw SandboxError("cannot create a temporary sandbox folder");
    folder.path = pattern;
    folder.temporary = true;
    fd = sandbox::OpenSafeFolder(folder.path, false, why, &unsafe);
    if (fd < 0) {
      ::rmdir(folder.path.c_str());
      folder.temporary = false;
    } else if (jobLock) {
      try {
        RefuseNestedSandbox(folder, *jobLock);
      } catch (const SandboxError&) {
        ::close(fd);
        RemoveSandboxFolder(folder);
        throw;
      }
    }
  } else {
    folder.path = fs::absolute(requested, error).lexically_normal().string();
    if (error) folder.path = requested;
    if (folder.path.size() > 1 && folder.path.back() == '/') folder.path.pop_back();
    if (fs::exists(folder.path, error) && !fs::is_directory(folder.path, error))
      throw SandboxError("the sandbox " + folder.path + " is not a folder");
    // A refused folder must not be left behind, created for nothing.
    if (jobLock) RefuseNestedSandbox(folder, *jobLock);
    fd = sandbox::OpenSafeFolder(folder.path, true, why, &unsafe);
  }
  if (fd < 0)
    throw SandboxError((unsafe ? "refusing to use " + folder.path + " as the sandbox: "
                               : "cannot create the sandbox folder " + folder.path + ": ") +
                       why);
  folder.tree = std::make_shared<const sandbox::Tree>(sandbox::UniqueFd(fd), folder.path);
  const Entries entries = ReadEntries(fd);
  // Whose folder it is comes first: a folder of the system's (/etc) holds links of its own,
  // and is refused for not being this program's. A marker that is a link is the link's case.
  if (!entries.empty && !entries.marker && entries.link != kMarker)
    throw SandboxError("refusing to use " + folder.path +
                       " as the sandbox: it is not empty and was not made by hana-restore "
                       "(it has no " +
                       kMarker + " file); name a new or empty folder");
  // A link among the sandbox's own entries would have this run write or clear outside it.
  if (!entries.link.empty())
    throw SandboxError("refusing to use " + folder.path + " as the sandbox: its entry " +
                       entries.link + " is a symbolic link");
  pid_t holder = 0;
  if (!RunLock::Take(fd, folder.path, kMarker, false, folder.lock, holder))
    throw SandboxError(InUse("the sandbox folder " + folder.path, holder));
  return folder;
}

namespace {

// Clearing went wrong: says what to do, or stops for the signal.
void Cleared(sandbox::WalkEnd end, const std::string& error) {
  if (end == sandbox::WalkEnd::kStopped) throw ClearingStopped("stopped while clearing");
  if (end != sandbox::WalkEnd::kFailed) return;
  const std::string mounted = sandbox::StepProblem(EXDEV);
  const bool mount = error.size() >= mounted.size() &&
                     error.compare(error.size() - mounted.size(), mounted.size(), mounted) == 0;
  throw SandboxError("cannot clear " + error +
                     (mount ? "; unmount it, or name another --sandbox"
                            : "; remove it by hand, or name another --sandbox"));
}

// Removes the entry `name` of the sandbox and all below it; how many entries went.
std::uintmax_t RemoveAll(const sandbox::Tree& tree, const char* name,
                         const std::function<bool()>& stop) {
  uint64_t removed = 0;
  std::string error;
  Cleared(sandbox::RemoveTree(tree.Fd(), name, tree.Device(), stop, tree.Path(), removed, error),
          error);
  return removed;
}

// Everything in the node folders but each node's own file system: entries that are not a real
// folder go whole, so that nothing is cleared or kept through a link.
class BesideNodeFileSystems : public sandbox::TreeVisitor {
 public:
  BesideNodeFileSystems(const sandbox::Tree& tree, const std::function<bool()>& stop)
      : m_tree(tree), m_stop(stop) {}
  bool Enter(const sandbox::WalkEntry& entry) override {
    // "/<client>" is walked into; in it, only a real folder "fs" stays.
    if (entry.path.find('/', 1) == std::string::npos) return true;
    if (std::strcmp(entry.name, "fs") != 0) Remove(entry);
    return false;
  }
  void Visit(const sandbox::WalkEntry& entry) override { Remove(entry); }
  bool Stop() override { return m_stop && m_stop(); }
  std::uintmax_t removed = 0;

 private:
  void Remove(const sandbox::WalkEntry& entry) {
    uint64_t count = 0;
    std::string error;
    const std::string above = entry.path.substr(0, entry.path.rfind('/'));
    Cleared(sandbox::RemoveTree(entry.folder, entry.name, m_tree.Device(), m_stop,
                                m_tree.Shown("nodes" + above), count, error),
            error);
    removed += count;
  }
  const sandbox::Tree& m_tree;
  const std::function<bool()>& m_stop;
};

std::uintmax_t ClearBesideNodeFileSystems(const sandbox::Tree& tree,
                                          const std::function<bool()>& stop) {
  sandbox::UniqueFd nodes(sandbox::OpenFolderAt(tree.Fd(), "nodes", tree.Device(), false));
  if (!nodes) {
    if (errno == ENOENT) return 0;
    // Not a folder of this file system (a link put there since): it goes whole.
    return RemoveAll(tree, "nodes", stop);
  }
  BesideNodeFileSystems visitor(tree, stop);
  std::string error;
  // Paths below nodes/: a node's folder is "/<client>".
  const sandbox::WalkEnd end = sandbox::Walk(nodes.Get(), tree.Device(), visitor, "", error);
  Cleared(end, tree.Shown("nodes") + error);
  return visitor.removed;
}

}  // namespace

std::vector<std::string> ClearSandboxFolder(const SandboxFolder& folder, Clearing clearing,
                                            const std::function<bool()>& stop) {
  std::vector<std::string> cleared;
  const sandbox::Tree& tree = *folder.tree;
  if (clearing == Clearing::kKeepNodeFileSystems) {
    if (const std::uintmax_t removed = ClearBesideNodeFileSystems(tree, stop))
      cleared.push_back("nodes/ (" + Count(removed, "entry", "entries") +
                        "; every node's fs/ kept)");
  } else if (const std::uintmax_t removed = RemoveAll(tree, "nodes", stop)) {
    cleared.push_back("nodes/ (" + Count(removed - 1, "entry", "entries") + ")");
  }
  if (const std::uintmax_t removed = RemoveAll(tree, "jobresults", stop))
    cleared.push_back("jobresults/ (" + Count(removed - 1, "entry", "entries") + ")");
  if (::unlinkat(tree.Fd(), "coordinator.log", 0) == 0) cleared.push_back("coordinator.log");
  return cleared;
}

namespace {

// The bytes on disk and the entries of what a walk finds, links counted and never followed.
class Sizer : public sandbox::TreeVisitor {
 public:
  explicit Sizer(const std::function<bool()>& stop) : m_stop(stop) {}
  bool Enter(const sandbox::WalkEntry& entry) override {
    Add(entry);
    return true;
  }
  void Visit(const sandbox::WalkEntry& entry) override { Add(entry); }
  bool Failed(const sandbox::WalkEntry&, int) override { return true; }
  bool Stop() override { return m_stop && m_stop(); }
  Clearable space;

 private:
  void Add(const sandbox::WalkEntry& entry) {
    struct stat status {};
    if (::fstatat(entry.folder, entry.name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    space.bytes += static_cast<std::uintmax_t>(status.st_blocks) * 512;
    ++space.entries;
  }
  const std::function<bool()>& m_stop;
};

}  // namespace

Clearable ClearableSpace(const SandboxFolder& folder, const std::function<bool()>& stop) {
  const sandbox::Tree& tree = *folder.tree;
  Clearable space;
  for (const char* name : {"nodes", "jobresults", "coordinator.log"}) {
    struct stat status {};
    if (::fstatat(tree.Fd(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    space.bytes += static_cast<std::uintmax_t>(status.st_blocks) * 512;
    ++space.entries;
    sandbox::UniqueFd below(sandbox::OpenFolderAt(tree.Fd(), name, tree.Device(), false));
    if (!below) continue;
    Sizer sizer(stop);
    std::string error;
    if (sandbox::Walk(below.Get(), tree.Device(), sizer, tree.Shown(name), error) ==
        sandbox::WalkEnd::kStopped)
      throw ClearingStopped("stopped while sizing " + tree.Shown(name));
    space.bytes += sizer.space.bytes;
    space.entries += sizer.space.entries;
  }
  return space;
}

bool RemoveSandboxFolder(SandboxFolder& folder, const std::function<bool()>& stop) {
  if (!folder.temporary) return true;
  // From the folder above, which this run did not make, by the folder's own name alone.
  const size_t slash = folder.path.rfind('/');
  const std::string above = slash == 0 ? "/" : folder.path.substr(0, slash);
  sandbox::UniqueFd parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  sandbox::WalkEnd end = sandbox::WalkEnd::kDone;
  if (parent && ::fstat(parent.Get(), &info) == 0) {
    uint64_t removed = 0;
    std::string ignored;
    end = sandbox::RemoveTree(parent.Get(), folder.path.c_str() + slash + 1, info.st_dev, stop,
                              above, removed, ignored);
  }
  folder.lock = RunLock();
  folder.tree.reset();
  return end != sandbox::WalkEnd::kStopped;
}

}  // namespace host

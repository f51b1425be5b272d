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
  if (requested.empty()) {
    std::string pattern = (fs::temp_directory_path(error) / "hana-restore-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr)
      throw SandboxError("cannot create a temporary sandbox folder");
    folder.path = pattern;
    folder.temporary = true;
    if (jobLock) {
      try {
        RefuseNestedSandbox(folder, *jobLock);
      } catch (const SandboxError&) {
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
    fs::create_directories(folder.path, error);
    if (error)
      throw SandboxError("cannot create the sandbox folder " + folder.path + ": " +
                         error.message());
  }
  Folder dir(folder.path);
  if (dir.fd() < 0)
    throw SandboxError("cannot open the sandbox folder " + folder.path + ": " + Reason());
  const Entries entries = ReadEntries(dir.fd());
  // A link among the sandbox's own entries would have this run write or clear outside it.
  if (!entries.link.empty())
    throw SandboxError("refusing to use " + folder.path + " as the sandbox: its entry " +
                       entries.link + " is a symbolic link");
  if (!entries.empty && !entries.marker)
    throw SandboxError("refusing to use " + folder.path +
                       " as the sandbox: it is not empty and was not made by hana-restore "
                       "(it has no " +
                       kMarker + " file); name a new or empty folder");
  pid_t holder = 0;
  if (!RunLock::Take(dir.fd(), folder.path, kMarker, false, folder.lock, holder))
    throw SandboxError(InUse("the sandbox folder " + folder.path, holder));
  return folder;
}

namespace {

// Removes `path` and all below it, one entry at a time, links themselves and never what they
// point at; how many entries went.
std::uintmax_t RemoveAll(const fs::path& path, const std::function<bool()>& stop) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return 0;
    throw SandboxError("cannot clear " + path.string() + ": " + error.message());
  }
  std::uintmax_t removed = 0;
  if (status.type() == fs::file_type::directory) {
    for (auto entry = fs::directory_iterator(path, error);
         !error && entry != fs::directory_iterator(); entry.increment(error))
      removed += RemoveAll(entry->path(), stop);
    if (error && error != std::errc::no_such_file_or_directory)
      throw SandboxError("cannot clear " + path.string() + ": " + error.message());
  }
  if (stop && stop()) throw ClearingStopped("stopped while clearing " + path.string());
  if (!fs::remove(path, error) && error)
    throw SandboxError("cannot clear " + path.string() + ": " + error.message());
  return removed + 1;
}

bool RealFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Everything in the node folders but each node's own file system: entries that are not a real
// folder go whole, so that nothing is cleared or kept through a link.
std::uintmax_t ClearBesideNodeFileSystems(const fs::path& nodes,
                                          const std::function<bool()>& stop) {
  std::uintmax_t removed = 0;
  std::error_code error;
  for (auto node = fs::directory_iterator(nodes, error); !error && node != fs::directory_iterator();
       node.increment(error)) {
    if (!RealFolder(node->path())) {
      removed += RemoveAll(node->path(), stop);
      continue;
    }
    std::error_code innerError;
    for (auto entry = fs::directory_iterator(node->path(), innerError);
         !innerError && entry != fs::directory_iterator(); entry.increment(innerError))
      if (entry->path().filename() != "fs" || !RealFolder(entry->path()))
        removed += RemoveAll(entry->path(), stop);
    if (innerError)
      throw SandboxError("cannot clear " + node->path().string() + ": " + innerError.message());
  }
  if (error && error != std::errc::no_such_file_or_directory)
    throw SandboxError("cannot clear " + nodes.string() + ": " + error.message());
  return removed;
}

}  // namespace

std::vector<std::string> ClearSandboxFolder(const SandboxFolder& folder, Clearing clearing,
                                            const std::function<bool()>& stop) {
  std::vector<std::string> cleared;
  const fs::path root(folder.path);
  if (clearing == Clearing::kKeepNodeFileSystems) {
    if (const std::uintmax_t removed = ClearBesideNodeFileSystems(root / "nodes", stop))
      cleared.push_back("nodes/ (" + Count(removed, "entry", "entries") +
                        "; every node's fs/ kept)");
  } else if (const std::uintmax_t removed = RemoveAll(root / "nodes", stop)) {
    cleared.push_back("nodes/ (" + Count(removed - 1, "entry", "entries") + ")");
  }
  if (const std::uintmax_t removed = RemoveAll(root / "jobresults", stop))
    cleared.push_back("jobresults/ (" + Count(removed - 1, "entry", "entries") + ")");
  std::error_code error;
  if (fs::remove(root / "coordinator.log", error)) cleared.push_back("coordinator.log");
  return cleared;
}

namespace {

std::uintmax_t BytesBelow(const fs::path& path, const std::function<bool()>& stop) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  if (stop && stop()) throw ClearingStopped("stopped while sizing " + path.string());
  std::uintmax_t bytes = static_cast<std::uintmax_t>(status.st_blocks) * 512;
  if (S_ISDIR(status.st_mode)) {
    std::error_code error;
    for (auto entry = fs::directory_iterator(path, error);
         !error && entry != fs::directory_iterator(); entry.increment(error))
      bytes += BytesBelow(entry->path(), stop);
  }
  return bytes;
}

}  // namespace

std::uintmax_t ClearableBytes(const SandboxFolder& folder, const std::function<bool()>& stop) {
  const fs::path root(folder.path);
  return BytesBelow(root / "nodes", stop) + BytesBelow(root / "jobresults", stop) +
         BytesBelow(root / "coordinator.log", stop);
}

void RemoveSandboxFolder(SandboxFolder& folder) {
  if (!folder.temporary) return;
  std::error_code ignored;
  fs::remove_all(folder.path, ignored);
  folder.lock = RunLock();
}

}  // namespace host

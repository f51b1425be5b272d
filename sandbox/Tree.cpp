/*
 * Works on folder trees through open folder descriptors, one name at a time. In Tree and Walk,
 * each step down goes through OpenFolderAt, which opens with O_NOFOLLOW and compares devices, so a
 * symbolic link or another mounted file system stops the step with ELOOP or EXDEV instead of being
 * followed. Tree holds an open root and its device and opens relative paths below it. Walk goes
 * depth first without recursion and hands each entry to a TreeVisitor; RemoveTree drives Walk with
 * a Remover that deletes entries bottom up. OpenSafeFolder opens an absolute path from "/" down
 * and refuses any folder that another user owns or may write without the sticky bit. A test hook,
 * set by SetTreeHook and read atomically by walker threads, is called at open, enter, create and
 * remove steps.
 */
#include "sandbox/Tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sandbox {

namespace {

// O_DIRECTORY with O_NOFOLLOW makes the open fail, rather than follow, when the name is a link or
// not a folder. O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders a walk holds open at most; deeper, the folders above are found again by "..".
constexpr size_t kHeldFolders = 128;

// The hook is set by tests before the walks they watch and read by every walker thread.
std::atomic<const TreeHook*> g_hook{nullptr};
// The hook that g_hook points at while one is set; only SetTreeHook writes it.
TreeHook g_hookStore;

// Callers check HookSet first, so that the shown path string is built only while a test watches.
void Hook(const char* step, const std::string& path) {
  if (const TreeHook* hook = g_hook.load(std::memory_order_acquire)) (*hook)(step, path);
}

bool HookSet() { return g_hook.load(std::memory_order_acquire) != nullptr; }

// What stands at `name` in `at` now, not followed; -1 when nothing does.
int KindAt(int at, const char* name, struct stat& info) {
  return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW);
}

// A fifo, socket or device is kOther.
EntryKind KindOf(mode_t mode) {
  return S_ISREG(mode)   ? EntryKind::kFile
         : S_ISDIR(mode) ? EntryKind::kFolder
         : S_ISLNK(mode) ? EntryKind::kLink
                         : EntryKind::kOther;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  // Closes the held descriptor before taking the new one; a negative value leaves it holding none.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

const char* EntryKindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::kLink:
      return " (a symbolic link)";
    case EntryKind::kOther:
      return " (not a regular file)";
    case EntryKind::kMount:
      return " (another file system mounted there)";
    case EntryKind::kFile:
    case EntryKind::kFolder:
      break;
  }
  return "";
}

// Gives words for the three errno values the open helpers set on purpose; any other value goes
// through strerror. For example, EXDEV from OpenFolderAt reads "is another file system mounted
// there".
std::string StepProblem(int error) {
  switch (error) {
    case ELOOP:
      return "is a symbolic link";
    case EXDEV:
      return "is another file system mounted there";
    case ENOTDIR:
      return "is not a folder";
    default:
      return std::strerror(error);
  }
}

void SetTreeHook(TreeHook hook) {
  // g_hook is cleared before g_hookStore is assigned, so walkers that load the pointer meanwhile
  // see no hook. An empty hook leaves it cleared.
  g_hook.store(nullptr, std::memory_order_release);
  g_hookStore = std::move(hook);
  if (g_hookStore) g_hook.store(&g_hookStore, std::memory_order_release);
}

// Returns a descriptor the caller owns, or -1 with errno set: ELOOP for a link, EXDEV for a folder
// on a device other than `device`, otherwise openat's error. With `create`, a missing folder is
// made 0700. An EEXIST from a mkdir racing with another maker is accepted and the open is retried.
int OpenFolderAt(int at, const char* name, dev_t device, bool create) {
  int fd = ::openat(at, name, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return -1;
    fd = ::openat(at, name, kFolderFlags);
  }
  if (fd < 0) {
    const int reason = errno;
    struct stat info {};
    // O_NOFOLLOW with O_DIRECTORY tells a link by ENOTDIR on some kernels: say which it is.
    errno = (reason == ELOOP || reason == ENOTDIR) && KindAt(at, name, info) == 0 &&
                    S_ISLNK(info.st_mode)
                ? ELOOP
                : reason;
    return -1;
  }
  struct stat info {};
  // A mount point opens by its name, but its st_dev differs from the tree's; that is how it is
  // caught.
  if (::fstat(fd, &info) != 0 || info.st_dev != device) {
    const int reason = errno;
    ::close(fd);
    errno = info.st_dev != device ? EXDEV : reason;
    return -1;
  }
  return fd;
}

// O_EXCL with O_NOFOLLOW only ever creates a new file. When the name exists, a link gives ELOOP
// and a folder gives EISDIR; anything else is unlinked and the create retried. There are at most
// three opens in all, so a name that reappears each time ends in EEXIST.
int CreateFileAt(int at, const char* name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(at, name, kFlags, 0644);
  // What stands there goes, as a name: a hard link planted there leaves its file as it was.
  for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 2; ++attempt) {
    struct stat info {};
    if (KindAt(at, name, info) == 0) {
      if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return -1;
      }
      if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      // ENOENT means the name went away meanwhile, and the create is retried anyway.
      if (::unlinkat(at, name, 0) != 0 && errno != ENOENT) return -1;
    }
    if (HookSet()) Hook("create", name);
    fd = ::openat(at, name, kFlags, 0644);
  }
  return fd;
}

// Returns a descriptor the caller owns. A link fails through O_NOFOLLOW; any other non-regular
// file is closed again and reported as EINVAL.
int OpenFileAt(int at, const char* name) {
  // Never blocking on a fifo put in a file's place.
  const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;  // O_NONBLOCK changes nothing for a regular file
}

// The root's device becomes the one that every OpenFolder step must stay on.
Tree::Tree(UniqueFd root, std::string path) : m_root(std::move(root)), m_path(std::move(path)) {
  struct stat info {};
  if (m_root && ::fstat(m_root.Get(), &info) == 0) m_device = info.st_dev;
}

// The kernel resolves links in the folders above, but the last component itself must not be a
// link. When the open fails because that component is a link, the message says so rather than
// giving the raw errno.
std::shared_ptr<const Tree> Tree::Open(const std::string& path, bool create, std::string& error) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // The folders above first, each made 0700 as the tree's own.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) break;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
      fd = ::open(path.c_str(), kFolderFlags);
  }
  if (fd < 0) {
    const int reason = errno;
    struct stat info {};
    error = "cannot open " + path + ": " +
            (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? StepProblem(ELOOP)
                                                                        : StepProblem(reason));
    return nullptr;
  }
  return std::make_shared<const Tree>(UniqueFd(fd), path);
}

// Leading slashes of `relative` are dropped. With m_path "/data", "/x/y" gives "/data/x/y", and an
// empty relative gives "/data".
std::string Tree::Shown(std::string_view relative) const {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string shown = m_path;
  if (!relative.empty()) {
    if (shown.empty() || shown.back() != '/') shown += '/';
    shown += relative;
  }
  return shown;
}

// `path` must lie strictly below m_path at a slash. With m_path "/data", "/data/x" gives "x",
// while "/database" and "/data" itself give false. With m_path "/", "/x" gives "x".
bool Tree::Relative(const std::string& path, std::string& relative) const {
  if (path.size() <= m_path.size() || path.compare(0, m_path.size(), m_path) != 0 ||
      (path[m_path.size()] != '/' && m_path != "/"))
    return false;
  relative = path.substr(m_path.size() + (m_path == "/" ? 0 : 1));
  return true;
}

int Tree::OpenFolder(std::string_view relative, bool create, size_t* failedEnd) const {
  return OpenFolderBelow(m_root.Get(), relative, create, failedEnd);
}

// Works on a duplicate of `from`, which stays the caller's; the returned descriptor is the
// caller's to close. Empty and "." components are skipped, so "a//./b" opens a and then b, and an
// empty path returns the duplicate. ".." is refused with EINVAL. failedEnd receives the end offset
// of the component being opened, so on failure the caller can show the path up to it.
int Tree::OpenFolderBelow(int from, std::string_view relative, bool create,
                          size_t* failedEnd) const {
  UniqueFd folder(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!folder) return -1;
  std::string name;
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    name.assign(relative.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (failedEnd) *failedEnd = end;
    if (name == "..") {
      errno = EINVAL;
      return -1;
    }
    if (HookSet()) Hook("open", Shown(relative.substr(0, end)));
    const int next = OpenFolderAt(folder.Get(), name.c_str(), m_device, create);
    if (next < 0) return -1;
    folder.Reset(next);
  }
  return folder.Release();
}

namespace {

// One folder on a walk's way down.
struct Frame {
  DIR* dir = nullptr;  // null once let go to bound the folders held
  dev_t device = 0;
  ino_t inode = 0;
  // Offsets rather than pointers are kept in entries, because appending to names may move its
  // buffer.
  std::string names;                                      // its entries, each ending in NUL
  std::vector<std::pair<size_t, unsigned char>> entries;  // offset in names, d_type
  // The index of the next entry to hand out; entries[next - 1] is the folder being walked below
  // while a child frame is on the stack.
  size_t next = 0;
  size_t pathLength = 0;  // of this folder's path

  // Valid only while dir is non-null.
  int Fd() const { return ::dirfd(dir); }
  void Close() {
    if (dir) ::closedir(dir);
    dir = nullptr;
  }
};

// Takes the open folder `fd` into the frame and reads every entry of it at once: a folder
// emptied while it is read may skip or repeat entries.
bool Read(Frame& frame, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  frame.device = info.st_dev;
  frame.inode = info.st_ino;
  frame.dir = ::fdopendir(fd);
  if (!frame.dir) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(frame.dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    frame.entries.emplace_back(frame.names.size(), entry->d_type);
    frame.names += entry->d_name;
    frame.names += '\0';
  }
  if (errno != 0) return false;
  return true;
}

}  // namespace

// Walks depth first over a duplicate of `start`, with an explicit stack. `path` grows by "/name"
// for each entry and is cut back to the frame's pathLength afterwards. Enter decides whether to
// descend into a folder. Visit receives non-folders, mounts, and names that changed kind. Leave
// receives each folder after its contents, with its parent's descriptor. Stop is checked before
// every step. A failure puts "path: problem" into `error`.
WalkEnd Walk(int start, dev_t device, TreeVisitor& visitor, std::string path, std::string& error) {
  std::vector<Frame> stack;
  auto closeAll = [&] {
    for (Frame& frame : stack) frame.Close();
  };
  auto fail = [&](const std::string& where, int reason) {
    closeAll();
    error = where + ": " + StepProblem(reason);
    return WalkEnd::kFailed;
  };
  stack.emplace_back();
  stack.back().pathLength = path.size();
  const int first = ::fcntl(start, F_DUPFD_CLOEXEC, 0);
  // The starting frame's path may be empty; messages then show "/".
  if (first < 0 || !Read(stack.back(), first)) return fail(path.empty() ? "/" : path, errno);
  while (!stack.empty()) {
    if (visitor.Stop()) {
      closeAll();
      return WalkEnd::kStopped;
    }
    size_t depth = stack.size() - 1;
    if (stack[depth].next == stack[depth].entries.size()) {
      // The starting folder itself is never handed to Leave; only what lies below it is.
      if (depth == 0) break;
      Frame& parent = stack[depth - 1];
      // The parent frame was closed to bound the folders held open.
      if (!parent.dir) {
        // Let go on the way down: found again through "..", and only if it is still the
        // folder it was, so that a folder moved meanwhile never leads the walk elsewhere.
        const int up = ::openat(stack[depth].Fd(), "..", kFolderFlags);
        struct stat info {};
        if (up < 0 || ::fstat(up, &info) != 0 || info.st_dev != parent.device ||
            info.st_ino != parent.inode) {
          if (up >= 0) ::close(up);
          path.resize(parent.pathLength);
          return fail(path, ESTALE);
        }
        parent.dir = ::fdopendir(up);
        if (!parent.dir) {
          ::close(up);
          return fail(path, errno);
        }
      }
      // The child is closed before the pop. `name` points into the parent's names, which stays in
      // place because pop_back moves no other element.
      stack[depth].Close();
      const char* name = parent.names.data() + parent.entries[parent.next - 1].first;
      // For Leave, path is the child folder's own path; it is then cut back to the parent's.
      path.resize(stack[depth].pathLength);
      stack.pop_back();
      visitor.Leave(WalkEntry{parent.Fd(), name, path, EntryKind::kFolder});
      path.resize(parent.pathLength);
      continue;
    }
    Frame& top = stack[depth];
    const auto [offset, type] = top.entries[top.next++];
    const char* name = top.names.data() + offset;
    path += '/';
    path += name;
    EntryKind kind = type == DT_DIR   ? EntryKind::kFolder
                     : type == DT_REG ? EntryKind::kFile
                     : type == DT_LNK ? EntryKind::kLink
                                      : EntryKind::kOther;
    // Some file systems leave d_type unset, so a stat that does not follow links decides; an entry
    // removed since listing is skipped without a word.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (KindAt(top.Fd(), name, info) != 0) {  // gone meanwhile
        path.resize(top.pathLength);
        continue;
      }
      kind = KindOf(info.st_mode);
    }
    if (kind == EntryKind::kFolder) {
      const WalkEntry entry{top.Fd(), name, path, kind};
      if (!visitor.Enter(entry)) {
        path.resize(top.pathLength);
        continue;
      }
      if (HookSet()) Hook("enter", path);
      const int fd = OpenFolderAt(top.Fd(), name, device, false);
      if (fd < 0) {
        const int reason = errno;
        struct stat info {};
        // EXDEV is reported as kMount without descending, ELOOP or ENOTDIR as whatever stands
        // there now, and ENOENT is skipped. Any other error ends the walk unless visitor.Failed
        // accepts it.
        if (reason == EXDEV) {
          visitor.Visit(WalkEntry{top.Fd(), name, path, EntryKind::kMount});
        } else if (reason == ELOOP || reason == ENOTDIR) {
          // Swapped for something else since it was listed: that is what stands here.
          if (KindAt(top.Fd(), name, info) == 0)
            visitor.Visit(WalkEntry{top.Fd(), name, path, KindOf(info.st_mode)});
        } else if (reason != ENOENT && !visitor.Failed(entry, reason)) {
          return fail(path, reason);
        }
        path.resize(top.pathLength);
        continue;
      }
      Frame below;
      below.pathLength = path.size();
      if (!Read(below, fd)) {
        const int reason = errno;
        // Releases the DIR if fdopendir succeeded before the read failed.
        below.Close();
        if (!visitor.Failed(entry, reason)) return fail(path, reason);
        path.resize(top.pathLength);
        continue;
      }
      stack.push_back(std::move(below));
      // At most kHeldFolders frames hold a DIR. When the stack reaches 129, frame 0 is closed; at
      // 130, frame 1. Each is reopened through ".." on the way up.
      if (stack.size() > kHeldFolders) stack[stack.size() - 1 - kHeldFolders].Close();
      continue;
    }
    visitor.Visit(WalkEntry{top.Fd(), name, path, kind});
    path.resize(top.pathLength);
  }
  closeAll();
  return WalkEnd::kDone;
}

namespace {

// Deletes what the walk reports: non-folders at Visit, folders at Leave once they are empty. The
// first problem is kept and ends the walk through Stop. A mounted file system is never removed; it
// becomes the problem instead.
class Remover : public TreeVisitor {
 public:
  Remover(const std::function<bool()>& stop, uint64_t& removed)
      : m_stop(stop), m_removed(removed) {}
  void Leave(const WalkEntry& entry) override { Remove(entry, true); }
  void Visit(const WalkEntry& entry) override { Remove(entry, false); }
  bool Stop() override { return !m_problem.empty() || (m_stop && m_stop()); }
  const std::string& Problem() const { return m_problem; }

 private:
  void Remove(const WalkEntry& entry, bool folder) {
    if (entry.kind == EntryKind::kMount) {
      m_problem = entry.path + ": " + StepProblem(EXDEV);
      return;
    }
    if (folder && HookSet()) Hook("remove", entry.path);
    int status = ::unlinkat(entry.folder, entry.name, folder ? AT_REMOVEDIR : 0);
    // A folder swapped for a link once emptied: the link goes, its target stays.
    if (status != 0 && folder && errno == ENOTDIR) status = ::unlinkat(entry.folder, entry.name, 0);
    if (status == 0) {
      ++m_removed;
    } else if (errno != ENOENT) {
      m_problem = entry.path + ": " + StepProblem(errno);
    }
  }

  // A reference, so the caller's function must outlive the Remover; RemoveTree's parameter does.
  const std::function<bool()>& m_stop;
  uint64_t& m_removed;
  std::string m_problem;
};

}  // namespace

// Removes `name` in `at` and, for a folder, everything below it, staying on `device`; `own` is the
// shown path. A missing name returns kDone with nothing counted. `removed` counts every entry,
// including the top one: a folder holding two files adds 3. Stop is checked before starting and
// again after the walk.
WalkEnd RemoveTree(int at, const char* name, dev_t device, const std::function<bool()>& stop,
                   const std::string& path, uint64_t& removed, std::string& error) {
  const std::string own = path + "/" + name;
  if (stop && stop()) return WalkEnd::kStopped;
  struct stat info {};
  if (KindAt(at, name, info) != 0) {
    if (errno == ENOENT) return WalkEnd::kDone;
    error = own + ": " + StepProblem(errno);
    return WalkEnd::kFailed;
  }
  if (S_ISDIR(info.st_mode)) {
    if (HookSet()) Hook("enter", own);
    const int fd = OpenFolderAt(at, name, device, false);
    // ELOOP, ENOTDIR or ENOENT here means the folder changed or went away since the stat; it is
    // not walked, and the unlinkat below deals with whatever stands there.
    if (fd < 0 && errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
      error = own + ": " + StepProblem(errno);
      return WalkEnd::kFailed;
    }
    if (fd >= 0) {
      UniqueFd folder(fd);
      Remover remover(stop, removed);
      const WalkEnd end = Walk(folder.Get(), device, remover, own, error);
      // Walk returns kStopped when the Remover stops on a problem, so the problem is turned into
      // kFailed here and takes precedence over Walk's error.
      if (!remover.Problem().empty()) {
        error = remover.Problem();
        return WalkEnd::kFailed;
      }
      if (end != WalkEnd::kDone) return end;
      if (stop && stop()) return WalkEnd::kStopped;
      if (HookSet()) Hook("remove", own);
    }
  }
  int status = ::unlinkat(at, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
  // The folder was swapped for a non-folder after the stat, so it is removed as a plain name.
  if (status != 0 && errno == ENOTDIR) status = ::unlinkat(at, name, 0);
  if (status != 0 && errno != ENOENT) {
    error = own + ": " + StepProblem(errno);
    return WalkEnd::kFailed;
  }
  if (status == 0) ++removed;
  return WalkEnd::kDone;
}

namespace {

// Why a folder on the way to a root others could change is refused; empty when it is safe.
std::string UnsafeBecause(const struct stat& info, const std::string& shown) {
  const uid_t self = ::geteuid();
  if (info.st_uid != 0 && info.st_uid != self)
    return "the folder " + shown + " belongs to another user (uid " + std::to_string(info.st_uid) +
           "), who could replace what lies in it; name a folder that only root or you own";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "the folder " + shown + " may be written by other users (mode " + mode +
           ", without the sticky bit), who could replace what lies in it; make it safe "
           "(chmod go-w " +
           shown + ") or name another folder";
  }
  return "";
}

}  // namespace

// Returns a descriptor the caller owns, or -1. *unsafe is set only for refusals (owner, mode,
// link), so a caller can tell them apart from plain failures. Every folder from "/" down is
// checked, and with `create` the missing ones are made 0700.
int OpenSafeFolder(const std::string& path, bool create, std::string& error, bool* unsafe) {
  if (unsafe) *unsafe = false;
  auto refuse = [&](std::string why) {
    if (unsafe) *unsafe = true;
    error = std::move(why);
    return -1;
  };
  if (path.empty() || path.front() != '/') {
    error = "cannot open " + path + ": not an absolute path";
    return -1;
  }
  // The folders above, with their links resolved: the deepest that exists, and the rest of the
  // path below it, made if asked.
  std::string last = path;
  while (last.size() > 1 && last.back() == '/') last.pop_back();
  // "/srv/data/" is trimmed to "/srv/data", giving above "/srv" and rest "data"; "/x" gives above
  // "/" and rest "x".
  const size_t cut = last.rfind('/');
  std::string above = last.substr(0, cut == 0 ? 1 : cut), rest = last.substr(cut + 1);
  std::string real;
  for (;;) {
    char* resolved = ::realpath(above.c_str(), nullptr);
    if (resolved) {
      real = resolved;
      std::free(resolved);
      break;
    }
    // While realpath fails with ENOENT, one more component moves into rest. For "/srv/new/a/b"
    // where only /srv exists, above goes "/srv/new/a", "/srv/new", "/srv", and rest ends up
    // "new/a/b".
    const size_t slash = above.rfind('/');
    if (errno != ENOENT || slash == std::string::npos || above == "/") {
      error = "cannot open " + above + ": " + std::strerror(errno);
      return -1;
    }
    rest = above.substr(slash + 1) + "/" + rest;
    above = slash == 0 ? "/" : above.substr(0, slash);
  }
  // For "/", walked is empty, so components starts with a single slash.
  std::string walked = real == "/" ? "" : real;
  UniqueFd folder(::open("/", kFolderFlags));
  struct stat info {};
  if (!folder || ::fstat(folder.Get(), &info) != 0) {
    error = std::string("cannot open /: ") + std::strerror(errno);
    return -1;
  }
  if (std::string why = UnsafeBecause(info, "/"); !why.empty()) return refuse(why);
  const std::string components = walked + "/" + rest;
  std::string name;
  for (size_t start = 1; start <= components.size();) {
    size_t end = components.find('/', start);
    if (end == std::string::npos) end = components.size();
    name = components.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const std::string shown = components.substr(0, end);
    int next = ::openat(folder.Get(), name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create && ::mkdirat(folder.Get(), name.c_str(), 0700) == 0)
      next = ::openat(folder.Get(), name.c_str(), kFolderFlags);
    if (next < 0) {
      const int reason = errno;
      struct stat link {};
      // The resolved part holds no links, so a link found here lies in the part realpath did not
      // resolve, or has appeared since.
      if ((reason == ELOOP || reason == ENOTDIR) && KindAt(folder.Get(), name.c_str(), link) == 0 &&
          S_ISLNK(link.st_mode))
        return refuse(shown + " is a symbolic link; name the folder it leads to");
      error = "cannot open " + shown + ": " + StepProblem(reason);
      return -1;
    }
    folder.Reset(next);
    if (::fstat(folder.Get(), &info) != 0) {
      error = "cannot open " + shown + ": " + std::strerror(errno);
      return -1;
    }
    // Each folder is checked right after it is opened, before the next step, so the folder
    // returned has been checked too.
    if (std::string why = UnsafeBecause(info, shown); !why.empty()) return refuse(why);
  }
  return folder.Release();
}

}  // namespace sandbox

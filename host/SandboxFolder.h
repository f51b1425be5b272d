// The folder the sandbox platform keeps its files in: node file systems, job results, the log;
// and the locks that keep two hana-restore runs from sharing a job id or a sandbox folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sandbox {
class Tree;
}

namespace host {

class SandboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Clearing stopped between two entries because the run was asked to stop.
class ClearingStopped : public SandboxError {
 public:
  using SandboxError::SandboxError;
};

// An exclusive lock on a file for the length of a run. Another run that asks for it is told
// the holder's process id. Move-only; released (and the file removed when asked) on destruction.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Locks `name` in the folder `dirFd` (created when missing, never through a symbolic link).
  // Returns false with the holder's pid (0 when it cannot be told) when another process holds
  // it; throws SandboxError when the file cannot be opened.
  static bool Take(int dirFd, const std::string& dirPath, const std::string& name, bool removeAtEnd,
                   RunLock& lock, pid_t& holder);
  bool Held() const { return m_fd >= 0; }
  // The lock file's path when it is removed at the end, else "".
  const std::string& Path() const { return m_path; }
  // Adds a line to the lock file, after the holder's pid (what the run holds it for).
  void Note(const std::string& line);

 private:
  void Release();
  int m_fd = -1;
  std::string m_path;  // removed on release when not empty
};

// The job id's lock, beside the map file it guards: /tmp/.hanaTARNRstMapFile_<id>.lock.
// Throws SandboxError "job id N is in use by another hana-restore run (pid P)".
RunLock LockJobId(int64_t jobId);

struct SandboxFolder {
  std::string path;
  bool temporary = false;
  RunLock lock;
  // The folder, held open from its preparation on: everything below it is reached from here.
  std::shared_ptr<const sandbox::Tree> tree;
};

// Makes a new temporary folder when `requested` is empty; otherwise uses it, creating it (0700)
// when missing. A place that other users could change is refused, naming the folder: one of
// the folders from "/" down to the sandbox owned by another user, or writable by others without
// the sticky bit (sandbox::OpenSafeFolder). A folder already in use must be one this program
// made (it holds ".hana-sandbox"), so that nothing else is ever cleared; none of its own entries
// may be a symbolic link. The folder is locked for the run: a second run in it is refused
// naming the first one's pid.
// With `jobLock`, a folder nested in or around another run's sandbox is refused
// (RefuseNestedSandbox) before anything is created for it.
SandboxFolder PrepareSandboxFolder(const std::string& requested, RunLock* jobLock = nullptr);

// A run clears its sandbox's folders, so no two sandboxes of running runs may nest. Refuses
// (SandboxError) a folder inside another running run's sandbox, or one around it (such runs note
// their sandbox in their job id's lock, `jobLock` here); then notes this run's.
void RefuseNestedSandbox(const SandboxFolder& folder, RunLock& jobLock);

// What a run clears of what an earlier run left.
enum class Clearing {
  kEverything,          // a run: it restores into the node file systems
  kKeepNodeFileSystems  // a dry run: it shows what lies in them, and changes nothing there
};

// Removes what an earlier run left: the node folders (a stale map file copy must not stand in
// for one this job did not distribute), the job results (a stale marker would change this job's
// database stop) and the log. With kKeepNodeFileSystems each node's fs/ stays, only the rest of
// its folder goes. Returns what was cleared, for people.
// `stop` is asked between entries: when it says so, clearing ends with ClearingStopped, so that a
// signal is answered at once even in a large reused sandbox. Everything is removed through held
// folders, never by a path (so depth does not matter), nothing through a link, and nothing on
// another file system: what cannot be removed is refused (SandboxError) saying what to do.
std::vector<std::string> ClearSandboxFolder(const SandboxFolder& folder,
                                            Clearing clearing = Clearing::kEverything,
                                            const std::function<bool()>& stop = nullptr);

// What the entries that ClearSandboxFolder(kEverything) would remove take on disk, so that free
// space can be judged before anything is cleared. Links are counted, never followed.
// `stop` is asked as in ClearSandboxFolder.
struct Clearable {
  std::uintmax_t bytes = 0;
  std::uintmax_t entries = 0;  // files, folders and links: the inodes given back
};
Clearable ClearableSpace(const SandboxFolder& folder, const std::function<bool()>& stop = nullptr);

// Removes a temporary folder at the end of its run. `stop` is asked between entries, as in
// ClearSandboxFolder: when it says so, what is left stays, and the answer is false.
bool RemoveSandboxFolder(SandboxFolder& folder, const std::function<bool()>& stop = nullptr);

}  // namespace host

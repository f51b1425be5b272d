// Whether the files a job restores fit where the sandbox puts them, judged from the scenario
// before anything is cleared or stopped: the bytes under the user's cap, the blocks and inodes on
// the sandbox folder's file system.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sandbox/Scenario.h"

namespace host {

struct SandboxFolder;

// What the job's files take: each index file once for every client whose restore record names
// its archive file. Of a backup history, the largest backup's, as whichever backup the framework
// picks comes back.
struct SpaceNeed {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t blocks = 0;  // each file rounded up to whole blocks; 0 for a block size of 0
  uint64_t inodes = 0;  // one per file and per folder made for it (0 for a block size of 0)
};
SpaceNeed NeededSpace(const sandbox::Scenario& scenario, uint64_t blockSize);

// How the check reads the file system: ::statvfs, unless a test sets its own numbers (nullptr
// puts ::statvfs back).
using FileSystemStat = int (*)(const char* path, struct statvfs* status);
void SetFileSystemStat(FileSystemStat stat);

// "" when the job's files fit in the sandbox folder's file system, counting what clearing an
// earlier run's files gives back; otherwise the refusal, saying by how many blocks or inodes it
// falls short. A file system that cannot be read is not refused. `stop` is asked as the
// clearing asks it (ClearingStopped).
std::string SpaceRefusal(const sandbox::Scenario& scenario, const SandboxFolder& folder,
                         const std::function<bool()>& stop);

}  // namespace host

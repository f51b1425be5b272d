// The restore oracle: where every file of the backup must land, worked out from the scenario
// alone, and what the nodes' file systems hold instead. It judges the job's result; it never
// asks the coordinator how it planned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "coordinator/RestoreKind.h"
#include "sandbox/World.h"

namespace host {

struct Layout {
  bool revert = false;    // a snapshot revert: judged by the clients reverted, not by files
  uint64_t expected = 0;  // files (clients, for a revert) that must come back
  uint64_t restored = 0;  // of them, found in place and intact (reverted)
  std::vector<std::string> missing;      // "client:path (from source)", or a client not reverted
  std::vector<std::string> misplaced;    // a file of the backup found at a wrong place
  std::vector<std::string> unexpected;   // anything else found, or a client reverted needlessly
  std::vector<std::string> damaged;      // in place, but its bytes are wrong
  std::vector<std::string> wrongBackup;  // in place, but another backup's or copy's bytes
  // Source volumes whose counterpart the scenario does not determine, with why: their files are
  // not counted, so a success cannot be called verified.
  std::vector<std::string> unjudged;
  bool Clean() const {
    return missing.empty() && misplaced.empty() && unexpected.empty() && damaged.empty() &&
           wrongBackup.empty();
  }
  // "2 missing, 0 misplaced, 0 unexpected, 1 damaged" (and ", 1 from another backup" if any)
  std::string Counts() const;
  // The first few problems, each led by its list's name, in list order.
  std::vector<std::string> FirstProblems(size_t count) const;
};

// The statement of intent, for a job that has run in this world, in HANA's own terms rather
// than by the coordinator's pairing rule:
// - every index file of an archive file that a restore record names, lying in a volume of the
//   source system (under a mount path of the source topology, or else in a directory
//   mnt<digits>, listed or not), exists exactly once, with its bytes, on the destination client
//   that holds the counterpart of that volume, at the counterpart followed by the file's path
//   below the volume;
// - the counterpart of <base>/<SID>/mnt<digits> is <base>/<destination SID>/mnt<digits> (in
//   place: the same path); of any other path, the identical destination path, else the only
//   destination path with the same last component; where none is determined, the volume is
//   unjudged;
// - files of two source volumes never share one destination volume;
// - nothing else lies in any node's file system;
// - a snapshot revert restores no files and reverts exactly the clients that hold a snapshot
//   record of the job.
// The kind is the one the job worked out (JobResult::kind); before a job has run, KindAsked.
// A link, or anything else but a regular file, found in a node's file system is never followed
// and never taken for a file of the backup: it is unexpected wherever it stands.

// The byte check of what the node controllers say they wrote: each file holds the bytes of the
// backup and copy it was restored from.
struct WrittenCheck {
  std::vector<std::string> problems;     // in the order the files were written, then sandbox errors
  std::map<std::string, bool> verified;  // by node: every byte of every file it wrote is there
};

// A job's result judged once, from the one snapshot of its outcome: the layout above and the
// byte check. Each file in the nodes' file systems is read at most once for both; `fileRead`
// hears the bytes of each as it is read (for progress).
struct Judgement {
  Layout layout;
  WrittenCheck written;
};
Judgement Judge(const sandbox::World& world, const HANAVELA::RestoreKind& kind,
                const sandbox::Outcome& outcome,
                const std::function<void(uint64_t bytes)>& fileRead = nullptr);
// The byte check alone, for a job whose layout is not judged (a plan).
WrittenCheck CheckWritten(const sandbox::World& world, const sandbox::Outcome& outcome);

// One file of the backup and the place the statement above gives it.
struct ExpectedFile {
  std::string client;
  std::string path;    // on that client's file system
  std::string source;  // its path in the backup index
  int64_t archiveFileId = 0;
  uint64_t size = 0;
};

// What the statement above expects of this world, before anything has run: the plan of a job
// is judged by the same rules as its result.
struct Expectation {
  bool revert = false;
  std::vector<ExpectedFile> files;         // by client, then path
  std::vector<std::string> unplaced;       // files of the backup that no place can take
  std::vector<std::string> unjudged;       // source volumes without a determined counterpart
  std::vector<std::string> revertClients;  // by name
};
Expectation Expect(const sandbox::World& world, const HANAVELA::RestoreKind& kind);

// The source mount paths that no destination mount path of the same volume takes, in source
// order: no file under them can come back.
std::vector<std::string> UnpairedSourcePaths(const sandbox::World& world);

// A node of a topology as the oracle reads the scenario.
struct TopologyNode {
  std::string host;
  std::vector<std::string> paths;
};

// The destination system's nodes: the live topology of the destination instance, or in place
// without one the source's (as stored, or rebuilt from the index's mount directories).
std::vector<TopologyNode> DestinationTopology(const sandbox::World& world);

// An entry in a node's file system that is not a folder. `notAFile` is empty for a regular
// file, otherwise what the lists add: " (a symbolic link)" or " (not a regular file)".
struct NodeEntryFound {
  std::string client;
  std::string path;  // within the node
  std::string notAFile;
};

// Every such entry in the nodes' file systems now, links never followed, in order.
std::vector<NodeEntryFound> EntriesInNodes(const sandbox::World& world);

}  // namespace host

// What a job did, as the sandbox records it: the journal's calls, the options the coordinator
// set, mounts, reverts, copies, restored files and the database's end. For the report and tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// One platform call as the journal keeps it.
struct CallRecord {
  std::string service;
  std::string op;
  std::vector<std::string> args;
  bool ok = true;
};

// A value the restore task holds for one option id.
struct OptionValue {
  enum Kind { kString, kInt, kBool, kStringList } kind = kInt;
  std::string text;
  int64_t number = 0;
  std::vector<std::string> list;
};

struct MountRecord {
  uint64_t afileId = 0;
  std::string clientName;
};

struct RevertRecord {
  std::string clientName;
  std::vector<uint64_t> afileIds;
};

struct CopyRecordOut {
  std::string client;  // as the coordinator's destination node list holds it
  std::string host;    // network host connected to
  std::string file;
};

// One file a node controller restored: where it lies and what it must hold.
struct RestoredFile {
  std::string client;  // the node it was restored on
  std::string path;    // on the sandbox's disk
  std::string source;  // its path in the backup index, which with size fixes its content
  uint64_t size = 0;
  int64_t backupJob = 0;  // the backup and copy it came from; 0 = the implicit backup
  uint64_t copy = 0;
};

// The backup the framework's restore records came from.
struct RestoredBackup {
  int64_t jobId = 0;
  int64_t time = 0;
  uint64_t copy = 0;
  bool snapshot = false;
};

struct RestoredStats {
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool verified = true;
};

// What the job did, for the report and for tests.
struct Outcome {
  std::map<uint32_t, OptionValue> options;  // options the coordinator set, by id
  std::vector<std::string> nodesAdded;
  std::vector<MountRecord> mounts;
  std::vector<RevertRecord> reverts;
  std::vector<CopyRecordOut> copies;
  std::vector<std::string> pendingCauses;  // event text of each notice
  bool databaseStopped = false;
  bool databaseRecovered = false;
  std::map<std::string, RestoredStats> restored;
  std::vector<RestoredFile> restoredFiles;
  std::optional<RestoredBackup> backup;  // set when a history gave the records
  // Uses of the platform no platform answers, such as a read of an option the task does not
  // hold: faults of the coordinator or the sandbox, which fail the job's verification.
  std::vector<std::string> sandboxErrors;
};

}  // namespace sandbox

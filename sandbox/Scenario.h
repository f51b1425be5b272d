// What a scenario describes: the world a job runs in, as a scenario file or a test gives it.
// Read-only while the job runs (World::scenario()).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/CZuError.h"
#include "platform/EvRstTask.h"

namespace sandbox {

// What a failing service returns: its code and message.
struct Failure {
  uint32_t code = ERROR_FUNCTION_FAILED;
  std::string message;
  CZuError AsError(const FXCodeLocation& where) const;
};
using FailValue = std::optional<Failure>;

struct ItemCounts {
  uint64_t failed = 0;
  uint64_t skipped = 0;
  uint64_t success = 0;
};

struct JobSpec {
  int64_t id = 1000;
  uint32_t vantorId = 2;
  std::string clientName;  // "" = platform.physicalMachine
  int64_t setting = 0;
  bool streamsPerNodeMode = false;
  ItemCounts items;
  ItemCounts reports;
  bool reportsFail = false;
  uint64_t copyId = 0;
  uint64_t appTypeId = 135;
  std::optional<uint64_t> instanceId;  // empty = task.sourceInstanceId
  int64_t requestedStreams = 0;
};

struct TaskSpec {
  int32_t ref = 0;
  int32_t status = 1;
  std::string client;
};

struct FrameworkSpec {
  FailValue initialize;
  bool holdsClientConfig = false;
  bool startObject = true;
  FailValue startInitialize;
  FailValue getRestoreParameters;
  bool holdsSnapManager = false;
  FailValue completion;
  std::optional<int32_t> completionJobStatus;
  std::optional<std::vector<TaskSpec>> tasks;
  std::optional<std::vector<std::string>> requests;
};

struct TaskOptionsSpec {
  uint64_t sourceInstanceId = 0;
  uint64_t destinationInstanceId = 0;
  uint64_t copyPrecedence = 0;
  int64_t toTime = 0;
  int64_t fromTime = 0;
  uint64_t clientId = 0;
  uint64_t appTypeId = 135;
  uint64_t backupsetId = 0;
  uint64_t subclientId = 0;
  std::string backupPrefix;
  std::string internalBackupId;
  int64_t snapRevert = 0;
  int64_t snapJob = 0;
  std::set<std::string> failSetOption;  // option names whose setter returns non-zero
};

// How the task holds an option: the getter or setter that serves it.
enum class OptionType {
  kString,      // getOptionString
  kInt32,       // getOptionInt
  kInt64,       // getOptionInt64, setOptionInt64
  kBool,        // setOptionBool
  kStringList,  // setOptionString
};

// One option the sandbox's task serves. Its value is what the coordinator last set, else the
// scenario's (task section) through the row's member, else the type's zero. An option with a
// member is a key of the scenario's task section, of the row's name and meaning, and takes the
// values its type holds.
struct OptionName {
  const char* name;
  uint32_t id;
  OptionType type;
  bool setByCoordinator;  // a setter a scenario can make fail (task.failSetOption)
  std::string TaskOptionsSpec::*text = nullptr;  // the scenario's value of a string option
  int64_t TaskOptionsSpec::*number = nullptr;    // the scenario's value of a number option
  const char* meaning = "";                      // of the scenario's key
};

inline const OptionName kOptionNames[] = {
    {"backupPrefix", EvOption::backupPrefix, OptionType::kString, false,
     &TaskOptionsSpec::backupPrefix, nullptr,
     "data-only restore of the backup with this prefix, \"<snap job id>_<word>\""},
    {"internalBackupId", EvOption::internalBackupId, OptionType::kString, false,
     &TaskOptionsSpec::internalBackupId, nullptr,
     "data-only restore of the backup with this HANA internal backup id"},
    {"snapRevert", EvOption::snapRevert, OptionType::kInt32, false, nullptr,
     &TaskOptionsSpec::snapRevert,
     "non-zero: revert the snapshots in place instead of copying data (a revert to another "
     "instance is refused)"},
    {"snapJob", EvOption::snapJob, OptionType::kInt64, false, nullptr, &TaskOptionsSpec::snapJob,
     "the snapshot backup job"},
    {"RESTOREMAPFILES_MAP_FILE_PATH", EvOption::RESTOREMAPFILES_MAP_FILE_PATH,
     OptionType::kStringList, true},
    {"RESTOREMAPFILES_USE_MAP_FILE", EvOption::RESTOREMAPFILES_USE_MAP_FILE, OptionType::kBool,
     true},
    {"RESTOREMAPFILES_RESTORE_UNMAPPED_FILES", EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES,
     OptionType::kBool, true},
};

// The option's row, or nullptr for an id the table does not hold.
inline const OptionName* FindOption(uint32_t id) {
  for (const OptionName& option : kOptionNames)
    if (option.id == id) return &option;
  return nullptr;
}

// The option's name, or "" for an id the table does not hold.
inline const char* NameOfOption(uint32_t id) {
  const OptionName* option = FindOption(id);
  return option ? option->name : "";
}

struct PlatformSpec {
  std::string physicalMachine = "coordhost";
  std::map<std::string, std::map<std::string, int64_t>> settings;  // absent = not found
  std::optional<std::string> jobResultsDirectory;  // below <sandbox>/jobresults; empty = that
  bool failCreateDirectory = false;
  bool failOpen = false;
};

struct ClientSpec {
  std::string name;
  uint64_t id = 0;
  std::string hostname;
  std::string shortName;
  std::set<bool> resolvesWith = {false, true};  // lookup flags under which names can be read
};

struct TopologySpec {
  struct Node {
    std::string host;
    std::vector<std::string> paths;
  };
  std::vector<Node> nodes;
};

struct InstanceSpec {
  bool scaleOut = false;
  bool scaleOutUnknown = false;
  TopologySpec topology;
  std::optional<std::string> topologyText;
  int32_t topologyStatus = 0;
};

struct HanaSpec {
  std::map<uint64_t, InstanceSpec> instances;
  std::map<uint64_t, TopologySpec> live;
  std::map<uint64_t, std::map<std::string, std::string>> hosts;
  // The SID of an instance: the directory under each base path that holds its volumes
  // (/hana/data/<SID>/mnt00001); unlisted = read from its mount paths.
  std::map<uint64_t, std::string> sids;
  std::map<std::string, int32_t> snapBackupJobs;
  FailValue failValidate, failTopology, failStop, failRecover;
};

// "mnt" and one or more digits: the folder of a HANA volume (mnt00001).
inline bool IsVolumeFolder(std::string_view name) {
  if (name.size() < 4 || name.compare(0, 3, "mnt") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Calls f(folder, name) for each volume folder above the file at `path`, from the top down;
// each name is read once, so a deep path costs its length.
template <typename F>
void ForEachVolumeFolder(std::string_view path, F&& f) {
  size_t start = 0;
  for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
       start = slash + 1, slash = path.find('/', slash + 1)) {
    const std::string_view name = path.substr(start, slash - start);
    if (IsVolumeFolder(name)) f(path.substr(0, slash), name);
  }
}

struct IndexFileSpec {
  std::string path;
  int64_t archiveFileId = 0;
  uint64_t size = 0;
};

struct IndexEntrySpec {
  std::string name;
  std::string path;
  std::string dataPath;
  int64_t flag = 0;
  std::optional<int64_t> archiveFileId;
};

struct IndexSpec {
  std::vector<IndexFileSpec> files;
  std::vector<IndexEntrySpec> entries;
  uint32_t pageSize = 1000;
  std::set<std::string> failInitialize, failInitFailed, failNotV2, failBrowse;  // base paths
};

struct ArchiveJobSpec {
  int32_t result = 0;
  std::vector<uint64_t> creationTimes;
};

struct ArchiveFileSpec {
  int32_t id = 0;
  std::string name;
  int32_t groupId = 0, copyId = 0, jobId = 0, snapData = 0, snapCopy = 0, originalSnapJob = 0;
};

struct CopyPrecedenceSpec {
  int64_t groupId = 0;
  int64_t copyId = 0;
  uint64_t precedence = 0;
};

struct ArchivesSpec {
  std::map<int64_t, ArchiveJobSpec> jobs;  // unlisted job: result 1
  int32_t byTimeResult = 0;
  std::vector<ArchiveFileSpec> byTimeFiles;
  std::vector<CopyPrecedenceSpec> copyPrecedence;  // unlisted pair: conversion fails
};

struct RecordSpec {
  uint64_t afileId = 0;
  uint64_t vantorId = 0;
  int32_t type = 0;
  std::string clientName;
};

struct SnapshotsSpec {
  std::string mountSN;
  FailValue load;
  std::set<uint64_t> failMount;
  std::set<std::string> failRevert;
  int64_t revertMillis = 0;
  // A thread object released while its thread runs leaves the thread running, as a platform
  // thread class may; the world waits for it (World::JoinLeftThreads). Tests only.
  bool leaveThreadsRunning = false;
};

struct CopySpec {
  std::set<std::string> failConnect, failCopy;  // network host names
};

struct NodesSpec {
  std::set<std::string> failTasks;
};

// One backup job of the history the framework restores from.
struct BackupFileSpec {
  std::string path;
  uint64_t size = 0;
};

struct BackupArchiveSpec {
  uint64_t id = 0;
  std::string clientName;  // the source client it was backed up from
  std::vector<BackupFileSpec> files;
};

struct BackupSpec {
  int64_t jobId = 0;
  int64_t time = 0;       // seconds since 1970
  bool snapshot = false;  // a snapshot backup; otherwise streamed
  std::vector<BackupArchiveSpec> archiveFiles;
  std::vector<uint64_t> copies = {1};  // the copy precedences that hold it
};

// The backup and copy a restore reads; none when no backup meets the request.
struct BackupChoice {
  const BackupSpec* backup = nullptr;
  uint64_t copy = 0;
};

// The framework's pick for these task values: the named job (snapJob > 0), otherwise the latest
// backup at or before `toTime` (0 = the latest of all; equal times: the higher job id), among
// the backups held by copy `copy` (0 = any, then the lowest precedence held).
BackupChoice PickBackup(const std::vector<BackupSpec>& backups, int64_t snapJob, int64_t toTime,
                        uint64_t copy);

// A fault: the nth call (1-based; 0 = every call) of service.op fails with this error,
// at most `times` times (0 = no limit).
struct FaultRule {
  std::string call;  // "service.op", a name of the call table (sandbox/Call.h)
  uint32_t nth = 0;
  uint32_t times = 0;
  Failure error;
  uint32_t fired = 0;  // how often it fired so far
};

// Everything a scenario describes.
struct Scenario {
  std::string name;
  JobSpec job;
  FrameworkSpec framework;
  TaskOptionsSpec task;
  PlatformSpec platform;
  std::optional<std::vector<ClientSpec>> clients;  // empty = the physical machine alone
  HanaSpec hana;
  IndexSpec index;
  ArchivesSpec archives;
  std::vector<RecordSpec> records;
  SnapshotsSpec snapshots;
  CopySpec copy;
  NodesSpec nodes;
  std::vector<FaultRule> faults;  // installed when the world is made
  // The backup history; empty = the records and index describe one implicit backup.
  std::vector<BackupSpec> backups;
};

// Adds every file of the history's archive files to the backup index.
void AddBackupFilesToIndex(Scenario& scenario);

// The index files a browse at the point in time of one backup of the history finds (none: no
// backup): those of its archive files, and those of an archive file no backup holds.
class FilesOfBackup {
 public:
  FilesOfBackup(const std::vector<BackupSpec>& history, const BackupSpec* backup);
  bool Finds(const IndexFileSpec& file) const;

 private:
  std::unordered_set<int64_t> m_history;
  std::unordered_set<int64_t> m_backup;
};

}  // namespace sandbox

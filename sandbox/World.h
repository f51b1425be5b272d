// The sandbox platform's one state object: the simulated world a job runs in, the journal of
// every platform call, and the faults a test or scenario injects. A test or the host installs
// one World for the length of a job; every sandbox service reads and records through it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/CZuError.h"
#include "sandbox/ThreadSafety.h"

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

// The restore task's values the coordinator sets while a job runs.
struct TaskValues {
  int64_t toTime = 0;
  uint64_t copyPrecedence = 0;
  int64_t snapJob = 0;
};

class World;
struct NodeJob;  // sandbox/NodeJob.h

class World {
 public:
  explicit World(Scenario scenario = {}, std::string sandboxDir = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world in force; a default one when none is installed.
  static World& Current();
  static void Install(std::shared_ptr<World> world);
  static std::shared_ptr<World> Installed();

  // The world's input: read-only while a job runs, so that services read it without a lock.
  // What a job changes lives in the world's state below.
  const Scenario& scenario() const { return m_scenario; }
  // For tests and the host setting a scenario up before its job runs; services never call it.
  Scenario& EditScenario() { return m_scenario; }

  std::string sandboxDir;  // folder for files the sandbox keeps; empty = a temporary folder
  // What the framework tells its node controllers; set before they start, fixed while they run.
  std::shared_ptr<const NodeJob> nodeJob;

  // Runs the hook registered for "service.op", if any, outside the world's lock.
  void RunHook(const std::string& call);
  void SetHook(const std::string& call, std::function<void()> hook);

  // Threads left running by their released thread objects; waited for here, or at the end.
  void LeaveThreadRunning(std::thread thread);
  void JoinLeftThreads();
  // An interrupt of the run: node controllers stop at their next file and the framework calls
  // no further step. Safe from any thread (not from a signal handler).
  void RequestStop();
  bool StopRequested() const { return m_stop.load(); }
  // Blocks until a stop is requested.
  void WaitForStop();
  // Blocks until a stop is requested or the time has passed; true when stopped.
  bool WaitForStop(std::chrono::milliseconds most);

  // Adds a fault; one for a call the table does not hold is refused (std::invalid_argument,
  // naming the call and the nearest known one).
  void AddFault(FaultRule rule);
  void ClearFaults();
  // The faults added, in order, each with how often it fired.
  std::vector<FaultRule> Faults() const;

  std::vector<CallRecord> Journal() const;
  // How often "service.op" was called; an unknown name is refused like a fault's.
  size_t CountCalls(const std::string& call) const;

  // Output, guarded by the world's lock.
  template <typename F>
  auto WithOutcome(F&& f) -> decltype(f(std::declval<Outcome&>())) {
    MutexLock lock(m_mutex);
    return f(m_outcome);
  }
  // Reads a part of the outcome without copying the rest.
  template <typename F>
  auto WithOutcome(F&& f) const -> decltype(f(std::declval<const Outcome&>())) {
    MutexLock lock(m_mutex);
    return f(m_outcome);
  }
  Outcome OutcomeCopy() const;

  // The restore task's values: each the scenario's until the coordinator sets it.
  TaskValues Task() const;
  void SetToTime(int64_t time);
  void SetCopyPrecedence(uint64_t precedence);
  void SetSnapJob(int64_t job);

  // Positions of the backup index's files in path order, made on first use and kept while the
  // index's file list stands.
  std::shared_ptr<const std::vector<uint32_t>> IndexFilesByPath() const;

  // Derived views of the scenario.
  std::string JobClientName() const;  // job.clientName or the physical machine
  std::vector<ClientSpec> Clients() const;
  // The first listed client of that name, or with that network host name; a lookup does not
  // walk or copy the client list.
  std::optional<ClientSpec> FindClient(const std::string& name) const;
  std::optional<ClientSpec> FindClientByHost(const std::string& host) const;
  std::string JobResultsArea() const;
  std::string NodeDir(const std::string& client) const;  // <sandbox>/nodes/<client>

 private:
  friend class Call;
  Scenario m_scenario;

  mutable Mutex m_mutex;
  std::vector<CallRecord> m_journal GUARDED_BY(m_mutex);
  std::vector<size_t> m_callCounts GUARDED_BY(m_mutex);  // by row of the call table
  struct Fault {
    FaultRule rule;
    size_t id;  // its call's row
  };
  std::vector<Fault> m_faults GUARDED_BY(m_mutex);
  std::map<std::string, std::function<void()>> m_hooks GUARDED_BY(m_mutex);
  Outcome m_outcome GUARDED_BY(m_mutex);
  struct TaskSet {
    std::optional<int64_t> toTime;
    std::optional<uint64_t> copyPrecedence;
    std::optional<int64_t> snapJob;
  };
  TaskSet m_taskSet GUARDED_BY(m_mutex);
  std::vector<std::thread> m_leftThreads GUARDED_BY(m_mutex);
  std::atomic<bool> m_stop{false};
  std::condition_variable_any m_stopped;

  // Positions in scenario().clients by one field; rebuilt when the list is replaced or an entry
  // no longer holds the name it was found under.
  struct ClientIndex {
    const ClientSpec* data = nullptr;
    size_t size = 0;
    std::unordered_map<std::string, size_t> positions;
  };
  std::optional<ClientSpec> Find(const std::string& key, bool byHost) const;
  mutable Mutex m_clientIndexMutex;
  mutable ClientIndex m_byName GUARDED_BY(m_clientIndexMutex);
  mutable ClientIndex m_byHost GUARDED_BY(m_clientIndexMutex);

  // The index files in path order, for the file list they were made from.
  struct IndexOrder {
    const IndexFileSpec* files = nullptr;
    size_t count = 0;
    std::shared_ptr<const std::vector<uint32_t>> order;
  };
  mutable Mutex m_indexOrderMutex;
  mutable IndexOrder m_indexOrder GUARDED_BY(m_indexOrderMutex);
};

// Installs a world for the length of a scope.
class ScopedWorld {
 public:
  explicit ScopedWorld(std::shared_ptr<World> world);
  ~ScopedWorld();
  World& operator*() const { return *m_world; }
  World* operator->() const { return m_world.get(); }

 private:
  std::shared_ptr<World> m_world;
  std::shared_ptr<World> m_previous;
};

// Text helpers for the journal.
template <typename T>
std::string ToArg(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    return std::string(value);
  }
}

// The text form of a topology, as an instance record stores it.
std::string TopologyText(const TopologySpec& topology);

}  // namespace sandbox

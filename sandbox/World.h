// The sandbox platform's one state object: the simulated world a job runs in, the journal of
// every platform call, and the faults a test or scenario injects. A test or the host installs
// one World for the length of a job; every sandbox service reads and records through it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "sandbox/Outcome.h"
#include "sandbox/Scenario.h"
#include "sandbox/ThreadSafety.h"

namespace sandbox {

// The restore task's values the coordinator sets while a job runs.
struct TaskValues {
  int64_t toTime = 0;
  uint64_t copyPrecedence = 0;
  int64_t snapJob = 0;
};

class World;
struct NodeJob;  // sandbox/NodeJob.h
class Tree;      // sandbox/Tree.h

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
  // The sandbox folder, held open: what the services keep below it is reached from there,
  // never by a full path. The host hands over the folder it prepared; otherwise it is opened
  // (made when missing) on first use. Null with the reason when it cannot be.
  std::shared_ptr<const Tree> SandboxTree(std::string* error = nullptr) const;
  void SetSandboxTree(std::shared_ptr<const Tree> tree);

 private:
  friend class Call;
  Scenario m_scenario;

  mutable Mutex m_mutex;
  // A deque: a long job's journal grows without moving the records already in it.
  std::deque<CallRecord> m_journal GUARDED_BY(m_mutex);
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
  mutable Mutex m_treeMutex;
  mutable std::shared_ptr<const Tree> m_tree GUARDED_BY(m_treeMutex);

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

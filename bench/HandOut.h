// The task hand-out as node controllers drive it: one thread per node asks getTask until it is
// told no task remains, and completes every task it is given. Each call is made while the
// caller already holds the framework's task-list lock (it is recursive), so the time between
// taking that lock and getTask returning is exactly how long the call kept every other node
// waiting. Used by the hand-out benchmark and, at small sizes, by its correctness test.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "sandbox/World.h"

namespace bench {

struct HandOutResult {
  uint64_t calls = 0;                    // getTask calls, answered with a task or not
  std::vector<uint32_t> timesHandedOut;  // by task ref - 1
  std::vector<double> holdSeconds;       // how long each call held the task-list lock
  std::vector<double> holdCpuSeconds;    // of that, the time the holding thread was running
  std::vector<double> ownSeconds;        // of that, the time before the framework's own getTask
  double seconds = 0;                    // from the first call to the last answer
  uint64_t unexpectedErrors = 0;         // answers other than a task or "no more items"

  bool EveryTaskOnce() const {
    return std::all_of(timesHandedOut.begin(), timesHandedOut.end(),
                       [](uint32_t n) { return n == 1; });
  }
  double MaxHold() const {
    return holdSeconds.empty() ? 0 : *std::max_element(holdSeconds.begin(), holdSeconds.end());
  }
  // The hold time that this fraction of calls stays within.
  double HoldQuantile(double q) const { return Quantile(holdSeconds, q); }
  double HoldCpuQuantile(double q) const { return Quantile(holdCpuSeconds, q); }
  double OwnQuantile(double q) const { return Quantile(ownSeconds, q); }

  static double Quantile(const std::vector<double>& values, double q) {
    if (values.empty()) return 0;
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    size_t at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
    return sorted[at];
  }
};

// Time the calling thread has run, in seconds.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline std::string NodeName(int node) {
  char name[32];
  std::snprintf(name, sizeof name, "hananode%02d", node);
  return name;
}

// Fills the framework's task list with `tasks` loaded tasks, dealt round-robin to the nodes.
inline void LoadTasks(TARNDC_FileSystem::CRestore& framework, int tasks, int nodes) {
  std::lock_guard<std::recursive_mutex> lock(framework.m_taskListLock);
  framework.m_taskList.clear();
  framework.m_currentPhase = DistributedVELA::RESTORE_PHASE_RESTORE;
  for (int t = 0; t < tasks; ++t)
    framework.m_taskList.emplace_back(new DistributedVELA::TaskBase(
        t + 1, DistributedVELA::TASK_STATUS_LOADED, NodeName(t % nodes)));
}

// One walk over the task list as a hand-out decision needs it: every task's node and status.
inline int32_t WalkTaskList(TARNDC_FileSystem::CRestore& framework, const std::string& node) {
  int32_t loaded = 0;
  for (const DistributedVELA::TaskBasePtr& task : framework.m_taskList)
    if ((task->m_clientName.empty() || task->m_clientName == node) &&
        task->m_status == DistributedVELA::TASK_STATUS_LOADED)
      ++loaded;
  return loaded;
}

// The least any getTask can do under the lock: one walk over the list, then the framework's own
// hand-out. Run in place of getTask, it gives the floor under the same contention.
inline CZuError WalkAndHandOut(HANAVELA::HANARestoreCoordinator& coordinator,
                               DistributedVELA::CNodeInfoPtr& node,
                               DistributedVELA::CStreamInfoPtr& stream,
                               DistributedVELA::TaskInfoPtr& task) {
  volatile int32_t loaded = WalkTaskList(coordinator, node->getClientName());
  (void)loaded;
  return coordinator.TARNDC_FileSystem::CRestore::getTask(node, stream, task);
}

// Each request runs the coordinator's getTask, or with `floorOnly` WalkAndHandOut.
inline HandOutResult RunHandOut(HANAVELA::HANARestoreCoordinator& coordinator, int tasks, int nodes,
                                bool floorOnly = false) {
  using Clock = std::chrono::steady_clock;
  LoadTasks(coordinator, tasks, nodes);
  HandOutResult result;
  result.timesHandedOut.assign(static_cast<size_t>(tasks), 0);

  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::vector<std::vector<double>> holds(static_cast<size_t>(nodes));
  std::vector<std::vector<double>> cpuHolds(static_cast<size_t>(nodes));
  std::vector<std::vector<double>> owns(static_cast<size_t>(nodes));
  // The sandbox framework's getTask runs this hook on entry: the time up to it is the caller's.
  static thread_local Clock::time_point frameworkEntered;
  sandbox::World::Current().SetHook("framework.getTask", [] { frameworkEntered = Clock::now(); });
  std::atomic<uint64_t> unexpected{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < nodes; ++n) {
    threads.emplace_back([&, n] {
      DistributedVELA::CNodeInfoPtr node(new DistributedVELA::CNodeInfo(NodeName(n)));
      DistributedVELA::CStreamInfoPtr stream;
      {
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
      }
      for (;;) {
        DistributedVELA::TaskInfoPtr task;
        std::unique_lock<std::recursive_mutex> lock(coordinator.m_taskListLock);
        const double cpuStart = ThreadCpuSeconds();
        auto start = Clock::now();
        frameworkEntered = Clock::time_point();
        CZuError error = floorOnly ? WalkAndHandOut(coordinator, node, stream, task)
                                   : coordinator.getTask(node, stream, task);
        const auto end = Clock::now();
        holds[static_cast<size_t>(n)].push_back(std::chrono::duration<double>(end - start).count());
        const auto own = frameworkEntered == Clock::time_point() ? end : frameworkEntered;
        owns[static_cast<size_t>(n)].push_back(std::chrono::duration<double>(own - start).count());
        cpuHolds[static_cast<size_t>(n)].push_back(ThreadCpuSeconds() - cpuStart);
        if (error.IsError()) {
          if (error.GetCode() != ERROR_NO_MORE_ITEMS) ++unexpected;
          break;
        }
        if (!task) {
          ++unexpected;
          break;
        }
        // The node runs the task; the framework marks it completed.
        const int32_t ref = task->m_taskRef;
        if (ref >= 1 && ref <= tasks) ++result.timesHandedOut[static_cast<size_t>(ref - 1)];
        task->m_status = DistributedVELA::TASK_STATUS_COMPLETED;
      }
    });
  }
  auto start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(gate);
    open = true;
  }
  opened.notify_all();
  for (std::thread& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t n = 0; n < holds.size(); ++n) {
    result.calls += holds[n].size();
    result.holdSeconds.insert(result.holdSeconds.end(), holds[n].begin(), holds[n].end());
    result.holdCpuSeconds.insert(result.holdCpuSeconds.end(), cpuHolds[n].begin(),
                                 cpuHolds[n].end());
    result.ownSeconds.insert(result.ownSeconds.end(), owns[n].begin(), owns[n].end());
  }
  sandbox::World::Current().SetHook("framework.getTask", nullptr);
  result.unexpectedErrors = unexpected.load();
  return result;
}

}  // namespace bench

// The task hand-out as node controllers drive it, timed: the sandbox's hand-out driver runs one
// thread per node, and each call is made while the node already holds the framework's task-list
// lock (it is recursive), so the time between taking that lock and getTask returning is exactly
// how long the call kept every other node waiting.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "sandbox/HandOutDriver.h"
#include "sandbox/TaskList.h"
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

// Has the framework load `tasks` loaded tasks, dealt round-robin to the nodes, in the restore
// phase.
inline void LoadTasks(TARNDC_FileSystem::CRestore& framework, int tasks, int nodes) {
  std::vector<sandbox::TaskSpec> list;
  list.reserve(static_cast<size_t>(tasks));
  for (int t = 0; t < tasks; ++t)
    list.push_back(
        sandbox::TaskSpec{t + 1, DistributedVELA::TASK_STATUS_LOADED, NodeName(t % nodes)});
  sandbox::World::Current().EditScenario().framework.tasks = std::move(list);
  sandbox::LoadTaskList(framework);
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
inline HandOutResult MeasureHandOut(HANAVELA::HANARestoreCoordinator& coordinator, int tasks,
                                    int nodes, bool floorOnly = false) {
  using Clock = std::chrono::steady_clock;
  LoadTasks(coordinator, tasks, nodes);
  HandOutResult result;
  result.timesHandedOut.assign(static_cast<size_t>(tasks), 0);

  std::vector<std::string> names;
  for (int n = 0; n < nodes; ++n) names.push_back(NodeName(n));
  // Each node writes its own row only.
  std::vector<std::vector<double>> holds(names.size());
  std::vector<std::vector<double>> cpuHolds(names.size());
  std::vector<std::vector<double>> owns(names.size());
  std::vector<std::vector<int32_t>> handed(names.size());
  // The sandbox framework's getTask runs this hook on entry: the time up to it is the caller's.
  static thread_local Clock::time_point frameworkEntered;
  sandbox::World::Current().SetHook("framework.getTask", [] { frameworkEntered = Clock::now(); });
  std::atomic<uint64_t> unexpected{0};
  sandbox::HandOutHooks hooks;
  hooks.ask = [&](size_t n, DistributedVELA::CNodeInfoPtr& node,
                  DistributedVELA::CStreamInfoPtr& stream, DistributedVELA::TaskInfoPtr& task) {
    std::unique_lock<std::recursive_mutex> lock(coordinator.m_taskListLock);
    const double cpuStart = ThreadCpuSeconds();
    auto start = Clock::now();
    frameworkEntered = Clock::time_point();
    CZuError error = floorOnly ? WalkAndHandOut(coordinator, node, stream, task)
                               : coordinator.getTask(node, stream, task);
    const auto end = Clock::now();
    holds[n].push_back(std::chrono::duration<double>(end - start).count());
    const auto own = frameworkEntered == Clock::time_point() ? end : frameworkEntered;
    owns[n].push_back(std::chrono::duration<double>(own - start).count());
    cpuHolds[n].push_back(ThreadCpuSeconds() - cpuStart);
    return error;
  };
  hooks.answered = [&](size_t n, const CZuError& error, const DistributedVELA::TaskInfoPtr& task) {
    if (error.IsError() ? error.GetCode() != ERROR_NO_MORE_ITEMS : !task)
      ++unexpected;
    else if (task)
      handed[n].push_back(task->m_taskRef);
  };
  result.seconds = sandbox::RunHandOut(coordinator, names, hooks);
  for (size_t n = 0; n < holds.size(); ++n) {
    result.calls += holds[n].size();
    result.holdSeconds.insert(result.holdSeconds.end(), holds[n].begin(), holds[n].end());
    result.holdCpuSeconds.insert(result.holdCpuSeconds.end(), cpuHolds[n].begin(),
                                 cpuHolds[n].end());
    result.ownSeconds.insert(result.ownSeconds.end(), owns[n].begin(), owns[n].end());
    for (int32_t ref : handed[n])
      if (ref >= 1 && ref <= tasks) ++result.timesHandedOut[static_cast<size_t>(ref - 1)];
  }
  sandbox::World::Current().SetHook("framework.getTask", nullptr);
  result.unexpectedErrors = unexpected.load();
  return result;
}

}  // namespace bench

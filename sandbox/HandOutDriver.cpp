/*
 * Runs the task hand-out on real threads. RunHandOut reads the task count under the framework's
 * task-list lock and starts one thread per node, each blocked on a Gate. It then opens the gate
 * and times the run until every thread has joined. Each thread runs AskUntilDone, which asks for a
 * task through the ask hook or getTask and stores the status the run hook gives, under the same
 * lock. A node's exception is caught on its own thread and reported through `failed`; a thread
 * that cannot be created is reported on the caller's thread, and the other nodes still run.
 */
#include "sandbox/HandOutDriver.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "sandbox/ThreadSafety.h"

namespace sandbox {

namespace {

// Holds every node until all threads exist, so the nodes ask at the same time.
class Gate {
 public:
  void Wait() EXCLUDES(m_mutex) {
    // The loop rechecks m_open after every wake, so a spurious wake goes back to waiting. A Wait
    // begun after Open returns at once.
    MutexLock lock(m_mutex);
    while (!m_open) m_opened.wait(m_mutex);
  }
  void Open() EXCLUDES(m_mutex) {
    {
      MutexLock lock(m_mutex);
      m_open = true;
    }
    // m_open is set under the mutex before the notify, so a waiter cannot check it, miss the
    // change and then sleep through the notify.
    m_opened.notify_all();
  }

 private:
  Mutex m_mutex;
  std::condition_variable_any m_opened;
  bool m_open GUARDED_BY(m_mutex) = false;
};

void AskUntilDone(TARNDC_FileSystem::CRestore& framework, const std::string& name, size_t node,
                  size_t total, const HandOutHooks& hooks) {
  if (hooks.started && !hooks.started(node)) return;
  DistributedVELA::CNodeInfoPtr info(new DistributedVELA::CNodeInfo(name));
  DistributedVELA::CStreamInfoPtr stream;
  // The count goes from 0 to total inclusive, so a node makes at most total + 1 requests. With 3
  // tasks that is 4, the last expected to be refused.
  for (size_t request = 0; request <= total; ++request) {
    if (hooks.stop && hooks.stop()) return;
    DistributedVELA::TaskInfoPtr task;
    CZuError answer =
        hooks.ask ? hooks.ask(node, info, stream, task) : framework.getTask(info, stream, task);
    if (hooks.answered) hooks.answered(node, answer, task);
    if (answer.IsError() || !task) return;
    std::optional<int32_t> status =
        hooks.run ? hooks.run(node, task)
                  : std::optional<int32_t>(DistributedVELA::TASK_STATUS_COMPLETED);
    // A run hook that gives nothing leaves the status as getTask set it and goes straight to the
    // next request.
    if (!status) continue;
    std::lock_guard<std::recursive_mutex> lock(framework.m_taskListLock);
    task->m_status = *status;
  }
}

}  // namespace

double RunHandOut(TARNDC_FileSystem::CRestore& framework, const std::vector<std::string>& nodes,
                  const HandOutHooks& hooks) {
  size_t total = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(framework.m_taskListLock);
    total = framework.m_taskList.size();
  }
  Gate gate;
  std::vector<std::thread> threads;
  threads.reserve(nodes.size());
  for (size_t node = 0; node < nodes.size(); ++node) {
    try {
      // The lambda holds references to framework, nodes, gate, total and hooks. They stay valid
      // because every thread is joined before RunHandOut returns.
      threads.emplace_back([&, node] {
        gate.Wait();
        try {
          AskUntilDone(framework, nodes[node], node, total, hooks);
          if (hooks.finished) hooks.finished(node);
        } catch (const std::exception& error) {  // a node that breaks down ends only itself
          if (hooks.failed) hooks.failed(node, HandOutHooks::Failure::kBrokeDown, error.what());
        }
      });
    } catch (const std::system_error& error) {
      if (hooks.failed) hooks.failed(node, HandOutHooks::Failure::kCouldNotStart, error.what());
    }
  }
  // The clock starts only after every thread exists, so the time leaves out thread creation.
  const auto released = std::chrono::steady_clock::now();
  gate.Open();
  for (std::thread& thread : threads) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
}

}  // namespace sandbox

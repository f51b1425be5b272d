// What a long run shows while it works: a progress bar of the hand-out on a terminal, and a line
// now and then that says a silent step is still at work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace host {

struct ProgressCounts {
  size_t tasksDone = 0;
  size_t tasks = 0;
  uint64_t files = 0;
  uint64_t totalFiles = 0;
  uint64_t bytes = 0;
  uint64_t totalBytes = 0;
  double seconds = 0;  // since the hand-out started
};

// "[#########---------]  50% 3/7 files, 1.50 MiB of 3.00 MiB, 1.20 MiB/s, ETA 1.25 s, 1/2 tasks"
// The share is of the bytes, else of the files, else of the tasks; rate and ETA once measured;
// the tasks only when there are any (the restore check has none).
std::string ProgressBar(const ProgressCounts& counts, size_t width = 20);

// "clearing the sandbox folder /tmp/sb: 1204 entries removed, 3 s": the host's own long work,
// of no known size.
std::string ActivityLine(const std::string& what, uint64_t entries, double seconds);

// What people call the work of a step: "planning" for loadNodeConfiguration, ...
std::string StepActivity(const std::string& op);
// "still planning (loadNodeConfiguration)... 45 s"
std::string StillRunningLine(const std::string& op, double seconds);
// Seconds of silence after which a running step says it is alive: soon on a terminal, where
// someone watches; later in a log, which should not fill with such lines.
double AliveAfter(bool terminal);

// Calls `tick` every period from a thread of its own until destroyed.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace host

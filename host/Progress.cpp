/*
 * Formats what a long run prints while it works, and runs a background callback on a fixed period.
 * ProgressBar turns counters into a bar, a percentage, file and byte counts, a rate and an ETA.
 * StillRunningLine maps a step's op name to a readable activity. Ticker owns a thread that waits
 * on a condition variable for one period or for the stop flag its destructor sets, and the
 * destructor then joins that thread.
 */
#include "host/Progress.h"

#include <algorithm>
#include <cmath>

#include "host/Count.h"
#include "host/Timing.h"

namespace host {

std::string ProgressBar(const ProgressCounts& c, size_t width) {
  // Bytes are preferred, then files, then tasks; when all three totals are zero the share is 0.
  // The clamp keeps counts that run past their totals from overfilling the bar.
  double share = c.totalBytes > 0   ? static_cast<double>(c.bytes) / c.totalBytes
                 : c.totalFiles > 0 ? static_cast<double>(c.files) / c.totalFiles
                 : c.tasks > 0      ? static_cast<double>(c.tasksDone) / c.tasks
                                    : 0.0;
  share = std::clamp(share, 0.0, 1.0);
  // Floor means the bar is full only at 100%: share 0.5 at width 20 gives 10 '#' and 10 '-'.
  // Because share is at most 1, width - filled cannot underflow.
  const size_t filled = static_cast<size_t>(std::floor(share * width));
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
  char percent[8];
  // "%3d%%" pads the percentage to three digits, so 50 becomes " 50%"; the 8-byte buffer holds
  // "100%" plus the terminator.
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(share * 100)));
  bar += percent;
  bar += " " + std::to_string(c.files) + "/" + std::to_string(c.totalFiles) + " files, " +
         ByteText(static_cast<double>(c.bytes)) + " of " +
         ByteText(static_cast<double>(c.totalBytes));
  // A rate needs both elapsed time and bytes, which avoids dividing by zero. The ETA is the
  // remaining bytes over the rate, in milliseconds: 1.5 MiB left at 1.2 MiB/s gives 1.25 s, passed
  // as 1250.
  if (c.seconds > 0 && c.bytes > 0) {
    const double rate = c.bytes / c.seconds;
    bar += ", " + RateText(rate);
    if (c.totalBytes > c.bytes)
      bar += ", ETA " + DurationText((c.totalBytes - c.bytes) / rate * 1000.0);
  }
  if (c.tasks == 0) return bar;
  return bar + ", " + std::to_string(c.tasksDone) + "/" + std::to_string(c.tasks) + " tasks";
}

std::string ActivityLine(const std::string& what, uint64_t entries, double seconds) {
  // The cast truncates seconds toward zero, so 3.9 prints as "3 s".
  return what + ": " + Count(entries, "entry", "entries") + " removed, " +
         std::to_string(static_cast<long long>(seconds)) + " s";
}

std::string StepActivity(const std::string& op) {
  struct Name {
    const char* op;
    const char* activity;
  };
  static const Name kNames[] = {
      {"loadNodeConfiguration", "planning"},
      {"PrepareRestoreParameters", "preparing the restore"},
      {"MountSnaps", "stopping the database and handling snapshots"},
      {"getTask", "restoring on the nodes"},
      {"OnComplete", "completing the job and recovering the database"},
  };
  // A linear lookup; an op that is not in the table reads as "running".
  for (const Name& name : kNames)
    if (op == name.op) return name.activity;
  return "running";
}

std::string StillRunningLine(const std::string& op, double seconds) {
  return "still " + StepActivity(op) + " (" + op + ")... " +
         std::to_string(static_cast<long long>(seconds)) + " s";
}

double AliveAfter(bool terminal) { return terminal ? 3.0 : 15.0; }

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick) {
  // The thread is started in the constructor body, after the mutex, condition variable and flag
  // already exist. wait_for returns true once m_stop is set, which ends the loop; on a timeout it
  // runs `tick` with the lock released, so the destructor can set the flag while a tick is
  // running.
  m_thread = std::thread([this, period, tick = std::move(tick)] {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, period, [this] { return m_stop; })) {
      lock.unlock();
      tick();
      lock.lock();
    }
  });
}

Ticker::~Ticker() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is set under the lock before notifying, so the waiting thread cannot miss it
    // between checking the predicate and sleeping. join then waits for any tick that is still
    // running to finish.
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

}  // namespace host

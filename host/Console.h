// The console view for people: a line per step, the mount point pairs, live hand-out progress
// and a final line with the job status.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "host/JobDriver.h"
#include "sandbox/World.h"

namespace host {

class Console : public JobObserver {
 public:
  Console(FILE* out, bool quiet, const sandbox::World& world)
      : m_out(out), m_quiet(quiet), m_world(world) {}

  void Header(const std::string& scenarioName, const std::string& source,
              const std::string& sandboxDir, bool temporary);
  void StepDone(const StepResult& step, const JobResult& job) override;
  void HandOutStarted(size_t nodes, size_t tasks) override;
  void TaskDone(const std::string& node, int32_t ref, const std::string& failure,
                size_t total) override;
  void TaskNeverHandedOut(const std::string& client, int32_t ref, size_t total) override;
  // A line of its own, for what the host itself did (what it cleared, what it removes).
  void Note(const std::string& text) { Line("        " + text); }
  // The plan, after planning: what a run would do.
  void Plan(const JobResult& job);
  // The last line, also in quiet mode.
  void Final(const JobResult& job, const std::string& sandboxDir, bool temporary);

 private:
  void Line(const std::string& text);
  void Pairs(const JobResult& job);
  // Files, bytes, time and throughput of each node controller's run.
  void NodeRestores(const JobResult& job);
  // One more task done, counted under the lock so the lines count up in order.
  void Progress(size_t total, const std::string& text);

  FILE* m_out;
  bool m_quiet;
  const sandbox::World& m_world;
  std::mutex m_mutex;
  size_t m_tasksDone = 0;
};

// "single-host streamed restore in place", "scale-out restore from snapshots (mount) to
// instance 22", ...
std::string RestoreKind(const sandbox::Scenario& scenario, const JobResult& job);
std::string JobStatusName(int32_t status);
// "layout: 7 of 7 files in place and intact; 0 missing, ..."
std::string LayoutLine(const Layout& layout);
// "RESTORE INCOMPLETE: ..." with the counts and the first few paths, for a job that reports
// success while the oracle or the byte check found a problem.
std::string IncompleteLine(const JobResult& job);
// Text from the scenario or the plug-in made safe for a terminal: control characters and escape
// sequences shown as \xNN, and cut after `limit` bytes with the full size given.
std::string Printable(const std::string& text, size_t limit);

}  // namespace host

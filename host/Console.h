// The console view for people: a line per step, the mount point pairs, live hand-out progress
// and a final line with the job status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/DryRun.h"
#include "host/JobDriver.h"
#include "host/Progress.h"
#include "host/Summary.h"
#include "sandbox/ThreadSafety.h"
#include "sandbox/World.h"

namespace host {

class Console : public JobObserver {
 public:
  // On a terminal the hand-out shows a progress bar, redrawn in place; elsewhere each task has a
  // line of its own. Either way a step that runs long says now and then that it is at work.
  Console(FILE* out, bool quiet, sandbox::World& world, bool terminal = false);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Header(const std::string& scenarioName, const std::string& source,
              const std::string& sandboxDir, bool temporary);
  void StepStarted(const std::string& op) override;
  void StepDone(const StepResult& step, const JobResult& job) override;
  void HandOutStarted(size_t nodes, size_t tasks) override;
  void TaskDone(const std::string& node, int32_t ref, const std::string& failure,
                size_t total) override;
  void TaskNeverHandedOut(const std::string& client, int32_t ref, size_t total) override;
  // Counted for the bar as the files land; the bar itself is redrawn at the ticker's pace.
  void FileRestored(const std::string& node, uint64_t bytes) override;
  // What the bar would show now.
  ProgressCounts BarCounts();
  // A line of its own, for what the host itself did (what it cleared, what it removes).
  void Note(const std::string& text) { Line("        " + text); }
  // The plan, after planning: what a run would do; `plan` is null when the planning failed.
  void Plan(const JobResult& job, const DryRun* plan);
  // The summary block alone, for a run that ends without the final line (an interrupt).
  void Summary(const JobSummary& summary) {
    for (const std::string& text : SummaryLines(summary)) Line(text);
  }
  // The summary block, then the last line, which shows also in quiet mode.
  void Final(const JobResult& job, const JobSummary& summary, const std::string& sandboxDir,
             bool temporary);

  // The restore check: on a terminal, a bar of the files read against those the restore brings
  // back, redrawn in place.
  void CheckStarted() override;
  void FileChecked(uint64_t bytes) override;
  void CheckDone() override { ActivityDone(); }
  // Long silent work of the host's own, such as clearing a sandbox folder: on a terminal a single
  // line, "<what>: N entries removed, 3 s", redrawn in place until ActivityDone takes it away;
  // nothing elsewhere or when quiet. EntryRemoved may come from any thread.
  void ActivityStarted(const std::string& what);
  void EntryRemoved() { m_activityItems.fetch_add(1, std::memory_order_relaxed); }
  void ActivityDone();
  // What the ticker does now and then: the bar or the activity redrawn, or a line that a silent
  // step is still at work. Tests call it to draw without waiting for the ticker.
  void Tick();

 private:
  void Line(const std::string& text);
  void Pairs(const JobResult& job);
  void PlanLines(const JobResult& job, const DryRun* plan);
  // Files, bytes, time and throughput of each node controller's run.
  void NodeRestores(const JobResult& job);
  // One more task done, counted under the lock so the lines count up in order.
  void Progress(size_t total, const std::string& text);

  ProgressCounts Counts(std::chrono::steady_clock::time_point now) REQUIRES(m_mutex);
  void ClearBar() REQUIRES(m_mutex);
  void BeginActivity(const std::string& what, bool checking) REQUIRES(m_mutex);
  void Print(const std::string& text) REQUIRES(m_mutex);
  // The text escaped and, on a terminal, wrapped to its width.
  void Emit(const std::string& text) REQUIRES(m_mutex);

  FILE* m_out;
  bool m_quiet;
  sandbox::World& m_world;
  bool m_terminal;
  size_t m_width;  // the terminal's columns; 0 when not a terminal, where lines stay whole
  // The node threads, the ticker and the job's own thread write through this lock.
  sandbox::Mutex m_mutex;
  size_t m_tasksDone GUARDED_BY(m_mutex) = 0;
  std::string m_step GUARDED_BY(m_mutex);  // the step under way, empty between steps
  std::chrono::steady_clock::time_point m_stepStart GUARDED_BY(m_mutex){};
  std::chrono::steady_clock::time_point m_lastOutput GUARDED_BY(m_mutex){};
  bool m_inHandOut GUARDED_BY(m_mutex) = false;
  std::chrono::steady_clock::time_point m_handOutStart GUARDED_BY(m_mutex){};
  size_t m_tasks GUARDED_BY(m_mutex) = 0;
  uint64_t m_totalFiles GUARDED_BY(m_mutex) = 0;
  uint64_t m_totalBytes GUARDED_BY(m_mutex) = 0;
  // From the node controllers, which run side by side: no lock on the way of every file.
  std::atomic<uint64_t> m_filesLanded{0}, m_bytesLanded{0};
  bool m_barShown GUARDED_BY(m_mutex) = false;
  // The work under way outside the steps, empty when none; a check counts files of a known
  // total, anything else entries.
  std::string m_activity GUARDED_BY(m_mutex);
  bool m_checking GUARDED_BY(m_mutex) = false;
  std::chrono::steady_clock::time_point m_activityStart GUARDED_BY(m_mutex){};
  std::atomic<uint64_t> m_activityItems{0}, m_activityBytes{0};
  std::unique_ptr<Ticker> m_ticker;  // last: stopped before anything it reads goes
};

// The columns of the terminal `out` is (COLUMNS, else 80, when it cannot be asked).
size_t TerminalWidth(FILE* out);
// The dry run's lines for one destination node.
std::vector<std::string> NodePlanLines(const NodePlan& node);
// "300 (1970-01-01T00:05:00Z)", "0 (none set)".
std::string ToTimeText(int64_t toTime);

// "single-host streamed restore in place", "scale-out restore from snapshots (mount) to
// instance 22", ...
std::string RestoreKind(const sandbox::Scenario& scenario, const JobResult& job);
std::string JobStatusName(int32_t status);
// "StopSystem of H01 timed out (error 1627)": the whole message, its trailing line breaks and
// blanks dropped; escaped only where it is shown (Printable), so a report keeps it as it came.
std::string ErrorText(uint32_t code, const std::string& message);
// "layout: 7 of 7 files in place and intact; 0 missing, ..."
std::string LayoutLine(const Layout& layout);
// "RESTORE INCOMPLETE: ..." with the counts and the first few paths, for a job that reports
// success while the oracle or the byte check found a problem.
std::string IncompleteLine(const JobResult& job);
std::string UnverifiedLine(const JobResult& job);
// Text from the scenario or the plug-in made safe for a terminal: control characters (C0, DEL,
// C1), escape sequences and bidirectional overrides shown as \xNN. Messages are shown whole;
// only a text that can be any size of user data (a name, a word of the command line) is given
// a `limit`, cut after it with the full size given and the closing reason (after its last ": ")
// kept.
std::string Printable(const std::string& text, size_t limit = std::string::npos);
// A console line broken at blanks into lines of at most `width` columns (a word too long for any
// line stays where it is); the continuation lines are indented to the line's last column of text
// (after a run of two blanks) in its first half, else four more than the line. Width 0 keeps it
// whole.
std::vector<std::string> Wrap(const std::string& line, size_t width);

}  // namespace host

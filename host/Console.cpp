/*
 * Turns the job's progress callbacks and results into lines a person reads on a console. Every
 * line goes through Printable, which escapes bytes a terminal would act on, and then Wrap, which
 * breaks it to the terminal's width. Print also erases any progress bar first and notes when
 * output last appeared. A Ticker thread calls Tick at a fixed pace to redraw a one-line bar in
 * place during the hand-out or an activity, or to say that a silent step is still running. State
 * is shared under m_mutex, while per-file counts arrive as relaxed atomics from the node threads.
 * HandOutStarted, CheckStarted and ActivityStarted turn a bar on; StepDone and ActivityDone turn
 * it off.
 */
#include "host/Console.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>

#include "host/BackupIntent.h"
#include "host/CoordinatorView.h"
#include "host/Count.h"
#include "host/Timing.h"
#include "platform/RestoreRecord.h"

namespace host {

namespace {

// Pads by byte count, not by columns. A text that already reaches the width still gets one blank
// so neighbouring columns stay apart: Pad("ok", 5) is "ok   " and Pad("abcdef", 5) is "abcdef ".
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A scenario's name is any size of user data: cut to what a person reads, saying so.
constexpr size_t kNameLimit = 300;

}  // namespace

namespace {

// Bytes `from` to `to` of `text`, with what a terminal would act on as \xNN: C0 controls and DEL,
// C1 controls (U+0080-U+009F, as UTF-8) and the bidirectional overrides and isolates
// (U+202A-U+202E, U+2066-U+2069), which reorder what is shown after them.
void AppendPrintable(std::string& shown, const std::string& text, size_t from, size_t to) {
  static const char kHex[] = "0123456789abcdef";
  // Writes each byte of a run as \xNN from its two nibbles. For example, 0x1b gives nibbles 1 and
  // b, so it is shown as "\x1b".
  auto hex = [&](size_t at, size_t count) {
    for (size_t i = at; i < at + count; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xf];
    }
  };
  // Reads 0 past `to`, so a multi-byte test near the end of the range fails instead of reading
  // beyond it; 0 lies outside every range tested below.
  auto byte = [&](size_t at) { return at < to ? static_cast<unsigned char>(text[at]) : 0; };
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = byte(i);
    // ESC is below 0x20, so an escape sequence loses its introducer here, and the bytes after it
    // are shown as plain text.
    if (c < 0x20 || c == 0x7f) {
      hex(i, 1);
    } else if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
      // 0xc2 followed by 0x80-0x9f is how UTF-8 encodes U+0080-U+009F. Both bytes are escaped, and
      // the increment skips the second one.
      hex(i, 2);
      ++i;
    } else if (c == 0xe2 && ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xaa && byte(i + 2) <= 0xae) ||
                             (byte(i + 1) == 0x81 && byte(i + 2) >= 0xa6 && byte(i + 2) <= 0xa9))) {
      // 0xe2 0x80 0xaa-0xae encodes U+202A-U+202E, and 0xe2 0x81 0xa6-0xa9 encodes U+2066-U+2069.
      // All three bytes are escaped, and i skips the other two.
      hex(i, 3);
      i += 2;
    } else {
      // Every other byte, including the rest of multi-byte UTF-8, is copied unchanged.
      shown += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string Printable(const std::string& text, size_t limit) {
  std::string shown;
  // With the default limit of npos the whole text is kept. Otherwise the cut starts at `limit`
  // and, in the loop below, steps back to the first byte of a character.
  size_t kept = std::min(text.size(), limit);
  // A cut never splits a character.
  while (kept > 0 && kept < text.size() && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80)
    --kept;
  AppendPrintable(shown, text, 0, kept);
  if (kept == text.size()) return shown;
  // The size given is that of the whole text. A 500-byte name with a limit of 300 shows 300 bytes,
  // then "... (500 bytes in all)".
  shown += "... (" + std::to_string(text.size()) + " bytes in all)";
  // The reason at the end of a message ("...: File name too long") is what tells what to do.
  const size_t colon = text.rfind(": ");
  // The tail is added only when the last ": " lies after the cut, so head and tail never overlap,
  // and only when it is at most 200 bytes. It starts at the colon itself and is escaped like the
  // head.
  if (colon != std::string::npos && colon >= kept && text.size() - colon <= 200) {
    shown += " ...";
    AppendPrintable(shown, text, colon, text.size());
  }
  return shown;
}

namespace {

// What a terminal shows of UTF-8 text: one column a character.
size_t Columns(const std::string& text, size_t from = 0, size_t to = std::string::npos) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), within bytes `from` to
  // `to`, clipped to the text's size.
  size_t columns = 0;
  for (size_t i = from; i < text.size() && i < to; ++i)
    columns += (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 ? 1 : 0;
  return columns;
}

// Where the continuation lines of a wrapped line start: under its last column of text in its
// first half, so that a label's value stays in its column.
size_t HangingIndent(const std::string& line, size_t lead, size_t width) {
  // The default is four columns past the line's own lead. Each run of two blanks whose following
  // text starts within the first half of the width moves the indent to that text, and the last
  // such run wins. For "  restore kind       single-host ...", the text after the run starts at
  // column 21, so the indent is 21.
  size_t indent = lead + 4;
  for (size_t gap = line.find("  ", lead); gap != std::string::npos;) {
    const size_t text = line.find_first_not_of(' ', gap);
    if (text == std::string::npos || Columns(line, 0, text) > width / 2) break;
    indent = Columns(line, 0, text);
    gap = line.find("  ", text);
  }
  // Continuation lines never start at the same column as the first line's text.
  if (indent == lead) indent += 4;
  // Capped at half the width, so continuation lines keep at least half of it for words.
  return std::min(indent, width / 2);
}

// The text cut to `columns` (and a character never split), "..." ending one that was cut.
std::string FitColumns(const std::string& text, size_t columns) {
  if (Columns(text) <= columns) return text;
  std::string kept;
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80;
    // Stops once the characters kept plus the three dots would fill `columns`. With 10 columns,
    // seven characters are kept and "..." makes ten. Continuation bytes always follow their lead
    // byte.
    if (lead && used + 3 >= columns) break;
    used += lead ? 1 : 0;
    kept += text[i];
  }
  return kept + "...";
}

}  // namespace

std::vector<std::string> Wrap(const std::string& line, size_t width) {
  const size_t lead = line.find_first_not_of(' ');
  // A width of 0, an empty or all-blank line, or a line that already fits comes back as the only
  // line, unchanged.
  if (width == 0 || lead == std::string::npos || Columns(line) <= width) return {line};
  const std::string indent(HangingIndent(line, lead, width), ' ');
  std::vector<std::string> lines;
  // The first line keeps its leading blanks; continuation lines use `indent` instead.
  std::string current = line.substr(0, lead);
  size_t columns = lead;
  bool words = false;  // whether `current` holds a word yet
  for (size_t at = lead; at < line.size();) {
    const size_t start = line.find_first_not_of(' ', at);
    // Trailing blanks after the last word are dropped.
    if (start == std::string::npos) break;
    const size_t end = std::min(line.find(' ', start), line.size());
    // `gap` counts the blanks before the word. They are kept inside a line, so runs of two that
    // align columns survive wrapping.
    const size_t gap = start - at, word = Columns(line, start, end);
    // A word no line can hold stays where it is, the terminal breaking it as it must.
    if (words && columns + gap + word > width && indent.size() + word <= width) {
      lines.push_back(current);
      current = indent;
      columns = indent.size();
    } else if (words) {
      current.append(gap, ' ');
      columns += gap;
    }
    current.append(line, start, end - start);
    columns += word;
    words = true;
    at = end;
  }
  lines.push_back(current);
  return lines;
}

// ErrorText(1627, "timed out\r\n") is "timed out (error 1627)". A message that is empty, or only
// breaks and blanks, becomes "error".
std::string ErrorText(uint32_t code, const std::string& message) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return (text.empty() ? std::string("error") : text) + " (error " + std::to_string(code) + ")";
}

std::string JobStatusName(int32_t status) {
  switch (status) {
    case 1:
      return "success";
    case 2:
      return "failed";
    case 3:
      return "incomplete";
    // 0, negative values and any value above 3 all land here.
    default:
      return "not a success";
  }
}

std::string RestoreKind(const sandbox::Scenario& scenario, const JobResult& job) {
  const CoordinatorState& c = job.coordinator;
  auto instance = scenario.hana.instances.find(c.srcInstanceId);
  // A source instance that the scenario does not list counts as single-host.
  bool scaleOut = instance != scenario.hana.instances.end() && instance->second.scaleOut;
  std::string kind =
      std::string(scaleOut ? "scale-out " : "single-host ") + HANAVELA::KindText(job.kind);
  if (c.srcInstanceId == c.destInstanceId)
    kind += " in place";
  else
    kind += " to instance " + std::to_string(c.destInstanceId);
  return kind;
}

namespace {
// The files the restore must bring back, and their bytes.
std::pair<uint64_t, uint64_t> ExpectedTotals(const sandbox::World& world) {
  // Sums what Expect gives for the kind the scenario asks for, not the kind the planning worked
  // out.
  uint64_t files = 0, bytes = 0;
  for (const ExpectedFile& file : Expect(world, KindAsked(world.scenario())).files) {
    ++files;
    bytes += file.size;
  }
  return {files, bytes};
}
}  // namespace

size_t TerminalWidth(FILE* out) {
  winsize size{};
  // Asks the stream's descriptor for the window size. A pipe or a file fails here, as does a
  // window reporting 0 columns.
  if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  // strtol gives 0 for a COLUMNS value that is not a number, so "abc", 0 or a negative value all
  // fall back to 80.
  const long given = columns ? std::strtol(columns, nullptr, 10) : 0;
  return given > 0 ? static_cast<size_t>(given) : 80;
}

namespace {
// The kind the scenario asks for, named as a worked-out kind is.
std::string AskedKind(const sandbox::Scenario& scenario) {
  // A JobResult filled with only the scenario's instance ids and the asked kind, so the asked kind
  // is worded exactly as a worked-out one.
  JobResult asked;
  asked.coordinator.srcInstanceId = scenario.task.sourceInstanceId;
  asked.coordinator.destInstanceId = scenario.task.destinationInstanceId;
  asked.kind = KindAsked(scenario);
  return RestoreKind(scenario, asked);
}
}  // namespace

Console::Console(FILE* out, bool quiet, sandbox::World& world, bool terminal)
    : m_out(out),
      m_quiet(quiet),
      m_world(world),
      m_terminal(terminal),
      m_width(terminal ? TerminalWidth(out) : 0) {
  // Measures the first still-running notice from construction, not from the clock's epoch.
  m_lastOutput = std::chrono::steady_clock::now();
  // A quiet console gets no ticker, so Tick never runs on its own. The ticker fires every 250 ms
  // on a terminal and every second elsewhere.
  if (!m_quiet)
    m_ticker = std::make_unique<Ticker>(std::chrono::milliseconds(m_terminal ? 250 : 1000),
                                        [this] { Tick(); });
}

// Stops the ticker before any member goes, so no Tick can run against a half-destroyed console.
Console::~Console() { m_ticker.reset(); }

void Console::ClearBar() {
  if (!m_barShown) return;
  // A carriage return followed by the ANSI erase-to-end-of-line sequence, which wipes the bar and
  // leaves the cursor at the line's start.
  std::fputs("\r\x1b[K", m_out);
  m_barShown = false;
}

void Console::Emit(const std::string& text) {
  // Escaping happens before wrapping, so each \xNN counts as the four plain columns it prints as.
  for (const std::string& line : Wrap(Printable(text), m_width))
    std::fprintf(m_out, "%s\n", line.c_str());
}

void Console::Print(const std::string& text) {
  // The bar is cleared first so a line never lands after the bar's text. The ticker redraws the
  // bar later.
  ClearBar();
  Emit(text);
  std::fflush(m_out);
  // Resets the silence that Tick measures before it prints a still-running line.
  m_lastOutput = std::chrono::steady_clock::now();
}

void Console::Line(const std::string& text) {
  // Quiet drops every line that goes through here. Final writes through Emit so its verdict still
  // shows.
  if (m_quiet) return;
  sandbox::MutexLock lock(m_mutex);
  Print(text);
}

ProgressCounts Console::Counts(std::chrono::steady_clock::time_point now) {
  ProgressCounts counts;
  // Relaxed loads are enough because these figures are only shown, never used to order other work.
  counts.files = m_filesLanded.load(std::memory_order_relaxed);
  counts.bytes = m_bytesLanded.load(std::memory_order_relaxed);
  counts.tasksDone = m_tasksDone;
  counts.tasks = m_tasks;
  counts.totalFiles = m_totalFiles;
  counts.totalBytes = m_totalBytes;
  counts.seconds = std::chrono::duration<double>(now - m_handOutStart).count();
  return counts;
}

ProgressCounts Console::BarCounts() {
  // The time is taken before waiting on the lock, so the elapsed seconds do not include the wait.
  const auto now = std::chrono::steady_clock::now();
  sandbox::MutexLock lock(m_mutex);
  return Counts(now);
}

void Console::Tick() {
  const auto now = std::chrono::steady_clock::now();
  sandbox::MutexLock lock(m_mutex);
  std::string bar;
  // The hand-out bar comes first, then an activity; both are drawn only on a terminal.
  if (m_terminal && m_inHandOut) {
    bar = ProgressBar(Counts(now));
  } else if (m_terminal && !m_activity.empty()) {
    const double seconds = std::chrono::duration<double>(now - m_activityStart).count();
    if (m_checking) {
      // No tasks: the check reads files.
      const ProgressCounts counts{0,
                                  0,
                                  m_activityItems.load(std::memory_order_relaxed),
                                  m_totalFiles,
                                  m_activityBytes.load(std::memory_order_relaxed),
                                  m_totalBytes,
                                  seconds};
      bar = m_activity + " " + ProgressBar(counts, 10);  // beside its words, on one line
    } else {
      // An activity other than the check shows a count of entries and the elapsed time, with no
      // total.
      bar = ActivityLine(m_activity, m_activityItems.load(std::memory_order_relaxed), seconds);
    }
  }
  if (!bar.empty()) {
    // One line, whatever the width: a wrapped one could not be redrawn in place.
    std::fprintf(m_out, "\r        %s\x1b[K", FitColumns(Printable(bar), m_width - 9).c_str());
    std::fflush(m_out);
    // Marks the bar as shown so the next Print or ClearBar erases it first.
    m_barShown = true;
    // While a bar is drawn, no still-running line is printed.
    return;
  }
  // A notice is due only while a step is under way and after AliveAfter seconds without output.
  if (m_step.empty() ||
      std::chrono::duration<double>(now - m_lastOutput).count() < AliveAfter(m_terminal))
    return;
  // Print resets m_lastOutput, so the next notice waits another full AliveAfter. The time shown
  // counts from the step's start.
  Print("        " +
        StillRunningLine(m_step, std::chrono::duration<double>(now - m_stepStart).count()));
}

void Console::CheckStarted() {
  // The totals are read from the world before the lock is taken, keeping the lock short.
  if (m_quiet || !m_terminal) return;
  // The bar counts up to the files the restore must bring back, as in the hand-out.
  const auto [files, bytes] = ExpectedTotals(m_world);
  sandbox::MutexLock lock(m_mutex);
  m_totalFiles = files;
  m_totalBytes = bytes;
  BeginActivity("checking the restore", true);
}

void Console::FileChecked(uint64_t bytes) {
  // Called from any thread without the lock. It is also counted when quiet, though nothing draws
  // it then.
  m_activityItems.fetch_add(1, std::memory_order_relaxed);
  m_activityBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void Console::ActivityStarted(const std::string& what) {
  if (m_quiet || !m_terminal) return;
  sandbox::MutexLock lock(m_mutex);
  BeginActivity(what, false);
}

void Console::BeginActivity(const std::string& what, bool checking) {
  m_checking = checking;
  m_activity = what;
  m_activityStart = std::chrono::steady_clock::now();
  // Zeroes both counters, so every activity counts from zero.
  m_activityItems = 0;
  m_activityBytes = 0;
}

void Console::ActivityDone() {
  sandbox::MutexLock lock(m_mutex);
  // Clears the activity even on a quiet console or off a terminal; ClearBar does nothing if no bar
  // is up.
  m_activity.clear();
  m_checking = false;
  ClearBar();
  std::fflush(m_out);
}

void Console::StepStarted(const std::string& op) {
  sandbox::MutexLock lock(m_mutex);
  m_step = op;
  // Both times are set, so a notice needs AliveAfter seconds of silence inside this step.
  m_stepStart = m_lastOutput = std::chrono::steady_clock::now();
}

void Console::Header(const std::string& scenarioName, const std::string& source,
                     const std::string& sandboxDir, bool temporary) {
  // Only the name is cut, at kNameLimit bytes. Emit escapes the line again, which leaves \xNN
  // unchanged because it is plain ASCII.
  Line("hana-restore: " +
       (scenarioName.empty() ? std::string("(unnamed scenario)")
                             : Printable(scenarioName, kNameLimit)) +
       "  [" + source + "]");
  Line("sandbox folder " + sandboxDir + (temporary ? " (new, temporary)" : ""));
}

void Console::StepDone(const StepResult& step, const JobResult& job) {
  {
    // Ends the hand-out bar and the step, and erases the bar, before the step's own line is
    // printed.
    sandbox::MutexLock lock(m_mutex);
    m_step.clear();
    m_inHandOut = false;
    ClearBar();
  }
  std::string line = step.ok ? "  ok    " + Pad(step.op, 28) + step.detail
                             : "  FAIL  " + Pad(step.op, 28) + ErrorText(step.code, step.message);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  Line(line + "  [" + IsoUtc(step.timing.start, 3) + ", " +
       DurationText(Milliseconds(step.timing.duration)) + "]");
  if (!step.ok) {
    const std::string cause = FailureCause(m_world, job);
    if (!cause.empty()) Line("        cause: " + cause);
  }
  // Some steps add lines of their own: the pairs after loading the configuration, the backup after
  // preparing the parameters, and the per-node figures after getTask whether it failed or not.
  if (step.op == "loadNodeConfiguration" && step.ok) Pairs(job);
  if (step.op == "PrepareRestoreParameters" && step.ok)
    if (const std::optional<ShownBackup> backup = BackupShown(m_world))
      for (const std::string& text : BackupLines(*backup)) Line("      " + text);
  if (step.op == "getTask") NodeRestores(job);
}

void Console::NodeRestores(const JobResult& job) {
  // Called as the hand-out ends, before the job's outcome is taken.
  const std::map<std::string, sandbox::RestoredStats> restored =
      m_world.WithOutcome([](const sandbox::Outcome& outcome) { return outcome.restored; });
  for (const auto& [node, timing] : job.nodeTimes) {
    auto stats = restored.find(node);
    // A node with no entry is shown as 0 files and 0 bytes.
    const uint64_t files = stats == restored.end() ? 0 : stats->second.files;
    const uint64_t bytes = stats == restored.end() ? 0 : stats->second.bytes;
    // A rate is added only when BytesPerSecond yields one.
    std::optional<double> rate = BytesPerSecond(bytes, timing.duration);
    Line("        node " + node + ": " + Count(files, "file", "files") + ", " +
         ByteText(static_cast<double>(bytes)) + " in " +
         DurationText(Milliseconds(timing.duration)) + (rate ? ", " + RateText(*rate) : "") +
         " (from " + IsoUtc(timing.start, 3) + ")");
  }
}

void Console::Pairs(const JobResult& job) {
  const auto& points = job.coordinator.mountPoints;
  if (!points.empty()) {
    // Widths start at the headings' lengths, 13, 17 and 18, and grow to the longest value.
    size_t srcClient = 13, srcPath = 17, destClient = 18;
    for (const MountPoint& p : points) {
      srcClient = std::max(srcClient, p.srcClientName.size());
      srcPath = std::max(srcPath, p.srcMountPath.size());
      destClient = std::max(destClient, p.destClientName.size());
    }
    Line("");
    // The heading pads the source path by 5 while the rows pad it by 1 and add the 4 columns of
    // "->  ", so the destination columns line up.
    Line("        " + Pad("source client", srcClient + 1) + Pad("source mount path", srcPath + 5) +
         Pad("destination client", destClient + 1) + "destination mount path");
    for (const MountPoint& p : points)
      Line("        " + Pad(p.srcClientName, srcClient + 1) + Pad(p.srcMountPath, srcPath + 1) +
           "->  " + Pad(p.destClientName, destClient + 1) + p.destMountPath);
  } else {
    Line("        no mount point pairs: nothing can be restored through the map file");
  }
  for (const std::string& path : job.unpaired)
    Line("        unpaired source mount path " + path +
         ": no destination, its files are not restored");
  Line("");
}

void Console::HandOutStarted(size_t nodes, size_t tasks) {
  // The count line goes through Line on any output; only the bar setup below is for a terminal.
  Line("        hand-out: " + Count(tasks, "task", "tasks") + " for " +
       Count(nodes, "node", "nodes"));
  if (m_quiet || !m_terminal) return;
  // What the bar counts up to: the files the restore must bring back.
  const auto [files, bytes] = ExpectedTotals(m_world);
  sandbox::MutexLock lock(m_mutex);
  m_tasks = tasks;
  m_totalFiles = files;
  m_totalBytes = bytes;
  m_handOutStart = std::chrono::steady_clock::now();
  m_inHandOut = true;
}

void Console::TaskDone(const std::string& node, int32_t ref, const std::string& failure,
                       size_t total) {
  Progress(total, "task " + std::to_string(ref) + " on " + node +
                      (failure.empty() ? " completed" : " failed: " + failure));
}

void Console::FileRestored(const std::string& /*node*/, uint64_t bytes) {
  // Relaxed atomics without the lock, on the path of every file from the node threads; the node is
  // not used.
  m_filesLanded.fetch_add(1, std::memory_order_relaxed);
  m_bytesLanded.fetch_add(bytes, std::memory_order_relaxed);
}

void Console::TaskNeverHandedOut(const std::string& client, int32_t ref, size_t total) {
  Progress(total, "task " + std::to_string(ref) + " for " +
                      (client.empty() ? std::string("any node") : client) +
                      " failed: never handed out, no registered node asked for it");
}

void Console::Progress(size_t total, const std::string& text) {
  sandbox::MutexLock lock(m_mutex);
  // Counted even when quiet, so the count stays right if lines are shown.
  ++m_tasksDone;
  if (m_quiet) return;
  // The ticker redraws the bar below the line.
  Print("        [" + std::to_string(m_tasksDone) + "/" + std::to_string(total) + " tasks done] " +
        text);
}

void Console::PlanLines(const JobResult& job, const DryRun* dryRun) {
  const sandbox::Scenario& scenario = m_world.scenario();
  Line("plan");
  Line("  restore kind       " +
       (job.KindWorkedOut() ? RestoreKind(scenario, job)
                            : "not worked out, the planning did not go through; the scenario "
                              "asks for a " +
                                  AskedKind(scenario)));
  const sandbox::TaskValues task = m_world.Task();
  Line("  snap job           " + std::to_string(task.snapJob));
  Line("  to-time            " + ToTimeText(task.toTime));
  Line("  copy precedence    " + std::to_string(task.copyPrecedence));
  if (const std::optional<ShownBackup> backup = BackupShown(m_world))
    for (const std::string& line : BackupLines(*backup)) Line(line);
  std::string nodes;
  for (const std::string& node : job.coordinator.destNodes)
    nodes += (nodes.empty() ? "" : ", ") + node;
  Line("  destination nodes  " + (nodes.empty() ? std::string("none") : nodes));
  std::string unpaired;
  for (const std::string& path : job.unpaired) unpaired += (unpaired.empty() ? "" : ", ") + path;
  Line("  unpaired paths     " + (unpaired.empty() ? std::string("none") : unpaired));
  // Without a written map file, the pairs, byte-check problems and dry-run details are all
  // skipped.
  if (!job.mapFileContent) {
    Line("  map file           " + job.mapFilePath + " (not written)");
    return;
  }
  Line("  map file           " + job.mapFilePath + " (" +
       Count(job.mapPairs.size(), "pair", "pairs") + ")");
  for (const sandbox::MapPair& pair : job.mapPairs)
    Line("      " + pair.source + "  ->  " + pair.destination);
  for (const std::string& problem : job.verifyProblems) Line("  problem            " + problem);
  // `dryRun` is null when the planning failed.
  if (!dryRun) return;
  const DryRun& plan = *dryRun;
  for (const PairChoice& pair : plan.pairs)
    Line("  pair chosen        " + pair.source + "  ->  " + pair.destination + ": " + pair.how);
  for (const std::string& warning : plan.warnings) Line("  WARNING            " + warning);
  Line(std::string("  database           ") +
       (plan.stopsDatabase ? "a run stops it in MountSnaps, before any file is restored"
                           : "not stopped"));
  std::string snapshots;
  for (const PlannedSnapshot& snapshot : plan.snapshots)
    snapshots +=
        (snapshots.empty() ? "" : ", ") + std::string("archive file ") +
        std::to_string(snapshot.afileId) + " on " + snapshot.client +
        (snapshot.client == snapshot.clientName ? "" : " (record of " + snapshot.clientName + ")");
  Line("  snapshots mounted  " + (snapshots.empty() ? std::string("none") : snapshots));
  std::string reverted;
  for (const NodePlan& node : plan.nodes)
    if (node.reverted) reverted += (reverted.empty() ? "" : ", ") + node.client;
  Line("  clients reverted   " + (reverted.empty() ? std::string("none") : reverted));
  for (const NodePlan& node : plan.nodes)
    for (const std::string& line : NodePlanLines(node)) Line(line);
  for (const std::string& file : plan.unplaced) Line("  not restored       " + file);
  for (const std::string& volume : plan.unjudged) Line("  not judged         " + volume);
}

void Console::Plan(const JobResult& job, const DryRun* dryRun) {
  PlanLines(job, dryRun);
  // What the coordinator warned of, whether or not the planning went through.
  for (const CLogRecord& record : job.warnings) Line("  coordinator warns  " + record.text);
}

std::string ToTimeText(int64_t toTime) {
  const std::string utc = ToTimeUtc(toTime);
  // An empty UTC text from ToTimeUtc is shown as "(none set)".
  return std::to_string(toTime) + (utc.empty() ? " (none set)" : " (" + utc + ")");
}

std::vector<std::string> NodePlanLines(const NodePlan& node) {
  std::string archives;
  for (int64_t id : node.archiveFiles)
    archives += (archives.empty() ? "" : ", ") + std::to_string(id);
  std::vector<std::string> lines;
  lines.push_back(
      "  node " + node.client + (node.destination ? "" : " (not a destination node)") + ": " +
      Count(node.files, "file", "files") + ", " + ByteText(static_cast<double>(node.bytes)) +
      (archives.empty()
           ? std::string()
           : (node.archiveFiles.size() == 1 ? " from archive file " : " from archive files ") +
                 archives) +
      (node.reverted ? ", snapshots reverted" : ""));
  // A node full of files is summed up after a few names.
  constexpr size_t kShown = 5;
  // Two lists, reached through pointers, each showing up to kShown names. Eight overwritten files
  // show five names, then ", ... (8 in all)".
  for (const auto& [what, files] : {std::pair{"overwritten", &node.overwritten},
                                    std::pair{"not in the backup", &node.unknown}}) {
    if (files->empty()) continue;
    std::string shown;
    for (size_t i = 0; i < files->size() && i < kShown; ++i)
      shown += (i == 0 ? "" : ", ") + (*files)[i];
    if (files->size() > kShown) shown += ", ... (" + std::to_string(files->size()) + " in all)";
    lines.push_back("      " + std::string(what) + ": " + shown);
  }
  return lines;
}

std::string LayoutLine(const Layout& layout) {
  // A revert layout counts clients; any other layout counts files.
  return "layout: " + std::to_string(layout.restored) + " of " +
         (layout.revert ? Count(layout.expected, "client", "clients") + " reverted"
                        : Count(layout.expected, "file", "files") + " in place and intact") +
         "; " + layout.Counts() +
         (layout.unjudged.empty()
              ? std::string()
              : ", " + Count(layout.unjudged.size(), "volume", "volumes") + " not judged");
}

std::string IncompleteLine(const JobResult& job) {
  constexpr size_t kShown = 3;
  std::string line = "RESTORE INCOMPLETE: job status 1 (success), yet ";
  std::vector<std::string> first;
  if (job.layout) {
    line += job.layout->Counts() + ", ";
    // Up to three problems are listed: the layout's first, then byte checks fill what is left.
    // With two from the layout and four byte checks, one byte check is added.
    first = job.layout->FirstProblems(kShown);
  }
  line += std::to_string(job.verifyProblems.size()) + " failed byte checks";
  for (size_t i = 0; i < job.verifyProblems.size() && first.size() < kShown; ++i)
    first.push_back("byte check: " + job.verifyProblems[i]);
  for (size_t i = 0; i < first.size(); ++i) line += (i == 0 ? ": " : "; ") + first[i];
  return line;
}

std::string UnverifiedLine(const JobResult& job) {
  constexpr size_t kShown = 3;
  // Expects job.layout to be set.
  const std::vector<std::string>& unjudged = job.layout->unjudged;
  std::string line =
      "RESTORE NOT VERIFIED: job status 1 (success), but the restore check could "
      "not judge " +
      Count(unjudged.size(), "volume", "volumes");
  for (size_t i = 0; i < unjudged.size() && i < kShown; ++i)
    line += (i == 0 ? ": " : "; ") + unjudged[i];
  return line;
}

void Console::Final(const JobResult& job, const JobSummary& summary, const std::string& sandboxDir,
                    bool temporary) {
  std::string line =
      "job status " + std::to_string(job.jobStatus) + " (" + JobStatusName(job.jobStatus) + ")";
  const sandbox::Outcome& outcome = *job.outcome;
  // A failed step decides the line before plan-only or a run's counts.
  if (const StepResult* failed = job.FailedStep()) {
    line += ": " + failed->op + " failed: " + ErrorText(failed->code, failed->message);
    if (!summary.cause.empty()) line += "; cause: " + summary.cause;
  } else if (job.planOnly) {
    line += ": planned only, no database stopped and nothing restored";
  } else {
    uint64_t files = 0, nodes = 0, handedOut = 0;
    bool verified = true;
    for (const auto& [client, stats] : outcome.restored) {
      files += stats.files;
      // A node counts only if it restored at least one file, and verification must hold for every
      // client.
      nodes += stats.files > 0 ? 1 : 0;
      verified = verified && stats.verified;
    }
    // Counts only hand-outs that carried a task.
    for (const HandOut& handOut : job.handOut) handedOut += handOut.task ? 1 : 0;
    if (m_world.scenario().framework.requests)
      line += ": " + Count(handedOut, "task", "tasks") + " handed out to scripted requests";
    else if (!outcome.reverts.empty() && files == 0)
      line += ": snapshots of " + Count(outcome.reverts.size(), "client", "clients") +
              " reverted in place";
    else
      line += ": " + Count(files, "file", "files") + " restored on " +
              Count(nodes, "node", "nodes") +
              (!verified ? ", VERIFICATION FAILED"
               // The restore check has the last word on whether everything came back.
               : files && !job.Incomplete() && !job.Unverified() ? ", every byte verified"
                                                                 : "");
    if (job.items.failed) line += ", " + Count(job.items.failed, "item failed", "items failed");
    if (job.items.skipped) line += ", " + Count(job.items.skipped, "item skipped", "items skipped");
    line += outcome.databaseRecovered ? ", database recovered" : ", database not recovered";
    if (!summary.notRecoveredBecause.empty()) line += " (" + summary.notRecoveredBecause + ")";
  }
  if (temporary) line += " (sandbox " + sandboxDir + ")";
  // The lock keeps the verdict from being interleaved with a ticker redraw.
  sandbox::MutexLock lock(m_mutex);
  ClearBar();
  // Writes through Emit, not Line, so the job-status line and the verdicts below print even when
  // quiet.
  if (job.layout && !m_quiet) Emit(LayoutLine(*job.layout));
  if (!m_quiet)
    for (const std::string& text : SummaryLines(summary)) Emit(text);
  Emit(line);
  // A plan ends on what a run would meet.
  if (job.planOnly)
    if (const StepResult* failed = job.FailedStep())
      Emit("plan: run would fail in " + failed->op + ": " +
           ErrorText(failed->code, failed->message) +
           (summary.cause.empty() ? "" : "; cause: " + summary.cause));
  // A success that lost data is the worst outcome there is: it shows even when quiet, and last,
  // as the verdict.
  if (job.Incomplete())
    Emit(IncompleteLine(job));
  else if (job.Unverified())
    Emit(UnverifiedLine(job));
  std::fflush(m_out);
}

}  // namespace host

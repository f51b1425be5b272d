#include "host/Run.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/JobPaths.h"
#include "host/Console.h"
#include "host/Count.h"
#include "host/Demo.h"
#include "host/DryRun.h"
#include "host/HtmlReport.h"
#include "host/JobDriver.h"
#include "host/Outputs.h"
#include "host/Plugin.h"
#include "host/Report.h"
#include "host/SandboxFolder.h"
#include "host/ScenarioLoader.h"
#include "host/SpaceCheck.h"
#include "host/Summary.h"
#include "host/Timing.h"
#include "platform/LogWriter.h"
#include "sandbox/LogSinks.h"
#include "sandbox/World.h"

namespace host {

namespace {

int Error(const std::string& message) {
  std::fprintf(stderr, "hana-restore: error: %s\n", host::Printable(message).c_str());
  return kExitUsage;
}

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

// Whether two names lead to the same file.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  const auto left = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto right = std::filesystem::weakly_canonical(b, error);
  return !error && left == right;
}

// What of the run's own files `output` would overwrite ("" when none): the map file, its lock,
// the sandbox's marker and log, or anything in the folders a run clears.
std::string ClashWithTheRun(const std::string& output, const std::string& mapFile,
                            const std::string& sandbox) {
  const std::pair<const char*, std::string> files[] = {
      {"the run's map file ", mapFile},
      {"the job id's lock file ", mapFile + ".lock"},
      {"the sandbox folder's marker ", sandbox + "/.hana-sandbox"},
      {"the sandbox folder's log ", sandbox + "/coordinator.log"}};
  for (const auto& [what, path] : files)
    if (SameFile(output, path)) return what + path;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(output, error);
  if (error) return {};
  for (const char* cleared : {"/nodes", "/jobresults"}) {
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(sandbox + cleared, error);
    if (error) continue;
    const auto [end, at] =
        std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
    if (end == folder.end()) return std::string("in ") + folder.string() + ", which the run clears";
  }
  return {};
}

// A map file another user left in /tmp cannot be replaced there (the folder's sticky bit) and
// would fail the planning half way; one this run cannot remove neither. Both are refused before
// the job starts, naming the file and what to do. Otherwise an earlier run's map file is
// removed, so that it cannot pass for this job's.
void RefuseForeignMapFile(const std::string& mapFile) {
  struct stat info {};
  if (::lstat(mapFile.c_str(), &info) != 0) return;
  if (info.st_uid != ::geteuid()) {
    const passwd* owner = ::getpwuid(info.st_uid);
    throw host::SandboxError(
        "the map file " + mapFile + " belongs to " +
        (owner ? "user " + std::string(owner->pw_name) : std::string("another user")) + " (uid " +
        std::to_string(info.st_uid) +
        "), not to the user of this run; it is not replaced: have its owner remove it, or "
        "choose another --job-id");
  }
  std::error_code error;
  std::filesystem::remove(mapFile, error);
  if (error)
    throw host::SandboxError("the map file " + mapFile + " cannot be replaced: " + error.message() +
                             "; remove it, or choose another --job-id");
}

// SIGPIPE is ignored, so a console piped into `head` does not end the run half way (the map
// file and its lock left in /tmp): the run goes on and says at the end that its view was cut.
void ConsoleWritten(FILE* out) {
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  // The stream keeps no errno of the write that failed: one more byte tells why.
  if (errno == 0 && ::write(fileno(out), "\n", 1) < 0) {
  }
  const std::string reason = errno != 0 ? std::strerror(errno) : "a write failed";
  std::fprintf(stderr, "hana-restore: error: cannot write the console view: %s\n", reason.c_str());
}

// Keeps the log writer's sinks and level for the length of a job. Only the records the report
// will hold (`--report-log`: none, warnings or all) are kept in memory: a record can hold a
// whole index response.
class LogCapture {
 public:
  LogCapture(int level, const std::string& file, const std::string& reportLog)
      : m_memory(reportLog == "none"
                     ? nullptr
                     : std::make_shared<CMemoryLogSink>(reportLog == "warnings" ? -1 : INT_MAX)),
        m_file(std::make_shared<CFileLogSink>(file)),
        m_previousLevel(g_ptrLogWriter->GetLevel()) {
    g_ptrLogWriter->SetLevel(level);
    if (m_memory) g_ptrLogWriter->AddSink(m_memory);
    g_ptrLogWriter->AddSink(m_file);
  }
  ~LogCapture() {
    if (m_memory) g_ptrLogWriter->RemoveSink(m_memory);
    g_ptrLogWriter->RemoveSink(m_file);
    g_ptrLogWriter->SetLevel(m_previousLevel);
  }
  // The records for the report, moved out.
  std::vector<CLogRecord> ReportRecords() {
    return m_memory ? m_memory->TakeRecords() : std::vector<CLogRecord>();
  }

 private:
  std::shared_ptr<CMemoryLogSink> m_memory;
  std::shared_ptr<CFileLogSink> m_file;
  int m_previousLevel;
};

// For tests of interrupts: the first node task writes a line to the file (a pipe) that this
// variable names, to say the hand-out is under way;
// then every task waits for the stop, so the signal lands in the hand-out without any timing.
// A snapshot revert says "revert" the same way as it starts; its own work waits for the stop.
void PauseInHandOutForTests(const std::shared_ptr<sandbox::World>& world) {
  const char* fifo = std::getenv("HANA_RESTORE_TEST_HANDOUT");
  if (fifo == nullptr || *fifo == '\0') return;
  auto told = std::make_shared<std::atomic<bool>>(false);
  sandbox::World* stopped = world.get();
  const std::string path = fifo;
  auto tell = [told, path](const std::string& line) {
    if (told->exchange(true)) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) < 0) {
      // The test reads the line; nothing else to do when it is gone.
    }
    ::close(fd);
  };
  world->SetHook("node.executeTask", [tell, stopped] {
    tell("hand-out\n");
    stopped->WaitForStop();
  });
  world->SetHook("snapshot.RevertSnaps", [tell] { tell("revert\n"); });
}

// The host's own long work shown on a terminal while it lasts: each entry the stop predicate is
// asked about is counted as one removed.
class ShownActivity {
 public:
  ShownActivity(host::Console& console, const std::string& what, const RunInterrupts& signals)
      : m_console(console), m_signals(signals) {
    m_console.ActivityStarted(what);
  }
  ~ShownActivity() { m_console.ActivityDone(); }
  ShownActivity(const ShownActivity&) = delete;
  ShownActivity& operator=(const ShownActivity&) = delete;
  // Asked between entries: true once a signal asked the run to stop.
  std::function<bool()> Stop() {
    return [this] {
      m_console.EntryRemoved();
      return m_signals.Signal() != 0;
    };
  }

 private:
  host::Console& m_console;
  const RunInterrupts& m_signals;
};

// Nothing stops the run from outside.
class NoInterrupts : public RunInterrupts {
 public:
  void Attach(std::shared_ptr<sandbox::World>) override {}
  int Signal() const override { return 0; }
};

int Execute(const RunOptions& options, RunInterrupts& signals) {
  const bool demo = options.command == "demo";
  sandbox::Scenario scenario;
  const std::string source = demo ? "built-in demo, " + host::DemoSource() : options.scenario;
  try {
    scenario = demo ? host::ParseScenario(host::kDemoScenario, source)
                    : host::LoadScenarioFile(options.scenario);
  } catch (const host::ScenarioError& error) {
    return Error(error.what());
  }
  if (options.jobId != 0)
    scenario.job.id = options.jobId;
  else if (demo)
    scenario.job.id = 900000000 + static_cast<int64_t>(getpid());  // demos may run side by side

  // Everything that can be refused is checked before anything runs, is written or is cleared.
  const bool reportToFile = !options.report.empty() && options.report != "-";
  // A run on a disk too small would end with the disk full and the database stopped.
  const uint64_t planned = host::NeededSpace(scenario, 0).bytes;
  if (planned > options.maxSize)
    return Error("the job restores up to " + host::ByteText(static_cast<double>(planned)) +
                 " (the index files its restore records name), more than --max-size allows (" +
                 host::ByteText(static_cast<double>(options.maxSize)) +
                 "); raise --max-size to run it");
  const std::string mapFile = HANAVELA::RestoreMapFilePath(scenario.job.id);
  host::SandboxFolder folder;
  host::RunLock jobLock;
  std::unique_ptr<host::Plugin> plugin;
  std::vector<std::string> cleared;
  // Opened before the sandbox is touched, so that an output that cannot be written leaves an
  // earlier run's files as they were; one written to a private file replaces its name only
  // once written whole.
  host::Outputs outputs;
  try {
    // Two runs of one job id would share the map file in /tmp: the second is refused.
    jobLock = host::LockJobId(scenario.job.id);
    RefuseForeignMapFile(mapFile);
    plugin = std::make_unique<host::Plugin>(host::Plugin::PathFor(options.plugin));
    // After the plug-in is loaded: an output may not be any file the run has mapped.
    outputs = host::OpenOutputs(options.report, options.html, demo ? "" : options.scenario);
    folder = host::PrepareSandboxFolder(options.sandbox, &jobLock);
    const std::pair<std::string, std::string> outputs[] = {
        {"the report file", reportToFile ? options.report : ""}, {"the HTML report", options.html}};
    for (const auto& [what, path] : outputs)
      if (!path.empty())
        if (const std::string clash = ClashWithTheRun(path, mapFile, folder.path); !clash.empty())
          throw host::SandboxError(what + " " + path + " is " + clash + "; name another file");
  } catch (const std::exception& error) {
    outputs = host::Outputs();
    host::RemoveSandboxFolder(folder);
    return Error(error.what());
  }
  const bool removeFolder = folder.temporary && !options.keepSandbox;

  auto world = std::make_shared<sandbox::World>(scenario, folder.path);
  world->SetSandboxTree(folder.tree);
  sandbox::ScopedWorld scope(world);
  FILE* out = options.report == "-" || options.html == "-" ? stderr : stdout;
  host::Console console(out, options.quiet, *world, isatty(fileno(out)) == 1);
  // Said before clearing, which can take long in a large reused sandbox.
  console.Header(scenario.name, source, folder.path, folder.temporary);
  auto refuse = [&](const std::string& message) {
    outputs = host::Outputs();
    host::RemoveSandboxFolder(folder);
    return Error(message);
  };
  try {
    // The files must fit where they are restored: judged before anything is cleared (counting
    // what clearing gives back) and so before the database is stopped for them.
    if (const std::string refusal =
            host::SpaceRefusal(scenario, folder, [&signals] { return signals.Signal() != 0; });
        !refusal.empty())
      return refuse(refusal);
    // A dry run shows what lies in the node file systems and leaves it there; a signal stops
    // the clearing between two entries.
    ShownActivity clearing(console, "clearing the sandbox folder " + folder.path, signals);
    cleared =
        host::ClearSandboxFolder(folder,
                                 options.command == "plan" ? host::Clearing::kKeepNodeFileSystems
                                                           : host::Clearing::kEverything,
                                 clearing.Stop());
  } catch (const host::ClearingStopped&) {
    outputs = host::Outputs();
    const int signal = signals.Signal();
    std::fprintf(out,
                 "hana-restore: interrupted by %s while clearing the sandbox %s: no step was "
                 "called, nothing restored\n",
                 SignalName(signal), host::Printable(folder.path).c_str());
    if (removeFolder) host::RemoveSandboxFolder(folder);
    ConsoleWritten(out);
    return 128 + signal;
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
  signals.Attach(world);
  PauseInHandOutForTests(world);
  std::error_code ignored;
  // A map file left by an earlier run of this job id must not pass for this job's.
  std::filesystem::remove(mapFile, ignored);

  if (!cleared.empty()) {
    std::string what;
    for (const std::string& item : cleared) what += (what.empty() ? "" : ", ") + item;
    console.Note("cleared what an earlier run left in the sandbox: " + what);
  }
  host::JobResult job;
  std::vector<CLogRecord> log;
  {
    LogCapture capture(options.logLevel, folder.path + "/coordinator.log", options.reportLog);
    host::JobOptions jobOptions;
    jobOptions.planOnly = options.command == "plan";
    job = host::RunJob(*plugin, *world, jobOptions, console);
    log = capture.ReportRecords();
  }
  signals.Attach(nullptr);
  const int signal = signals.Signal();
  job.interrupted = job.interrupted || signal != 0;
  std::optional<host::DryRun> plan;
  if (job.planOnly && !job.interrupted) {
    // A planning that failed plans nothing to run.
    if (!job.FailedStep()) plan = host::PlanDryRun(*world, job);
    console.Plan(job, plan ? &*plan : nullptr);
  }
  // Before the map file goes: the summary tells where its copies are left.
  const host::JobSummary summary = host::Summarize(*world, job);
  // The sandbox keeps nothing outside its folder; the report holds the map file's content.
  std::filesystem::remove(mapFile, ignored);

  std::string reportProblem;
  nlohmann::ordered_json report;
  if (!options.report.empty() || !options.html.empty())
    report = host::BuildReport(options.command, *world, job, log, summary, plan ? &*plan : nullptr,
                               {source, plugin->Path()});
  if (outputs.report.IsOpen()) {
    outputs.report.Write(
        report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    reportProblem = outputs.report.Finish();
  }
  std::string htmlProblem;
  if (outputs.html.IsOpen()) {
    outputs.html.Write(host::BuildHtmlReport(report, reportToFile ? options.report : ""));
    if (const std::string problem = outputs.html.Finish(); !problem.empty())
      htmlProblem = "cannot write the HTML report " + options.html + ": " + problem;
  }

  if (job.interrupted) {
    console.Summary(summary);
    uint64_t files = 0;
    for (const auto& [client, stats] : job.outcome->restored) files += stats.files;
    std::string line = std::string("hana-restore: interrupted by ") + SignalName(signal) +
                       ": node controllers stopped after " + Count(files, "file", "files") +
                       " restored, map file " + mapFile + " removed";
    if (!htmlProblem.empty()) line += ", " + htmlProblem;
    if (reportToFile)
      line += reportProblem.empty() ? ", report written to " + options.report
                                    : ", report not written: " + reportProblem;
    line += removeFolder ? ", temporary sandbox " + folder.path + " removed"
                         : ", sandbox " + folder.path;
    std::fprintf(out, "%s\n", host::Printable(line).c_str());
    if (removeFolder) host::RemoveSandboxFolder(folder);
    ConsoleWritten(out);
    return 128 + signal;
  }
  if (removeFolder)
    console.Note("the temporary sandbox folder is removed at the end (--keep-sandbox keeps it)");
  console.Final(job, summary, folder.path, folder.temporary);
  // A large sandbox takes a while to remove: a signal stops it between two entries, and what is
  // left is the user's to remove.
  int stoppedBy = 0;
  if (removeFolder) {
    const std::string path = folder.path;
    bool removed = true;
    {
      ShownActivity removing(console, "removing the temporary sandbox folder " + path, signals);
      removed = host::RemoveSandboxFolder(folder, removing.Stop());
    }
    if (!removed) {
      stoppedBy = signals.Signal();
      const std::string shown = host::Printable(path);
      std::fprintf(out,
                   "hana-restore: interrupted by %s while removing the temporary sandbox %s: it is "
                   "left partly cleared; remove it with rm -r %s\n",
                   SignalName(stoppedBy), shown.c_str(), shown.c_str());
    }
  }
  ConsoleWritten(out);
  const int failed = stoppedBy != 0 ? 128 + stoppedBy : kExitJobFailed;
  if (!reportProblem.empty()) {
    Error("cannot write the report file " + options.report + ": " + reportProblem);
    return failed;
  }
  if (!htmlProblem.empty()) {
    Error(htmlProblem);
    return failed;
  }
  if (stoppedBy != 0) return 128 + stoppedBy;
  return job.jobStatus == 1 && !job.Incomplete() && !job.Unverified() ? kExitSuccess
                                                                      : kExitJobFailed;
}

}  // namespace

int RunCommand(const RunOptions& options, RunInterrupts& interrupts) {
  try {
    return Execute(options, interrupts);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hana-restore: error: %s\n", Printable(error.what()).c_str());
    return kExitJobFailed;
  }
}

int RunCommand(const RunOptions& options) {
  NoInterrupts none;
  return RunCommand(options, none);
}

}  // namespace host

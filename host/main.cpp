// hana-restore: loads the restore plug-in as the framework does and runs a whole restore job
// from a scenario file in the sandbox platform.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "host/Console.h"
#include "host/Demo.h"
#include "host/HtmlReport.h"
#include "host/JobDriver.h"
#include "host/Plugin.h"
#include "host/Report.h"
#include "host/SandboxFolder.h"
#include "host/ScenarioLoader.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"
#include "sandbox/World.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitJobFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string command;
  std::string scenario;
  std::string report;
  std::string html;
  std::string sandbox;
  std::string plugin;
  int logLevel = 0;
  bool quiet = false;
  int64_t jobId = 0;  // 0 = the scenario's
};

// Whether the file can be written, without creating it.
bool Writable(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error))
    return !std::filesystem::is_directory(path, error) && access(path.c_str(), W_OK) == 0;
  std::filesystem::path parent = std::filesystem::absolute(path, error).parent_path();
  return !error && std::filesystem::is_directory(parent, error) &&
         access(parent.c_str(), W_OK | X_OK) == 0;
}

int Error(const std::string& message) {
  std::fprintf(stderr, "hana-restore: error: %s\n", message.c_str());
  return kExitUsage;
}

// Keeps the log writer's sinks and level for the length of a job.
class LogCapture {
 public:
  LogCapture(int level, const std::string& file)
      : m_memory(std::make_shared<CMemoryLogSink>()),
        m_file(std::make_shared<CFileLogSink>(file)),
        m_previousLevel(g_ptrLogWriter->GetLevel()) {
    g_ptrLogWriter->SetLevel(level);
    g_ptrLogWriter->AddSink(m_memory);
    g_ptrLogWriter->AddSink(m_file);
  }
  ~LogCapture() {
    g_ptrLogWriter->RemoveSink(m_memory);
    g_ptrLogWriter->RemoveSink(m_file);
    g_ptrLogWriter->SetLevel(m_previousLevel);
  }
  const std::shared_ptr<CMemoryLogSink>& Memory() const { return m_memory; }

 private:
  std::shared_ptr<CMemoryLogSink> m_memory;
  std::shared_ptr<CFileLogSink> m_file;
  int m_previousLevel;
};

int Execute(const Options& options) {
  const bool demo = options.command == "demo";
  sandbox::Scenario scenario;
  const std::string source =
      demo ? std::string("built-in demo, ") + host::kDemoSource : options.scenario;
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

  // Everything that can be refused is checked before anything runs or is written.
  const bool reportToFile = !options.report.empty() && options.report != "-";
  if (reportToFile && !Writable(options.report))
    return Error("cannot write the report file " + options.report);
  if (!options.html.empty() && options.html == options.report)
    return Error("--html and --report name the same file " + options.html);
  if (!options.html.empty() && !Writable(options.html))
    return Error("cannot write the HTML report " + options.html);
  host::SandboxFolder folder;
  std::unique_ptr<host::Plugin> plugin;
  try {
    plugin = std::make_unique<host::Plugin>(options.plugin.empty() ? host::Plugin::DefaultPath()
                                                                   : options.plugin);
    folder = host::PrepareSandboxFolder(options.sandbox);
  } catch (const std::exception& error) {
    return Error(error.what());
  }

  auto world = std::make_shared<sandbox::World>(scenario, folder.path);
  sandbox::ScopedWorld scope(world);
  const std::string mapFile =
      FXString::Format("/tmp/.hanaTARNRstMapFile_%lld", static_cast<long long>(scenario.job.id));
  std::error_code ignored;
  // A map file left by an earlier run of this job id must not pass for this job's.
  std::filesystem::remove(mapFile, ignored);

  FILE* out = options.report == "-" ? stderr : stdout;
  host::Console console(out, options.quiet, *world);
  console.Header(scenario.name, source, folder.path, folder.temporary);
  host::JobResult job;
  std::vector<CLogRecord> log;
  {
    LogCapture capture(options.logLevel, folder.path + "/coordinator.log");
    host::JobOptions jobOptions;
    jobOptions.planOnly = options.command == "plan";
    jobOptions.log = capture.Memory();
    job = host::RunJob(*plugin, *world, jobOptions, console);
    log = capture.Memory()->Records();
  }
  if (job.planOnly) console.Plan(job);
  // The sandbox keeps nothing outside its folder; the report holds the map file's content.
  std::filesystem::remove(mapFile, ignored);

  nlohmann::ordered_json report;
  if (!options.report.empty() || !options.html.empty())
    report = host::BuildReport(options.command, *world, job, log);
  if (!options.report.empty()) {
    std::string text =
        report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (options.report == "-") {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      std::ofstream reportFile(options.report, std::ios::binary | std::ios::trunc);
      reportFile << text;
      reportFile.close();
      if (!reportFile) {
        console.Final(job, folder.path, folder.temporary);
        return Error("cannot write the report file " + options.report);
      }
    }
  }
  if (!options.html.empty()) {
    std::string problem = host::WriteHtmlFile(options.html, host::BuildHtmlReport(report));
    if (!problem.empty()) {
      console.Final(job, folder.path, folder.temporary);
      return Error(problem);
    }
  }
  console.Final(job, folder.path, folder.temporary);
  return job.jobStatus == 1 && !job.Incomplete() ? kExitSuccess : kExitJobFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs whole SAP HANA restore jobs of the restore plug-in (libhanarestore.so) in a sandbox "
      "platform: the framework, its services and the node controllers are simulated, the data "
      "is restored for real into the sandbox folder.\n\nExit status: 0 when the job ends with "
      "job status 1 (success) and every file is where the scenario says it must be, intact; 1 "
      "for any other outcome; 2 for a usage error or a scenario that cannot be read.",
      "hana-restore"};
  app.set_version_flag("--version", std::string("hana-restore ") + HANA_VERSION);
  app.require_subcommand(1);
  app.footer("Scenario files: see examples/ and the README.");

  Options options;
  auto common = [&](CLI::App* command, bool takesScenario) {
    if (takesScenario)
      command->add_option("SCENARIO", options.scenario, "scenario file (JSON)")
          ->required()
          ->type_name("SCENARIO.json");
    command
        ->add_option("--report", options.report,
                     "write the job report as JSON to FILE ('-' = standard output; the "
                     "console view then goes to standard error)")
        ->type_name("FILE");
    command
        ->add_option("--html", options.html,
                     "write the job report as one self-contained HTML page to FILE")
        ->type_name("FILE");
    command
        ->add_option("--log-level", options.logLevel,
                     "log writer level: -1 warnings, 0 progress (default), 1 and 2 detail; "
                     "records go to <sandbox>/coordinator.log")
        ->check(CLI::Range(-1, 2))
        ->type_name("N");
    command
        ->add_option("--sandbox", options.sandbox,
                     "folder for the sandbox's files, created when missing (default: a new "
                     "temporary folder)")
        ->type_name("DIR");
    command->add_flag("--quiet", options.quiet, "print only the final line");
    command
        ->add_option("--plugin", options.plugin,
                     "the restore plug-in to load (default: ../lib/libhanarestore.so beside "
                     "this program's folder)")
        ->type_name("PATH");
    command
        ->add_option("--job-id", options.jobId,
                     "use this job id instead of the scenario's (it names the map file in /tmp)")
        ->check(CLI::Range(int64_t{1}, std::numeric_limits<int64_t>::max()))
        ->type_name("N");
  };
  CLI::App* run = app.add_subcommand("run", "drive the whole restore job of a scenario");
  CLI::App* plan = app.add_subcommand(
      "plan",
      "plan the restore of a scenario and print the plan; stops after planning, so no "
      "database is stopped and no snapshot touched");
  CLI::App* demo =
      app.add_subcommand("demo", "run the built-in demo: a scale-out restore from snapshots");
  common(run, true);
  common(plan, true);
  common(demo, false);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return code == 0 ? kExitSuccess : kExitUsage;
  }
  options.command = run->parsed() ? "run" : plan->parsed() ? "plan" : "demo";
  try {
    return Execute(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hana-restore: error: %s\n", error.what());
    return kExitJobFailed;
  }
}

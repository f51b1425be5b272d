// hana-restore: loads the restore plug-in as the framework does and runs a whole restore job
// from a scenario file in the sandbox platform.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/Console.h"
#include "host/ImportCommand.h"
#include "host/Plugin.h"
#include "host/Report.h"
#include "host/Run.h"
#include "host/ScenarioLoader.h"
#include "sandbox/World.h"

namespace {

using host::kExitJobFailed;
using host::kExitSuccess;
using host::kExitUsage;

// "64G", "100K", "5000": bytes, with K, M, G, T or P for their binary multiples.
std::optional<uint64_t> ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && digits < 19 && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits == 0) return std::nullopt;
  const std::string suffix = text.substr(digits);
  static const std::pair<const char*, unsigned> kUnits[] = {{"", 0},   {"K", 10}, {"M", 20},
                                                            {"G", 30}, {"T", 40}, {"P", 50}};
  for (const auto& [unit, shift] : kUnits) {
    if (suffix != unit) continue;
    const uint64_t number = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    if (shift != 0 && number > (std::numeric_limits<uint64_t>::max() >> shift)) return std::nullopt;
    return number << shift;
  }
  return std::nullopt;
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal) are blocked in every thread and taken by one
// thread with sigwait, so no code runs in a signal handler: the run is asked to stop and ends as
// it would on its own.
class SignalWatcher : public host::RunInterrupts {
 public:
  SignalWatcher() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    sigaddset(&m_set, SIGHUP);
    // Before any other thread starts, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    m_thread = std::thread([this] { Watch(); });
  }
  ~SignalWatcher() {
    m_quit = true;
    pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // The world to stop; one that comes after the signal is stopped at once.
  void Attach(std::shared_ptr<sandbox::World> world) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_world = std::move(world);
    if (m_signal != 0 && m_world) m_world->RequestStop();
  }
  // The signal that asked the run to stop; one still pending counts already, so that a step that
  // asks between its entries answers it at once.
  int Signal() const override {
    if (const int signal = m_signal.load()) return signal;
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      if (sigismember(&pending, signal) == 1) return signal;
    return 0;
  }

 private:
  void Watch() {
    for (;;) {
      int signal = 0;
      if (sigwait(&m_set, &signal) != 0) continue;
      if (m_quit) return;
      // A second interrupt does not wait for the first to be handled.
      if (m_signal.exchange(signal) != 0) _exit(128 + signal);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_world) m_world->RequestStop();
    }
  }

  sigset_t m_set{}, m_previous{};
  std::atomic<bool> m_quit{false};
  std::atomic<int> m_signal{0};
  std::mutex m_mutex;
  std::shared_ptr<sandbox::World> m_world;
  std::thread m_thread;
};

// A path option must not swallow the option after it ("--sandbox --quiet"). No description: the
// placeholder (FILE, PATH) says what it takes.
const CLI::Validator kNotAnOption(
    [](std::string& value) {
      return value.size() > 1 && value[0] == '-' ? "expected a path, found the option " + value +
                                                       " (a path starting with - "
                                                       "can be given as ./" +
                                                       value + ")"
                                                 : std::string();
    },
    "");

// The options of a job, for run, plan and demo. Each of them takes them, so that its help lists
// them, and so does the program, so that they may stand before the command as well.
void AddJobOptions(CLI::App& app, host::RunOptions& options, const std::string& group) {
  app.add_option("--report", options.report,
                 "write the job report as JSON to FILE ('-' = standard output; the console "
                 "view then goes to standard error)")
      ->type_name("FILE")
      ->group(group)
      ->check(CLI::Validator(
          [](std::string& value) {
            std::string copy = value;
            return value == "-" ? std::string() : kNotAnOption(copy);
          },
          ""));
  app.add_option("--html", options.html,
                 "write the job report as one self-contained HTML page to FILE ('-' = standard "
                 "output)")
      ->type_name("FILE")
      ->group(group)
      ->check(kNotAnOption);
  app.add_option("--report-log", options.reportLog,
                 "which log records the report holds: none, warnings or all (default)")
      ->check(CLI::IsMember({"none", "warnings", "all"}).description(""))
      ->group(group)
      ->type_name("WHICH");
  app.add_option("--log-level", options.logLevel,
                 "log writer level: -1 warnings, 0 progress (default), 1 and 2 detail; records "
                 "go to <sandbox>/coordinator.log")
      ->check(CLI::Range(-1, 2).description(""))
      ->group(group)
      ->type_name("N");
  app.add_option("--sandbox", options.sandbox,
                 "folder for the sandbox's files, created when missing (default: a new "
                 "temporary folder, removed at the end)")
      ->type_name("DIR")
      ->group(group)
      ->check(kNotAnOption);
  app.add_flag("--keep-sandbox", options.keepSandbox,
               "keep the temporary sandbox folder at the end")
      ->group(group);
  app.add_flag("--quiet", options.quiet, "print only the final line")->group(group);
  app.add_option("--plugin", options.plugin,
                 "the restore plug-in to load, a file path (default: ../lib/libhanarestore.so "
                 "beside this program's folder)")
      ->type_name("PATH")
      ->group(group)
      ->check(kNotAnOption);
  app.add_option(
         "--max-size", [](const CLI::results_t&) { return true; },
         "the most a job may restore in all, in bytes or with K, M, G, T or P (default "
         "64G); a larger job is refused before it starts")
      ->type_name("SIZE")
      ->group(group)
      ->check(CLI::Validator(
          [&options](std::string& value) {
            const std::optional<uint64_t> size = ParseSize(value);
            if (!size) return "expected a size such as 5000, 100K or 64G, found " + value;
            options.maxSize = *size;
            return std::string();
          },
          ""));
  app.add_option(
         "--job-id", [](const CLI::results_t&) { return true; },
         "use this job id instead of the scenario's (it names the map file in /tmp)")
      ->type_name("N")
      ->group(group)
      ->check(CLI::Validator(
          [&options](std::string& value) {
            const std::string range = "expected an integer from 1 to " +
                                      std::to_string(std::numeric_limits<int64_t>::max());
            bool digits = !value.empty() && value.size() <= 19 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
            errno = 0;
            const unsigned long long number =
                digits ? std::strtoull(value.c_str(), nullptr, 10) : 0;
            if (!digits || errno == ERANGE || number == 0 ||
                number > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
              return range + ", found " + value;
            options.jobId = static_cast<int64_t>(number);
            return std::string();
          },
          ""));
}

// What --version says of the plug-in the run would load (--plugin, given before or after a
// command); a file that does not load is refused.
struct PluginRefused {
  std::string message;
};

std::string VersionText(const CLI::App& app) {
  std::string given;
  const CLI::App* const withPlugin[] = {&app, app.get_subcommand("run"), app.get_subcommand("plan"),
                                        app.get_subcommand("demo")};
  for (const CLI::App* on : withPlugin)
    if (const CLI::Option* plugin = on->get_option("--plugin"); plugin->count() > 0)
      given = plugin->results().back();
  const std::string path = host::Plugin::PathFor(given);
  try {
    host::Plugin loaded(path);
  } catch (const host::PluginError& error) {
    throw PluginRefused{error.what()};
  }
  std::error_code error;
  std::string plugin = "libhanarestore.so ";
  if (const std::string version = host::Plugin::VersionOf(path); !version.empty())
    plugin += version + " (" + std::filesystem::canonical(path, error).string() + ")";
  else
    plugin += "of unknown version (" + path + ")";
  return std::string("hana-restore ") + HANA_VERSION + "\n" + plugin;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs whole SAP HANA restore jobs of the restore plug-in (libhanarestore.so) in a sandbox "
      "platform: the framework, its services and the node controllers are simulated, the data "
      "is restored for real into the sandbox folder.\n\nExit status: 0 when the job ends with "
      "job status 1 (success) and every file is where the scenario says it must be, intact; 1 "
      "for any other outcome; 2 for a usage error, a scenario that cannot be read or a job id "
      "or sandbox in use by another run (nothing ran); 129, 130 or 143 when interrupted by SIGHUP, "
      "SIGINT or SIGTERM.",
      "hana-restore"};
  // Before the commands are added: they take the program's.
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "hana-restore: error: " + CLI::FailureMessage::simple(failed, error);
  });
  // The plug-in exports only its factories: its version is the one in its file's real name.
  app.set_version_flag(
      "--version", [&app] { return VersionText(app); },
      "print the program's version and that of the plug-in it would load "
      "(--plugin), and exit; a plug-in that does not load is refused");
  app.require_subcommand(1);
  app.footer(
      "Options may stand before or after the command. Scenario files: every key is in "
      "/usr/share/doc/hana-restore/scenario.md (hana-restore schema --markdown prints it); "
      "/usr/share/doc/hana-restore/examples/ has whole scenarios (in a source checkout: "
      "docs/scenario.md and the examples folder).");

  host::RunOptions options;
  AddJobOptions(app, options, "Options of run, plan and demo (before or after the command)");
  CLI::App* run = app.add_subcommand("run", "drive the whole restore job of a scenario");
  CLI::App* plan = app.add_subcommand(
      "plan",
      "plan the restore of a scenario and print the plan; stops after planning, so no "
      "database is stopped and no snapshot touched");
  CLI::App* demo =
      app.add_subcommand("demo", "run the built-in demo: a scale-out restore from snapshots");
  for (CLI::App* command : {run, plan}) {
    command->add_option("SCENARIO", options.scenario, "scenario file (JSON)")
        ->required()
        ->type_name("SCENARIO.json");
  }
  for (CLI::App* command : {run, plan, demo}) AddJobOptions(*command, options, "Options");
  bool markdown = false;
  std::string document = "scenario";
  CLI::App* schema = app.add_subcommand(
      "schema",
      "print the JSON Schema of scenario files (/usr/share/hana-restore/scenario.schema.json), "
      "or of the job report (schema report: /usr/share/hana-restore/report.schema.json)");
  schema->add_option("DOCUMENT", document, "scenario (default) or report")
      ->check(CLI::IsMember({"scenario", "report"}));
  schema->add_flag("--markdown", markdown,
                   "print the scenario reference in Markdown instead "
                   "(/usr/share/doc/hana-restore/scenario.md)");
  host::ImportOptions importOptions;
  CLI::App* import = host::AddImportCommand(app, importOptions);
  // What a command does not take goes to the program: --version, and after schema the options
  // of a job, which mean nothing to it.
  for (CLI::App* command : {run, plan, demo, schema}) command->fallthrough();

  // The first word that is neither an option nor an option's value is the command; one that is
  // none of them is named as such (the parser would only call it an extra argument).
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() > 1 && arg[0] == '-') {
      static const char* const kWithValue[] = {"--report",    "--html",    "--report-log",
                                               "--log-level", "--sandbox", "--plugin",
                                               "--job-id",    "--max-size"};
      for (const char* name : kWithValue)
        if (arg == name) ++i;  // its value
      continue;
    }
    if (arg != "run" && arg != "plan" && arg != "demo" && arg != "schema" && arg != "import") {
      std::fprintf(stderr,
                   "hana-restore: error: unknown command \"%s\"; the commands are run, plan, "
                   "demo, schema and import (hana-restore --help)\n",
                   host::Printable(arg, 200).c_str());
      return kExitUsage;
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return code == 0 ? kExitSuccess : kExitUsage;
  } catch (const PluginRefused& refused) {
    std::fprintf(stderr, "hana-restore: error: %s (hana-restore itself is %s)\n",
                 host::Printable(refused.message).c_str(), HANA_VERSION);
    return kExitUsage;
  }
  if (import->parsed()) return host::RunImport(importOptions);
  if (schema->parsed()) {
    if (markdown && document == "report") {
      std::fprintf(stderr, "hana-restore: error: --markdown describes scenario files only\n");
      return kExitUsage;
    }
    const std::string text = markdown               ? host::ScenarioReference()
                             : document == "report" ? host::ReportSchema().dump(2) + "\n"
                                                    : host::ScenarioSchema().dump(2) + "\n";
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
      return kExitSuccess;
    std::fprintf(stderr, "hana-restore: error: cannot write the %s: %s\n",
                 markdown ? "scenario reference" : "schema",
                 errno != 0 ? std::strerror(errno) : "a write failed");
    return kExitJobFailed;
  }
  options.command = run->parsed() ? "run" : plan->parsed() ? "plan" : "demo";
  ::signal(SIGPIPE, SIG_IGN);  // write errors are reported instead
  SignalWatcher signals;
  return host::RunCommand(options, signals);
}

// One whole run of hana-restore, in process: the scenario loaded, everything that can be refused
// checked, the sandbox cleared, the job run, the report and the page written and the console's
// last line said. The program (main.cpp) parses its arguments and sets the process up around
// it; tests call it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sandbox {
class World;
}  // namespace sandbox

namespace host {

constexpr int kExitSuccess = 0;
constexpr int kExitJobFailed = 1;
constexpr int kExitUsage = 2;

struct RunOptions {
  std::string command;  // "run", "plan" or "demo"
  std::string scenario;
  std::string report;
  std::string html;
  std::string reportLog = "all";
  std::string sandbox;
  bool keepSandbox = false;
  std::string plugin;
  int logLevel = 0;
  bool quiet = false;
  int64_t jobId = 0;                      // 0 = the scenario's
  uint64_t maxSize = uint64_t{64} << 30;  // what a job may restore in all
};

// What stops a run from outside: the program's signals; nothing in a test.
class RunInterrupts {
 public:
  virtual ~RunInterrupts() = default;
  // The world a stop must reach while its job runs; null once the job has ended.
  virtual void Attach(std::shared_ptr<sandbox::World> world) = 0;
  // The signal that asked the run to stop; 0 while none has.
  virtual int Signal() const = 0;
};

// Runs options.command ("run", "plan" or "demo") and gives the program's exit status: 0, 1, 2,
// or 128 + the signal that interrupted it. The console view goes to standard output (standard
// error when the report does), messages to standard error.
int RunCommand(const RunOptions& options, RunInterrupts& interrupts);
// The same, with nothing to interrupt it.
int RunCommand(const RunOptions& options);

}  // namespace host

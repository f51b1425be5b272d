// The sandbox framework driving one restore job through the plug-in's coordinator, in the
// framework's calling order, with simulated node controllers asking for tasks concurrently.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/CoordinatorView.h"
#include "host/Plugin.h"
#include "host/RestoreOracle.h"
#include "host/Timing.h"
#include "platform/LogWriter.h"
#include "sandbox/LogSinks.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/World.h"

namespace host {

// One coordinator operation the framework called, with its result.
struct StepResult {
  std::string op;
  bool ok = true;
  uint32_t code = 0;
  std::string message;
  std::vector<std::string> locations;
  std::string detail;  // what the step established, for people
  Timing timing{};     // from the end of the step before, so the steps cover the whole job
};

// One getTask call and its answer.
struct HandOut {
  std::string node;
  bool ok = false;
  uint32_t code = 0;
  std::string message;
  std::optional<int32_t> task;
  Timing timing{};
};

// A task that failed, and why, as its node controller or the framework told.
struct TaskFailure {
  int32_t ref = 0;
  std::string node;  // the node it ran on or was meant for; empty for any node
  std::string message;
};

struct Streams {
  int streamCount = 0;
  unsigned int streamsPerNode = 0;
  bool ok = false;
};

struct JobResult {
  std::vector<StepResult> steps;
  int32_t jobStatus = 0;
  int32_t secondJobStatus = 0;
  std::optional<Streams> streams;
  CoordinatorState coordinator;
  // The restore kind, worked out once by the coordinator's rule from what it read (the
  // framework's records, or the scenario's where it stopped before reading them).
  HANAVELA::RestoreKind kind;
  std::vector<sandbox::RecordSpec> records;  // the framework's restore records at the end
  std::vector<sandbox::TaskSpec> tasks;      // the framework's task list at the end
  std::optional<bool> completePhaseNow;
  std::vector<HandOut> handOut;
  std::vector<TaskFailure> taskFailures;  // in the order they failed
  sandbox::ItemCounts items;              // the restore client configuration's counts at the end
  std::string mapFilePath;
  std::optional<std::string> mapFileContent;
  std::vector<sandbox::MapPair> mapPairs;  // the map file as a node reads it
  std::vector<std::string> unpaired;       // source mount paths that no destination pairs with
  std::string markerPath;
  bool markerPresent = false;
  std::vector<std::string> verifyProblems;
  std::optional<Layout> layout;  // where the files landed, judged against the scenario; not planned
  // What the job did to the platform, taken once at its end (each node's "verified" set by the
  // byte check): everything after the job reads this, not the world.
  std::shared_ptr<const sandbox::Outcome> outcome = std::make_shared<const sandbox::Outcome>();
  bool planOnly = false;
  // Of a plan: every warning (level -1) the coordinator wrote, in order.
  std::vector<CLogRecord> warnings;
  std::map<std::string, Timing> nodeTimes;  // each node controller's run, first ask to last answer
  bool interrupted = false;                 // a stop was requested: no further step was called
  // The whole job by the wall clock, stopping the node controllers included: an interrupted
  // run's steps end long before it does.
  Timing run;

  const StepResult* FailedStep() const;
  // Whether the coordinator worked the kind out: its planning went through. Before, it has not
  // read all the kind follows from (the instances, the data-only options, the revert flag last).
  bool KindWorkedOut() const;
  // A job that reports success while a file is missing, misplaced, unexpected or damaged.
  bool Incomplete() const;
  // A job that reports success, with nothing found wrong, while the restore check could not
  // judge some volume: not verified.
  bool Unverified() const;
};

// Hears the job's progress; TaskDone comes from the node controllers' threads.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // Before the framework calls a step; each one started ends with StepDone.
  virtual void StepStarted(const std::string& /*op*/) {}
  virtual void StepDone(const StepResult& step, const JobResult& job) = 0;
  virtual void HandOutStarted(size_t nodes, size_t tasks) = 0;
  virtual void TaskDone(const std::string& node, int32_t ref, const std::string& failure,
                        size_t total) = 0;
  // Each file a node controller has written, as it lands, from the node controllers' threads.
  virtual void FileRestored(const std::string& /*node*/, uint64_t /*bytes*/) {}
  // A task no node controller asked for, failed when the hand-out ended.
  virtual void TaskNeverHandedOut(const std::string& client, int32_t ref, size_t total) = 0;
  // The restore check after a run (not a plan), which reads every file the nodes hold:
  // FileChecked tells each file's bytes as they are read, from the job's thread.
  virtual void CheckStarted() {}
  virtual void FileChecked(uint64_t /*bytes*/) {}
  virtual void CheckDone() {}
};

struct JobOptions {
  // Run every step a run runs before the database stop (the pre-stop check too), then stop.
  bool planOnly = false;
};

// Runs the job in the world that is installed; a stop the world is asked for (an interrupt)
// ends the hand-out and skips every later step. The log writer is the caller's to set up.
JobResult RunJob(const Plugin& plugin, sandbox::World& world, const JobOptions& options,
                 JobObserver& observer);

}  // namespace host

// How a job ended, in words a database administrator acts on: the outcome, the reason in one
// sentence, and the state the job left on the systems it touched.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/JobDriver.h"
#include "sandbox/World.h"

namespace host {

struct JobSummary {
  std::string outcome;  // "succeeded", "incomplete", "failed", "planned" or "interrupted"
  std::string reason;   // one sentence
  std::string cause;    // FailureCause, when there is one
  bool databaseStopped = false;
  bool databaseRecovered = false;
  std::string notRecoveredBecause;            // for a database stopped and not recovered
  std::vector<std::string> mountedSnapshots;  // "archive file 3 on hananode1", still mounted
  std::vector<std::string> revertedClients;
  std::vector<std::string> mapFileCopies;  // "hanadst2:/tmp/...", copies still on the nodes
  std::string marker;                      // the copy precedence marker's path when it is there
};

// What the coordinator's message on a failed step does not say and the scenario shows: a
// destination topology without nodes or mount paths, a HANA host without a client, a stream
// count that the restore does not take and the counts it takes. Empty when nothing is known.
std::string FailureCause(const sandbox::World& world, const JobResult& job);

// Call before the sandbox folder is removed: the map file copies are looked for on the nodes.
JobSummary Summarize(const sandbox::World& world, const JobResult& job);

nlohmann::ordered_json SummaryJson(const JobSummary& summary);

// The console's block, a heading line and one line per item.
std::vector<std::string> SummaryLines(const JobSummary& summary);

}  // namespace host

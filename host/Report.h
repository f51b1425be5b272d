// The job report: every key, always, with empty lists, maps or null where nothing happened.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/DryRun.h"
#include "host/JobDriver.h"
#include "host/Summary.h"
#include "platform/LogWriter.h"
#include "sandbox/World.h"

namespace host {

// `plan` is the dry run of a job that stopped after planning, null otherwise.
nlohmann::ordered_json BuildReport(const std::string& command, const sandbox::World& world,
                                   const JobResult& job, const std::vector<CLogRecord>& log,
                                   const JobSummary& summary, const DryRun* plan);

nlohmann::ordered_json DryRunJson(const DryRun& plan);

}  // namespace host

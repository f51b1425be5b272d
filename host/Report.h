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

// The report's layout; raised when a key changes its meaning or goes away.
constexpr int kReportFormatVersion = 1;

// Where the job came from, for the report's reader: the scenario file as given (or the demo's
// source) and the plug-in the host loaded.
struct ReportOrigin {
  std::string scenarioFile;
  std::string pluginPath;
};

// `plan` is the dry run of a job that stopped after planning, null otherwise.
nlohmann::ordered_json BuildReport(const std::string& command, const sandbox::World& world,
                                   const JobResult& job, const std::vector<CLogRecord>& log,
                                   const JobSummary& summary, const DryRun* plan,
                                   const ReportOrigin& origin);

// The JSON Schema every report BuildReport makes is valid against (hana-restore schema report,
// docs/report.schema.json).
nlohmann::ordered_json ReportSchema();

nlohmann::ordered_json DryRunJson(const DryRun& plan);

}  // namespace host

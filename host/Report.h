// The job report: every key, always, with empty lists, maps or null where nothing happened.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/JobDriver.h"
#include "platform/LogWriter.h"
#include "sandbox/World.h"

namespace host {

nlohmann::ordered_json BuildReport(const std::string& command, const sandbox::World& world,
                                   const JobResult& job, const std::vector<CLogRecord>& log);

}  // namespace host

#include "host/ScenarioLoader.h"

#include <nlohmann/json.hpp>
#include <string>

#include "host/CheckedJson.h"
#include "host/ScenarioReader.h"
#include "host/WholeFile.h"

namespace host {

using nlohmann::json;

const Shape& ScenarioFormat() { return reader::ScenarioShape(); }

sandbox::Scenario ParseScenario(const std::string& text, const std::string& source) {
  const json document = BuildCheckedJson(text, source);

  sandbox::Scenario scenario;
  reader::Value root(document, "$", source);
  if (!document.is_object()) root.Expected("a JSON object");
  reader::ReadScenario(root, scenario);
  if (!scenario.backups.empty()) {
    // A history replaces the records and the archive manager's answers; its archive files'
    // files are the index (beside any the index lists itself).
    for (const char* key : {"records", "archives"})
      if (document.contains(key))
        throw ScenarioError(source + ": $." + key + ": not together with \"backups\", which " +
                            "gives the restore records and the archive manager's answers");
    const json* index = document.contains("index") ? &document.at("index") : nullptr;
    if (!index || !index->is_object() || !index->contains("files")) scenario.index.files.clear();
    scenario.records.clear();
    sandbox::AddBackupFilesToIndex(scenario);
  }
  return scenario;
}

sandbox::Scenario LoadScenarioFile(const std::string& path) {
  std::string content;
  try {
    content = ReadWholeFile(path, "scenario file", kMaxScenarioBytes, "a scenario");
  } catch (const FileReadError& error) {
    throw ScenarioError(error.what());
  }
  return ParseScenario(content, path);
}

}  // namespace host

#include "host/ScenarioLoader.h"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "host/CheckedJson.h"
#include "host/ScenarioReader.h"
#include "host/WholeFile.h"

namespace host {

using nlohmann::json;

namespace {

// One id given twice would make what the job restores depend on which place is read first: a
// backup's job id, an archive file's id among the backups, and an archive file's id in the
// index's own files beside the backups' (whose files the index gets from the backups).
void RefuseAmbiguousIds(const sandbox::Scenario& scenario, const std::string& source) {
  const auto refuse = [&](const std::string& at, const std::string& what, uint64_t id,
                          const std::string& first, const std::string& why) {
    throw ScenarioError(source + ": " + at + ": " + what + " " + std::to_string(id) +
                        " is also at " + first + "; " + why);
  };
  std::unordered_map<uint64_t, std::string> jobs, archives;
  for (size_t b = 0; b < scenario.backups.size(); ++b) {
    const sandbox::BackupSpec& backup = scenario.backups[b];
    const std::string at = "$.backups[" + std::to_string(b) + "]";
    const auto job = jobs.emplace(static_cast<uint64_t>(backup.jobId), at + ".jobId");
    if (!job.second)
      refuse(at + ".jobId", "backup job id", job.first->first, job.first->second,
             "each backup has a job id of its own");
    for (size_t a = 0; a < backup.archiveFiles.size(); ++a) {
      const std::string place = at + ".archiveFiles[" + std::to_string(a) + "].id";
      const auto archive = archives.emplace(backup.archiveFiles[a].id, place);
      if (!archive.second)
        refuse(place, "archive file id", archive.first->first, archive.first->second,
               "an archive file belongs to one backup");
    }
  }
  for (size_t f = 0; f < scenario.index.files.size(); ++f) {
    const auto archive =
        archives.find(static_cast<uint64_t>(scenario.index.files[f].archiveFileId));
    if (archive != archives.end())
      refuse("$.index.files[" + std::to_string(f) + "].archiveFileId", "archive file id",
             archive->first, archive->second,
             "the files of a backup's archive file are listed with it, in its \"files\"");
  }
}

}  // namespace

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
    RefuseAmbiguousIds(scenario, source);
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

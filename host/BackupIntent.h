// Which backup and copy a restore must bring back, worked out from the scenario alone (the
// backup the task names, the time it asks for, or the latest; the copy it asks for), and the
// bytes a file holds under that intent. The restore oracle judges the files on disk by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/World.h"

namespace host {

struct BackupIntent {
  bool history = false;  // the scenario has a backup history; otherwise one implicit backup
  std::optional<int64_t> namedJob;  // a data-only restore's backup job (or the preset snap job)
  int64_t toTime = 0;               // the requested time; 0 = the latest
  uint64_t requestedCopy = 0;       // 0 = the primary copy
  const sandbox::BackupSpec* backup = nullptr;  // none: no backup meets the request
  uint64_t copy = 0;
  uint64_t variant = 0;  // the bytes of the intended backup and copy
};

BackupIntent IntendedBackup(const sandbox::Scenario& scenario);

// The restore records of the intended backup (the scenario's own without a history).
std::vector<sandbox::RecordSpec> IntendedRecords(const sandbox::Scenario& scenario,
                                                 const BackupIntent& intent);

// The restore records the framework gives for the task's values as they stand (the scenario's
// own without a history): what a plan, which stops before they are fetched, goes by.
std::vector<sandbox::RecordSpec> PlannedRecords(const sandbox::World& world);

// "backup job 42 copy 1".
std::string BackupName(int64_t job, uint64_t copy);
// What the request asks for: "backup job 42", "the latest backup at or before 300 (...)",
// "the latest backup", each with the copy asked for.
std::string RequestText(const BackupIntent& intent);

// A file in its place whose bytes are another backup's or copy's, as the node that wrote it
// says and its bytes confirm: "restored from backup job 41 copy 2, asked backup job 42 copy 1".
// The file is read from the sandbox folder `tree` through held folders, never through a link.
std::optional<std::string> WrongBackup(const BackupIntent& intent,
                                       const sandbox::RestoredFile& written,
                                       const std::string& diskPath, const sandbox::Tree& tree);

// Which backup job and copy a job restores, for the administrator: the one the framework's
// restore records came from, or before they were fetched the one the task's values pick.
struct ShownBackup {
  std::string request;  // what the task asks for (RequestText)
  bool found = false;   // false: no backup meets the task's values
  int64_t jobId = 0;
  int64_t time = 0;
  uint64_t copy = 0;
  bool snapshot = false;
  std::string rollsForwardTo;  // what the recovery rolls forward to
};
// Nothing for a scenario without a history.
std::optional<ShownBackup> BackupShown(const sandbox::World& world);
// "backup             job 62 of 2025-12-14T05:33:20Z (streamed), copy 2; asked ..." and the
// recovery's line, as the console's plan and summary show them.
std::vector<std::string> BackupLines(const ShownBackup& shown);

}  // namespace host

/*
 * Works out, from the scenario alone, which backup and copy a restore should bring back, and turns
 * that into records, a wrong-backup verdict and console lines. IntendedBackup first settles the
 * named job by the coordinator's RestoreKind rule, then scans the backup history for the latest
 * match that holds the wanted copy. IntendedRecords and WrongBackup judge a restore against that
 * intent. PlannedRecords and BackupShown instead go by the world's current task values through
 * PickBackup, and BackupShown prefers the backup the outcome reports. BackupLines only formats a
 * ShownBackup.
 */
#include "host/BackupIntent.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "host/CoordinatorView.h"
#include "host/DryRun.h"
#include "platform/RestoreRecord.h"
#include "sandbox/NodeJob.h"

namespace host {

namespace {

// The job a backup prefix names: its leading number, underscores read as blanks.
int64_t PrefixJob(std::string prefix) {
  // With blanks in place of underscores the stream stops at the separator: "42_abc" reads as 42.
  std::replace(prefix.begin(), prefix.end(), '_', ' ');
  std::istringstream in(prefix);
  int64_t job = 0;
  // A prefix without a leading number, such as "abc_42", yields 0.
  if (!(in >> job)) return 0;
  return job;
}

bool Holds(const sandbox::BackupSpec& backup, uint64_t copy) {
  return std::find(backup.copies.begin(), backup.copies.end(), copy) != backup.copies.end();
}

// The copy a request for `requested` reads from this backup: that copy, or without one the
// primary (lowest) copy; none when the backup is not on it.
std::optional<uint64_t> CopyOf(const sandbox::BackupSpec& backup, uint64_t requested) {
  // An explicit copy never falls back to the primary: a backup lacking it is skipped.
  if (requested != 0) return Holds(backup, requested) ? std::optional(requested) : std::nullopt;
  if (backup.copies.empty()) return std::nullopt;
  // The primary is the lowest copy number: copies {3, 1, 2} give 1.
  return *std::min_element(backup.copies.begin(), backup.copies.end());
}

}  // namespace

BackupIntent IntendedBackup(const sandbox::Scenario& scenario) {
  BackupIntent intent;
  intent.history = !scenario.backups.empty();
  const sandbox::TaskOptionsSpec& task = scenario.task;
  // The backup a data-only restore names, by the coordinator's rule of which option wins.
  const HANAVELA::RestoreKind kind = HANAVELA::RestoreKind::Of(TaskKindInputs(scenario));
  // A preset snap job counts only when it is above 0. A prefix gives its leading number, and an
  // internal backup id is looked up in the HANA snap-backup map.
  switch (kind.dataOnly) {
    case HANAVELA::DataOnlyBy::kNone:
      if (task.snapJob > 0) intent.namedJob = task.snapJob;
      break;
    case HANAVELA::DataOnlyBy::kBackupPrefix:
      intent.namedJob = PrefixJob(kind.dataOnlyValue);
      break;
    case HANAVELA::DataOnlyBy::kInternalBackupId: {
      auto job = scenario.hana.snapBackupJobs.find(kind.dataOnlyValue);
      // An unknown id still sets a named job, 0, so only a backup whose jobId is 0 can match it.
      intent.namedJob = job == scenario.hana.snapBackupJobs.end() ? 0 : job->second;
      break;
    }
  }
  intent.toTime = task.toTime;
  intent.requestedCopy = task.copyPrecedence;
  // Without a history no backup is chosen, and IntendedRecords falls back to the scenario's own
  // records.
  if (!intent.history) return intent;

  for (const sandbox::BackupSpec& backup : scenario.backups) {
    // A named job ignores the to-time entirely. Otherwise a to-time of 0 puts no bound on the
    // backup time.
    if (intent.namedJob) {
      if (backup.jobId != *intent.namedJob) continue;
    } else if (intent.toTime > 0 && backup.time > intent.toTime) {
      continue;
    }
    const std::optional<uint64_t> copy = CopyOf(backup, intent.requestedCopy);
    if (!copy) continue;
    // The latest; of two taken at the same time, the later job.
    if (intent.backup && std::make_pair(backup.time, backup.jobId) <
                             std::make_pair(intent.backup->time, intent.backup->jobId))
      continue;
    // Earlier candidates compare as (time, jobId) pairs: (300, 41) loses to (300, 42). An exact
    // tie is replaced, so the later entry in the list wins.
    intent.backup = &backup;
    intent.copy = *copy;
  }
  // Without a match the variant stays 0.
  if (intent.backup) intent.variant = sandbox::BackupVariant(intent.backup->jobId, intent.copy);
  return intent;
}

namespace {
std::vector<sandbox::RecordSpec> RecordsOf(const sandbox::Scenario& scenario,
                                           const sandbox::BackupSpec* backup) {
  std::vector<sandbox::RecordSpec> records;
  if (!backup) return records;
  // Each archive file becomes one record, typed SNAP or TAPE by the backup's snapshot flag.
  for (const sandbox::BackupArchiveSpec& archive : backup->archiveFiles)
    records.push_back(sandbox::RecordSpec{
        archive.id, scenario.job.vantorId,
        backup->snapshot ? I2::RESTORE_AFILE_TYPES::SNAP : I2::RESTORE_AFILE_TYPES::TAPE,
        archive.clientName});
  return records;
}
}  // namespace

std::vector<sandbox::RecordSpec> IntendedRecords(const sandbox::Scenario& scenario,
                                                 const BackupIntent& intent) {
  if (!intent.history) return scenario.records;
  return RecordsOf(scenario, intent.backup);
}

std::vector<sandbox::RecordSpec> PlannedRecords(const sandbox::World& world) {
  const sandbox::Scenario& scenario = world.scenario();
  // Follows the task values as they stand now, not the intent, so the plan shows what the
  // framework would fetch.
  if (scenario.backups.empty()) return scenario.records;
  const sandbox::TaskValues task = world.Task();
  return RecordsOf(
      scenario,
      sandbox::PickBackup(scenario.backups, task.snapJob, task.toTime, task.copyPrecedence).backup);
}

std::string BackupName(int64_t job, uint64_t copy) {
  return "backup job " + std::to_string(job) + " copy " + std::to_string(copy);
}

std::string RequestText(const BackupIntent& intent) {
  std::string text;
  if (intent.namedJob)
    text = "backup job " + std::to_string(*intent.namedJob);
  else if (intent.toTime > 0)
    text = "the latest backup at or before " + std::to_string(intent.toTime) + " (" +
           ToTimeUtc(intent.toTime) + ")";
  else
    text = "the latest backup";
  return text + (intent.requestedCopy == 0 ? ", primary copy"
                                           : ", copy " + std::to_string(intent.requestedCopy));
}

std::optional<std::string> WrongBackup(const BackupIntent& intent,
                                       const sandbox::RestoredFile& written,
                                       const std::string& diskPath, const sandbox::Tree& tree) {
  const int64_t job = intent.backup ? intent.backup->jobId : 0;
  // With no intended backup, job and copy are both 0, so only a file written as job 0 copy 0
  // passes here.
  if (written.backupJob == job && written.copy == intent.copy) return std::nullopt;
  std::string problem;
  // A mismatch is reported only when the bytes on disk confirm the variant the node claims to have
  // written. Otherwise nothing is returned.
  if (!sandbox::VerifyRestoredFile(diskPath, written.source, written.size, problem, &tree,
                                   sandbox::BackupVariant(written.backupJob, written.copy)))
    return std::nullopt;
  return "restored from " + BackupName(written.backupJob, written.copy) + ", asked " +
         (intent.backup ? BackupName(job, intent.copy)
                        : RequestText(intent) + ", which no backup holds");
}

std::optional<ShownBackup> BackupShown(const sandbox::World& world) {
  const sandbox::Scenario& scenario = world.scenario();
  if (scenario.backups.empty()) return std::nullopt;
  const BackupIntent intent = IntendedBackup(scenario);
  ShownBackup shown;
  shown.request = RequestText(intent);
  const sandbox::TaskValues task = world.Task();
  const std::optional<sandbox::RestoredBackup> restored =
      world.WithOutcome([](const sandbox::Outcome& outcome) { return outcome.backup; });
  // A backup reported in the outcome takes precedence over any pick from the task values.
  if (restored) {
    shown.found = true;
    shown.jobId = restored->jobId;
    shown.time = restored->time;
    shown.copy = restored->copy;
    shown.snapshot = restored->snapshot;
  } else {
    // A backup named by a data-only restore is the only one that meets it: a name without a job
    // id above 0, or one the history does not hold, meets none, whatever the to-time picks.
    sandbox::BackupChoice choice;
    // A named job at or below 0 leaves the choice empty, so found stays false.
    if (!intent.namedJob)
      choice =
          sandbox::PickBackup(scenario.backups, task.snapJob, task.toTime, task.copyPrecedence);
    else if (*intent.namedJob > 0)
      choice = sandbox::PickBackup(scenario.backups, *intent.namedJob, 0, task.copyPrecedence);
    if (choice.backup) {
      shown.found = true;
      shown.jobId = choice.backup->jobId;
      shown.time = choice.backup->time;
      shown.copy = choice.copy;
      shown.snapshot = choice.backup->snapshot;
    }
  }
  // A data-only restore named by job replays no log whatever the to-time. Otherwise a to-time
  // above 0 sets the target.
  if (intent.namedJob)
    shown.rollsForwardTo = "the backup itself: a data-only restore replays no log";
  else if (task.toTime > 0)
    shown.rollsForwardTo = "the point in time " + std::to_string(task.toTime) + " (" +
                           ToTimeUtc(task.toTime) + "), replaying the log after the backup";
  else
    shown.rollsForwardTo = "the end of the log, replaying every log backup after the backup";
  return shown;
}

std::vector<std::string> BackupLines(const ShownBackup& shown) {
  // A backup time of 0 is printed as "time 0" instead of being converted to UTC.
  const std::string backup =
      shown.found
          ? "job " + std::to_string(shown.jobId) + " of " +
                (shown.time > 0 ? ToTimeUtc(shown.time) : std::string("time 0")) + " (" +
                (shown.snapshot ? "snapshot" : "streamed") + "), copy " + std::to_string(shown.copy)
          : std::string("NONE: no backup meets the request");
  return {"  backup             " + backup + "; asked " + shown.request,
          "  recovery           rolls forward to " + shown.rollsForwardTo};
}

}  // namespace host

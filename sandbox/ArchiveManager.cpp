// The sandbox archive manager: answers from the scenario's archives.
#include "platform/ArchiveManager.h"

#include <algorithm>
#include <unordered_set>

#include "sandbox/Call.h"

using sandbox::ToArg;

namespace {
// The archive group of a backup history's copies.
constexpr int32_t kHistoryGroup = 1;
}  // namespace

ArMgrClientAPI::ArMgrClientAPI() = default;
ArMgrClientAPI::~ArMgrClientAPI() = default;

int ArMgrClientAPI::getArchFileListForJob(const ArMgrArchFileListForJobReq& request,
                                          std::vector<ArMgrArchFileInfo>& files) {
  std::string types;
  for (uint32_t type : request.fileTypes) types += (types.empty() ? "" : ",") + ToArg(type);
  SANDBOX_CALL("archive.getArchFileListForJob", call.Status(), ToArg(request.vantorId),
               ToArg(request.jobId), types, ToArg(request.last));
  const auto& backups = world.scenario().backups;
  if (!backups.empty()) {
    for (const sandbox::BackupSpec& backup : backups) {
      if (backup.jobId != static_cast<int64_t>(request.jobId)) continue;
      const uint64_t time = static_cast<uint64_t>(backup.time);
      for (const sandbox::BackupArchiveSpec& archive : backup.archiveFiles)
        files.push_back(ArMgrArchFileInfo{archive.id, time});
      // A job without archive files still has its time.
      if (files.empty()) files.push_back(ArMgrArchFileInfo{0, time});
      return 0;
    }
    call.Fail();
    return 1;
  }
  const auto& jobs = world.scenario().archives.jobs;
  auto it = jobs.find(static_cast<int64_t>(request.jobId));
  if (it == jobs.end()) {
    call.Fail();
    return 1;
  }
  if (it->second.result != 0) {
    call.Fail();
    return it->second.result;
  }
  // Without a history the records are one backup, this job's: its archive files are theirs, the
  // first with the creation times in order (a time beyond them is a file no record names).
  const std::vector<uint64_t>& times = it->second.creationTimes;
  if (times.empty()) return 0;
  std::vector<uint64_t> ids;
  std::unordered_set<uint64_t> seen;
  for (const sandbox::RecordSpec& record : world.scenario().records)
    if (seen.insert(record.afileId).second) ids.push_back(record.afileId);
  for (size_t i = 0; i < std::max(times.size(), ids.size()); ++i)
    files.push_back(
        ArMgrArchFileInfo{i < ids.size() ? ids[i] : 0, i < times.size() ? times[i] : 0});
  return 0;
}

int ArMgrClientAPI::getArchFileListByTime(ArMgrArchFileListByTimeReq& request,
                                          std::vector<ArMgrArchFileByTimeInfo>& files) {
  SANDBOX_CALL("archive.getArchFileListByTime", call.Status(), ToArg(request.jobId),
               ToArg(request.field2), ToArg(request.appTypeId), ToArg(request.instanceId),
               ToArg(request.backupsetId), ToArg(request.subclientId), ToArg(request.field7),
               ToArg(request.toTime), ToArg(request.field9), ToArg(request.field10),
               ToArg(request.copyPrecedence), ToArg(request.field12), ToArg(request.field13),
               ToArg(request.field14), ToArg(request.field15));
  // The archives hold the backups of the task's source instance alone: another instance has
  // no cycle at any time.
  if (request.instanceId !=
      static_cast<int32_t>(static_cast<uint32_t>(world.scenario().task.sourceInstanceId)))
    return 0;
  const auto& backups = world.scenario().backups;
  if (!backups.empty()) {
    // The cycle at the to-time (or of the named job), every copy that holds it, the first
    // available copy first.
    const sandbox::BackupChoice choice =
        sandbox::PickBackup(backups, request.jobId, request.toTime, 0);
    if (!choice.backup) return 0;
    std::vector<uint64_t> copies = choice.backup->copies;
    std::sort(copies.begin(), copies.end());
    for (uint64_t copy : copies)
      for (const sandbox::BackupArchiveSpec& archive : choice.backup->archiveFiles)
        files.push_back(ArMgrArchFileByTimeInfo{
            static_cast<int32_t>(archive.id), "afile_" + ToArg(archive.id), kHistoryGroup,
            static_cast<int32_t>(copy), static_cast<int32_t>(choice.backup->jobId),
            choice.backup->snapshot ? 1 : 0,
            choice.backup->snapshot && copy == copies.front() ? 1 : 0,
            static_cast<int32_t>(choice.backup->jobId)});
    return 0;
  }
  const sandbox::ArchivesSpec& archives = world.scenario().archives;
  if (archives.byTimeResult != 0) {
    call.Fail();
    return archives.byTimeResult;
  }
  for (const sandbox::ArchiveFileSpec& file : archives.byTimeFiles)
    files.push_back(ArMgrArchFileByTimeInfo{file.id, file.name, file.groupId, file.copyId,
                                            file.jobId, file.snapData, file.snapCopy,
                                            file.originalSnapJob});
  return 0;
}

int ArMgrClientAPI::convertCopyIdToCopyPrecedence(int64_t archGroupId, int64_t copyId,
                                                  uint64_t& copyPrecedence) {
  SANDBOX_CALL("archive.convertCopyIdToCopyPrecedence", call.Status(), ToArg(archGroupId),
               ToArg(copyId));
  // A history's copies: the copy id is the precedence, in the history's one archive group.
  if (archGroupId == kHistoryGroup)
    for (const sandbox::BackupSpec& backup : world.scenario().backups)
      for (uint64_t copy : backup.copies)
        if (copyId >= 0 && static_cast<uint64_t>(copyId) == copy) {
          copyPrecedence = copy;
          return 0;
        }
  for (const sandbox::CopyPrecedenceSpec& pair : world.scenario().archives.copyPrecedence) {
    if (pair.groupId == archGroupId && pair.copyId == copyId) {
      copyPrecedence = pair.precedence;
      return 0;
    }
  }
  call.Fail();
  return 2;
}

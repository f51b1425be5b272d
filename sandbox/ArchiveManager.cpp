// The sandbox archive manager: answers from the scenario's archives.
#include "platform/ArchiveManager.h"

#include <algorithm>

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
      uint64_t id = 0;
      for (size_t i = 0; i < std::max<size_t>(1, backup.archiveFiles.size()); ++i)
        files.push_back(ArMgrArchFileInfo{++id, static_cast<uint64_t>(backup.time)});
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
  uint64_t id = 0;
  for (uint64_t time : it->second.creationTimes) files.push_back(ArMgrArchFileInfo{++id, time});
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

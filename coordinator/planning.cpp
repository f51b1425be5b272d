// Planning: node configuration, the to-time of a data-only restore and the copy precedence.
#include <algorithm>
#include <locale>
#include <sstream>

#include "coordinator/HANARestoreCoordinator.h"
#include "coordinator/IgnoredStatus.h"
#include "coordinator/JobPaths.h"
#include "coordinator/OperationLog.h"
#include "coordinator/ReturnIfError.h"
#include "platform/ArchiveManager.h"
#include "platform/FXString.h"
#include "platform/JobResults.h"
#include "platform/LogWriter.h"

namespace HANAVELA {

namespace {

const char kSnapWord[] = "SNAP";
const char kNoSnapJobMessage[] = "Failed to get the SNAP Job id for the data only restore.";

// Archive file types of a snapshot backup job, in the order the archive manager expects.
const uint32_t kSnapJobFileTypes[] = {1, 6, 2};

// Every step needs the framework's configuration (job id, vantor id) and most need the task;
// an operation called out of order gets an error instead of a crash.
CZuError MissingConfig(const FXCodeLocation& where) {
  return FXErrorUtil::ErrorWin32(where, ERROR_INTERNAL_ERROR,
                                 "The restore client configuration is not available.");
}

CZuError MissingTask(const FXCodeLocation& where) {
  return FXErrorUtil::ErrorWin32(where, ERROR_INTERNAL_ERROR, "The restore task is not loaded.");
}

}  // namespace

BackupPrefix ParseBackupPrefix(const std::string& backupPrefix) {
  std::string text(backupPrefix);
  std::replace(text.begin(), text.end(), '_', ' ');
  std::istringstream in(text);
  // The number is read the same way whatever locale the process runs under.
  in.imbue(std::locale::classic());
  BackupPrefix parsed;
  long long number = 0;
  in >> std::skipws >> number;
  // No number, or one that does not fit: no job id can be read from this prefix.
  if (in.fail()) return parsed;
  parsed.snapJobId = number;
  in >> parsed.word;
  return parsed;
}

CZuError HANARestoreCoordinator::setToTimeForDataOnlyRestore(const long long& snapJobId) {
  if (!m_restoreClientConfig) return MissingConfig(FX_CODE_LOCATION);
  if (!m_rstTask) return MissingTask(FX_CODE_LOCATION);

  ArMgrArchFileListForJobReq request;
  request.vantorId = m_restoreClientConfig->m_vantorId;
  request.jobId = static_cast<uint64_t>(snapJobId);
  request.fileTypes.assign(std::begin(kSnapJobFileTypes), std::end(kSnapJobFileTypes));
  request.last = 0;
  FXLOG(0, "arMgr.getArchFileListForJob parameters:vantorId [%ld], jobId [%lu] fileType [%d]",
        static_cast<int64_t>(request.vantorId), request.jobId,
        static_cast<int32_t>(request.fileTypes.back()));

  ArMgrClientAPI archiveManager;
  std::vector<ArMgrArchFileInfo> files;
  const int result = archiveManager.getArchFileListForJob(request, files);
  if (result == 1)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "No archive files found for the job [%lld]", snapJobId);
  if (result != 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Cannot locate archive files for the job [%lld]", snapJobId);
  if (files.empty())
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "No output archive files found for the job [%lld]", snapJobId);

  uint64_t latest = 0;
  for (const ArMgrArchFileInfo& file : files) {
    latest = std::max(latest, file.creationTime);
    // Kept for the preparation: the records must be of this job's files.
    m_archiveFileJobs[file.archFileId] = snapJobId;
  }
  const int64_t toTime = static_cast<int64_t>(latest);
  if (toTime <= 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Cannot find the archive file creation time for the job [%lld]",
                                   snapJobId);

  // A to-time that did not reach the task would restore another point in time.
  if (m_rstTask->setToTime(toTime, nullptr) != 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Failed to set the restore to-time [%ld] for the job [%lld]",
                                   toTime, snapJobId);
  FXLOG(0, "m_rstTask->setToTime to %ld\n", toTime);
  return CZuError();
}

CZuError HANARestoreCoordinator::SaveCopyPrecInJobResults(bool find) {
  if (!m_restoreClientConfig) return MissingConfig(FX_CODE_LOCATION);

  const std::string clientName = TARNPI_Focus::getFocusClientName(true);
  const std::string area = TARNPI_CommClient::getJobResultsDirectory(clientName);
  // Without the area the path would start at the root of the file system.
  if (area.empty())
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
        "Unable to determine the job results directory of the client [%s]", clientName.c_str());
  const std::string jobResultsDir =
      JobResultsDir(area, m_restoreClientConfig->m_vantorId, m_restoreClientConfig->m_jobId);
  const std::string markerPath = CopyPrecedenceMarkerPath(jobResultsDir);

  if (!find && !CZuPath::IsDirectory(jobResultsDir)) {
    FXLOG(0, "Restore job results cache does not exit [%s]. Creating cache dir now ...",
          jobResultsDir.c_str());
    RETURN_IF_ERROR(CZuDirectory::Create(jobResultsDir, true));
  }

  TARNFile marker;
  const int result =
      marker.open(markerPath, find ? TARNFile::kOpenExisting : TARNFile::kCreate, 0, 0);
  if (result == 0) {
    marker.close();
    FXLOG(0, "%s DO_NOT_USE_COPY_PREC in restore job results cache [%s]",
          find ? "Found" : "Created", markerPath.c_str());
    return CZuError();
  }
  return FXErrorUtil::ErrorWin32(
      FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
      "Unable to %s DO_NOT_USE_COPY_PREC in restore job results cache [%s] rc[%d]",
      find ? "find" : "save", markerPath.c_str(), result);
}

bool HANARestoreCoordinator::IsDoNotUseCopyPrecSet() {
  return !SaveCopyPrecInJobResults(true).IsError();
}

CZuError HANARestoreCoordinator::LookupArchiveFilesForJobId() {
  if (!m_rstTask) return MissingTask(FX_CODE_LOCATION);

  int64_t snapJob = 0;
  uint64_t subclientId = 0, appTypeId = 0, backupsetId = 0, instanceId = 0;
  int64_t toTime = 0;
  HANA_STATUS_IGNORED(m_rstTask->getOptionInt64(EvOption::snapJob, snapJob, nullptr),
                      HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(m_rstTask->getSubclientId(subclientId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(m_rstTask->getAppTypeId(appTypeId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(m_rstTask->getBackupsetId(backupsetId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(m_rstTask->getSourceInstanceId(instanceId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(m_rstTask->getToTime(toTime, nullptr), HANA_READ_KEEPS_START);

  ArMgrArchFileListByTimeReq request;
  // The archive manager takes 32-bit job ids: only the low half of the option goes out.
  request.jobId = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(snapJob)));
  request.field2 = -1;
  request.appTypeId = static_cast<int32_t>(appTypeId);
  request.instanceId = static_cast<int32_t>(instanceId);
  request.backupsetId = static_cast<int32_t>(backupsetId);
  request.subclientId = static_cast<int32_t>(subclientId);
  request.field7 = 1;
  request.toTime = toTime;
  request.copyPrecedence = 0;
  request.field12 = 0;

  ArMgrClientAPI archiveManager;
  std::vector<ArMgrArchFileByTimeInfo> files;
  if (archiveManager.getArchFileListByTime(request, files) != 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
                                   "Failed to get Archive file list for job ID [%lld]",
                                   static_cast<long long>(snapJob));
  if (files.empty())
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
                                   "No archive files found for job ID [%lld]",
                                   static_cast<long long>(snapJob));

  // What the cycle tells of each file's job names the backup of a record the preparation
  // refuses; the named job's own list stays first.
  for (const ArMgrArchFileByTimeInfo& file : files)
    m_archiveFileJobs.emplace(static_cast<uint32_t>(file.archFileId), file.jobId);

  // The first file is the first available one of the cycle; its copy decides.
  const ArMgrArchFileByTimeInfo& first = files.front();
  FXLOG(0,
        "Detected first available archfile in the cycle archFileId [%d] name [%s] jobId [%d] snap "
        "data [%d] snap copy [%d]  original snapjob [%d] copyPrec [%d]",
        first.archFileId, first.name.c_str(), first.jobId, first.snapData, first.snapCopy,
        first.originalSnapJob, request.copyPrecedence);

  const int64_t groupId = first.archGroupId;
  const int64_t copyId = first.copyId;
  uint64_t copyPrecedence = 0;
  const int converted =
      archiveManager.convertCopyIdToCopyPrecedence(groupId, copyId, copyPrecedence);
  if (converted != 0) {
    FXLOG(0, "Failed to convertCopyIdToCopyPrecedence, copyId [%lu] groupid [%lu] error=[%d]",
          static_cast<uint64_t>(copyId), static_cast<uint64_t>(groupId),
          static_cast<int32_t>(converted));
    // The restore would read from whatever copy the platform takes by default, which need not
    // be the first available one chosen here.
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
        "The copy id [%lu] of archive group [%lu] of archive file [%u], the first available of "
        "the cycle of job [%d], does not convert to a copy precedence (error [%d]): the copy to "
        "restore from cannot be chosen",
        static_cast<uint64_t>(copyId), static_cast<uint64_t>(groupId),
        static_cast<uint32_t>(first.archFileId), first.jobId, static_cast<int32_t>(converted));
  }
  FXLOG(0, "For data restore use copyPrec [%lu] copyId [%lu] jobid [%lld]", copyPrecedence,
        static_cast<uint64_t>(copyId), static_cast<long long>(snapJob));
  if (m_rstTask->setCopyPrecedence(copyPrecedence, nullptr) != 0)
    FXLOG(-1, "Failed to set copyPrec [%lu] on the restore task; the task keeps its own",
          copyPrecedence);
  return CZuError();
}

CZuError HANARestoreCoordinator::ReadRestoreTask(uint64_t& requestedCopyPrec,
                                                 const FXCodeLocation& where) {
  m_rstTask = std::make_shared<EvRstTask>(static_cast<int64_t>(m_restoreClientConfig->m_jobId), 0,
                                          nullptr, false, false);
  RETURN_IF_ERROR_AT(m_hanaAgent->HanaPreRestoreValidate(m_rstTask.get()), where);

  uint64_t destInstanceId = 0;
  uint64_t srcInstanceId = 0;
  HANA_STATUS_IGNORED(m_rstTask->getDestinationInstanceId(destInstanceId, nullptr),
                      HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(m_rstTask->getSourceInstanceId(srcInstanceId, nullptr),
                      HANA_READ_KEEPS_START);
  m_destInstanceId = destInstanceId;
  m_srcInstanceId = srcInstanceId;
  HANA_LOG_AT(where, 0, "Source HANA Instance ID [%lu] Destination HANA Instance ID [%lu] ",
              m_srcInstanceId, m_destInstanceId);

  requestedCopyPrec = 0;
  HANA_STATUS_IGNORED(m_rstTask->getCopyPrecedence(requestedCopyPrec, nullptr),
                      HANA_READ_KEEPS_START);
  HANA_LOG_AT(where, 0, "Requested copyPrec [%lu]", requestedCopyPrec);
  return CZuError();
}

CZuError HANARestoreCoordinator::PlanDataOnlyRestore(const FXCodeLocation& where) {
  for (const RestoreKindOption& option : kRestoreKindOptions) {
    if (option.text) {
      std::string value;
      HANA_STATUS_IGNORED(m_rstTask->getOptionString(option.id, value, nullptr),
                          HANA_READ_KEEPS_START);
      m_kindOptions.*option.text = value;
    } else if (option.number) {
      int64_t value = 0;
      HANA_STATUS_IGNORED(m_rstTask->getOptionInt64(option.id, value, nullptr),
                          HANA_READ_KEEPS_START);
      m_kindOptions.*option.number = value;
    }
  }
  const std::string& backupPrefix = m_kindOptions.backupPrefix;
  const std::string& internalBackupId = m_kindOptions.internalBackupId;

  long long snapJobId = 0;
  bool writeSnapJob = false;
  const DataOnlyBy dataOnly = restoreKind().dataOnly;
  switch (dataOnly) {
    case DataOnlyBy::kNone:
      break;
    case DataOnlyBy::kBackupPrefix: {
      HANA_LOG_AT(where, 0, "backupPrefix=%s\n", backupPrefix.c_str());
      const BackupPrefix parsed = ParseBackupPrefix(backupPrefix);
      snapJobId = parsed.snapJobId;
      writeSnapJob = parsed.word == kSnapWord;
      break;
    }
    case DataOnlyBy::kInternalBackupId: {
      HANA_LOG_AT(where, 0, "internalBackupId=%s\n", internalBackupId.c_str());
      int jobId = 0;
      HANA_STATUS_IGNORED(VelaBackup::getHanaSnapBackupJobId(internalBackupId, jobId),
                          "only the job id counts");
      if (jobId > 0) {
        snapJobId = jobId;
        writeSnapJob = true;
      }
      break;
    }
  }
  // A data-only restore names one backup; without a job id above 0 its time cannot be found, and
  // going on would restore another point in time. Refused before the task holds it: no later
  // step, nor the framework, is to take a job id below 1 for a backup.
  if (dataOnly != DataOnlyBy::kNone && snapJobId <= 0)
    return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED, "%s", kNoSnapJobMessage);
  if (writeSnapJob) {
    // Later steps read the snap job from the task; one that is not there would pick another job.
    if (m_rstTask->setOptionInt64(EvOption::snapJob, static_cast<int64_t>(snapJobId), nullptr) != 0)
      return FXErrorUtil::ErrorWin32(
          where, ERROR_FUNCTION_FAILED,
          "Failed to set the SNAP Job id [%lld] for the data only restore.", snapJobId);
    HANA_LOG_AT(where, 0, "Snap Job=[%lld]", snapJobId);
  }
  if (snapJobId > 0) {
    m_namedBackupJob = snapJobId;
    RETURN_IF_ERROR_AT(setToTimeForDataOnlyRestore(snapJobId), where);
  }
  return CZuError();
}

CZuError HANARestoreCoordinator::ChooseCopyPrecedence(uint64_t requestedCopyPrec,
                                                      const FXCodeLocation& where) {
  if (requestedCopyPrec != 0) return CZuError();
  RETURN_IF_ERROR_AT(SaveCopyPrecInJobResults(false), where);
  RETURN_IF_ERROR_AT(LookupArchiveFilesForJobId(), where);
  return CZuError();
}

CZuError HANARestoreCoordinator::SettleTopologies(JobManager::SapHanaBkp& srcTopology,
                                                  JobManager::SapHanaBkp& destTopology,
                                                  const FXCodeLocation& where) {
  RETURN_IF_ERROR_AT(
      m_hanaAgent->GetHanaServerTopology(static_cast<int32_t>(m_destInstanceId), destTopology),
      where);

  SAPHANAInstance srcInstance(m_srcInstanceId);
  std::string srcTopologyText;
  if (HANA_STATUS_IGNORED(srcInstance.getHanaTopology(srcTopologyText),
                          "only the text counts; the status picks the log line") == 0)
    HANA_LOG_AT(where, 0, "Source  HANA topology [%s] ", srcTopologyText.c_str());
  if (srcTopology.unserialize(srcTopologyText) != 0)
    return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                   "Failed to unserialize source topology xml [%s]",
                                   srcTopologyText.c_str());
  if (srcTopology.getRecordList(JobManager::SapHanaBkp::kNodeList).empty())
    RETURN_IF_ERROR_AT(buildHanaTopologyObject(static_cast<int64_t>(m_srcInstanceId), srcTopology),
                       where);
  if (destTopology.getRecordList(JobManager::SapHanaBkp::kNodeList).empty()) {
    HANA_LOG_AT(where, 0, "srcInstId [%ld], destInstId [%ld].",
                static_cast<int64_t>(m_srcInstanceId), static_cast<int64_t>(m_destInstanceId));
    // In place: the live system restores onto the layout that was backed up.
    if (m_srcInstanceId == m_destInstanceId) destTopology = srcTopology;
  }
  return CZuError();
}

CZuError HANARestoreCoordinator::PlanMappedRestore(const JobManager::SapHanaBkp& srcTopology,
                                                   const JobManager::SapHanaBkp& destTopology,
                                                   const FXCodeLocation& where) {
  RETURN_IF_ERROR_AT(ConstructMountPointsMap(srcTopology, destTopology), where);
  for (const std::string& node : m_destNodes) {
    HANA_LOG_AT(where, 1, "Adding destionation node [%s]", node.c_str());
    HANA_STATUS_IGNORED(addNode(node), "the node goes unregistered; its tasks fail");
  }
  HANA_LOG_AT(where, 0, "Added [%lu] destination nodes", static_cast<uint64_t>(m_destNodes.size()));
  RETURN_IF_ERROR_AT(ConfigureMappedRestore(), where);
  return CZuError();
}

// Each step returns its error with this operation's location, as if it were written here.
CZuError HANARestoreCoordinator::loadNodeConfiguration() {
  // Once the mapping has begun, nodes may be registered and files written: planning again
  // would register them twice, so a failure there is final.
  if (m_planningFailure.IsError()) return CZuError(m_planningFailure).Push(FX_CODE_LOCATION);
  if (!m_mountPointsMap.empty()) return CZuError();
  if (!m_restoreClientConfig) return MissingConfig(FX_CODE_LOCATION);

  const FXCodeLocation here = FX_CODE_LOCATION;
  // A planning that failed before the mapping starts afresh: nothing of its archive files counts.
  m_namedBackupJob = 0;
  m_archiveFileJobs.clear();
  uint64_t requestedCopyPrec = 0;
  JobManager::SapHanaBkp srcTopology;
  JobManager::SapHanaBkp destTopology;
  CZuError error = ReadRestoreTask(requestedCopyPrec, here);
  if (!error.IsError()) error = PlanDataOnlyRestore(here);
  if (!error.IsError()) error = ChooseCopyPrecedence(requestedCopyPrec, here);
  if (!error.IsError()) error = SettleTopologies(srcTopology, destTopology, here);
  if (error.IsError()) return error;

  error = PlanMappedRestore(srcTopology, destTopology, here);
  if (error.IsError()) {
    m_planningFailure = error;
    return m_planningFailure;
  }

  int32_t snapRevert = 0;
  HANA_STATUS_IGNORED(m_rstTask->getOptionInt(EvOption::snapRevert, snapRevert, nullptr),
                      HANA_READ_KEEPS_START);
  if (snapRevert != 0) {
    m_isSnapRevert = true;
    FXLOG(0, "Detected snap revert restore");
    // A revert rolls the source's own volumes back where they are: aimed at another instance it
    // would roll the source back unasked and leave the destination as it was.
    if (m_srcInstanceId != m_destInstanceId) {
      m_planningFailure = FXErrorUtil::ErrorWin32(
          here, ERROR_FUNCTION_FAILED,
          "A snapshot revert restores in place only: source instance [%lu] differs from "
          "destination instance [%lu]",
          m_srcInstanceId, m_destInstanceId);
      return m_planningFailure;
    }
  }
  return CZuError();
}

}  // namespace HANAVELA

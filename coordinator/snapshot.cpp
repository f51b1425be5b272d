// Snapshot restore: the archive files behind each source mount path, the restore records, and
// the snapshot mount and revert.
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "coordinator/HANARestoreCoordinator.h"
#include "coordinator/HanaAreas.h"
#include "coordinator/OperationLog.h"
#include "coordinator/ReturnIfError.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"

namespace HANAVELA {

namespace {

constexpr uint32_t kJobFailedCause = 301990034;

bool IsSnapRecord(const RestoreRecord& record) { return IsSnapshotRecordType(record.afileType); }

bool IsTapeRecord(const RestoreRecord& record) {
  return record.afileType == static_cast<int32_t>(I2::RESTORE_AFILE_TYPES::TAPE);
}

// Archive file id -> position of the first mount point pair that lists it, so matching the
// records costs one look-up each however long the pairs' lists are.
std::unordered_map<uint64_t, size_t> FirstPairByArchiveFile(
    const std::vector<App::HANAMountPointMap>& pairs) {
  size_t total = 0;
  for (const App::HANAMountPointMap& pair : pairs)
    total += pair.getIntList(App::HANAMountPointMap::kAfileIds).size();
  std::unordered_map<uint64_t, size_t> index;
  index.reserve(total);
  for (size_t position = 0; position < pairs.size(); ++position)
    for (int64_t id : pairs[position].getIntList(App::HANAMountPointMap::kAfileIds))
      index.emplace(static_cast<uint64_t>(id), position);
  return index;
}

// An absolute path without "/" runs, a trailing "/", "." or "..": as the index spells its files.
bool SpeltAsTheIndex(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (size_t begin = 1; begin < path.size();) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(begin, end - begin);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == path.size()) break;
    begin = end + 1;
    if (begin == path.size()) return false;  // a trailing "/"
  }
  return true;
}

// The refusal of the first record whose archive file is not of the backup job a data-only
// restore names, at `where`: the framework hands out the records of the backup at the restore's
// time, which need not be the one named (another taken in the same second, for one). Success
// when every record is of the named job, or the restore names none.
CZuError RecordOfAnotherBackup(const std::vector<RestoreRecord>& records, const RestoreKind& kind,
                               long long namedJob,
                               const std::unordered_map<uint64_t, long long>& archiveFileJobs,
                               const FXCodeLocation& where) {
  const char* namedBy = nullptr;
  switch (kind.dataOnly) {
    case DataOnlyBy::kNone:
      return CZuError();
    case DataOnlyBy::kBackupPrefix:
      namedBy = "backup prefix";
      break;
    case DataOnlyBy::kInternalBackupId:
      namedBy = "internal backup id";
      break;
  }
  const std::string named =
      FXString::Format("data-only restore by %s [%s]", namedBy, kind.dataOnlyValue.c_str());
  // Planning refuses a data-only restore without a job; a preparation without one cannot tell
  // which backup its records must be of.
  if (namedJob <= 0)
    return FXErrorUtil::ErrorWin32(
        where, ERROR_FUNCTION_FAILED,
        "The %s names no backup job whose archive files are known: its restore records cannot be "
        "told to be of the backup asked for",
        named.c_str());
  for (const RestoreRecord& record : records) {
    auto known = archiveFileJobs.find(record.afileId);
    if (known != archiveFileJobs.end() && known->second == namedJob) continue;
    const std::string belongs =
        known == archiveFileJobs.end()
            ? std::string("is not one of that job's archive files")
            : FXString::Format("belongs to backup job [%lld]", known->second);
    return FXErrorUtil::ErrorWin32(
        where, ERROR_FUNCTION_FAILED,
        "The %s names backup job [%lld], but the restore record of archive file [%lu] of client "
        "[%s] %s: another backup would be restored",
        named.c_str(), namedJob, record.afileId, record.clientName.c_str(), belongs.c_str());
  }
  return CZuError();
}

// What a pair's archive files must include for its volume to come back.
enum class VolumeNeeds {
  kAnyRecord,       // a file some restore record of the job restores
  kSnapshotRecord,  // a file of a snapshot record: a revert restores nothing else
};

// The refusal of the first pair whose archive files hold none that the job brings back as
// `needs` says, at `where`; success when every pair has one.
CZuError VolumeLeftBehind(const std::vector<App::HANAMountPointMap>& pairs,
                          const std::vector<RestoreRecord>& records, VolumeNeeds needs,
                          const FXCodeLocation& where) {
  // Every record's files, and those that come back as `needs` says.
  std::unordered_set<uint64_t> held, restored;
  held.reserve(records.size());
  restored.reserve(records.size());
  for (const RestoreRecord& record : records) {
    held.insert(record.afileId);
    if (needs == VolumeNeeds::kAnyRecord || IsSnapRecord(record)) restored.insert(record.afileId);
  }
  auto anyOf = [](const std::vector<int64_t>& ids, const std::unordered_set<uint64_t>& set) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](int64_t id) { return set.count(static_cast<uint64_t>(id)) != 0; });
  };
  for (const App::HANAMountPointMap& pair : pairs) {
    const std::vector<int64_t>& ids = pair.getIntList(App::HANAMountPointMap::kAfileIds);
    if (anyOf(ids, restored)) continue;
    const std::string& path = pair.getString(App::HANAMountPointMap::kSrcMountPath);
    const std::string& client = pair.getString(App::HANAMountPointMap::kSrcClientName);
    // A data backup holds no log, a snapshot covers the data area alone: recovery replays the
    // log backups, so a log volume the job restores nothing of is not left behind. Below a path
    // spelt otherwise than the index spells its files, the lookup may have missed what it holds.
    if (AreaOf(path) == Area::kLog && SpeltAsTheIndex(path)) {
      // Said once per volume: a revert asks again of the volumes some record holds.
      if (needs == VolumeNeeds::kAnyRecord)
        HANA_LOG_AT(where, -1,
                    "Log volume [%s] of client [%s] is not restored: no restore record holds "
                    "data of it; a data backup holds no log, and the recovery replays the log "
                    "backups",
                    path.c_str(), client.c_str());
      else if (anyOf(ids, held))
        HANA_LOG_AT(where, -1,
                    "Log volume [%s] of client [%s] is not restored: no snapshot record holds "
                    "data of it, and a revert restores nothing else; a snapshot covers the data "
                    "area alone, and the recovery replays the log backups",
                    path.c_str(), client.c_str());
      continue;
    }
    switch (needs) {
      case VolumeNeeds::kAnyRecord:
        return FXErrorUtil::ErrorWin32(
            where, ERROR_FUNCTION_FAILED,
            "No restore record holds data of source mount path [%s] of client [%s]", path.c_str(),
            client.c_str());
      case VolumeNeeds::kSnapshotRecord:
        return FXErrorUtil::ErrorWin32(
            where, ERROR_FUNCTION_FAILED,
            "Source mount path [%s] of client [%s] has no snapshot to revert", path.c_str(),
            client.c_str());
    }
  }
  return CZuError();
}

// One client's revert: its argument record and its thread, at the same position.
struct RevertWorker {
  std::string client;
  std::shared_ptr<RevertSnapThreadArgs> args;
  std::shared_ptr<TarnThread> thread;
  bool started = false;
};

}  // namespace

void HANARestoreCoordinator::RaiseJobFailureNotice(const std::string& text,
                                                   const FXCodeLocation& where) {
  if (!m_jobClient) {
    HANA_LOG_AT(where, -1, "No job client to raise the job failure notice [%s]", text.c_str());
    return;
  }
  m_jobClient->getEvent() << text;
  m_jobClient->setPendingCauseAndEvent(
      kJobFailedCause, 6, 0, false, static_cast<EvMessageType>(300), false,
      static_cast<JMGUIAlertColorLevel>(0), static_cast<JMPendingCauseFlags>(0), 0, 0);
}

CZuError HANARestoreCoordinator::LookupAFileIdsForMountPaths() {
  BrowseChoices choices;
  choices.extendedOptions = true;
  choices.copyRecordField3 = true;
  choices.failWhenNotInitialized = false;
  choices.traceLevel = 1;
  const FXCodeLocation here = FX_CODE_LOCATION;
  for (App::HANAMountPointMap& pair : m_mountPointsMap) {
    const std::string srcMountPath = pair.getString(App::HANAMountPointMap::kSrcMountPath);
    std::string browsePath = srcMountPath;
    FXPath::Append(browsePath, "**");
    FXPath::Append(browsePath, "*");
    FXLOG(0, "Find all files under mountpoint [%s] ...", browsePath.c_str());

    bool notInitialized = false;
    choices.notInitialized = &notInitialized;
    CZuError result = BrowseIndex(
        srcMountPath, choices,
        [&pair, &here](const CNMessageBase& entry) {
          if (!entry.isSet(databrowse::BrowseData::kArchiveFile)) return;
          const CNMessageBase* archiveFile = entry.getRecord(databrowse::BrowseData::kArchiveFile);
          if (archiveFile == nullptr) return;
          // Unsigned 32-bit: ids from 2^31 up must still match their restore records.
          const uint32_t afileId =
              static_cast<uint32_t>(archiveFile->getInt(databrowse::BrowseData::kArchiveFileId));
          HANA_LOG_AT(here, 0, "Archive file [%u] data path [%s]", afileId,
                      entry.getString(databrowse::BrowseData::kPath).c_str());
          pair.mutableIntList(App::HANAMountPointMap::kAfileIds)
              .push_back(static_cast<int64_t>(afileId));
        },
        here);
    if (result.IsError()) return result;
    // Without its archive files the pair's records would stay on their source client.
    if (notInitialized)
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "Failed to initialize browse client for mountpoint [%s].",
                                     srcMountPath.c_str());
  }
  return CZuError();
}

CZuError HANARestoreCoordinator::PrepareRestoreParameters(DistributedVELA::CClientConfigPtr& config,
                                                          CProgramArgumentsPtr& arguments,
                                                          TARNJobClientPtr jobClient,
                                                          TARNJobCtrlClientPtr jobControl) {
  FXLOG(1, "Preparing the restore nodes");

  TARNDC_FileSystem::CRestoreClientConfigPtr restoreConfig =
      boost::dynamic_pointer_cast<TARNDC_FileSystem::CRestoreClientConfig>(config);
  if (!restoreConfig) restoreConfig = m_restoreClientConfig;
  if (!restoreConfig)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
                                   "No restore client configuration to prepare the restore with");

  m_startClientRestore = CreateStartClientRestoreObj(jobClient, jobControl);
  if (!m_startClientRestore)
    return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, ENOMEM,
                                   "Failed to allocate memory for CStartClientRestoreDistributed");

  RETURN_IF_ERROR(m_startClientRestore->Initialize(static_cast<int32_t>(restoreConfig->m_setting),
                                                   restoreConfig->m_jobId,
                                                   restoreConfig->m_clientName, arguments));
  RETURN_IF_ERROR(m_startClientRestore->getRestoreParameters(m_restoreInitData, m_srcPaths,
                                                             m_restoreRecords, m_restoreValue));
  CZuError otherBackup = RecordOfAnotherBackup(m_restoreRecords, restoreKind(), m_namedBackupJob,
                                               m_archiveFileJobs, FX_CODE_LOCATION);
  if (otherBackup.IsError()) return otherBackup;
  RETURN_IF_ERROR(LookupAFileIdsForMountPaths());
  // A volume none of whose files is restored would come back empty, and the job still succeed.
  CZuError leftBehind = VolumeLeftBehind(m_mountPointsMap, m_restoreRecords,
                                         VolumeNeeds::kAnyRecord, FX_CODE_LOCATION);
  if (leftBehind.IsError()) return leftBehind;

  const std::unordered_map<uint64_t, size_t> pairByArchiveFile =
      FirstPairByArchiveFile(m_mountPointsMap);
  for (RestoreRecord& record : m_restoreRecords) {
    const bool snap = IsSnapRecord(record);
    if (!snap && !IsTapeRecord(record))
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
                                     "unknown Restore Record Type=%d ", record.afileType);
    auto found = pairByArchiveFile.find(record.afileId);
    if (found != pairByArchiveFile.end()) {
      record.clientName =
          m_mountPointsMap[found->second].getString(App::HANAMountPointMap::kDestClientName);
      FXLOG(1, "Mapped node [%s] to [%lu] in RestoreRecord", record.clientName.c_str(),
            record.afileId);
    }
    if (snap) {
      m_isRestoreFromSnap = true;
      FXLOG(0, "Detected restore from snap");
    }
    FXLOG(0, "%s", record.AsString().c_str());
  }

  switch (restoreKind().mode) {
    case RestoreMode::kStreamed:
      return CZuError();
    case RestoreMode::kSnapshotMount:
      break;
    case RestoreMode::kSnapshotRevert:
      if (m_isRestoreFromSnap) {
        // A volume held only by other records would be neither reverted nor restored.
        CZuError notReverted = VolumeLeftBehind(m_mountPointsMap, m_restoreRecords,
                                                VolumeNeeds::kSnapshotRecord, FX_CODE_LOCATION);
        if (notReverted.IsError()) return notReverted;
        break;
      }
      m_jobStatus = 2;
      m_secondJobStatus = 2;
      RaiseJobFailureNotice("No snapshots found to perform revert operation", FX_CODE_LOCATION);
      return FXErrorUtil::ErrorWin32(
          FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
          "Detected NO snapshots to perform revert operation. Failing the revert operation");
  }

  RETURN_IF_ERROR(CSnapManagerBase::getInstance(m_snapManager));
  FXLOG(0, "SnapManager library loaded successfully");
  return CZuError();
}

namespace {

SnapMountParams MakeSnapMountParams(const RestoreRecord& record, uint64_t copyId, uint64_t jobId) {
  SnapMountParams params;
  params.afileId = record.afileId;
  params.vantorId = record.vantorId;
  params.copyId = copyId;
  params.settingA = 2;
  params.settingB = 30;
  params.jobId = jobId;
  return params;
}

std::map<std::string, std::vector<SnapMountParams>> VolumesByClient(
    const std::vector<RestoreRecord>& records, uint64_t copyId, uint64_t jobId,
    const FXCodeLocation& where) {
  std::map<std::string, std::vector<SnapMountParams>> volumesByClient;
  for (const RestoreRecord& record : records) {
    if (!IsSnapRecord(record)) continue;
    HANA_LOG_AT(where, 0, "Found source client [%s] afile id [%lu] vantorId [%lu] Copy Id [%lu]",
                record.clientName.c_str(), record.afileId, record.vantorId, copyId);
    SnapMountParams params = MakeSnapMountParams(record, copyId, jobId);
    params.clientName = record.clientName;
    auto existing = volumesByClient.find(record.clientName);
    if (existing != volumesByClient.end()) {
      HANA_LOG_AT(where, 2, "Append to source client [%s] record for archive file [%lu]",
                  record.clientName.c_str(), record.afileId);
      existing->second.push_back(std::move(params));
    } else {
      HANA_LOG_AT(where, 2, "Insert source client [%s] record for archive file [%lu]",
                  record.clientName.c_str(), record.afileId);
      volumesByClient[record.clientName].push_back(std::move(params));
    }
  }
  return volumesByClient;
}

// One client's revert thread, started; a thread that cannot start leaves its failure as the
// worker's result, since its revert never ran.
RevertWorker StartRevert(const std::string& client, std::vector<SnapMountParams> volumes,
                         const CSnapManagerBasePtr& snapManager, const FXCodeLocation& where) {
  HANA_LOG_AT(where, 0, "Reverting snapshots to source client [%s] cnt[%lu]", client.c_str(),
              static_cast<uint64_t>(volumes.size()));
  RevertWorker worker;
  worker.client = client;
  worker.args = std::make_shared<RevertSnapThreadArgs>(
      snapManager, std::make_shared<std::vector<SnapMountParams>>(std::move(volumes)));
  worker.args->threadShare = worker.args;
  worker.thread = std::make_shared<TarnThread>();
  worker.started = worker.thread->createThread(ExecuteRevertSnaps, worker.args.get()) == 0;
  if (!worker.started) {
    worker.args->threadShare.reset();  // no thread took it
    worker.args->result = FXErrorUtil::ErrorWin32(
        where, ERROR_FUNCTION_FAILED, "Failed to start the revert thread for the client [%s]",
        client.c_str());
    HANA_LOG_AT(where, -1, "Failed to start the revert thread for the client [%s]", client.c_str());
  }
  return worker;
}

}  // namespace

CZuError HANARestoreCoordinator::MountEachSnapshot(uint64_t jobId, const FXCodeLocation& where) {
  for (const RestoreRecord& record : m_restoreRecords) {
    if (!IsSnapRecord(record)) continue;
    SnapMountParams params = MakeSnapMountParams(record, m_copyId, jobId);
    // The framework's StoreNode first, then the record's client, then the job's own client.
    std::string host = m_startClientRestore ? m_startClientRestore->getMountSN() : std::string();
    if (host.empty()) host = record.clientName;
    if (host.empty() && m_restoreClientConfig) host = m_restoreClientConfig->m_clientName;
    std::string shortName;
    if (m_hanaAgent
            ->GetShortClientFromHanaHost(static_cast<int32_t>(m_destInstanceId), host, shortName)
            .IsError())
      return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                     "Failed to get the short client name for the client [%s]",
                                     host.c_str());
    params.clientName = shortName;
    HANA_LOG_AT(where, 0,
                "Going to mount snap-shot for archive file [%lu], vantorId [%lu], Copy Id [%lu], "
                "ClientName[%s]",
                params.afileId, params.vantorId, params.copyId, params.clientName.c_str());
    RETURN_IF_ERROR_AT(m_snapManager->MountSnap(&params), where);
  }
  return CZuError();
}

CZuError HANARestoreCoordinator::RevertSnapshotsPerClient(uint64_t jobId,
                                                          const FXCodeLocation& where) {
  // Every client's snapshots in record order, clients in byte-wise name order.
  std::map<std::string, std::vector<SnapMountParams>> volumesByClient =
      VolumesByClient(m_restoreRecords, m_copyId, jobId, where);
  if (volumesByClient.empty())
    return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                   "Failed to group the volumes based on source client ids");

  std::vector<RevertWorker> workers;
  workers.reserve(volumesByClient.size());
  for (auto& [client, volumes] : volumesByClient)
    workers.push_back(StartRevert(client, std::move(volumes), m_snapManager, where));

  // The last failing client in name order decides the result; each failure is logged, so that
  // the others' are not lost.
  CZuError result;
  bool fromRevert = false;  // a snapshot manager's error, passed up; otherwise raised here
  for (RevertWorker& worker : workers) {
    if (worker.started && worker.thread->joinThread(nullptr) != 0) {
      // Its outcome cannot be read while the thread may still run.
      result = FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                       "Failed to join the revert thread for the client [%s]",
                                       worker.client.c_str());
      fromRevert = false;
      HANA_LOG_AT(where, -1, "%s", result.GetMessage().c_str());
    } else if (worker.args->result.IsError()) {
      result = worker.args->result;
      fromRevert = worker.started;
      // A thread that did not start has said so already.
      if (fromRevert)
        HANA_LOG_AT(where, -1, "Snapshot revert for the client [%s] failed: %s",
                    worker.client.c_str(), result.AsString().c_str());
    }
  }
  if (fromRevert) result.Push(where);
  return result;
}

CZuError HANARestoreCoordinator::MountSnaps() {
  const bool doNotUseCopyPrecedence = IsDoNotUseCopyPrecSet();
  CZuError stopped = m_hanaAgent->StopDatabaseServer(m_rstTask.get(), doNotUseCopyPrecedence);
  if (stopped.IsError()) {
    RaiseJobFailureNotice(
        FXString::Format("Failed to stop HANA instance. Error [%s]", stopped.AsString().c_str()),
        FX_CODE_LOCATION);
    return stopped.Push(FX_CODE_LOCATION);
  }

  const RestoreMode mode = restoreKind().mode;
  // A revert whose preparation found no snapshots has failed there; there is nothing to revert.
  if (mode == RestoreMode::kStreamed || !m_isRestoreFromSnap) {
    if (!m_snapManager) FXLOG(0, "Detected restores from non-snap copy.");
    return CZuError();
  }
  if (!m_snapManager)
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
        "No snapshot manager is loaded to mount or revert the snapshots");

  const uint64_t jobId = m_restoreClientConfig ? m_restoreClientConfig->m_jobId : 0;
  switch (mode) {
    case RestoreMode::kSnapshotMount:
      return MountEachSnapshot(jobId, FX_CODE_LOCATION);
    case RestoreMode::kSnapshotRevert:
      return RevertSnapshotsPerClient(jobId, FX_CODE_LOCATION);
    case RestoreMode::kStreamed:
      break;
  }
  return CZuError();
}

void* ExecuteRevertSnaps(void* arg) {
  RevertSnapThreadArgs* args = static_cast<RevertSnapThreadArgs*>(arg);
  if (args == nullptr) return nullptr;
  // Held to the end of the thread: the coordinator may have let go after a failed join.
  const std::shared_ptr<RevertSnapThreadArgs> share = std::move(args->threadShare);
  std::vector<SnapMountParams> none;
  args->result = args->snapManager->RevertSnaps(args->volumes ? *args->volumes : none);
  return nullptr;
}

}  // namespace HANAVELA

// The SAP HANA restore coordinator and its restore client configuration.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "coordinator/RestoreKind.h"
#include "platform/CZuError.h"
#include "platform/DataBrowse.h"
#include "platform/EvRstTask.h"
#include "platform/Framework.h"
#include "platform/HANAMountPointMap.h"
#include "platform/HanaAgent.h"
#include "platform/HanaTopology.h"
#include "platform/IdxBrowseClient.h"
#include "platform/SnapManager.h"

// The warning written for each source mount path that no destination pairs with, around the
// path; the host lists the unpaired paths by it.
#define HANA_UNPAIRED_WARNING_BEFORE "No destination mount path pairs with source mount path ["
#define HANA_UNPAIRED_WARNING_AFTER "]; its data will not be restored"

namespace HANAVELA {

class HANARestoreClientConfig : public TARNDC_FileSystem::CRestoreClientConfig {
 public:
  HANARestoreClientConfig();
  ~HANARestoreClientConfig() override;
  CZuError getNumberOfRestoreStreams(TMMsg::RestoreOption* options, int& streamCount,
                                     unsigned int& streamsPerNode) override;
};

// Argument and result of one revert thread. It owns what the thread works on, and the thread
// holds a share of it, so it lives as long as the thread runs, joined or not.
struct RevertSnapThreadArgs {
  RevertSnapThreadArgs(CSnapManagerBasePtr snapManager,
                       std::shared_ptr<std::vector<SnapMountParams>> volumes)
      : snapManager(std::move(snapManager)), volumes(std::move(volumes)) {}
  CSnapManagerBasePtr snapManager;
  std::shared_ptr<std::vector<SnapMountParams>> volumes;
  CZuError result;
  // The thread's share, set before it starts and taken over by the thread.
  std::shared_ptr<RevertSnapThreadArgs> threadShare;
};

// Entry of a revert thread; the argument is a RevertSnapThreadArgs. Returns null.
void* ExecuteRevertSnaps(void* arg);

// What a data-only restore's backup prefix says: the leading number and the word after it
// ("42_SNAP" gives 42 and "SNAP"). The number is 0 when none can be read.
struct BackupPrefix {
  long long snapJobId = 0;
  std::string word;
};
BackupPrefix ParseBackupPrefix(const std::string& backupPrefix);

// What a user of the backup index browse exchange chooses.
struct BrowseChoices {
  bool extendedOptions = false;        // set "UseIndexingV2" and send the options text
  bool copyRecordField3 = false;       // copy record field 3 with its field 14 = 2
  bool failWhenNotInitialized = true;  // error 1627 "Failed to initialize browse client."
  bool* notInitialized = nullptr;      // set to true when the client was not initialised
  int traceLevel = 0;                  // level of the request and response traces
};

class HANARestoreCoordinator : public virtual TARNDC_FileSystem::CRestore {
 public:
  HANARestoreCoordinator();
  ~HANARestoreCoordinator() override;

  // Framework operations, in the slot order of the class.
  CZuError getTask(DistributedVELA::CNodeInfoPtr& node, DistributedVELA::CStreamInfoPtr& stream,
                   DistributedVELA::TaskInfoPtr& task) override;
  CZuError initialize(DistributedVELA::CClientConfigPtr& config, CProgramArgumentsPtr& arguments,
                      TARNJobClientPtr jobClient, TARNJobCtrlClientPtr jobControl) override;
  CZuError loadNodeConfiguration() override;
  CZuError PrepareRestoreParameters(DistributedVELA::CClientConfigPtr& config,
                                    CProgramArgumentsPtr& arguments, TARNJobClientPtr jobClient,
                                    TARNJobCtrlClientPtr jobControl) override;
  CZuError MountSnaps() override;
  CZuError OnComplete() override;
  CZuError getClientConfigObject(DistributedVELA::CClientConfigPtr& config) override;
  bool ShouldCompletePhaseNow() override;

  // Data-only restore time and copy precedence.
  bool IsDoNotUseCopyPrecSet();
  CZuError SaveCopyPrecInJobResults(bool find);
  CZuError setToTimeForDataOnlyRestore(const long long& snapJobId);
  CZuError LookupArchiveFilesForJobId();

  // Backup index: the browse exchange, topology rebuild and mount path lookup.
  CZuError BrowseIndex(const std::string& basePath, const BrowseChoices& choices,
                       const std::function<void(const CNMessageBase& entry)>& perEntry,
                       const FXCodeLocation& where);
  CZuError buildHanaTopologyObject(int64_t instanceId, JobManager::SapHanaBkp& topology);
  CZuError LookupAFileIdsForMountPaths();

  // Mapped restore.
  CZuError ConstructMountPointsMap(const JobManager::SapHanaBkp& srcTopology,
                                   const JobManager::SapHanaBkp& destTopology);
  CZuError ConfigureMappedRestore();
  CZuError ConstructRestoreMapFile(const std::string& path);
  CZuError CopyFile2Remote(std::string inputFilePath);

  uint64_t m_srcInstanceId;
  uint64_t m_destInstanceId;
  std::shared_ptr<EvRstTask> m_rstTask;
  std::shared_ptr<CExtendedOptions> m_extendedOptions;
  std::vector<App::HANAMountPointMap> m_mountPointsMap;
  std::vector<std::string> m_destNodes;
  std::shared_ptr<ClHanaAgent> m_hanaAgent;
  bool m_isSnapRevert;
  bool m_isRestoreFromSnap;
  boost::shared_ptr<HANARestoreClientConfig> m_clientConfig;
  // The failure of a planning that got as far as the mapping: what every later call returns.
  CZuError m_planningFailure;
  // The options the restore kind follows from, as the planning read them.
  RestoreKindOptions m_kindOptions;
  // The backup job a data-only restore names (0: none), and the backup job of each archive file
  // the archive manager listed while planning: the named job's, then the cycle's the copy was
  // chosen from. The preparation refuses a record of another backup than the one named.
  long long m_namedBackupJob = 0;
  std::unordered_map<uint64_t, long long> m_archiveFileJobs;

  // What the kind of restore follows from, from the members above. Whether the records are
  // snapshots is known once the restore parameters are prepared.
  RestoreKindInputs restoreKindInputs() const {
    RestoreKindInputs in;
    in.snapRevert = m_isSnapRevert;
    in.snapshotRecords = m_isRestoreFromSnap;
    in.options = m_kindOptions;
    return in;
  }
  // What kind of restore this is; the stages decide on it.
  RestoreKind restoreKind() const { return RestoreKind::Of(restoreKindInputs()); }

 private:
  // The steps of the planning, in order. Each returns its error with `where` as its location, so
  // that the planning's own location is the one its caller sees.
  CZuError ReadRestoreTask(uint64_t& requestedCopyPrec, const FXCodeLocation& where);
  CZuError PlanDataOnlyRestore(const FXCodeLocation& where);
  CZuError ChooseCopyPrecedence(uint64_t requestedCopyPrec, const FXCodeLocation& where);
  CZuError SettleTopologies(JobManager::SapHanaBkp& srcTopology,
                            JobManager::SapHanaBkp& destTopology, const FXCodeLocation& where);
  CZuError PlanMappedRestore(const JobManager::SapHanaBkp& srcTopology,
                             const JobManager::SapHanaBkp& destTopology,
                             const FXCodeLocation& where);

  // The two ways of MountSnaps, with its location likewise.
  CZuError MountEachSnapshot(uint64_t jobId, const FXCodeLocation& where);
  CZuError RevertSnapshotsPerClient(uint64_t jobId, const FXCodeLocation& where);

 protected:
  // The job failure notice: the text becomes the event's argument, then the pending cause is
  // raised. Without a job client the text is only logged, under the signature of `where`.
  void RaiseJobFailureNotice(const std::string& text, const FXCodeLocation& where);
  // Tasks of the framework's list whose status is not completed, counted under the task-list
  // lock; a count above 0 is logged under the signature of `where`.
  int32_t IncompleteTasks(const FXCodeLocation& where);
};

}  // namespace HANAVELA

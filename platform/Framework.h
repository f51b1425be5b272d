// The distributed restore framework: the coordinator interface and its file-system restore
// implementation, client configurations, nodes, tasks, phases, reports and controllers.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CZuError.h"
#include "platform/JobClient.h"
#include "platform/RestoreOption.h"
#include "platform/RestoreRecord.h"
#include "platform/SnapManager.h"

#pragma GCC visibility push(default)

namespace DistributedVELA {

enum RestorePhase : int32_t {
  RESTORE_PHASE_NONE = 0,
  RESTORE_PHASE_RESTORE = 1,
  RESTORE_PHASE_DONE = 2,
};

enum TaskStatus : int32_t {
  TASK_STATUS_UNKNOWN = 0,
  TASK_STATUS_LOADED = 1,
  TASK_STATUS_RUNNING = 2,
  TASK_STATUS_COMPLETED = 5,
  TASK_STATUS_FAILED = 6,
  TASK_STATUS_REASSIGN = 7,
  TASK_STATUS_ABORTED = 8,
};

class CClientConfig {
 public:
  CClientConfig();
  virtual ~CClientConfig();
};

class CNodeInfo {
 public:
  explicit CNodeInfo(std::string clientName) : m_clientName(std::move(clientName)) {}
  virtual ~CNodeInfo();
  const std::string& getClientName() const { return m_clientName; }

 private:
  std::string m_clientName;
};

class CStreamInfo {
 public:
  virtual ~CStreamInfo();
};

class TaskBase {
 public:
  // m_status changes only under the task-list lock of the coordinator that holds the task.
  TaskBase(int32_t taskRef, int32_t status, std::string clientName)
      : m_taskRef(taskRef), m_status(status), m_clientName(std::move(clientName)) {}
  virtual ~TaskBase();
  int32_t m_taskRef;
  int32_t m_status;
  std::string m_clientName;
};

struct ReportData {
  uint64_t failed = 0;
  uint64_t skipped = 0;
  uint64_t success = 0;
};

class CCoordinatorReports {
 public:
  CCoordinatorReports();
  virtual ~CCoordinatorReports();
  // Called from OnComplete, after every node controller has stopped.
  CZuError getTotalData(ReportData& data);
};

typedef boost::shared_ptr<CClientConfig> CClientConfigPtr;
typedef boost::shared_ptr<CNodeInfo> CNodeInfoPtr;
typedef boost::shared_ptr<CStreamInfo> CStreamInfoPtr;
typedef boost::shared_ptr<TaskBase> TaskBasePtr;
typedef boost::shared_ptr<TaskBase> TaskInfoPtr;
typedef boost::shared_ptr<CCoordinatorReports> CCoordinatorReportsPtr;

// The framework calls every operation but getTask and ShouldCompletePhaseNow one at a time, in
// the job's order, and none of them while a node thread may call getTask.
class ICoordinator {
 public:
  virtual ~ICoordinator();
  // Called from every node controller's thread at once; the task-list lock serialises them.
  virtual CZuError getTask(CNodeInfoPtr& node, CStreamInfoPtr& stream, TaskInfoPtr& task) = 0;
  virtual CZuError initialize(CClientConfigPtr& config, CProgramArgumentsPtr& arguments,
                              TARNJobClientPtr jobClient, TARNJobCtrlClientPtr jobControl) = 0;
  virtual CZuError loadNodeConfiguration() = 0;
  virtual CZuError PrepareRestoreParameters(CClientConfigPtr& config,
                                            CProgramArgumentsPtr& arguments,
                                            TARNJobClientPtr jobClient,
                                            TARNJobCtrlClientPtr jobControl) = 0;
  virtual CZuError MountSnaps() = 0;
  virtual CZuError UnMountSnaps() = 0;
  virtual CZuError OnComplete() = 0;
  virtual CZuError getClientConfigObject(CClientConfigPtr& config) = 0;
  // Called during the hand-out, on a node thread, beside other threads' getTask.
  virtual bool ShouldCompletePhaseNow() = 0;
  // Called from getTask with the task-list lock held.
  virtual CZuError ChangePhase(RestorePhase phase, bool& changed) = 0;
  virtual CZuError OnPhaseChange(RestorePhase phase) = 0;
  // Called while planning, before any node thread runs.
  virtual CZuError addNode(const std::string& clientName) = 0;
};

// A node controller: executes the tasks that the coordinator hands to its node.
class IController {
 public:
  virtual ~IController();
  // Runs on its node's own thread; several nodes execute tasks at once.
  virtual CZuError executeTask(CNodeInfoPtr& node, TaskInfoPtr& task) = 0;
};

}  // namespace DistributedVELA

namespace TARNDC_FileSystem {

class CRestoreClientConfig : public DistributedVELA::CClientConfig {
 public:
  explicit CRestoreClientConfig(unsigned char kind);
  ~CRestoreClientConfig() override;

  virtual CZuError getNumberOfRestoreStreams(TMMsg::RestoreOption* options, int& streamCount,
                                             unsigned int& streamsPerNode);

  uint64_t m_jobId = 0;
  uint32_t m_vantorId = 0;
  std::string m_clientName;
  int64_t m_setting = 0;
  uint8_t m_streamsPerNode = 0;  // streams-per-node mode flag
  // The node controllers count into these at once; the coordinator reads them after they stop.
  std::atomic<uint64_t> m_failedItems{0};
  std::atomic<uint64_t> m_skippedItems{0};
  std::atomic<uint64_t> m_successItems{0};
  unsigned char m_kind;
};

typedef boost::shared_ptr<CRestoreClientConfig> CRestoreClientConfigPtr;

// The framework's file-system restore coordinator. Its state is the job as the framework
// keeps it.
class CRestore : public DistributedVELA::ICoordinator {
 public:
  explicit CRestore(bool cleanup);
  ~CRestore() override;

  CZuError getTask(DistributedVELA::CNodeInfoPtr& node, DistributedVELA::CStreamInfoPtr& stream,
                   DistributedVELA::TaskInfoPtr& task) override;
  CZuError initialize(DistributedVELA::CClientConfigPtr& config, CProgramArgumentsPtr& arguments,
                      TARNJobClientPtr jobClient, TARNJobCtrlClientPtr jobControl) override;
  CZuError loadNodeConfiguration() override;
  CZuError PrepareRestoreParameters(DistributedVELA::CClientConfigPtr& config,
                                    CProgramArgumentsPtr& arguments, TARNJobClientPtr jobClient,
                                    TARNJobCtrlClientPtr jobControl) override;
  CZuError MountSnaps() override;
  CZuError UnMountSnaps() override;
  CZuError OnComplete() override;
  CZuError getClientConfigObject(DistributedVELA::CClientConfigPtr& config) override;
  bool ShouldCompletePhaseNow() override;
  CZuError ChangePhase(DistributedVELA::RestorePhase phase, bool& changed) override;
  CZuError OnPhaseChange(DistributedVELA::RestorePhase phase) override;
  CZuError addNode(const std::string& clientName) override;

  // A shared restore-start object, empty when none could be made.
  CStartClientRestorePtr CreateStartClientRestoreObj(TARNJobClientPtr jobClient,
                                                     TARNJobCtrlClientPtr jobControl);

  bool m_cleanup;
  int32_t m_jobStatus = 0;
  int32_t m_secondJobStatus = 0;
  // m_taskListLock guards the task list, each task's status and the current phase; recursive,
  // since the framework's own getTask and phase change take it again under the coordinator's.
  std::vector<DistributedVELA::TaskBasePtr> m_taskList;
  std::recursive_mutex m_taskListLock;
  DistributedVELA::RestorePhase m_currentPhase = DistributedVELA::RESTORE_PHASE_RESTORE;
  CRestoreClientConfigPtr m_restoreClientConfig;
  DistributedVELA::CCoordinatorReportsPtr m_coordinatorReports;
  TARNJobClientPtr m_jobClient;
  TARNJobCtrlClientPtr m_jobControl;
  CStartClientRestorePtr m_startClientRestore;
  FSRFIRInitData m_restoreInitData;
  std::vector<FSRSrcPath> m_srcPaths;
  std::vector<RestoreRecord> m_restoreRecords;
  uint64_t m_restoreValue = 0;
  uint64_t m_copyId = 0;
  CSnapManagerBasePtr m_snapManager;  // shared with the revert threads while they run
  std::vector<std::string> m_nodes;   // registered with addNode
};

class CFSRestoreController : public DistributedVELA::IController {
 public:
  CFSRestoreController();
  ~CFSRestoreController() override;
  CZuError executeTask(DistributedVELA::CNodeInfoPtr& node,
                       DistributedVELA::TaskInfoPtr& task) override;
};

}  // namespace TARNDC_FileSystem

#pragma GCC visibility pop

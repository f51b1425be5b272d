// Restore execution: task hand-out to the node controllers, phase completion, and the end of
// the job with the database recovery.
#include <mutex>
#include <string>

#include "coordinator/HANARestoreCoordinator.h"
#include "coordinator/IgnoredStatus.h"
#include "coordinator/OperationLog.h"
#include "coordinator/ReturnIfError.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"

namespace HANAVELA {

namespace {

struct NodeTaskCounts {
  int32_t loaded = 0;
  int32_t reassign = 0;
  int32_t completed = 0;
  int32_t failed = 0;
  int32_t unknown = 0;

  void Add(int32_t status) {
    switch (status) {
      case DistributedVELA::TASK_STATUS_LOADED:
      case DistributedVELA::TASK_STATUS_RUNNING:
        ++loaded;
        break;
      case DistributedVELA::TASK_STATUS_COMPLETED:
        ++completed;
        break;
      case DistributedVELA::TASK_STATUS_FAILED:
      case DistributedVELA::TASK_STATUS_ABORTED:
        ++failed;
        break;
      case DistributedVELA::TASK_STATUS_REASSIGN:
        ++reassign;
        break;
      default:
        ++unknown;
        break;
    }
  }
};

bool IsLoaded(int32_t status) {
  return status == DistributedVELA::TASK_STATUS_LOADED ||
         status == DistributedVELA::TASK_STATUS_RUNNING;
}

bool IsFailed(int32_t status) {
  return status == DistributedVELA::TASK_STATUS_FAILED ||
         status == DistributedVELA::TASK_STATUS_ABORTED;
}

// A task counts for the requesting node when it is the node's or bound to no node.
bool TakesPart(const DistributedVELA::TaskBasePtr& task, const std::string& clientName) {
  return task->m_clientName.empty() || task->m_clientName == clientName;
}

}  // namespace

CZuError HANARestoreCoordinator::getTask(DistributedVELA::CNodeInfoPtr& node,
                                         DistributedVELA::CStreamInfoPtr& stream,
                                         DistributedVELA::TaskInfoPtr& task) {
  // Held for the whole call: counting, phase change and the framework's hand-out are one step
  // for each request. The framework takes the same recursive lock again in the calls below.
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);

  // One walk decides both whether the phase is over and what the node has: every other node
  // waits for this call, so it must cost no more than one pass over the list.
  // The answer needs only whether the node has a failed task and whether it has a loaded one:
  // after its first loaded task only failed ones can change it, so the node's name is compared
  // for those alone. The full counts serve the detail line, and are taken when it is written.
  const std::string clientName = node ? node->getClientName() : std::string();
  const bool detail = FXLOG_ENABLED(1);
  bool allCompleted = true;
  NodeTaskCounts counts;
  for (const DistributedVELA::TaskBasePtr& candidate : m_taskList) {
    const int32_t status = candidate->m_status;
    if (status != DistributedVELA::TASK_STATUS_COMPLETED) allCompleted = false;
    const bool decides = IsFailed(status) || (IsLoaded(status) && counts.loaded == 0);
    if ((detail || decides) && TakesPart(candidate, clientName)) counts.Add(status);
  }

  if (allCompleted) {
    bool changed = false;
    RETURN_IF_ERROR(ChangePhase(m_currentPhase, changed));
    if (changed) RETURN_IF_ERROR(OnPhaseChange(m_currentPhase));
    return CRestore::getTask(node, stream, task);
  }

  // The detail lines need a second pass, made only when they are written.
  if (detail) {
    for (const DistributedVELA::TaskBasePtr& candidate : m_taskList)
      if (TakesPart(candidate, clientName))
        FXLOG(1, "task ref %d status %d", candidate->m_taskRef, candidate->m_status);
  }
  FXLOG(1,
        "For Node=[%s] loadedTask=%d reassignTask=%d completedTasks=%d failedTask=%d "
        "unknownState=%d\n",
        clientName.c_str(), counts.loaded, counts.reassign, counts.completed, counts.failed,
        counts.unknown);

  if (counts.failed > 0) {
    FXLOG(-1, "Sending ERROR_NO_MORE_ITEMS as some of the tasks have failed");
    task.reset();
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_NO_MORE_ITEMS, "no more task found");
  }
  if (counts.loaded > 0) return CRestore::getTask(node, stream, task);

  FXLOG(-1, "No more tasks for the node");
  return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_NO_MORE_ITEMS, "no more tasks found");
}

bool HANARestoreCoordinator::ShouldCompletePhaseNow() {
  // Only a revert that found its snapshots has done its work by now.
  if (!RevertsInPlace(restoreKind().mode) || !m_isRestoreFromSnap) return false;
  // The statuses change under the task-list lock so that a getTask counting on another
  // thread sees either none or all of them completed.
  std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
  FXLOG(0, "Detected snap revert restore, signalling phase completion now.");
  for (const DistributedVELA::TaskBasePtr& task : m_taskList)
    task->m_status = DistributedVELA::TASK_STATUS_COMPLETED;
  return true;
}

int32_t HANARestoreCoordinator::IncompleteTasks(const FXCodeLocation& where) {
  int32_t incomplete = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_taskListLock);
    for (const DistributedVELA::TaskBasePtr& task : m_taskList)
      if (task->m_status != DistributedVELA::TASK_STATUS_COMPLETED) ++incomplete;
  }
  if (incomplete > 0)
    HANA_LOG_AT(where, 0, "Found [%d] restore tasks that did not complete", incomplete);
  return incomplete;
}

CZuError HANARestoreCoordinator::OnComplete() {
  // A snapshot revert has restored nothing through the framework: its completion step and
  // item totals say nothing about the job.
  if (!RevertsInPlace(restoreKind().mode)) {
    RETURN_IF_ERROR(CRestore::OnComplete());

    if (m_jobStatus == 3) {
      DistributedVELA::ReportData report;
      if (m_coordinatorReports)
        HANA_STATUS_IGNORED(m_coordinatorReports->getTotalData(report),
                            "the report totals are informative only");
      uint64_t failed = report.failed;
      uint64_t success = report.success;
      uint64_t skipped = report.skipped;
      if (m_restoreClientConfig) {
        failed += m_restoreClientConfig->m_failedItems;
        success += m_restoreClientConfig->m_successItems;
        skipped += m_restoreClientConfig->m_skippedItems;
      }
      FXLOG(0, "Count of Success[%llu], Skipped[%llu] and Failed[%llu] items...",
            static_cast<unsigned long long>(success), static_cast<unsigned long long>(skipped),
            static_cast<unsigned long long>(failed));
      // A job that succeeds with items skipped has not restored them: said where it is seen.
      if (skipped > 0)
        FXLOG(-1, "[%llu] items were skipped and not restored; skipped items do not fail the job",
              static_cast<unsigned long long>(skipped));
      // Skipped items do not count against success; a task that did not complete does, since
      // it may have failed before it restored a single item.
      if (failed == 0 && IncompleteTasks(FX_CODE_LOCATION) == 0) {
        m_jobStatus = 1;
        m_secondJobStatus = 1;
        FXLOG(0, "Marking Job as Success");
      }
    }
  }

  if (m_jobStatus != 1) {
    FXLOG(0, "Found incomplete restore tasks. Skipped HANA DB recovery. JobStatus [%d]",
          m_jobStatus);
    return CZuError();
  }

  CZuError recovery = m_hanaAgent->RecoverDatabaseServer(m_rstTask.get());
  if (!recovery.IsError()) return CZuError();

  m_jobStatus = 2;
  m_secondJobStatus = 2;
  RaiseJobFailureNotice(
      FXString::Format("Failed to recover HANA instance. Error [%s]", recovery.AsString().c_str()),
      FX_CODE_LOCATION);
  return recovery.Push(FX_CODE_LOCATION);
}

}  // namespace HANAVELA

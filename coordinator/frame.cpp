// The coordinator object, its life cycle, and the restore client configuration.
#include <new>

#include "coordinator/HANARestoreCoordinator.h"
#include "coordinator/IgnoredStatus.h"
#include "platform/LogWriter.h"
#include "platform/PlatformInfo.h"

namespace HANAVELA {

namespace {
// Sets up the restore coordinator and the restore client configuration that decides how many
// streams a restore uses. The coordinator is built with its extended options and HANA agent
// already created, and `initialize` hands straight to the base class. `getClientConfigObject`
// creates the client configuration at most once. It keeps that object in two members, so the item
// counts it gathers are the same ones the job's completion reads. `getNumberOfRestoreStreams` uses
// the requested count when it is positive, and otherwise picks a fallback.
constexpr uint64_t kSapHanaAppTypeId = 135;
}

HANARestoreClientConfig::HANARestoreClientConfig() : TARNDC_FileSystem::CRestoreClientConfig(2) {}

HANARestoreClientConfig::~HANARestoreClientConfig() = default;

CZuError HANARestoreClientConfig::getNumberOfRestoreStreams(TMMsg::RestoreOption* options,
                                                            int& streamCount,
                                                            unsigned int& streamsPerNode) {
  const CNMessageBase* streams =
      options ? options->getRecord(TMMsg::RestoreOption::kStreams) : nullptr;
  // A missing options record or streams record reads as 0 requested streams and so takes the
  // fallback path.
  const int64_t requested = streams ? streams->getInt(TMMsg::RestoreOption::kRequestedStreams) : 0;
  // Only the low 32 bits count, read as signed: a request of 0x100000004 becomes 4, and 0xFFFFFFFF
  // becomes -1, which is below 1 and falls through.
  const int requestedLow = static_cast<int32_t>(static_cast<uint32_t>(requested));
  streamCount = requestedLow;
  if (streamCount >= 1) return CZuError();

  // With per-node streams, `streamCount` stays at the value below 1. `streamsPerNode` is
  // overwritten only when the platform setting is read and is not 0; otherwise it keeps the
  // caller's value.
  if (m_streamsPerNode) {
    int64_t perNode = 0;
    if (TARNPlatformInfo::getNumber("FileSystemAgent", "nDefaultStreamsPerNode", &perNode) &&
        perNode != 0)
      streamsPerNode = static_cast<uint32_t>(perNode);
    return CZuError();
  }

  EvTask task(static_cast<int64_t>(m_jobId), 0, nullptr, false);
  uint64_t appTypeId = 0;
  task.getAppTypeId(appTypeId);
  // The one-stream fallback below applies only to the app type this constant names; any other app
  // type with no stream count is an error.
  if (appTypeId != kSapHanaAppTypeId)
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
        "Invalid number of streams selected for multi streamed restore : %d.", requestedLow);

  uint64_t instanceId = 0;
  HANA_STATUS_IGNORED(task.getInstanceId(instanceId), HANA_READ_KEEPS_START);
  SAPHANAInstance instance(instanceId);
  bool scaleOut = false;
  // If the scale-out query fails, `scaleOut` stays false and the instance is treated as single
  // host, so it gets the fallback.
  HANA_STATUS_IGNORED(instance.isHanaScaleOut(scaleOut), "unknown reads as single host");
  if (scaleOut)
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
        "Invalid number of streams selected for multi streamed scale-out SAP HANA restore : %d.",
        requestedLow);

  // A single-host instance with no stream count gets exactly one stream.
  streamCount = 1;
  FXLOG(0,
        "Number of streams not set for multi streamed non scale-out SAP HANA restore. Using "
        "default value of %d.",
        1);
  return CZuError();
}

HANARestoreCoordinator::HANARestoreCoordinator()
    : TARNDC_FileSystem::CRestore(false),
      m_srcInstanceId(0),
      m_destInstanceId(0),
      m_extendedOptions(std::make_shared<CExtendedOptions>()),
      m_hanaAgent(std::make_shared<ClHanaAgent>()),
      m_isSnapRevert(false),
      m_isRestoreFromSnap(false) {}

// Members go in reverse declaration order, then the base; nothing else happens here.
HANARestoreCoordinator::~HANARestoreCoordinator() = default;

CZuError HANARestoreCoordinator::initialize(DistributedVELA::CClientConfigPtr& config,
                                            CProgramArgumentsPtr& arguments,
                                            TARNJobClientPtr jobClient,
                                            TARNJobCtrlClientPtr jobControl) {
  CZuError result = CRestore::initialize(config, arguments, jobClient, jobControl);
  if (result.IsError()) {
    // On failure the base error is returned unchanged and the job is marked 2, the value
    // `OnComplete` also uses for a failed job.
    m_jobStatus = 2;
    FXLOG(1, "Failed to complete the restore. Failing the job ...");
  }
  return result;
}

CZuError HANARestoreCoordinator::getClientConfigObject(DistributedVELA::CClientConfigPtr& config) {
  // A second call creates nothing and succeeds at once.
  if (m_restoreClientConfig) return CZuError();
  HANARestoreClientConfig* created = new (std::nothrow) HANARestoreClientConfig();
  // A nothrow allocation turns a lack of memory into an error value instead of an exception.
  if (created == nullptr) return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_OUTOFMEMORY);
  m_clientConfig.reset(created);
  // Both members share the one object; `OnComplete` reads the item counts through
  // `m_restoreClientConfig`.
  m_restoreClientConfig = m_clientConfig;
  config = m_clientConfig;
  return CZuError();
}

}  // namespace HANAVELA

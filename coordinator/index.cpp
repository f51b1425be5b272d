// Backup index: the browse exchange and the topology rebuild from the index.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "coordinator/IgnoredStatus.h"
#include "coordinator/OperationLog.h"
#include "platform/FXString.h"
#include "platform/HanaAgent.h"
#include "platform/LogWriter.h"
#include "platform/PlatformInfo.h"

namespace HANAVELA {

namespace {

// Ids and times travel through the request as signed 32-bit values.
int64_t AsInt32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// Queries the backup index and rebuilds a single-host HANA topology from it. `BrowseIndex` calls
// `FillStandardRequest` to build one request that covers everything under a base path, using the
// loaded restore task and the source instance. It may add the extended options, then runs the
// request through an indexing-v2 browse client and passes each returned entry to the caller's
// callback. The `BrowseChoices` decide whether a client that fails to initialize is an error,
// report whether that happened, and set the level for the request and response traces.
// `buildHanaTopologyObject` uses `BrowseIndex` from the root to collect each distinct data path of
// a HANA mount directory, then stores them as the one node of the topology.
int64_t AsInt32(int64_t value) { return static_cast<int32_t>(value); }

void FillStandardRequest(databrowse::BrowseRequest& request, EvRstTask& task,
                         uint64_t srcInstanceId, const std::string& browsePath,
                         bool copyRecordField3) {
  using databrowse::BrowseRequest;
  using databrowse::kModule;
  // Every read below ignores its status, so a value the task cannot supply goes into the request
  // as 0.
  uint64_t clientId = 0, appTypeId = 0, backupsetId = 0, subclientId = 0, copyPrecedence = 0;
  int64_t toTime = 0, fromTime = 0;
  HANA_STATUS_IGNORED(task.getClientId(clientId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(task.getAppTypeId(appTypeId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(task.getBackupsetId(backupsetId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(task.getSubclientId(subclientId, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(task.getToTime(toTime, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(task.getFromTime(fromTime, nullptr), HANA_READ_KEEPS_START);
  HANA_STATUS_IGNORED(task.getCopyPrecedence(copyPrecedence, nullptr), HANA_READ_KEEPS_START);

  request.setInt(BrowseRequest::kField1, 1);

  using databrowse::Entity;
  CNMessageBase& entity =
      request.mutableRecord(BrowseRequest::kEntity, Entity::kModule, Entity::kType);
  // Each id is cut to a signed 32-bit value: 4294967295 is sent as -1, and 4294967301 as 5.
  entity.setInt(Entity::kClientId, AsInt32(clientId));
  entity.setInt(Entity::kAppTypeId, AsInt32(appTypeId));
  // The instance comes from the argument, not from the task, so the index is searched under the
  // source instance.
  entity.setInt(Entity::kInstanceId, AsInt32(srcInstanceId));
  entity.setInt(Entity::kBackupsetId, AsInt32(backupsetId));
  entity.setInt(Entity::kSubclientId, AsInt32(subclientId));

  databrowse::BrowsePath path;
  path.setString(databrowse::BrowsePath::kPath, browsePath);
  // The request carries exactly one path, the one the caller built.
  request.mutableRecordList(BrowseRequest::kPaths).push_back(path);

  using databrowse::TimeRange;
  CNMessageBase& time = request.mutableRecord(BrowseRequest::kTime, kModule, TimeRange::kType);
  time.setInt(TimeRange::kToTime, AsInt32(toTime));
  time.setInt(TimeRange::kFromTime, AsInt32(fromTime));

  using databrowse::BrowseOptions;
  CNMessageBase& options =
      request.mutableRecord(BrowseRequest::kOptions, kModule, BrowseOptions::kType);
  options.setInt(BrowseOptions::kField1, 1);
  options.setInt(BrowseOptions::kField2, 1);
  options.setInt(BrowseOptions::kField24, 0);
  options.setInt(BrowseOptions::kField42, 0);

  request.mutableRecord(BrowseRequest::kField8, kModule, databrowse::Record5::kType)
      .setInt(databrowse::Record5::kField1, 2);

  using databrowse::CopyRecord;
  CNMessageBase& copy = request.mutableRecord(BrowseRequest::kCopy, kModule, CopyRecord::kType);
  // The copy precedence is sent as its low 32 bits.
  copy.setInt(CopyRecord::kCopyPrecedence, static_cast<uint32_t>(copyPrecedence));
  // The nested copy record is added only when the caller asks for it through `copyRecordField3`.
  if (copyRecordField3)
    copy.mutableRecord(CopyRecord::kField3, kModule, CopyRecord::kField3Type)
        .setInt(CopyRecord::kField3Field14, 2);

  using databrowse::Query;
  Query query;
  query.setInt(Query::kField1, 0);
  CNMessageBase& range = query.mutableRecord(Query::kField5, kModule, Query::kField5Type)
                             .mutableRecord(Query::kField5Field2, kModule, Query::kRangeType);
  range.setInt(Query::kRangeField2, 0);
  // The range runs from 0 to INT32_MAX, the whole span a signed 32-bit field can hold.
  range.setInt(Query::kRangeField3, INT32_MAX);
  using databrowse::Criteria;
  Criteria criteria;
  CNMessageBase& match = criteria.mutableRecord(Criteria::kField1, kModule, Criteria::kField1Type);
  match.setInt(Criteria::kInnerField1, 0);
  // The single criterion matches "*".
  match.mutableStringList(Criteria::kInnerValues).push_back("*");
  criteria.setInt(Criteria::kField2, 0);
  query.mutableRecordList(Query::kCriteria).push_back(criteria);
  request.mutableRecordList(BrowseRequest::kQueries).push_back(query);
}

// "mnt" followed by one or more decimal digits and nothing else: a HANA mount directory.
bool IsHanaMountDirectory(const std::string& name) {
  // "mnt00001" passes. "mnt" fails, being shorter than 4 bytes, and so do "mntA" and "mnt1x",
  // which hold a non-digit after the prefix.
  if (name.size() < 4 || name.compare(0, 3, "mnt") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

CZuError HANARestoreCoordinator::BrowseIndex(
    const std::string& basePath, const BrowseChoices& choices,
    const std::function<void(const CNMessageBase& entry)>& perEntry, const FXCodeLocation& where) {
  // Cleared first, so the caller sees true only when this call's client failed to initialize.
  if (choices.notInitialized) *choices.notInitialized = false;
  // Every task value in the request comes from `m_rstTask`, so a browse without it is refused
  // before anything is built.
  if (!m_rstTask)
    return FXErrorUtil::ErrorWin32(
        where, ERROR_INTERNAL_ERROR,
        "The restore task is not loaded; the backup index cannot be browsed.");

  // Two wildcard segments are appended to the base path, asking for everything beneath it.
  std::string browsePath = basePath;
  FXPath::Append(browsePath, "**");
  FXPath::Append(browsePath, "*");

  databrowse::BrowseRequest request;
  FillStandardRequest(request, *m_rstTask, m_srcInstanceId, browsePath, choices.copyRecordField3);

  // Extended options are added only when the caller asks and the object exists. A failed
  // `setOption` only warns, and any options already held are still sent.
  if (choices.extendedOptions && m_extendedOptions) {
    if (m_extendedOptions->setOption("UseIndexingV2", 1) == 0)
      HANA_LOG_AT(where, -1, "WARNING: Failed to set UseIndexingV2 to the extended options.");
    if (m_extendedOptions->hasOptions()) {
      const std::string text = m_extendedOptions->toString();
      HANA_LOG_AT(where, 0, "Setting extended options - '%s'", text.c_str());
      request
          .mutableRecord(databrowse::BrowseRequest::kExtended, databrowse::kModule,
                         databrowse::ExtendedOptionsRecord::kType)
          .mutableRecord(databrowse::ExtendedOptionsRecord::kField2, databrowse::kModule,
                         databrowse::ExtendedOptionsRecord::kField2Type)
          .setString(databrowse::ExtendedOptionsRecord::kText, text);
    }
  }

  IdxBrowseClient client;
  // When the client cannot initialize, the caller is told through `notInitialized`. Unless
  // `failWhenNotInitialized` is set, the call then succeeds without visiting a single entry.
  if (client.Initialize(request, nullptr, 2000, nullptr, nullptr) != 0 || client.isInitFailed()) {
    if (choices.notInitialized) *choices.notInitialized = true;
    if (choices.failWhenNotInitialized)
      return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                     "Failed to initialize browse client.");
    return CZuError();
  }

  // Only indexing-v2 requests are handled; any other version is an error before the browse runs.
  if (!client.isIndexingV2BrowseRequest())
    return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                   "Unable to do browse request: unsupported indexing version");
  HANA_LOG_AT(where, 0, "Initialized indexing v2 request");

  std::string requestText;
  // The serialized request only feeds the trace line, so its failure changes nothing.
  HANA_STATUS_IGNORED(client.serializeRequest(requestText), "only for the log");
  HANA_LOG_AT(where, choices.traceLevel, "Browse request xml [%s]", requestText.c_str());

  databrowse::BrowseResponseList responses;
  if (client.Browse(nullptr, responses) != 0)
    return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                   "Error doing browse operation: check Browse.log on StoreNode");

  // The whole response as text can be huge: build it only when it will be written.
  if (FXLOG_ENABLED(choices.traceLevel)) {
    std::string responseText;
    responses.serialize(responseText);
    HANA_LOG_AT(where, choices.traceLevel, "Received response [%s]", responseText.c_str());
  }

  // Entries reach `perEntry` in response order; a response without a browse result is skipped.
  for (const CNMessageBase& response :
       responses.getRecordList(databrowse::BrowseResponseList::kResponses)) {
    const CNMessageBase* result = response.getRecord(databrowse::BrowseResponse::kBrowseResult);
    if (result == nullptr) continue;
    for (const CNMessageBase& entry : result->getRecordList(databrowse::BrowseResponse::kEntries))
      perEntry(entry);
  }
  return CZuError();
}

CZuError HANARestoreCoordinator::buildHanaTopologyObject(int64_t instanceId,
                                                         JobManager::SapHanaBkp& topology) {
  SAPHANAInstance instance(static_cast<uint64_t>(instanceId));
  bool scaleOut = false;
  HANA_STATUS_IGNORED(instance.isHanaScaleOut(scaleOut), "unknown reads as single host");
  // Only a single-host instance can be rebuilt. An unknown answer leaves `scaleOut` false, so the
  // rebuild goes ahead.
  if (scaleOut)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Can not build topology for Scale out HANA configuration.");

  // The topology names its node by the local client name; the network host name is fetched only
  // for the log line.
  const std::string localClientName = TARNPlatformInfo::getPhysicalMachine();
  std::string localHostName;
  TARNClient localClient(localClientName, false, 0);
  HANA_STATUS_IGNORED(localClient.getNetworkHostname(localHostName),
                      "the network host name is only logged");
  FXLOG(0, "localClientName [%s]. localHostName [%s]", localClientName.c_str(),
        localHostName.c_str());

  std::vector<std::string> dataPaths;
  // A path listed twice would pair twice and write its volume twice.
  std::unordered_set<std::string> seen;
  BrowseChoices choices;
  choices.failWhenNotInitialized = true;
  choices.traceLevel = 0;
  // One location is used for the browse and for the callback's log lines, so all of them carry
  // this method's signature.
  const FXCodeLocation here = FX_CODE_LOCATION;
  CZuError error = BrowseIndex(
      "/", choices,
      [&dataPaths, &seen, &here](const CNMessageBase& entry) {
        using databrowse::BrowseData;
        const CNMessageBase* attributes = entry.getRecord(BrowseData::kAttributes);
        // Entries without attributes, or with the flag at 0, are not taken as directories.
        if (attributes == nullptr || attributes->getInt(BrowseData::kFlag) == 0) return;
        if (!IsHanaMountDirectory(entry.getString(BrowseData::kName))) return;
        const std::string& dataPath = entry.getString(BrowseData::kDataPath);
        // Only the first sighting of each data path is kept, in browse order.
        if (!seen.insert(dataPath).second) return;
        HANA_LOG_AT(here, 0, "Found a matching data path [%s]. Adding it for processing.",
                    dataPath.c_str());
        dataPaths.push_back(dataPath);
      },
      here);
  // The error already carries `here`, so it is returned as it stands.
  if (error.IsError()) return error;

  JobManager::SapHanaSnapMetadata node;
  node.setString(JobManager::SapHanaSnapMetadata::kHostName, localClientName);
  node.mutableStringList(JobManager::SapHanaSnapMetadata::kDataPaths) = std::move(dataPaths);
  topology.setInt(JobManager::SapHanaBkp::kField1, 0);
  auto& nodes = topology.mutableRecordList(JobManager::SapHanaBkp::kNodeList);
  // Any earlier nodes are dropped, so the topology ends with exactly one node: this host.
  nodes.clear();
  nodes.push_back(std::move(node));

  // The topology is serialized only when level 0 is written.
  if (FXLOG_ENABLED(0)) {
    std::string text;
    if (topology.serialize(text) == 0)
      FXLOG(0, "Hana topology created is [%s]", text.c_str());
    else
      FXLOG(0, "Failed to serialize created hana topology to xml.");
  }
  return CZuError();
}

}  // namespace HANAVELA

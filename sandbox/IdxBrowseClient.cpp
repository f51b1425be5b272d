// The sandbox backup index: a browse answers from the scenario's index files and raw entries,
// of a backup history those of the backup the restore reads.
#include "platform/IdxBrowseClient.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sandbox/Call.h"

using sandbox::ToArg;
using sandbox::World;

namespace {

constexpr std::string_view kEveryEntryBelow = "/**/*";

// The browse path the request carries (its first browse path), or "" when it has none.
std::string BrowsePathOf(const databrowse::BrowseRequest& request) {
  const auto& paths = request.getRecordList(databrowse::BrowseRequest::kPaths);
  return paths.empty() ? std::string() : paths.front().getString(databrowse::BrowsePath::kPath);
}

// The index holds the backups of the task's source instance alone; a request names its
// instance as a signed 32-bit value.
bool OfSourceInstance(const World& world, const databrowse::BrowseRequest& request) {
  const CNMessageBase* entity = request.getRecord(databrowse::BrowseRequest::kEntity);
  const int64_t asked = entity ? entity->getInt(databrowse::Entity::kInstanceId) : 0;
  return asked ==
         static_cast<int32_t>(static_cast<uint32_t>(world.scenario().task.sourceInstanceId));
}

// "<base>/**/*" names every entry below base; the fault sets are keyed by that base.
std::string BaseOf(const std::string& browsePath) {
  std::string_view base = browsePath;
  if (base.size() >= kEveryEntryBelow.size() &&
      base.substr(base.size() - kEveryEntryBelow.size()) == kEveryEntryBelow)
    base.remove_suffix(kEveryEntryBelow.size());
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  return base.empty() ? std::string("/") : std::string(base);
}

bool StrictlyBelow(std::string_view path, std::string_view base) {
  if (base == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
         path[base.size()] == '/';
}

std::string_view LastComponent(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Collects the entries of one browse into responses of at most pageSize entries.
class ResponseBuilder {
 public:
  ResponseBuilder(databrowse::BrowseResponseList& list, uint32_t pageSize)
      : m_responses(list.mutableRecordList(databrowse::BrowseResponseList::kResponses)),
        m_pageSize(pageSize) {}

  // Every entry starts as a copy of one of two finished entries (with and without an archive
  // file), so it gets its fields in one allocation instead of growing field by field.
  CNMessageBase& NewEntry(bool withArchiveFile) {
    if (m_entries == nullptr || (m_pageSize != 0 && m_entries->size() >= m_pageSize)) {
      m_responses.emplace_back(databrowse::kModule, databrowse::BrowseResponse::kType);
      m_entries =
          &m_responses.back()
               .mutableRecord(databrowse::BrowseResponse::kBrowseResult, databrowse::kModule,
                              databrowse::BrowseResponse::kBrowseResultType)
               .mutableRecordList(databrowse::BrowseResponse::kEntries);
      if (m_pageSize != 0) m_entries->reserve(m_pageSize);
    }
    return m_entries->emplace_back(withArchiveFile ? m_fileEntry : m_plainEntry);
  }

  void Add(std::string_view name, std::string_view path, std::string_view dataPath, int64_t flag,
           const std::optional<int64_t>& archiveFileId) {
    CNMessageBase& entry = NewEntry(archiveFileId.has_value());
    Fill(entry, name, path, dataPath, flag, archiveFileId);
  }

 private:
  static void Fill(CNMessageBase& entry, std::string_view name, std::string_view path,
                   std::string_view dataPath, int64_t flag,
                   const std::optional<int64_t>& archiveFileId) {
    using databrowse::BrowseData;
    entry.mutableRecord(BrowseData::kAttributes, databrowse::kModule, BrowseData::kAttributesType)
        .setInt(BrowseData::kFlag, flag);
    entry.setString(BrowseData::kName, std::string(name));
    entry.setString(BrowseData::kPath, std::string(path));
    entry.setString(BrowseData::kDataPath, std::string(dataPath));
    if (archiveFileId)
      entry
          .mutableRecord(BrowseData::kArchiveFile, databrowse::kModule,
                         BrowseData::kArchiveFileType)
          .setInt(BrowseData::kArchiveFileId, *archiveFileId);
  }

  static CNMessageBase Prototype(bool withArchiveFile) {
    CNMessageBase entry(databrowse::kModule, databrowse::BrowseData::kType);
    Fill(entry, {}, {}, {}, 0, withArchiveFile ? std::optional<int64_t>(0) : std::nullopt);
    return entry;
  }

  const CNMessageBase m_plainEntry = Prototype(false);
  const CNMessageBase m_fileEntry = Prototype(true);
  std::vector<CNMessageBase>& m_responses;
  uint32_t m_pageSize;
  std::vector<CNMessageBase>* m_entries = nullptr;
};

// Positions, in index order, of the files whose path starts with base + "/".
std::vector<uint32_t> FilesBelow(World& world, const sandbox::IndexSpec& index,
                                 const std::string& base) {
  std::vector<uint32_t> below;
  if (base == "/") {
    below.resize(index.files.size());
    for (size_t i = 0; i < below.size(); ++i) below[i] = static_cast<uint32_t>(i);
    return below;
  }
  // The files in path order, kept by the world: a browse of one mount path costs what lies below
  // it, not the whole backup.
  const std::shared_ptr<const std::vector<uint32_t>> order = world.IndexFilesByPath();
  const std::string prefix = base + "/";
  auto first = std::lower_bound(
      order->begin(), order->end(), prefix,
      [&index](uint32_t i, const std::string& p) { return index.files[i].path < p; });
  for (auto it = first; it != order->end(); ++it) {
    if (index.files[*it].path.compare(0, prefix.size(), prefix) != 0) break;
    below.push_back(*it);
  }
  std::sort(below.begin(), below.end());
  return below;
}

// The files the browse finds, each volume folder above one of them once (just before the first
// file below it), then the raw entries; only those strictly below base. Other folders are not
// listed: every folder above every file, each with its whole path, grows with the square of the
// depth, and nothing reads them. A folder strictly below base lies above files below base alone,
// so the files elsewhere need not be looked at.
void FillResponses(World& world, const sandbox::IndexSpec& index, const std::string& base,
                   const sandbox::FilesOfBackup& found, databrowse::BrowseResponseList& list) {
  ResponseBuilder builder(list, index.pageSize);
  const std::vector<uint32_t> below = FilesBelow(world, index, base);
  std::unordered_set<std::string_view> volumes;
  for (uint32_t position : below) {
    const sandbox::IndexFileSpec& file = index.files[position];
    if (!found.Finds(file)) continue;
    const std::string_view path = file.path;
    sandbox::ForEachVolumeFolder(path, [&](std::string_view folder, std::string_view name) {
      if (StrictlyBelow(folder, base) && volumes.insert(folder).second)
        builder.Add(name, folder, folder, 1, std::nullopt);
    });
    if (StrictlyBelow(path, base))
      builder.Add(LastComponent(path), path, path, 0, file.archiveFileId);
  }
  for (const auto& entry : index.entries)
    if (StrictlyBelow(entry.path, base))
      builder.Add(entry.name, entry.path, entry.dataPath, entry.flag, entry.archiveFileId);
}

// The backup a browse answers at: the one whose restore records the framework hands out for the
// task's values (its named snap job, else the latest at or before its to-time), as a real index
// browsed at that point in time answers. None without a history.
const sandbox::BackupSpec* BrowsedBackup(const World& world) {
  const sandbox::Scenario& scenario = world.scenario();
  if (scenario.backups.empty()) return nullptr;
  const sandbox::TaskValues task = world.Task();
  return sandbox::PickBackup(scenario.backups, task.snapJob, task.toTime, task.copyPrecedence)
      .backup;
}

}  // namespace

CExtendedOptions::CExtendedOptions() = default;
CExtendedOptions::~CExtendedOptions() = default;

int CExtendedOptions::setOption(const std::string& name, int64_t value) {
  SANDBOX_CALL("index.setOption", 0, name, ToArg(value));
  for (auto& option : m_options) {
    if (option.first == name) {
      option.second = value;
      return 1;
    }
  }
  m_options.emplace_back(name, value);
  return 1;
}

std::string CExtendedOptions::toString() const {
  std::string text;
  for (const auto& option : m_options)
    text += (text.empty() ? "" : ";") + option.first + "=" + std::to_string(option.second);
  return text;
}

IdxBrowseClient::IdxBrowseClient() = default;
IdxBrowseClient::~IdxBrowseClient() = default;

int IdxBrowseClient::Initialize(databrowse::BrowseRequest request, void*, int, const char*, void*) {
  m_browsePath = BrowsePathOf(request);
  m_base = BaseOf(m_browsePath);
  SANDBOX_CALL("index.Initialize", 1, m_browsePath);
  if (world.scenario().index.failInitialize.count(m_base)) {
    call.Fail();
    return 1;
  }
  m_request = std::move(request);
  m_initialized = true;
  m_initFailed = world.scenario().index.failInitFailed.count(m_base) != 0;
  return 0;
}

bool IdxBrowseClient::isInitFailed() const {
  SANDBOX_CALL("index.isInitFailed", true, m_browsePath);
  return !m_initialized || m_initFailed;
}

bool IdxBrowseClient::isIndexingV2BrowseRequest() const {
  SANDBOX_CALL("index.isIndexingV2BrowseRequest", false, m_browsePath);
  return m_initialized && world.scenario().index.failNotV2.count(m_base) == 0;
}

int IdxBrowseClient::serializeRequest(std::string& text) const {
  SANDBOX_CALL("index.serializeRequest", 1, m_browsePath);
  return m_request.serialize(text);
}

int IdxBrowseClient::Browse(void*, databrowse::BrowseResponseList& responses) {
  SANDBOX_CALL("index.Browse", 1, m_browsePath);
  if (!m_initialized || world.scenario().index.failBrowse.count(m_base)) {
    call.Fail();
    return 1;
  }
  // Another instance has no backup here: nothing is found, as a real index answers.
  if (OfSourceInstance(world, m_request))
    FillResponses(world, world.scenario().index, m_base,
                  sandbox::FilesOfBackup(world.scenario().backups, BrowsedBackup(world)),
                  responses);
  world.RunHook("index.Browse");  // the response is complete
  return 0;
}

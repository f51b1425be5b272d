// Mapped restore: mount point pairs, the restore map file and its copies on the nodes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "coordinator/HanaAreas.h"
#include "coordinator/IgnoredStatus.h"
#include "coordinator/JobPaths.h"
#include "coordinator/MapFile.h"
#include "coordinator/OperationLog.h"
#include "coordinator/ReturnIfError.h"
#include "platform/CopyFile.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"
#include "platform/PlatformInfo.h"

namespace HANAVELA {

namespace {

using JobManager::SapHanaBkp;
using JobManager::SapHanaSnapMetadata;

// The last path component, trailing "/" characters ignored: "/hana/data/H01/mnt00001/" gives
// "mnt00001". A path without "/", or made only of "/", has no key and pairs with nothing.
bool MountPathKey(std::string_view path, std::string_view& key) {
  if (path.find('/') == std::string_view::npos) return false;
  const size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return false;
  const size_t slash = path.rfind('/', end);
  key = slash == std::string_view::npos ? path.substr(0, end + 1)
                                        : path.substr(slash + 1, end - slash);
  return true;
}

// A destination mount path as the pairing sees it.
struct Destination {
  const CNMessageBase* node;
  const std::string* path;
  size_t next;  // the next destination with the same key, or npos
};

struct DestinationChoice {
  const Destination* destination = nullptr;
  size_t among = 0;  // destination paths with the source path's key
  bool identical = false;
  size_t alike = 0;  // path components alike from the end, when not identical
  // Other destination paths exactly as close, each spelt otherwise than the chosen one and the
  // rest: nothing tells which of them is meant.
  std::vector<const Destination*> tied;
};

// A path spelt without "/" runs or a trailing "/", as the index spells its files: two spellings
// of one directory read the same.
std::string Spelt(std::string_view spelled) {
  std::string path;
  path.reserve(spelled.size());
  for (char c : spelled)
    if (c != '/' || path.empty() || path.back() != '/') path.push_back(c);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The components of a path from its last one back, "/" runs and a trailing "/" ignored.
std::vector<std::string_view> ComponentsFromEnd(std::string_view path) {
  std::vector<std::string_view> components;
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (begin < end) components.push_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return components;
}

// How many components of `path`, compared position by position from the end, equal those of
// the source path: /hana/log/H01/mnt00001 has three alike with /hana/log/H02/mnt00001 and two
// with /hana/data/H02/mnt00001.
size_t ComponentsAlike(const std::vector<std::string_view>& srcFromEnd, std::string_view path) {
  size_t alike = 0, position = 0, end = path.size();
  while (end > 0 && position < srcFromEnd.size()) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (begin < end) alike += path.substr(begin, end - begin) == srcFromEnd[position++];
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return alike;
}

// A path as Spelt gives it, as a view: of `path` itself when it is spelt so already, as it
// mostly is, else of `buffer`, which must outlive the view.
std::string_view SpeltView(const std::string& path, std::string& buffer) {
  if (path.find("//") == std::string::npos && (path.size() < 2 || path.back() != '/')) return path;
  buffer = Spelt(path);
  return buffer;
}

// The volumes of one node, a directory spelt two ways being one; filled for one node at a time
// and cleared in between, so that it stays as small as a node's list of paths.
class NodeVolumes {
 public:
  // The id of the volume `path` names: the one its first spelling on the node was given, else
  // `fresh`; with whether it is fresh.
  std::pair<size_t, bool> Of(const std::string& path, size_t fresh) {
    std::string buffer;
    std::string_view spelt = SpeltView(path, buffer);
    if (!buffer.empty()) spelt = m_respelt.emplace_back(std::move(buffer));
    auto [volume, first] = m_ids.emplace(spelt, fresh);
    return {volume->second, first};
  }
  void Clear() {
    m_ids.clear();
    m_respelt.clear();
  }

 private:
  std::unordered_map<std::string_view, size_t> m_ids;
  std::deque<std::string> m_respelt;  // the paths spelt anew, which views of m_ids point into
};

// The destination mount paths by key, each key's paths in node and path order, and the paths
// of a key shared by several by exact path: a source path looks at the paths of its own key only.
// Entries are positions in compact arrays, not strings of their own: with many nodes, what a
// pairing touches at random is what outgrows the caches.
class DestinationIndex {
 public:
  explicit DestinationIndex(const SapHanaBkp& topology) {
    size_t count = 0;
    for (const CNMessageBase& node : topology.getRecordList(SapHanaBkp::kNodeList))
      count += node.getStringList(SapHanaSnapMetadata::kDataPaths).size();
    m_destinations.reserve(count);
    m_volumes.reserve(count);
    m_shown.reserve(std::min(count, kShown));
    m_byKey.reserve(count);
    NodeVolumes volumes;
    for (const CNMessageBase& node : topology.getRecordList(SapHanaBkp::kNodeList)) {
      volumes.Clear();
      for (const std::string& path : node.getStringList(SapHanaSnapMetadata::kDataPaths)) {
        if (m_shown.size() < kShown) m_shown.push_back(&path);
        ++m_paths;
        std::string_view key;
        if (!MountPathKey(path, key)) continue;
        const size_t at = m_destinations.size();
        m_destinations.push_back(Destination{&node, &path, kNone});
        m_volumes.push_back(volumes.Of(path, at).first);
        auto [keyed, first] = m_byKey.emplace(key, m_chains.size());
        if (first) {
          m_chains.push_back(Chain{at, at, 1});
        } else {
          Chain& chain = m_chains[keyed->second];
          m_destinations[chain.last].next = at;
          chain.last = at;
          ++chain.count;
        }
      }
    }
    // Only a key several paths share needs the identical one found among them.
    for (const Chain& chain : m_chains)
      if (chain.count > 1)
        for (size_t at = chain.first; at != kNone; at = m_destinations[at].next)
          m_byPath.emplace(*m_destinations[at].path, at);
  }

  // The volume a chosen destination path lies in, as a position among the destination paths:
  // two spellings of one directory on one node are one volume.
  size_t VolumeOf(const Destination* destination) const {
    return m_volumes[static_cast<size_t>(destination - m_destinations.data())];
  }
  size_t Count() const { return m_destinations.size(); }

  // The path identical to `srcPath`, else the one with the most components alike; of one path
  // listed on several nodes the first in node and path order. Other paths as close are listed
  // as tied. A path in the other area (data or log) is none of them. False when no destination
  // path has the key, or each lies in the other area.
  bool Choose(std::string_view srcPath, DestinationChoice& choice) const {
    std::string_view key;
    if (!MountPathKey(srcPath, key)) return false;
    auto keyed = m_byKey.find(key);
    if (keyed == m_byKey.end()) return false;
    const Chain& chain = m_chains[keyed->second];
    choice = DestinationChoice();
    choice.among = chain.count;
    if (chain.count == 1) {
      const Destination& only = m_destinations[chain.first];
      if (OtherArea(AreaOf(srcPath), AreaOf(*only.path))) return false;
      choice.destination = &only;
      choice.identical = *only.path == srcPath;
      return true;
    }
    auto same = m_byPath.find(srcPath);
    if (same != m_byPath.end()) {
      choice.destination = &m_destinations[same->second];
      choice.identical = true;
      return true;
    }
    const std::vector<std::string_view> srcFromEnd = ComponentsFromEnd(srcPath);
    const Area srcArea = AreaOf(srcPath);
    bool scored = false;
    // The chosen path and those tied with it, spelt alike; made only when a tie is met.
    std::unordered_set<std::string> tiedWith;
    for (size_t at = chain.first; at != kNone; at = m_destinations[at].next) {
      const std::string& path = *m_destinations[at].path;
      if (OtherArea(srcArea, AreaOf(path))) continue;
      const size_t alike = ComponentsAlike(srcFromEnd, path);
      if (!scored || alike > choice.alike) {
        choice.destination = &m_destinations[at];
        choice.alike = alike;
        choice.tied.clear();
        tiedWith.clear();
        scored = true;
      } else if (alike == choice.alike) {
        // The same path on another node is no other choice: the first node keeps it.
        if (tiedWith.empty()) tiedWith.insert(Spelt(*choice.destination->path));
        if (tiedWith.insert(Spelt(path)).second) choice.tied.push_back(&m_destinations[at]);
      }
    }
    return scored;
  }

  // Why `srcPath` pairs with nothing, for an administrator: the rule and the destination
  // paths there are, the first few of a long list.
  std::string WhyUnpaired(std::string_view srcPath) const {
    std::string_view key;
    std::string text =
        ": a source mount path pairs with a destination mount path whose last path component is "
        "the same";
    if (!MountPathKey(srcPath, key)) {
      text += ", and this path has none";
    } else if (auto keyed = m_byKey.find(key); keyed != m_byKey.end()) {
      // Each path with the key lies in the other area.
      const Area srcArea = AreaOf(srcPath);
      const Area destArea = srcArea == Area::kData ? Area::kLog : Area::kData;
      text += " in the same area (data or log), and each destination mount path ending in [" +
              std::string(key) + "] lies in the " + AreaName(destArea) +
              " area, this path in the " + AreaName(srcArea) + " area";
    } else {
      text += ", and no destination mount path ends in [" + std::string(key) + "]";
    }
    if (m_paths == 0) return text + "; the destination has no mount path";
    text += "; the destination has [";
    for (size_t shown = 0; shown < m_shown.size(); ++shown)
      text += (shown ? ", " : "") + *m_shown[shown];
    text += "]";
    if (m_paths > m_shown.size())
      text += FXString::Format(" and %lu more", static_cast<uint64_t>(m_paths - m_shown.size()));
    return text;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kShown = 8;
  std::vector<const std::string*> m_shown;  // the first destination paths, in order
  size_t m_paths = 0;                       // every destination path, with a key or not
  struct Chain {
    size_t first, last, count;
  };
  std::vector<Destination> m_destinations;
  std::vector<size_t> m_volumes;  // of each destination path, its volume
  std::vector<Chain> m_chains;
  std::unordered_map<std::string_view, size_t> m_byKey;   // key -> its chain
  std::unordered_map<std::string_view, size_t> m_byPath;  // path of a shared key -> destination
};

// The chosen destination path and those tied with it, in node and path order, the first few of
// a long list.
std::string TiedPaths(const DestinationChoice& choice) {
  constexpr size_t kShown = 8;
  std::string text = *choice.destination->path;
  const size_t shown = std::min(choice.tied.size(), kShown - 1);
  for (size_t i = 0; i < shown; ++i) text += ", " + *choice.tied[i]->path;
  if (choice.tied.size() > shown)
    text += FXString::Format(" and %lu more", static_cast<uint64_t>(choice.tied.size() - shown));
  return text;
}

CZuError HostNotTranslated(const FXCodeLocation& where, const std::string& host) {
  return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                 "Failed to determine the client name for the Hana Node name [%s]",
                                 host.c_str());
}

CZuError MapFileNotCreated(const FXCodeLocation& where, const std::string& path, int error) {
  return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                 "Failed to create the restore map file  <%s> errno=%d\n",
                                 path.c_str(), error);
}

// A client as one lookup attempt resolved it.
struct ResolvedClient {
  uint64_t id = 0;
  std::string host;
  std::string shortName;
};

enum class Resolution { kResolved, kUnknown, kNoHost, kNoShortName };

// One attempt; only the fallback to the local client lets a failed lookup decide.
Resolution ResolveClient(const std::string& name, bool flag, uint64_t localId,
                         ResolvedClient& resolved, const FXCodeLocation& where,
                         bool lookupDecides = false) {
  TARNClient client(name, flag, 0);
  HANA_LOG_AT(where, 0, "Trying with client name [%s] and flag [%s]", name.c_str(),
              flag ? "true" : "false");
  resolved = ResolvedClient();
  if (client.lookup(nullptr) != 0 && lookupDecides) return Resolution::kUnknown;
  HANA_STATUS_IGNORED(client.getClientId(resolved.id, nullptr), "the id stays 0");
  if (resolved.id == localId) return Resolution::kResolved;
  if (client.getNetworkHostnameMangled(resolved.host, nullptr) != 0) return Resolution::kNoHost;
  HANA_STATUS_IGNORED(client.getShortName(resolved.shortName, nullptr),
                      "an empty short name fails the resolution");
  return resolved.shortName.empty() ? Resolution::kNoShortName : Resolution::kResolved;
}

// Copies text into a fixed field of the copy description; false when it does not fit.
template <size_t N>
bool SetField(char (&field)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

// The destination client behind a node name: the name as given, then in its other form, and when
// neither resolves this machine, with a warning. kResolved, or why the last attempt failed.
Resolution ResolveDestinationClient(const std::string& node, const std::string& localClientName,
                                    uint64_t localId, ResolvedClient& resolved,
                                    const FXCodeLocation& where) {
  if (ResolveClient(node, false, localId, resolved, where) == Resolution::kResolved ||
      ResolveClient(node, true, localId, resolved, where) == Resolution::kResolved)
    return Resolution::kResolved;
  HANA_LOG_AT(where, 0, "Trying with local client name [%s]", localClientName.c_str());
  const Resolution local = ResolveClient(localClientName, false, localId, resolved, where, true);
  // The name may stand for another machine, which would then restore without a map.
  if (local == Resolution::kResolved && resolved.id == localId)
    HANA_LOG_AT(where, -1,
                "WARNING: Destination client [%s] could not be resolved; it is treated as this "
                "machine [%s] and gets no copy of the restore map file",
                node.c_str(), localClientName.c_str());
  return local;
}

// The copy request's source folder and file name from a path. False when a name does not fit its
// field: a truncated name would copy another file, or to another place.
bool DescribeCopy(const std::string& inputFilePath, _TARNS_FILE_COPY_INFO& info,
                  std::string& fileName) {
  std::string sourceDirectory;
  const size_t slash = inputFilePath.rfind('/');
  if (slash != std::string::npos) {
    sourceDirectory = inputFilePath.substr(0, slash);
    fileName = inputFilePath.substr(slash + 1);
  }
  return SetField(info.sourceDirectory, sourceDirectory) &&
         SetField(info.request.fileName, fileName);
}

enum class CopyOutcome { kCopied, kNoConnection, kCopyFailed };

// One copy into /tmp on the client, over a connection of its own; the request is made afresh.
CopyOutcome CopyToClient(TarnCopyFile& copier, _TARNS_FILE_COPY_INFO& info,
                         const std::string& fileName, const std::string& host,
                         const std::string& localClientName) {
  info.setting = 120;
  info.request = tarnsFilexferRequest();
  SetField(info.request.fileName, fileName);
  SetField(info.request.destDirectory, "/tmp");
  info.request.setting = 17;
  if (copier.GetConnection(host, localClientName, false) != 0) return CopyOutcome::kNoConnection;
  const bool copied = copier.CopySingleFile(&info, false) == 0;
  HANA_STATUS_IGNORED(copier.Disconnect(), "the copy is done by then");
  return copied ? CopyOutcome::kCopied : CopyOutcome::kCopyFailed;
}

}  // namespace

CZuError HANARestoreCoordinator::ConstructMountPointsMap(const SapHanaBkp& srcTopology,
                                                         const SapHanaBkp& destTopology) {
  if (!m_mountPointsMap.empty()) return CZuError();

  DestinationIndex destinations(destTopology);
  std::unordered_set<std::string> knownDestNodes(m_destNodes.begin(), m_destNodes.end());
  const int32_t srcInstance = static_cast<int32_t>(m_srcInstanceId);
  const int32_t destInstance = static_cast<int32_t>(m_destInstanceId);
  size_t srcPaths = 0;
  for (const CNMessageBase& srcNode : srcTopology.getRecordList(SapHanaBkp::kNodeList))
    srcPaths += srcNode.getStringList(SapHanaSnapMetadata::kDataPaths).size();
  m_mountPointsMap.reserve(srcPaths);
  // The first source path that cannot be restored, in node and path order.
  CZuError refusal;
  // The source path, as the topology says it, that took each destination volume first.
  std::vector<const std::string*> takenBy(destinations.Count(), nullptr);
  NodeVolumes sources;
  for (const CNMessageBase& srcNode : srcTopology.getRecordList(SapHanaBkp::kNodeList)) {
    const std::string& srcHost = srcNode.getString(SapHanaSnapMetadata::kHostName);
    sources.Clear();
    for (const std::string& srcPath : srcNode.getStringList(SapHanaSnapMetadata::kDataPaths)) {
      App::HANAMountPointMap record;
      std::string srcClient;
      if (m_hanaAgent->GetShortClientFromHanaHost(srcInstance, srcHost, srcClient).IsError())
        return HostNotTranslated(FX_CODE_LOCATION, srcHost);
      // Another spelling of a volume of this node already taken: one pair, one map file line.
      if (!sources.Of(srcPath, 0).second) continue;
      record.setString(App::HANAMountPointMap::kSrcClientName, srcClient);
      // The index and the files below the volume spell its path without "/" runs or a trailing
      // "/": so does the pair, or the volume's files are neither found nor mapped.
      std::string respelt;
      record.setString(App::HANAMountPointMap::kSrcMountPath,
                       std::string(SpeltView(srcPath, respelt)));

      DestinationChoice choice;
      if (!destinations.Choose(srcPath, choice)) {
        FXLOG(-1, HANA_UNPAIRED_WARNING_BEFORE "%s" HANA_UNPAIRED_WARNING_AFTER, srcPath.c_str());
        if (!refusal.IsError())
          refusal = FXErrorUtil::ErrorWin32(
              FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
              "Source mount path [%s] of client [%s] has no destination mount path%s",
              srcPath.c_str(), srcClient.c_str(), destinations.WhyUnpaired(srcPath).c_str());
        continue;
      }
      if (!choice.tied.empty()) {
        // Two systems' volumes on one host differ only in their SID: taking the first listed
        // would restore into whichever system the topology lists first.
        const std::string text = FXString::Format(
            "Source mount path [%s] of client [%s] has no one closest destination mount path: "
            "[%s] are equally close, [%lu] path components alike from the end, and none is "
            "identical to it",
            srcPath.c_str(), srcClient.c_str(), TiedPaths(choice).c_str(),
            static_cast<uint64_t>(choice.alike));
        FXLOG(-1, "%s", text.c_str());
        if (!refusal.IsError())
          refusal =
              FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED, "%s", text.c_str());
        continue;
      }
      const std::string& destPath = *choice.destination->path;
      const std::string& destHost =
          choice.destination->node->getString(SapHanaSnapMetadata::kHostName);
      std::string destClient;
      if (m_hanaAgent->GetShortClientFromHanaHost(destInstance, destHost, destClient).IsError())
        return HostNotTranslated(FX_CODE_LOCATION, destHost);
      record.setString(App::HANAMountPointMap::kDestMountPath, destPath);
      record.setString(App::HANAMountPointMap::kDestClientName, destClient);
      m_mountPointsMap.push_back(std::move(record));
      if (knownDestNodes.insert(destClient).second) {
        m_destNodes.push_back(destClient);
        FXLOG(1, "Added dest nodename [%s]", destClient.c_str());
      }
      if (choice.among > 1) {
        if (choice.identical)
          FXLOG(1,
                "Source mount path [%s] goes to destination mount path [%s] of client [%s]: the "
                "identical path, among [%lu] destination mount paths with its last component",
                srcPath.c_str(), destPath.c_str(), destClient.c_str(),
                static_cast<uint64_t>(choice.among));
        else
          FXLOG(1,
                "Source mount path [%s] goes to destination mount path [%s] of client [%s]: the "
                "closest path, [%lu] path components alike from the end, among [%lu] destination "
                "mount paths with its last component",
                srcPath.c_str(), destPath.c_str(), destClient.c_str(),
                static_cast<uint64_t>(choice.alike), static_cast<uint64_t>(choice.among));
      }
      FXLOG(0, "Found mount point mapping. Source (%s, %s) Destination (%s, %s) ",
            srcClient.c_str(),
            m_mountPointsMap.back().getString(App::HANAMountPointMap::kSrcMountPath).c_str(),
            destClient.c_str(), destPath.c_str());

      // Files of two volumes in one volume: the second would overwrite or mix with the first.
      const std::string*& taker = takenBy[destinations.VolumeOf(choice.destination)];
      if (taker == nullptr) {
        taker = &srcPath;
      } else {
        const std::string text = FXString::Format(
            "Source mount paths [%s] and [%s] would both be restored into destination mount "
            "path [%s]",
            taker->c_str(), srcPath.c_str(), destPath.c_str());
        FXLOG(-1, "%s", text.c_str());
        if (!refusal.IsError())
          refusal =
              FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED, "%s", text.c_str());
      }
    }
  }
  FXLOG(0, "Size of mountPoints Map [%lu]", static_cast<uint64_t>(m_mountPointsMap.size()));
  // A volume left out would be missing from a restore that still ends in success.
  if (srcPaths == 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "The source topology holds no data mount path to restore");
  return refusal;
}

CZuError HANARestoreCoordinator::ConfigureMappedRestore() {
  if (!m_restoreClientConfig || !m_rstTask)
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
        "The restore job is not loaded; the mapped restore cannot be configured.");
  const std::string path = RestoreMapFilePath(m_restoreClientConfig->m_jobId);
  RETURN_IF_ERROR(ConstructRestoreMapFile(path));
  RETURN_IF_ERROR(CopyFile2Remote(path));

  // Each step stops at its failure: earlier options stay set, later ones are not set.
  const char* failed = nullptr;
  if (m_rstTask->setOptionString(EvOption::RESTOREMAPFILES_MAP_FILE_PATH, {path}, nullptr) != 0)
    failed = "EvRstTask::setOptionString - RESTOREMAPFILES_MAP_FILE_PATH failed";
  else if (m_rstTask->setOptionBool(EvOption::RESTOREMAPFILES_USE_MAP_FILE, true, nullptr) != 0)
    failed = "EvRstTask::setOptionBool - RESTOREMAPFILES_USE_MAP_FILE  failed";
  else if (m_rstTask->setOptionBool(EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES, false,
                                    nullptr) != 0)
    failed = "EvRstTask::setOptionBool - RESTOREMAPFILES_RESTORE_UNMAPPED_FILES  failed";
  if (failed != nullptr) {
    FXLOG(0, "%s", failed);
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED, "%s", failed);
  }

  FXLOG(0, "EvRstTask::setOptionBool   - RESTOREMAPFILES_USE_MAP_FILE - true");
  FXLOG(0, "EvRstTask::setOptionString - RESTOREMAPFILES_MAP_FILE_PATH MapFilePath=[%s]",
        path.c_str());
  FXLOG(0, "EvRstTask::setOptionBool   - RESTOREMAPFILES_RESTORE_UNMAPPED_FILES - false");
  return CZuError();
}

CZuError HANARestoreCoordinator::ConstructRestoreMapFile(const std::string& path) {
  const MapFileOutcome outcome = WriteMapFile(path, m_mountPointsMap);
  switch (outcome.kind) {
    case MapFileOutcome::kWritten:
      break;
    case MapFileOutcome::kNotCreated:
      return MapFileNotCreated(FX_CODE_LOCATION, path, outcome.error);
    case MapFileOutcome::kLineBreak:
      // The line format has no escape: a line break inside a path would split its line.
      return FXErrorUtil::ErrorWin32(
          FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
          "Mount path [%s] holds a line break and cannot be written to the restore map file",
          outcome.path->c_str());
    case MapFileOutcome::kAmbiguous:
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "Mount paths [%s] and [%s] cannot be written to the restore "
                                     "map file: their line would not read back as one pair",
                                     outcome.src->c_str(), outcome.dest->c_str());
  }
  return CZuError();
}

CZuError HANARestoreCoordinator::CopyFile2Remote(std::string inputFilePath) {
  const std::string localClientName = TARNPlatformInfo::getPhysicalMachine();
  FXLOG(0, "localClientName [%s] inputFile [%s]\n", localClientName.c_str(), inputFilePath.c_str());

  TARNClient localClient(localClientName, false, 0);
  if (localClient.lookup(nullptr) != 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Client lookup failed for the client [%s]",
                                   localClientName.c_str());
  uint64_t localId = 0;
  HANA_STATUS_IGNORED(localClient.getClientId(localId, nullptr), "the id stays 0");

  _TARNS_FILE_COPY_INFO info;
  std::string fileName;
  if (!DescribeCopy(inputFilePath, info, fileName))
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "The path [%s] is too long for a file copy request",
                                   inputFilePath.c_str());

  TarnCopyFile copier;
  for (const std::string& node : m_destNodes) {
    ResolvedClient resolved;
    switch (ResolveDestinationClient(node, localClientName, localId, resolved, FX_CODE_LOCATION)) {
      case Resolution::kResolved:
        break;
      case Resolution::kUnknown:
        return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                       "Client lookup failed for the client [%s]", node.c_str());
      case Resolution::kNoHost:
        return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                       "Failed to get the hostname for the client id [%ld]",
                                       static_cast<int64_t>(resolved.id));
      case Resolution::kNoShortName:
        return FXErrorUtil::ErrorWin32(
            FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
            "Failed to get the short client name for the client id [%ld]",
            static_cast<int64_t>(resolved.id));
    }
    if (resolved.id == localId) continue;  // the file is already here

    switch (CopyToClient(copier, info, fileName, resolved.host, localClientName)) {
      case CopyOutcome::kCopied:
        break;
      case CopyOutcome::kNoConnection:
        return FXErrorUtil::ErrorWin32(
            FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
            "Could not connect to the client [%s] to update the parameter file",
            resolved.shortName.c_str());
      case CopyOutcome::kCopyFailed:
        return FXErrorUtil::ErrorWin32(
            FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
            "Failed to copy the parameter file details on the client [%s]",
            resolved.shortName.c_str());
    }
  }
  return CZuError();
}

}  // namespace HANAVELA

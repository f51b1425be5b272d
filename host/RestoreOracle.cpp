#include "host/RestoreOracle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/BackupIntent.h"
#include "host/OracleRules.h"
#include "platform/HanaTopology.h"
#include "platform/RestoreRecord.h"
#include "sandbox/Folders.h"
#include "sandbox/NodeJob.h"

namespace host {

namespace {

namespace fs = std::filesystem;

using Node = TopologyNode;

std::vector<Node> Nodes(const sandbox::TopologySpec& topology) {
  std::vector<Node> nodes;
  for (const auto& node : topology.nodes) nodes.push_back(Node{node.host, node.paths});
  return nodes;
}

// The source system as the instance record stores it; `readable` false when its text does
// not parse (the planning then fails).
std::vector<Node> StoredSourceNodes(const sandbox::Scenario& scenario, bool& readable) {
  readable = true;
  auto instance = scenario.hana.instances.find(scenario.task.sourceInstanceId);
  if (instance == scenario.hana.instances.end()) return {};
  if (!instance->second.topologyText) return Nodes(instance->second.topology);
  JobManager::SapHanaBkp topology;
  if (topology.unserialize(*instance->second.topologyText) != 0) {
    readable = false;
    return {};
  }
  std::vector<Node> nodes;
  for (const CNMessageBase& node : topology.getRecordList(JobManager::SapHanaBkp::kNodeList))
    nodes.push_back(Node{node.getString(JobManager::SapHanaSnapMetadata::kHostName),
                         node.getStringList(JobManager::SapHanaSnapMetadata::kDataPaths)});
  return nodes;
}

// The HANA mount directories that the backup index holds: as the sandbox's browse lists them,
// of the intended backup.
Node RebuiltSourceNode(const sandbox::Scenario& scenario) {
  Node node{scenario.platform.physicalMachine, {}};
  const sandbox::FilesOfBackup found(scenario.backups, IntendedBackup(scenario).backup);
  std::unordered_set<std::string_view> volumes;
  for (const sandbox::IndexFileSpec& file : scenario.index.files)
    if (found.Finds(file))
      sandbox::ForEachVolumeFolder(file.path, [&](std::string_view folder, std::string_view) {
        if (volumes.insert(folder).second) node.paths.emplace_back(folder);
      });
  for (const sandbox::IndexEntrySpec& entry : scenario.index.entries)
    if (entry.flag != 0 && sandbox::IsVolumeFolder(entry.name))
      node.paths.push_back(entry.dataPath);
  return node;
}

std::vector<Node> SourceNodes(const sandbox::Scenario& scenario) {
  bool readable = true;
  std::vector<Node> source = StoredSourceNodes(scenario, readable);
  // Without stored nodes, one node on this machine with the index's mount directories.
  if (readable && source.empty()) source.push_back(RebuiltSourceNode(scenario));
  return source;
}

std::vector<Node> DestinationNodes(const sandbox::Scenario& scenario,
                                   const std::vector<Node>& source) {
  std::vector<Node> destination;
  const uint64_t instance = scenario.task.destinationInstanceId;
  auto live = scenario.hana.live.find(instance);
  if (live != scenario.hana.live.end()) destination = Nodes(live->second);
  if (destination.empty() && instance == scenario.task.sourceInstanceId) destination = source;
  return destination;
}

// The client a HANA host of this instance runs as; none when no lookup knows it.
std::optional<std::string> ClientOf(const sandbox::World& world, uint64_t instance,
                                    const std::string& host) {
  auto hosts = world.scenario().hana.hosts.find(instance);
  if (hosts != world.scenario().hana.hosts.end()) {
    auto client = hosts->second.find(host);
    if (client != hosts->second.end()) return client->second;
  }
  if (world.FindClient(host)) return host;
  return std::nullopt;
}

// A path as the file system reads it, lexically: its runs of "/" made one, its "." components
// and a "/" at the end dropped, so that a "." is never taken for a SID or a mount directory:
// "/hana/data//./H01/mnt00001/" is "/hana/data/H01/mnt00001"; "/" alone is "". (The loader
// refuses ".." in these paths.)
std::string Canonical(const std::string& path) {
  std::string canonical;
  canonical.reserve(path.size());
  const bool absolute = !path.empty() && path.front() == '/';
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const size_t length = end - start;
    if (length > 0 && !(length == 1 && path[start] == '.')) {
      if (absolute || !canonical.empty()) canonical += '/';
      canonical.append(path, start, length);
    }
    start = end + 1;
  }
  return canonical;
}

std::string LastComponent(const std::string& canonical) {
  return canonical.substr(canonical.rfind('/') + 1);
}

// A HANA volume path: <base>/<SID>/mnt<digits>.
struct HanaPath {
  std::string base, sid, mount;
};

std::optional<HanaPath> HanaForm(const std::string& canonical) {
  const size_t last = canonical.rfind('/');
  if (last == std::string::npos || last == 0) return std::nullopt;
  const size_t above = canonical.rfind('/', last - 1);
  if (above == std::string::npos || above + 1 == last) return std::nullopt;
  HanaPath hana{canonical.substr(0, above), canonical.substr(above + 1, last - above - 1),
                canonical.substr(last + 1)};
  if (!sandbox::IsVolumeFolder(hana.mount)) return std::nullopt;
  return hana;
}

std::optional<std::string> SidOf(const sandbox::Scenario& scenario, uint64_t instance) {
  auto sid = scenario.hana.sids.find(instance);
  if (sid == scenario.hana.sids.end()) return std::nullopt;
  return sid->second;
}

struct Destination {
  std::string host;
  std::optional<std::string> client;  // none when no lookup knows its host
};

// A volume of the source system and where it must come back.
struct SourceVolume {
  enum class State { kPlaced, kNowhere, kUnjudged };
  std::string path;     // canonical
  bool listed = false;  // a mount path of the source topology
  State state = State::kNowhere;
  std::string counterpart;  // canonical; for kPlaced
  std::string client;       // that holds the counterpart; for kPlaced
  std::string why;          // for kNowhere and kUnjudged
  // For kUnjudged: its counterpart is a destination path with the same last component and,
  // for a HANA volume path, the same base.
  std::optional<std::string> base;
  bool reported = false;  // named in the unjudged list already
};

struct Wanted {
  const sandbox::IndexFileSpec* file;
  size_t volume;
  bool found = false;  // in place, whatever its bytes
};

struct Place {
  std::string client;
  std::string path;
  bool operator<(const Place& other) const {
    return client != other.client ? client < other.client : path < other.path;
  }
  bool operator==(const Place& other) const { return client == other.client && path == other.path; }
};

struct PlaceHash {
  size_t operator()(const Place& place) const {
    const std::hash<std::string> hash;
    return hash(place.client) * 31 + hash(place.path);
  }
};

using ExpectedPlaces = std::unordered_map<Place, Wanted, PlaceHash>;

// The entries of a map by place, in place order: the lists name places in that order.
template <typename Map, typename Keep>
std::vector<const typename Map::value_type*> InPlaceOrder(const Map& map, Keep keep) {
  std::vector<const typename Map::value_type*> entries;
  for (const auto& entry : map)
    if (keep(entry.second)) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

std::string Describe(const Place& place) { return place.client + ":" + place.path; }

using sandbox::EntryKind;

struct NodeEntry {
  std::string diskPath;
  EntryKind kind = EntryKind::kFile;
  // For a file read by the check: empty when it holds the bytes expected at its place.
  std::string problem;
  bool read = false;
};

// Walks every node's file system, <sandbox>/nodes/<client>/fs, from the sandbox folder held
// open, as the node controllers write it: visit(place, entry, folder, name) for each entry that
// is not a folder, `folder` being the held folder it lies in. Nothing is followed: a link, or
// anything else but a folder of the sandbox's file system, is an entry like any other, and one
// in place of nodes/, a node's folder or its fs/ is told to blocked(client, what) (client
// empty for nodes/ itself), as is a folder that could not be walked.
template <typename OnEntry, typename OnBlocked>
void WalkNodes(const sandbox::World& world, OnEntry&& visit, OnBlocked&& blocked) {
  std::string error;
  const std::shared_ptr<const sandbox::Tree> tree = world.SandboxTree(&error);
  if (!tree) {
    blocked("", world.sandboxDir + " (cannot be opened: " + error + ")");
    return;
  }
  // What stands at `name` in `at` in place of a folder, when it cannot be opened as one.
  auto notAFolder = [&](int at, const char* name, const std::string& relative,
                        const std::string& client) {
    const int reason = errno;
    struct stat info {};
    if (reason == ENOENT) return;
    const std::string disk = tree->Shown(relative);
    if (reason == EXDEV) return blocked(client, disk + sandbox::EntryKindText(EntryKind::kMount));
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
      return blocked(client,
                     disk + (S_ISLNK(info.st_mode) ? sandbox::EntryKindText(EntryKind::kLink)
                                                   : " (not a folder)"));
    blocked(client, disk + " (cannot be read: " + std::strerror(reason) + ")");
  };
  sandbox::UniqueFd nodes(sandbox::OpenFolderAt(tree->Fd(), "nodes", tree->Device(), false));
  if (!nodes) return notAFolder(tree->Fd(), "nodes", "nodes", "");

  class InNode : public sandbox::TreeVisitor {
   public:
    InNode(OnEntry& visit, const std::string& client, const std::string& disk)
        : m_visit(visit), m_client(client), m_disk(disk) {}
    void Visit(const sandbox::WalkEntry& entry) override {
      m_visit(Place{m_client, entry.path}, NodeEntry{m_disk + entry.path, entry.kind, {}, false},
              entry.folder, entry.name);
    }
    bool Failed(const sandbox::WalkEntry& entry, int error) override {
      m_visit(Place{m_client, entry.path},
              NodeEntry{m_disk + entry.path, EntryKind::kOther, std::strerror(error), false},
              entry.folder, entry.name);
      return true;
    }

   private:
    OnEntry& m_visit;
    const std::string& m_client;
    const std::string& m_disk;
  };
  // The node folders, each read whole before any is walked: one level, then each file system.
  struct Home {
    std::string client;
    sandbox::EntryKind kind;
  };
  class Homes : public sandbox::TreeVisitor {
   public:
    bool Enter(const sandbox::WalkEntry& entry) override {
      found.push_back(Home{entry.name, EntryKind::kFolder});
      return false;
    }
    void Visit(const sandbox::WalkEntry& entry) override {
      found.push_back(Home{entry.name, entry.kind});
    }
    std::vector<Home> found;
  } homes;
  if (sandbox::Walk(nodes.Get(), tree->Device(), homes, "", error) != sandbox::WalkEnd::kDone)
    return blocked("", tree->Shown("nodes") + " (cannot be read: " + error + ")");
  for (const Home& home : homes.found) {
    const std::string relative = "nodes/" + home.client;
    if (home.kind != EntryKind::kFolder) {
      blocked(home.client, tree->Shown(relative) + sandbox::EntryKindText(home.kind));
      continue;
    }
    sandbox::UniqueFd folder(
        sandbox::OpenFolderAt(nodes.Get(), home.client.c_str(), tree->Device(), false));
    if (!folder) {
      notAFolder(nodes.Get(), home.client.c_str(), relative, home.client);
      continue;
    }
    sandbox::UniqueFd root(sandbox::OpenFolderAt(folder.Get(), "fs", tree->Device(), false));
    if (!root) {
      notAFolder(folder.Get(), "fs", relative + "/fs", home.client);
      continue;
    }
    const std::string disk = tree->Shown(relative + "/fs");
    InNode inNode(visit, home.client, disk);
    if (sandbox::Walk(root.Get(), tree->Device(), inNode, "", error) != sandbox::WalkEnd::kDone)
      blocked(home.client, disk + " (cannot be walked: " + error + ")");
  }
}

// Every entry in the nodes' file systems that is not a folder, by client and path within the
// node, read by nobody; what blocks a node's file system, by client.
struct OnNodes {
  std::map<Place, NodeEntry> entries;
  std::vector<std::pair<std::string, std::string>> blocked;
};
OnNodes FilesOnNodes(const sandbox::World& world) {
  OnNodes found;
  WalkNodes(
      world,
      [&](Place place, NodeEntry entry, int, const char*) {
        found.entries.emplace(std::move(place), std::move(entry));
      },
      [&](const std::string& client, std::string what) {
        found.blocked.emplace_back(client, std::move(what));
      });
  return found;
}

// What the node controllers say they wrote, by the path on disk, and the byte check of each
// file: from the oracle's one read of the file where it found one, by reading it otherwise.
class Written {
 public:
  explicit Written(const sandbox::Outcome& outcome)
      : m_files(outcome.restoredFiles),
        m_before(m_files.size(), kNone),
        m_first(m_files.size(), true),
        m_checked(m_files.size()),
        m_problems(m_files.size()),
        m_sandboxErrors(outcome.sandboxErrors) {
    m_last.reserve(m_files.size());
    for (size_t i = 0; i < m_files.size(); ++i) {
      auto [last, added] = m_last.emplace(m_files[i].path, i);
      if (added) continue;
      m_before[i] = last->second;
      last->second = i;
      // A file restored again from the same source needs one look; one restored over by
      // another source shows as damaged, which it is.
      for (size_t j = m_before[i]; j != kNone && m_first[i]; j = m_before[j])
        m_first[i] = m_files[j].source != m_files[i].source;
    }
  }

  // Adds what the nodes wrote at `diskPath` to the contents one read checks, each once.
  size_t AddContents(const std::string& diskPath, std::vector<sandbox::ExpectedContent>& contents) {
    m_pending.clear();
    auto last = m_last.find(diskPath);
    if (last == m_last.end()) return 0;
    for (size_t i = last->second; i != kNone; i = m_before[i]) {
      if (!m_first[i]) continue;
      const sandbox::RestoredFile& file = m_files[i];
      const sandbox::ExpectedContent content{&file.source, file.size,
                                             sandbox::BackupVariant(file.backupJob, file.copy)};
      auto same = std::find_if(contents.begin(), contents.end(), [&](const auto& other) {
        return other.size == content.size && other.variant == content.variant &&
               *other.source == *content.source;
      });
      m_pending.emplace_back(i, static_cast<size_t>(same - contents.begin()));
      if (same == contents.end()) contents.push_back(content);
    }
    return m_pending.size();
  }
  // The read's results for the contents the last AddContents added.
  void SetProblems(size_t count, const std::vector<std::string>& problems) {
    for (size_t k = 0; k < count && k < m_pending.size(); ++k) {
      const auto [file, content] = m_pending[k];
      m_checked[file] = true;
      m_problems[file] = problems[content];
    }
  }

  // The last file the nodes wrote at this path, if any.
  const sandbox::RestoredFile* LastAt(const std::string& diskPath) {
    auto last = m_last.find(diskPath);
    if (last != m_last.end()) return &m_files[last->second];
    // A path spelt otherwise: by the normal form of both, gathered at the first such path.
    if (!m_normal) {
      m_normal.emplace();
      for (size_t i = 0; i < m_files.size(); ++i)
        (*m_normal)[sandbox::NormalPath(m_files[i].path)] = i;
    }
    auto normal = m_normal->find(sandbox::NormalPath(diskPath));
    return normal == m_normal->end() ? nullptr : &m_files[normal->second];
  }

  // Every file the nodes wrote, in order; one the oracle did not read is read here.
  WrittenCheck Check(const sandbox::World& world) const {
    WrittenCheck check;
    std::string error;
    const std::shared_ptr<const sandbox::Tree> tree = world.SandboxTree(&error);
    if (!tree) check.problems.push_back("cannot open the sandbox folder: " + error);
    for (size_t i = 0; i < m_files.size(); ++i) {
      if (!m_first[i]) continue;
      const sandbox::RestoredFile& file = m_files[i];
      std::string problem = m_problems[i];
      bool ok = problem.empty();
      if (!m_checked[i] && !tree) {
        ok = false;
        problem = file.path + " cannot be read: the sandbox folder cannot be opened";
      } else if (!m_checked[i]) {
        ok = sandbox::VerifyRestoredFile(file.path, file.source, file.size, problem, tree.get(),
                                         sandbox::BackupVariant(file.backupJob, file.copy));
      }
      auto [verified, added] = check.verified.emplace(file.client, ok);
      if (!added) verified->second = verified->second && ok;
      if (!ok) check.problems.push_back(std::move(problem));
    }
    for (const std::string& error : m_sandboxErrors)
      check.problems.push_back("sandbox error: " + error);
    return check;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  const std::vector<sandbox::RestoredFile>& m_files;
  std::unordered_map<std::string_view, size_t> m_last;  // disk path -> the last file written there
  std::vector<size_t> m_before;  // the file written at the same path before, or kNone
  std::vector<bool> m_first;     // the first file of its path and source
  std::vector<bool> m_checked;   // read by the oracle
  std::vector<std::string> m_problems;
  const std::vector<std::string>& m_sandboxErrors;
  std::vector<std::pair<size_t, size_t>> m_pending;  // file -> content, of the last read
  std::optional<std::unordered_map<std::string, size_t>> m_normal;
};

class Oracle {
 public:
  // `outcome` is the job's, for Check; Expected and Unpaired need none.
  Oracle(const sandbox::World& world, const HANAVELA::RestoreKind& kind,
         const sandbox::Outcome* outcome = nullptr)
      : m_world(world),
        m_scenario(world.scenario()),
        m_kind(kind),
        m_outcome(outcome),
        m_intent(IntendedBackup(m_scenario)),
        m_records(IntendedRecords(m_scenario, m_intent)) {}

  Judgement Check(const std::function<void(uint64_t)>& fileRead) {
    Expect();
    if (m_layout.revert) CheckReverts();
    Written written(*m_outcome);
    m_fileRead = &fileRead;
    CheckFiles(written);
    return Judgement{std::move(m_layout), written.Check(m_world)};
  }

  Expectation Expected() {
    Expect();
    Expectation expectation;
    expectation.revert = m_layout.revert;
    for (const auto* expected : InPlaceOrder(m_expected, [](const Wanted&) { return true; })) {
      const auto& [place, wanted] = *expected;
      expectation.files.push_back(ExpectedFile{place.client, place.path, wanted.file->path,
                                               wanted.file->archiveFileId, wanted.file->size});
    }
    expectation.unplaced = std::move(m_layout.missing);
    expectation.unjudged = std::move(m_layout.unjudged);
    expectation.revertClients.assign(m_revertClients.begin(), m_revertClients.end());
    return expectation;
  }

  std::vector<std::string> Unpaired() {
    Plan();
    return std::move(m_unpaired);
  }

 private:
  void Plan() {
    const std::vector<Node> source = SourceNodes(m_scenario);
    const uint64_t sourceInstance = m_scenario.task.sourceInstanceId;
    m_destInstance = m_scenario.task.destinationInstanceId;
    m_inPlace = m_destInstance == sourceInstance;
    m_sourceSid = SidOf(m_scenario, sourceInstance);
    m_destSid = SidOf(m_scenario, m_destInstance);
    const std::vector<Node> destination = DestinationNodes(m_scenario, source);

    for (const Node& node : destination) {
      const Destination holder{node.host, ClientOf(m_world, m_destInstance, node.host)};
      for (const std::string& path : node.paths) {
        std::string canonical = Canonical(path);
        if (canonical.empty() || !m_destinations.emplace(canonical, holder).second) continue;
        if (std::optional<HanaPath> hana = HanaForm(canonical)) m_destSids.insert(hana->sid);
        m_byLast[LastComponent(canonical)].push_back(std::move(canonical));
      }
    }
    std::unordered_set<std::string> unpaired;
    for (const Node& node : source)
      for (const std::string& path : node.paths) {
        const std::string canonical = Canonical(path);
        if (!canonical.empty() && !m_volumeIndex.count(canonical)) AddVolume(canonical, true);
        // No destination path ends as it does in its own area: the planning cannot pair it.
        if ((canonical.empty() || SameLastInItsArea(canonical).empty()) &&
            unpaired.insert(path).second)
          m_unpaired.push_back(path);
      }
  }

  // The destination paths with the last component of `canonical`, none in the other area (data
  // or log): the paths the planning may pair it with.
  std::vector<const std::string*> SameLastInItsArea(const std::string& canonical) const {
    std::vector<const std::string*> paths;
    auto same = m_byLast.find(LastComponent(canonical));
    if (same == m_byLast.end()) return paths;
    const oracle::VolumeArea area = oracle::AreaOfVolume(canonical);
    for (const std::string& path : same->second)
      if (!oracle::AcrossAreas(area, oracle::AreaOfVolume(path))) paths.push_back(&path);
    return paths;
  }

  size_t AddVolume(const std::string& canonical, bool listed) {
    const size_t index = m_volumes.size();
    m_volumeIndex.emplace(canonical, index);
    m_volumes.emplace_back();
    m_volumes.back().path = canonical;
    m_volumes.back().listed = listed;
    Resolve(index);
    return index;
  }

  // The destination SID: named by the scenario, else the only one the destination's paths show.
  // Said once: the same for every volume.
  std::optional<std::string> DestinationSid(std::string& why) {
    if (m_destSid) return m_destSid;
    if (m_destSids.size() == 1) return *m_destSids.begin();
    if (m_destSids.size() > 1 && m_openSid.empty()) {
      m_openSid =
          "the destination's mount paths show " + std::to_string(m_destSids.size()) + " SIDs (";
      // A few by name: the reason is repeated for every volume.
      constexpr size_t kShown = 4;
      size_t shown = 0;
      for (auto sid = m_destSids.begin(); sid != m_destSids.end() && shown < kShown; ++sid, ++shown)
        m_openSid += (shown == 0 ? "" : ", ") + *sid;
      if (m_destSids.size() > kShown) m_openSid += ", ...";
      m_openSid += "); hana.sids." + std::to_string(m_destInstance) + " names the one";
    }
    why = m_openSid;
    return std::nullopt;
  }

  void Resolve(size_t index) {
    SourceVolume& volume = m_volumes[index];
    using State = SourceVolume::State;
    std::optional<std::string> target;
    std::optional<HanaPath> hana = HanaForm(volume.path);
    if (hana && m_sourceSid && hana->sid != *m_sourceSid) hana.reset();
    if (hana && m_inPlace) {
      target = volume.path;
    } else if (hana) {
      std::string why;
      if (std::optional<std::string> sid = DestinationSid(why)) {
        target = hana->base + "/" + *sid + "/" + hana->mount;
      } else if (!why.empty()) {
        volume.state = State::kUnjudged;
        volume.why = why;
        volume.base = hana->base;
        return;
      }
    }
    if (target) {
      if (!m_destinations.count(*target)) {
        volume.why = "its counterpart " + *target + " is not a destination mount path";
        return;
      }
    } else if (m_destinations.count(volume.path)) {
      target = volume.path;
    } else {
      const std::string last = LastComponent(volume.path);
      const std::vector<const std::string*> same = SameLastInItsArea(volume.path);
      if (same.empty()) {
        volume.why =
            m_byLast.count(last)
                ? "each destination mount path ending in /" + last + " lies in the " +
                      oracle::VolumeAreaWord(oracle::AreaOfVolume(*m_byLast.at(last).begin())) +
                      " area"
                : "no destination mount path ends in /" + last;
        return;
      }
      if (same.size() > 1) {
        volume.state = State::kUnjudged;
        volume.why = std::to_string(same.size()) + " destination mount paths end in /" + last +
                     " and none is the same path";
        return;
      }
      target = *same.front();
    }
    const Destination& holder = m_destinations.at(*target);
    if (!holder.client) {
      volume.why = "the host " + holder.host + " of its counterpart " + *target + " has no client";
      return;
    }
    // Files of two source volumes never share one destination volume.
    auto [claim, first] = m_claims.emplace(*target, index);
    if (!first) {
      volume.why = "its counterpart " + *target + " is that of " + m_volumes[claim->second].path +
                   " as well";
      return;
    }
    volume.state = State::kPlaced;
    volume.counterpart = *target;
    volume.client = *holder.client;
  }

  // The source volume a file lies in: the deepest mount path of the source topology above it,
  // else the deepest HANA mount directory above it, which the topology then does not list.
  std::optional<size_t> VolumeOf(const std::string& file) {
    std::optional<std::string> mountDirectory;
    for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.rfind('/', slash - 1)) {
      std::string ancestor = file.substr(0, slash);
      auto volume = m_volumeIndex.find(ancestor);
      if (volume != m_volumeIndex.end()) return volume->second;
      if (!mountDirectory && sandbox::IsVolumeFolder(LastComponent(ancestor)))
        mountDirectory = std::move(ancestor);
    }
    if (!mountDirectory) return std::nullopt;
    return AddVolume(*mountDirectory, false);
  }

  void ExpectFiles() {
    std::unordered_set<uint64_t> restored;
    for (const sandbox::RecordSpec& record : m_records) restored.insert(record.afileId);
    for (const sandbox::IndexFileSpec& file : m_scenario.index.files) {
      if (file.archiveFileId < 0 || !restored.count(static_cast<uint64_t>(file.archiveFileId)))
        continue;
      const std::string path = Canonical(file.path);
      std::optional<size_t> index = VolumeOf(path);
      if (!index) continue;  // not data of the database
      SourceVolume& volume = m_volumes[*index];
      switch (volume.state) {
        case SourceVolume::State::kUnjudged:
          if (!volume.reported) m_layout.unjudged.push_back(volume.path + " (" + volume.why + ")");
          volume.reported = true;
          m_unjudgedFiles.emplace(file.path, *index);
          continue;
        case SourceVolume::State::kNowhere:
          m_sourceFiles.insert(file.path);
          ++m_layout.expected;
          m_layout.missing.push_back(file.path + " (" + volume.why + ")");
          continue;
        case SourceVolume::State::kPlaced:
          break;
      }
      Place place{volume.client,
                  sandbox::NormalPath(volume.counterpart + path.substr(volume.path.size()))};
      auto [at, added] = m_expected.emplace(place, Wanted{&file, *index});
      // The index may list one file twice: it is still one file to bring back.
      const sandbox::IndexFileSpec& other = *at->second.file;
      if (!added && other.path == file.path && other.archiveFileId == file.archiveFileId &&
          other.size == file.size)
        continue;
      m_sourceFiles.insert(file.path);
      ++m_layout.expected;
      if (!added)
        m_layout.missing.push_back(Describe(place) + " (from " + file.path +
                                   ", a second file for the same place)");
    }
  }

  void Expect() {
    Plan();
    m_layout.revert = HANAVELA::RevertsInPlace(m_kind.mode);
    if (m_layout.revert)
      ExpectReverts();
    else
      ExpectFiles();
  }

  void ExpectReverts() {
    // The client a snapshot record belongs to: the holder of the counterpart of the first
    // listed source volume, in source order, that holds its archive file; otherwise its own.
    std::unordered_map<uint64_t, size_t> firstVolume;
    for (const sandbox::IndexFileSpec& file : m_scenario.index.files) {
      if (file.archiveFileId < 0) continue;
      const std::string path = Canonical(file.path);
      for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
           slash = path.rfind('/', slash - 1)) {
        auto index = m_volumeIndex.find(path.substr(0, slash));
        if (index == m_volumeIndex.end() || !m_volumes[index->second].listed ||
            m_volumes[index->second].state != SourceVolume::State::kPlaced)
          continue;
        auto [at, added] = firstVolume.emplace(file.archiveFileId, index->second);
        if (!added && index->second < at->second) at->second = index->second;
      }
    }
    for (const sandbox::RecordSpec& record : m_records) {
      if (!oracle::IsSnapshotRecord(record.type)) continue;
      auto volume = firstVolume.find(record.afileId);
      m_revertClients.insert(volume == firstVolume.end() ? record.clientName
                                                         : m_volumes[volume->second].client);
    }
  }

  void CheckReverts() {
    const std::set<std::string>& expected = m_revertClients;
    std::set<std::string> reverted;
    // A revert rolls a client back to the snapshots it is given: those of another backup, or of
    // another copy, are not the restore that was asked for, though the right clients reverted.
    std::unordered_set<uint64_t> intended;
    for (const sandbox::RecordSpec& record : m_records)
      if (oracle::IsSnapshotRecord(record.type)) intended.insert(record.afileId);
    const std::optional<sandbox::RestoredBackup>& from = m_outcome->backup;
    const bool otherCopy = m_intent.backup && from && from->copy != m_intent.copy;
    std::unordered_map<uint64_t, int64_t> jobOf;  // archive file -> the backup job it is of
    for (const sandbox::BackupSpec& backup : m_scenario.backups)
      for (const sandbox::BackupArchiveSpec& archive : backup.archiveFiles)
        jobOf.emplace(archive.id, backup.jobId);
    std::map<std::string, std::string> wrong;  // client -> why
    for (const sandbox::RevertRecord& revert : m_outcome->reverts) {
      reverted.insert(revert.clientName);
      for (uint64_t afile : revert.afileIds)
        if ((!intended.count(afile) || otherCopy) && !wrong.count(revert.clientName))
          wrong[revert.clientName] = RevertedFrom(afile, jobOf, from);
    }
    m_layout.expected = expected.size();
    for (const std::string& client : expected) {
      if (!reverted.count(client))
        m_layout.missing.push_back(client + " (not reverted)");
      else if (!wrong.count(client))
        ++m_layout.restored;
    }
    for (const auto& [client, why] : wrong)
      if (expected.count(client)) m_layout.wrongBackup.push_back(client + " (" + why + ")");
    for (const std::string& client : reverted)
      if (!expected.count(client)) m_layout.unexpected.push_back(client + " (reverted)");
  }

  // "reverted the snapshot of archive file 43, of backup job 83 copy 1, asked backup job 82
  // copy 1".
  std::string RevertedFrom(uint64_t afile, const std::unordered_map<uint64_t, int64_t>& jobOf,
                           const std::optional<sandbox::RestoredBackup>& from) const {
    std::string text = "reverted the snapshot of archive file " + std::to_string(afile);
    if (auto job = jobOf.find(afile); job != jobOf.end())
      text += ", of " + BackupName(job->second, from ? from->copy : m_intent.copy);
    const std::string asked =
        m_intent.backup ? BackupName(m_intent.backup->jobId, m_intent.copy)
                        : (m_intent.history ? RequestText(m_intent) + ", which no backup holds"
                                            : std::string("the snapshots of the restore records"));
    return text + ", asked " + asked;
  }

  // A file of an unjudged volume is not counted, but it must still lie in one of the paths that
  // might be its counterpart, and that path must take no other source volume's files; empty
  // when it does.
  std::string UnjudgedProblem(const Place& place, size_t index) {
    const SourceVolume& volume = m_volumes[index];
    const std::string outside =
        "outside every path that might be the counterpart of " + volume.path;
    // The destination volume the file lies in: the deepest destination path above it.
    const std::string path = Canonical(place.path);
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      const std::string above = path.substr(0, slash);
      auto holder = m_destinations.find(above);
      if (holder == m_destinations.end()) continue;
      std::optional<HanaPath> hana = HanaForm(above);
      if (LastComponent(above) != LastComponent(volume.path) || !holder->second.client ||
          *holder->second.client != place.client ||
          (volume.base && (!hana || hana->base != *volume.base)))
        return outside;
      auto [claim, first] = m_claims.emplace(above, index);
      if (first || claim->second == index) return "";
      return above + " holds files of " + m_volumes[claim->second].path + " as well";
    }
    return outside;
  }

  // Reads a file found once, for what its place expects (`expected`, or the end) and what the
  // nodes say they wrote there.
  void Read(ExpectedPlaces::iterator expected, NodeEntry& entry, int folder, const char* name,
            Written& written) {
    std::vector<sandbox::ExpectedContent> contents;
    if (expected != m_expected.end()) {
      const sandbox::IndexFileSpec& file = *expected->second.file;
      contents.push_back(sandbox::ExpectedContent{&file.path, file.size, m_intent.variant});
    }
    const size_t writes = written.AddContents(entry.diskPath, contents);
    if (contents.empty()) return;
    const sandbox::UniqueFd file(sandbox::OpenFileAt(folder, name));
    if (!file) return;  // gone or replaced since the walk: judged again from the root, below
    std::vector<std::string> problems =
        sandbox::VerifyContents(file.Get(), entry.diskPath, contents);
    if (m_fileRead && *m_fileRead) (*m_fileRead)(contents.front().size);
    if (expected != m_expected.end()) {
      entry.read = true;
      entry.problem = problems.front();
    }
    written.SetProblems(writes, problems);
  }

  void CheckFiles(Written& written) {
    const std::shared_ptr<const sandbox::Tree> tree = m_world.SandboxTree();
    // Only what is not a file of the backup intact in its place is kept, in place order, for
    // the lists.
    std::map<Place, NodeEntry> entries;
    WalkNodes(
        m_world,
        [&](Place place, NodeEntry entry, int folder, const char* name) {
          if (entry.kind == EntryKind::kFile) {
            auto expected = m_expected.find(place);
            Read(expected, entry, folder, name, written);
            if (entry.read && entry.problem.empty()) {
              expected->second.found = true;
              ++m_layout.restored;
              return;
            }
          }
          entries.emplace(std::move(place), std::move(entry));
        },
        // Whatever stands in place of a node's file system is nothing restored.
        [&](const std::string&, std::string what) {
          m_layout.unexpected.push_back(std::move(what));
        });
    auto sourceOf = [&](const std::string& diskPath) -> const std::string* {
      const sandbox::RestoredFile* file = written.LastAt(diskPath);
      return file ? &file->source : nullptr;
    };
    for (const auto& [place, entry] : entries) {
      const std::string& diskPath = entry.diskPath;
      // A link or anything else but a file is never the file that belongs there, whatever it
      // points at.
      if (entry.kind != EntryKind::kFile) {
        m_layout.unexpected.push_back(Describe(place) + sandbox::EntryKindText(entry.kind) +
                                      (entry.problem.empty() ? "" : " (" + entry.problem + ")"));
        continue;
      }
      auto expected = m_expected.find(place);
      if (expected != m_expected.end()) {
        expected->second.found = true;
        const sandbox::IndexFileSpec& file = *expected->second.file;
        std::string problem = entry.problem;
        const bool intact =
            entry.read ? problem.empty()
                       : sandbox::VerifyRestoredFile(diskPath, file.path, file.size, problem,
                                                     tree.get(), m_intent.variant);
        const sandbox::RestoredFile* writtenAs = nullptr;
        std::optional<std::string> wrong;
        if (intact)
          ++m_layout.restored;
        else if ((writtenAs = written.LastAt(diskPath)) && tree &&
                 (wrong = WrongBackup(m_intent, *writtenAs, diskPath, *tree)))
          m_layout.wrongBackup.push_back(Describe(place) + " (" + *wrong + ")");
        else
          m_layout.damaged.push_back(Describe(place) + " (" + problem + ")");
        continue;
      }
      const std::string* source = sourceOf(diskPath);
      auto unjudged = source ? m_unjudgedFiles.find(*source) : m_unjudgedFiles.end();
      if (unjudged != m_unjudgedFiles.end()) {
        const std::string problem = UnjudgedProblem(place, unjudged->second);
        if (!problem.empty())
          m_layout.misplaced.push_back(Describe(place) + " (from " + *source + ": " + problem +
                                       ")");
      } else if (source && m_sourceFiles.count(*source)) {
        m_layout.misplaced.push_back(Describe(place) + " (from " + *source + ")");
      } else {
        m_layout.unexpected.push_back(Describe(place));
      }
    }
    for (const auto* missing :
         InPlaceOrder(m_expected, [](const Wanted& wanted) { return !wanted.found; })) {
      const auto& [place, wanted] = *missing;
      m_layout.missing.push_back(Describe(place) + " (from " + wanted.file->path +
                                 (m_volumes[wanted.volume].listed
                                      ? ")"
                                      : ", in a volume the source topology does not list)"));
    }
  }

  const sandbox::World& m_world;
  const sandbox::Scenario& m_scenario;
  const HANAVELA::RestoreKind m_kind;  // as the job worked it out, or as the scenario asks
  const sandbox::Outcome* m_outcome;   // what the job did; for Check only
  const BackupIntent m_intent;         // which backup's bytes belong on disk
  const std::vector<sandbox::RecordSpec> m_records;           // the records of that backup
  const std::function<void(uint64_t)>* m_fileRead = nullptr;  // told each file read, for Check
  Layout m_layout;
  uint64_t m_destInstance = 0;
  bool m_inPlace = false;
  std::optional<std::string> m_sourceSid, m_destSid;                   // as the scenario names them
  std::unordered_map<std::string, Destination> m_destinations;         // canonical path -> holder
  std::unordered_map<std::string, std::vector<std::string>> m_byLast;  // in destination order
  std::set<std::string> m_destSids;     // the SIDs the destination's HANA volume paths show
  std::string m_openSid;                // why the destination SID is open, once said
  std::vector<SourceVolume> m_volumes;  // listed ones in source order, then others as found
  std::unordered_map<std::string, size_t> m_volumeIndex;  // canonical path -> volume
  std::unordered_map<std::string, size_t> m_claims;       // destination path -> source volume
  ExpectedPlaces m_expected;                              // by place; InPlaceOrder for the lists
  std::unordered_set<std::string_view> m_sourceFiles;     // backup files that must come back
  std::unordered_map<std::string_view, size_t> m_unjudgedFiles;  // backup file -> its volume
  std::set<std::string> m_revertClients;                         // the clients a revert must revert
  std::vector<std::string> m_unpaired;  // source mount paths no destination takes, in order
};

}  // namespace

Judgement Judge(const sandbox::World& world, const HANAVELA::RestoreKind& kind,
                const sandbox::Outcome& outcome, const std::function<void(uint64_t)>& fileRead) {
  return Oracle(world, kind, &outcome).Check(fileRead);
}

WrittenCheck CheckWritten(const sandbox::World& world, const sandbox::Outcome& outcome) {
  return Written(outcome).Check(world);
}

Expectation Expect(const sandbox::World& world, const HANAVELA::RestoreKind& kind) {
  return Oracle(world, kind).Expected();
}

std::vector<std::string> UnpairedSourcePaths(const sandbox::World& world) {
  return Oracle(world, HANAVELA::RestoreKind()).Unpaired();
}

std::vector<TopologyNode> DestinationTopology(const sandbox::World& world) {
  return DestinationNodes(world.scenario(), SourceNodes(world.scenario()));
}

std::vector<NodeEntryFound> EntriesInNodes(const sandbox::World& world) {
  std::vector<NodeEntryFound> found;
  OnNodes on = FilesOnNodes(world);
  for (const auto& [place, entry] : on.entries)
    found.push_back(NodeEntryFound{place.client, place.path, sandbox::EntryKindText(entry.kind)});
  // In place of a node's file system: listed with that node (nodes/ itself is refused before).
  for (auto& [client, what] : on.blocked)
    if (!client.empty()) found.push_back(NodeEntryFound{client, what, ""});
  return found;
}

std::string Layout::Counts() const {
  return std::to_string(missing.size()) + " missing, " + std::to_string(misplaced.size()) +
         " misplaced, " + std::to_string(unexpected.size()) + " unexpected, " +
         std::to_string(damaged.size()) + " damaged" +
         (wrongBackup.empty() ? ""
                              : ", " + std::to_string(wrongBackup.size()) + " from another backup");
}

std::vector<std::string> Layout::FirstProblems(size_t count) const {
  std::vector<std::string> first;
  for (const auto& [name, list] :
       {std::pair{"missing", &missing}, std::pair{"misplaced", &misplaced},
        std::pair{"unexpected", &unexpected}, std::pair{"damaged", &damaged},
        std::pair{"wrongBackup", &wrongBackup}})
    for (size_t i = 0; i < list->size() && first.size() < count; ++i)
      first.push_back(std::string(name) + " " + (*list)[i]);
  return first;
}

}  // namespace host

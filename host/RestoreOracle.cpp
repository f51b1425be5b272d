#include "host/RestoreOracle.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/BackupIntent.h"
#include "platform/HanaTopology.h"
#include "platform/RestoreRecord.h"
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

// A HANA mount directory's name: "mnt" and one or more digits.
bool MountDirectory(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "mnt") == 0 &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The HANA mount directories that the backup index holds.
Node RebuiltSourceNode(const sandbox::Scenario& scenario) {
  Node node{scenario.platform.physicalMachine, {}};
  std::unordered_set<std::string> directories;
  for (const sandbox::IndexFileSpec& file : scenario.index.files) {
    std::vector<std::string> above;
    for (size_t slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.path.rfind('/', slash - 1)) {
      std::string directory = file.path.substr(0, slash);
      if (!directories.insert(directory).second) break;
      above.push_back(std::move(directory));
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it)
      if (MountDirectory(it->substr(it->rfind('/') + 1))) node.paths.push_back(*it);
  }
  for (const sandbox::IndexEntrySpec& entry : scenario.index.entries)
    if (entry.flag != 0 && MountDirectory(entry.name)) node.paths.push_back(entry.dataPath);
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

// A mount path with its runs of "/" made one and no "/" at the end: "/hana/data//H01/mnt00001/"
// is "/hana/data/H01/mnt00001"; "/" alone is "".
std::string Canonical(const std::string& path) {
  std::string canonical;
  canonical.reserve(path.size());
  for (char c : path)
    if (c != '/' || canonical.empty() || canonical.back() != '/') canonical += c;
  while (!canonical.empty() && canonical.back() == '/') canonical.pop_back();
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
  if (!MountDirectory(hana.mount)) return std::nullopt;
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
};

struct Place {
  std::string client;
  std::string path;
  bool operator<(const Place& other) const {
    return client != other.client ? client < other.client : path < other.path;
  }
};

std::string Describe(const Place& place) { return place.client + ":" + place.path; }

std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// Every regular file in the nodes' file systems, by client and path within the node.
std::map<Place, std::string> FilesOnNodes(const sandbox::World& world) {
  std::map<Place, std::string> found;  // place -> path on the sandbox's disk
  std::error_code error;
  const fs::path nodes = fs::path(world.NodeDir("-")).parent_path();
  for (auto node = fs::directory_iterator(nodes, error); !error && node != fs::directory_iterator();
       node.increment(error)) {
    const fs::path root = node->path() / "fs";
    std::error_code walkError;
    for (auto it = fs::recursive_directory_iterator(root, walkError);
         !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
      // A link is listed as what it is, never followed: a link planted in a node's file system
      // is unexpected there, whatever it points at.
      std::error_code typeError;
      if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
      found[Place{node->path().filename().string(),
                  "/" + it->path().lexically_relative(root).string()}] = it->path().string();
    }
  }
  return found;
}

class Oracle {
 public:
  Oracle(const sandbox::World& world, const HANAVELA::RestoreKind& kind)
      : m_world(world),
        m_scenario(world.scenario()),
        m_kind(kind),
        m_intent(IntendedBackup(m_scenario)),
        m_records(IntendedRecords(m_scenario, m_intent)) {}

  Layout Check() {
    Expect();
    if (m_layout.revert) CheckReverts();
    CheckFiles();
    return std::move(m_layout);
  }

  Expectation Expected() {
    Expect();
    Expectation expectation;
    expectation.revert = m_layout.revert;
    for (const auto& [place, wanted] : m_expected)
      expectation.files.push_back(ExpectedFile{place.client, place.path, wanted.file->path,
                                               wanted.file->archiveFileId, wanted.file->size});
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
        // No destination path ends as it does: the planning cannot pair it.
        if ((canonical.empty() || !m_byLast.count(LastComponent(canonical))) &&
            unpaired.insert(path).second)
          m_unpaired.push_back(path);
      }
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
      auto same = m_byLast.find(last);
      if (same == m_byLast.end()) {
        volume.why = "no destination mount path ends in /" + last;
        return;
      }
      if (same->second.size() > 1) {
        volume.state = State::kUnjudged;
        volume.why = std::to_string(same->second.size()) + " destination mount paths end in /" +
                     last + " and none is the same path";
        return;
      }
      target = same->second.front();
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
      if (!mountDirectory && MountDirectory(LastComponent(ancestor)))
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
      Place place{volume.client, Normal(volume.counterpart + path.substr(volume.path.size()))};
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
    m_layout.revert = m_kind.mode == HANAVELA::RestoreMode::kSnapshotRevert;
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
      if (!HANAVELA::IsSnapshotRecordType(record.type)) continue;
      auto volume = firstVolume.find(record.afileId);
      m_revertClients.insert(volume == firstVolume.end() ? record.clientName
                                                         : m_volumes[volume->second].client);
    }
  }

  void CheckReverts() {
    const std::set<std::string>& expected = m_revertClients;
    std::set<std::string> reverted;
    for (const sandbox::RevertRecord& revert : m_world.OutcomeCopy().reverts)
      reverted.insert(revert.clientName);
    m_layout.expected = expected.size();
    for (const std::string& client : expected) {
      if (reverted.count(client))
        ++m_layout.restored;
      else
        m_layout.missing.push_back(client + " (not reverted)");
    }
    for (const std::string& client : reverted)
      if (!expected.count(client)) m_layout.unexpected.push_back(client + " (reverted)");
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

  void CheckFiles() {
    // Which backup file a file on disk holds, as the node that wrote it tells: needed only for
    // a file that is not where one is expected, so gathered at the first such file.
    std::optional<std::unordered_map<std::string, sandbox::RestoredFile>> sources;
    auto writtenAs = [&](const std::string& diskPath) -> const sandbox::RestoredFile* {
      if (!sources) {
        sources.emplace();
        for (const sandbox::RestoredFile& file : m_world.OutcomeCopy().restoredFiles)
          (*sources)[Normal(file.path)] = file;
      }
      auto source = sources->find(Normal(diskPath));
      return source == sources->end() ? nullptr : &source->second;
    };
    auto sourceOf = [&](const std::string& diskPath) -> const std::string* {
      const sandbox::RestoredFile* written = writtenAs(diskPath);
      return written ? &written->source : nullptr;
    };
    std::set<Place> found;
    for (const auto& [place, diskPath] : FilesOnNodes(m_world)) {
      auto expected = m_expected.find(place);
      if (expected != m_expected.end()) {
        found.insert(place);
        const sandbox::IndexFileSpec& file = *expected->second.file;
        const std::string root = m_world.NodeDir(place.client) + "/fs";
        std::string problem;
        const sandbox::RestoredFile* written = nullptr;
        std::optional<std::string> wrong;
        if (sandbox::VerifyRestoredFile(diskPath, file.path, file.size, problem, root,
                                        m_intent.variant))
          ++m_layout.restored;
        else if ((written = writtenAs(diskPath)) &&
                 (wrong = WrongBackup(m_intent, *written, diskPath, root)))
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
    for (const auto& [place, wanted] : m_expected)
      if (!found.count(place))
        m_layout.missing.push_back(Describe(place) + " (from " + wanted.file->path +
                                   (m_volumes[wanted.volume].listed
                                        ? ")"
                                        : ", in a volume the source topology does not list)"));
  }

  const sandbox::World& m_world;
  const sandbox::Scenario& m_scenario;
  const HANAVELA::RestoreKind m_kind;  // as the job worked it out, or as the scenario asks
  const BackupIntent m_intent;         // which backup's bytes belong on disk
  const std::vector<sandbox::RecordSpec> m_records;  // the records of that backup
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
  std::map<Place, Wanted> m_expected;
  std::unordered_set<std::string> m_sourceFiles;            // backup files that must come back
  std::unordered_map<std::string, size_t> m_unjudgedFiles;  // backup file -> its volume
  std::set<std::string> m_revertClients;                    // the clients a revert must revert
  std::vector<std::string> m_unpaired;  // source mount paths no destination takes, in order
};

}  // namespace

Layout CheckLayout(const sandbox::World& world, const HANAVELA::RestoreKind& kind) {
  return Oracle(world, kind).Check();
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

std::vector<std::pair<std::string, std::string>> FilesInNodes(const sandbox::World& world) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [place, diskPath] : FilesOnNodes(world))
    files.emplace_back(place.client, place.path);
  return files;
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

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

struct Node {
  std::string host;
  std::vector<std::string> paths;
};

// A mount path without its trailing "/" characters.
std::string Trimmed(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// The volume a mount path holds: its last non-empty component; none without a "/".
std::optional<std::string> Volume(const std::string& path) {
  const std::string trimmed = Trimmed(path);
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return trimmed.substr(slash + 1);
}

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

// The client a HANA host of this instance runs as; none when no lookup knows it.
std::optional<std::string> ClientOf(const sandbox::World& world, uint64_t instance,
                                    const std::string& host) {
  auto hosts = world.scenario().hana.hosts.find(instance);
  if (hosts != world.scenario().hana.hosts.end()) {
    auto client = hosts->second.find(host);
    if (client != hosts->second.end()) return client->second;
  }
  for (const sandbox::ClientSpec& client : world.Clients())
    if (client.name == host) return host;
  return std::nullopt;
}

struct Destination {
  std::string path;                   // trimmed
  std::optional<std::string> client;  // none when no lookup knows its host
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
      std::error_code typeError;
      if (it->is_directory(typeError)) continue;
      found[Place{node->path().filename().string(),
                  "/" + it->path().lexically_relative(root).string()}] = it->path().string();
    }
  }
  return found;
}

class Oracle {
 public:
  explicit Oracle(const sandbox::World& world)
      : m_world(world),
        m_scenario(world.scenario()),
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
    for (const auto& [place, file] : m_expected)
      expectation.files.push_back(
          ExpectedFile{place.client, place.path, file->path, file->archiveFileId, file->size});
    expectation.unplaced = std::move(m_layout.missing);
    expectation.revertClients.assign(m_revertClients.begin(), m_revertClients.end());
    return expectation;
  }

 private:
  void Plan() {
    // Without stored nodes, one node on this machine with the index's mount directories.
    bool readable = true;
    std::vector<Node> source = StoredSourceNodes(m_scenario, readable);
    if (readable && source.empty()) source.push_back(RebuiltSourceNode(m_scenario));
    const uint64_t destInstance = m_scenario.task.destinationInstanceId;
    std::vector<Node> destination;
    auto live = m_scenario.hana.live.find(destInstance);
    if (live != m_scenario.hana.live.end()) destination = Nodes(live->second);
    if (destination.empty() && destInstance == m_scenario.task.sourceInstanceId)
      destination = source;  // in place

    // A volume lands on the first destination path that holds it.
    for (const Node& node : destination) {
      std::optional<std::string> client = ClientOf(m_world, destInstance, node.host);
      for (const std::string& path : node.paths)
        if (std::optional<std::string> volume = Volume(path))
          m_destinations.emplace(*volume, Destination{Trimmed(path), client});
    }
    for (const Node& node : source) {
      for (const std::string& path : node.paths) {
        const std::string trimmed = Trimmed(path);
        if (!trimmed.empty()) m_sourceOrder.emplace(trimmed, m_sourceOrder.size());
      }
    }
  }

  // The source mount path a file lies under: the longest one.
  std::optional<std::string> SourcePathOf(const std::string& file) const {
    for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.rfind('/', slash - 1)) {
      std::string ancestor = file.substr(0, slash);
      if (m_sourceOrder.count(ancestor)) return ancestor;
    }
    return std::nullopt;
  }

  const Destination* DestinationOf(const std::string& sourcePath) const {
    std::optional<std::string> volume = Volume(sourcePath);
    if (!volume) return nullptr;
    auto found = m_destinations.find(*volume);
    return found == m_destinations.end() ? nullptr : &found->second;
  }

  void ExpectFiles() {
    std::unordered_set<uint64_t> restored;
    for (const sandbox::RecordSpec& record : m_records) restored.insert(record.afileId);
    for (const sandbox::IndexFileSpec& file : m_scenario.index.files) {
      if (file.archiveFileId < 0 || !restored.count(static_cast<uint64_t>(file.archiveFileId)))
        continue;
      std::optional<std::string> sourcePath = SourcePathOf(file.path);
      if (!sourcePath) continue;  // not data of the database
      const Destination* destination = DestinationOf(*sourcePath);
      if (!destination || !destination->client) {
        m_sourceFiles.insert(file.path);
        ++m_layout.expected;
        m_layout.missing.push_back(file.path + " (its volume has no destination)");
        continue;
      }
      Place place{*destination->client,
                  Normal(destination->path + file.path.substr(sourcePath->size()))};
      auto [at, added] = m_expected.emplace(place, &file);
      // The index may list one file twice: it is still one file to bring back.
      if (!added && at->second->path == file.path &&
          at->second->archiveFileId == file.archiveFileId && at->second->size == file.size)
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
    m_layout.revert = m_scenario.task.snapRevert != 0;
    if (m_layout.revert)
      ExpectReverts();
    else
      ExpectFiles();
  }

  void ExpectReverts() {
    // The client a snapshot record belongs to: the destination of the first source path, in
    // source order, that holds its archive file; otherwise its own client.
    std::unordered_map<uint64_t, size_t> firstPath;
    std::vector<std::string> pathsInOrder(m_sourceOrder.size());
    for (const auto& [path, order] : m_sourceOrder) pathsInOrder[order] = path;
    for (const sandbox::IndexFileSpec& file : m_scenario.index.files) {
      if (file.archiveFileId < 0) continue;
      for (size_t slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
           slash = file.path.rfind('/', slash - 1)) {
        auto order = m_sourceOrder.find(file.path.substr(0, slash));
        if (order == m_sourceOrder.end()) continue;
        const Destination* destination = DestinationOf(order->first);
        if (!destination || !destination->client) continue;
        auto [at, added] = firstPath.emplace(file.archiveFileId, order->second);
        if (!added && order->second < at->second) at->second = order->second;
      }
    }
    for (const sandbox::RecordSpec& record : m_records) {
      if (record.type != I2::RESTORE_AFILE_TYPES::SNAP &&
          record.type != I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP)
        continue;
      auto path = firstPath.find(record.afileId);
      m_revertClients.insert(path == firstPath.end()
                                 ? record.clientName
                                 : *DestinationOf(pathsInOrder[path->second])->client);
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
        std::string problem;
        const sandbox::RestoredFile* written = nullptr;
        std::optional<std::string> wrong;
        if (sandbox::VerifyRestoredFile(diskPath, expected->second->path, expected->second->size,
                                        problem, m_intent.variant))
          ++m_layout.restored;
        else if ((written = writtenAs(diskPath)) &&
                 (wrong = WrongBackup(m_intent, *written, diskPath)))
          m_layout.wrongBackup.push_back(Describe(place) + " (" + *wrong + ")");
        else
          m_layout.damaged.push_back(Describe(place) + " (" + problem + ")");
        continue;
      }
      const std::string* source = sourceOf(diskPath);
      if (source && m_sourceFiles.count(*source))
        m_layout.misplaced.push_back(Describe(place) + " (from " + *source + ")");
      else
        m_layout.unexpected.push_back(Describe(place));
    }
    for (const auto& [place, file] : m_expected)
      if (!found.count(place))
        m_layout.missing.push_back(Describe(place) + " (from " + file->path + ")");
  }

  const sandbox::World& m_world;
  const sandbox::Scenario& m_scenario;
  const BackupIntent m_intent;                       // which backup's bytes belong on disk
  const std::vector<sandbox::RecordSpec> m_records;  // the records of that backup
  Layout m_layout;
  std::unordered_map<std::string, size_t> m_sourceOrder;  // trimmed source path -> first place
  std::unordered_map<std::string, Destination> m_destinations;  // by volume, the first
  std::map<Place, const sandbox::IndexFileSpec*> m_expected;
  std::unordered_set<std::string> m_sourceFiles;  // backup files that must come back
  std::set<std::string> m_revertClients;          // the clients a revert must revert
};

}  // namespace

Layout CheckLayout(const sandbox::World& world) { return Oracle(world).Check(); }

Expectation Expect(const sandbox::World& world) { return Oracle(world).Expected(); }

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

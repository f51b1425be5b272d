/*
 * Implements the World state object and the helpers that derive views from a scenario. A
 * process-wide installed world is kept under its own mutex; when none is installed, a lazily made
 * default world is used. Each world's main lock guards its hooks, faults, call counts, outcome,
 * task values and left threads. The stop flag works with a condition variable. The index order,
 * client indexes and sandbox tree are caches, each under its own mutex. The index order and client
 * indexes are keyed by the data pointer and size of the scenario list they came from, so replacing
 * that list causes a rebuild.
 */
#include "sandbox/World.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/HanaTopology.h"
#include "sandbox/Call.h"
#include "sandbox/Tree.h"

namespace sandbox {

namespace {
Mutex g_installMutex;
std::shared_ptr<World> g_installed GUARDED_BY(g_installMutex);

// A function-local static, so it is made once, on the first call that finds no world installed,
// and lives until exit.
std::shared_ptr<World> DefaultWorld() {
  static std::shared_ptr<World> world = std::make_shared<World>();
  return world;
}
}  // namespace

CZuError Failure::AsError(const FXCodeLocation& where) const {
  return CZuError(code, message, where);
}

// One call counter per row of the call table. The scenario's faults go through AddFault, so an
// unknown call name makes this constructor throw.
World::World(Scenario s, std::string dir)
    : sandboxDir(std::move(dir)), m_scenario(std::move(s)), m_callCounts(kCallCount, 0) {
  for (const FaultRule& rule : m_scenario.faults) AddFault(rule);
}

// Blocks until every thread still left running has finished.
World::~World() { JoinLeftThreads(); }

void World::LeaveThreadRunning(std::thread thread) {
  MutexLock lock(m_mutex);
  m_leftThreads.push_back(std::move(thread));
}

// The list is swapped out under the lock and joined outside it. That way a finishing thread that
// takes the world's lock cannot deadlock the join. Threads handed over after the swap wait for a
// later call.
void World::JoinLeftThreads() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(m_mutex);
    threads.swap(m_leftThreads);
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

World& World::Current() {
  MutexLock lock(g_installMutex);
  if (g_installed) return *g_installed;
  return *DefaultWorld();
}

void World::Install(std::shared_ptr<World> world) {
  MutexLock lock(g_installMutex);
  g_installed = std::move(world);
}

std::shared_ptr<World> World::Installed() {
  MutexLock lock(g_installMutex);
  return g_installed;
}

// The hook is copied under the lock and run after releasing it. A hook may therefore call SetHook
// or other locked methods, and a hook removed at the same moment still runs its copy once.
void World::RunHook(const std::string& call) {
  std::function<void()> hook;
  {
    MutexLock lock(m_mutex);
    auto it = m_hooks.find(call);
    if (it == m_hooks.end()) return;
    hook = it->second;
  }
  hook();
}

// An empty function removes the call's hook.
void World::SetHook(const std::string& call, std::function<void()> hook) {
  MutexLock lock(m_mutex);
  if (hook)
    m_hooks[call] = std::move(hook);
  else
    m_hooks.erase(call);
}

// The flag is set under the lock before notifying. A waiter checks it under the same lock, so it
// cannot miss the wakeup.
void World::RequestStop() {
  {
    MutexLock lock(m_mutex);
    m_stop = true;
  }
  m_stopped.notify_all();
}

void World::WaitForStop() {
  MutexLock lock(m_mutex);
  m_stopped.wait(m_mutex, [this] { return m_stop.load(); });
}

bool World::WaitForStop(std::chrono::milliseconds most) {
  MutexLock lock(m_mutex);
  return m_stopped.wait_for(m_mutex, most, [this] { return m_stop.load(); });
}

namespace {
// The row is the entry's offset in kCalls, into which FindCall returns a pointer.
size_t KnownCall(const std::string& name) {
  const CallInfo* info = FindCall(name);
  if (info == nullptr) throw std::invalid_argument(UnknownCallMessage(name));
  return static_cast<size_t>(info - kCalls);
}
}  // namespace

// The name is resolved before locking, so an unknown call throws and leaves the fault list
// unchanged.
void World::AddFault(FaultRule rule) {
  const size_t id = KnownCall(rule.call);
  MutexLock lock(m_mutex);
  m_faults.push_back(Fault{std::move(rule), id});
}

std::vector<FaultRule> World::Faults() const {
  MutexLock lock(m_mutex);
  std::vector<FaultRule> rules;
  rules.reserve(m_faults.size());
  for (const Fault& fault : m_faults) rules.push_back(fault.rule);
  return rules;
}

void World::ClearFaults() {
  MutexLock lock(m_mutex);
  m_faults.clear();
}

std::vector<CallRecord> World::Journal() const {
  MutexLock lock(m_mutex);
  return std::vector<CallRecord>(m_journal.begin(), m_journal.end());
}

size_t World::CountCalls(const std::string& call) const {
  const size_t id = KnownCall(call);
  MutexLock lock(m_mutex);
  return m_callCounts[id];
}

Outcome World::OutcomeCopy() const {
  MutexLock lock(m_mutex);
  return m_outcome;
}

// The scenario is read outside the lock because it stays fixed while a job runs.
TaskValues World::Task() const {
  const TaskOptionsSpec& given = m_scenario.task;
  MutexLock lock(m_mutex);
  return TaskValues{m_taskSet.toTime.value_or(given.toTime),
                    m_taskSet.copyPrecedence.value_or(given.copyPrecedence),
                    m_taskSet.snapJob.value_or(given.snapJob)};
}

void World::SetToTime(int64_t time) {
  MutexLock lock(m_mutex);
  m_taskSet.toTime = time;
}

void World::SetCopyPrecedence(uint64_t precedence) {
  MutexLock lock(m_mutex);
  m_taskSet.copyPrecedence = precedence;
}

void World::SetSnapJob(int64_t job) {
  MutexLock lock(m_mutex);
  m_taskSet.snapJob = job;
}

// The cache is rebuilt when the file vector moves or changes size. The index breaks ties, so equal
// paths keep listing order. For example, paths "b","a","a" give order 1,2,0.
std::shared_ptr<const std::vector<uint32_t>> World::IndexFilesByPath() const {
  const std::vector<IndexFileSpec>& files = m_scenario.index.files;
  MutexLock lock(m_indexOrderMutex);
  if (m_indexOrder.order && m_indexOrder.files == files.data() &&
      m_indexOrder.count == files.size())
    return m_indexOrder.order;
  auto order = std::make_shared<std::vector<uint32_t>>(files.size());
  for (size_t i = 0; i < files.size(); ++i) (*order)[i] = static_cast<uint32_t>(i);
  auto byPath = [&files](uint32_t a, uint32_t b) {
    return files[a].path < files[b].path || (files[a].path == files[b].path && a < b);
  };
  // A backup index usually lists its files in path order already.
  if (!std::is_sorted(order->begin(), order->end(), byPath))
    std::sort(order->begin(), order->end(), byPath);
  m_indexOrder = IndexOrder{files.data(), files.size(), std::move(order)};
  return m_indexOrder.order;
}

std::string World::JobClientName() const {
  return m_scenario.job.clientName.empty() ? m_scenario.platform.physicalMachine
                                           : m_scenario.job.clientName;
}

std::vector<ClientSpec> World::Clients() const {
  if (m_scenario.clients) return *m_scenario.clients;
  const std::string& machine = m_scenario.platform.physicalMachine;
  return {ClientSpec{machine, 1, machine, machine, {false, true}}};
}

std::optional<ClientSpec> World::FindClient(const std::string& name) const {
  return Find(name, false);
}

std::optional<ClientSpec> World::FindClientByHost(const std::string& host) const {
  return Find(host, true);
}

// The member pointer picks which field is compared. Without a client list, only the physical
// machine matches, whether looked up by name or by host.
std::optional<ClientSpec> World::Find(const std::string& key, bool byHost) const {
  std::string ClientSpec::*field = byHost ? &ClientSpec::hostname : &ClientSpec::name;
  if (!m_scenario.clients) {
    const std::string& machine = m_scenario.platform.physicalMachine;
    if (machine != key) return std::nullopt;
    return ClientSpec{machine, 1, machine, machine, {false, true}};
  }
  const std::vector<ClientSpec>& list = *m_scenario.clients;
  MutexLock lock(m_clientIndexMutex);
  ClientIndex& index = byHost ? m_byHost : m_byName;
  // Pass 0 trusts the cached positions while the list's pointer and size are unchanged. If the
  // entry found no longer holds the key because it was edited in place, pass 1 rebuilds the
  // positions and looks again. Because emplace keeps the first insertion, a duplicate key maps to
  // the first listed client.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 || index.data != list.data() || index.size != list.size()) {
      index.positions.clear();
      for (size_t i = 0; i < list.size(); ++i) index.positions.emplace(list[i].*field, i);
      index.data = list.data();
      index.size = list.size();
    }
    auto found = index.positions.find(key);
    if (found == index.positions.end()) return std::nullopt;
    if (list[found->second].*field == key) return list[found->second];
  }
  return std::nullopt;
}

// An empty sandboxDir falls back to "hana-sandbox" in the system temporary folder, as NodeDir and
// SandboxTree also do.
std::string World::JobResultsArea() const {
  std::string base = sandboxDir;
  if (base.empty()) base = (std::filesystem::temp_directory_path() / "hana-sandbox").string();
  // A folder of the scenario's own lies below jobresults/ too, so that each run clears it.
  if (m_scenario.platform.jobResultsDirectory)
    return base + "/jobresults/" + *m_scenario.platform.jobResultsDirectory;
  return base + "/jobresults";
}

std::string World::NodeDir(const std::string& client) const {
  std::string base = sandboxDir;
  if (base.empty()) base = (std::filesystem::temp_directory_path() / "hana-sandbox").string();
  return base + "/nodes/" + client;
}

// A failed open is not cached, so the next call tries again. `error` is written only when it is
// given and the open failed on this call.
std::shared_ptr<const Tree> World::SandboxTree(std::string* error) const {
  MutexLock lock(m_treeMutex);
  if (!m_tree) {
    std::string base = sandboxDir;
    if (base.empty()) base = (std::filesystem::temp_directory_path() / "hana-sandbox").string();
    std::string why;
    m_tree = Tree::Open(base, true, why);
    if (!m_tree && error) *error = why;
  }
  return m_tree;
}

void World::SetSandboxTree(std::shared_ptr<const Tree> tree) {
  MutexLock lock(m_treeMutex);
  m_tree = std::move(tree);
}

// The previous world is taken before installing so that the destructor can restore it. This is
// correct for nested scopes only when they end in reverse order.
ScopedWorld::ScopedWorld(std::shared_ptr<World> world)
    : m_world(std::move(world)), m_previous(World::Installed()) {
  World::Install(m_world);
}

ScopedWorld::~ScopedWorld() { World::Install(m_previous); }

// Writes a zero into the first field and one node record, holding host and data paths, per
// topology node, then serializes the message.
std::string TopologyText(const TopologySpec& topology) {
  JobManager::SapHanaBkp message;
  message.setInt(JobManager::SapHanaBkp::kField1, 0);
  auto& nodes = message.mutableRecordList(JobManager::SapHanaBkp::kNodeList);
  for (const auto& node : topology.nodes) {
    JobManager::SapHanaSnapMetadata entry;
    entry.setString(JobManager::SapHanaSnapMetadata::kHostName, node.host);
    entry.mutableStringList(JobManager::SapHanaSnapMetadata::kDataPaths) = node.paths;
    nodes.push_back(entry);
  }
  std::string text;
  message.serialize(text);
  return text;
}

// Appends an index entry for every file of every archive, tagged with its archive id. Calling it
// twice lists each file twice.
void AddBackupFilesToIndex(Scenario& scenario) {
  for (const BackupSpec& backup : scenario.backups)
    for (const BackupArchiveSpec& archive : backup.archiveFiles)
      for (const BackupFileSpec& file : archive.files)
        scenario.index.files.push_back(
            IndexFileSpec{file.path, static_cast<int64_t>(archive.id), file.size});
}

// m_history gathers the archive ids of all backups; m_backup gathers only those of `backup`.
// `backup` is matched by address, so it must point into `history` to contribute any ids.
FilesOfBackup::FilesOfBackup(const std::vector<BackupSpec>& history, const BackupSpec* backup) {
  for (const BackupSpec& each : history)
    for (const BackupArchiveSpec& archive : each.archiveFiles) {
      m_history.insert(static_cast<int64_t>(archive.id));
      if (&each == backup) m_backup.insert(static_cast<int64_t>(archive.id));
    }
}

// A file is found if its archive belongs to the chosen backup or to no backup at all. For example,
// an id in the chosen backup is found, an id in another backup is not, and an id in none is found.
bool FilesOfBackup::Finds(const IndexFileSpec& file) const {
  return m_backup.count(file.archiveFileId) != 0 || m_history.count(file.archiveFileId) == 0;
}

// A positive snapJob selects only that job and ignores toTime. Otherwise a positive toTime drops
// later backups. A copy of 0 takes each backup's lowest copy, while a nonzero copy must be held.
// Example: backups at times 10 {2,3} and 20 {3}; with copy 2 the first is picked, and with copy 0
// the second is picked, holding copy 3.
BackupChoice PickBackup(const std::vector<BackupSpec>& backups, int64_t snapJob, int64_t toTime,
                        uint64_t copy) {
  BackupChoice choice;
  for (const BackupSpec& backup : backups) {
    if (snapJob > 0 ? backup.jobId != snapJob : toTime > 0 && backup.time > toTime) continue;
    if (backup.copies.empty()) continue;
    const uint64_t held =
        copy == 0 ? *std::min_element(backup.copies.begin(), backup.copies.end()) : copy;
    if (std::find(backup.copies.begin(), backup.copies.end(), held) == backup.copies.end())
      continue;
    // The latest (time, jobId) wins; on an exact tie the earlier listed backup stays.
    if (choice.backup && std::pair(backup.time, backup.jobId) <=
                             std::pair(choice.backup->time, choice.backup->jobId))
      continue;
    choice = BackupChoice{&backup, held};
  }
  return choice;
}

}  // namespace sandbox

#include "sandbox/World.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/HanaTopology.h"
#include "sandbox/Call.h"

namespace sandbox {

namespace {
std::mutex g_installMutex;
std::shared_ptr<World> g_installed;

std::shared_ptr<World> DefaultWorld() {
  static std::shared_ptr<World> world = std::make_shared<World>();
  return world;
}
}  // namespace

CZuError Failure::AsError(const FXCodeLocation& where) const {
  return CZuError(code, message, where);
}

World::World(Scenario s, std::string dir)
    : scenario(std::move(s)), sandboxDir(std::move(dir)), m_callCounts(kCallCount, 0) {
  for (const FaultRule& rule : scenario.faults) AddFault(rule);
}

World::~World() { JoinLeftThreads(); }

void World::LeaveThreadRunning(std::thread thread) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_leftThreads.push_back(std::move(thread));
}

void World::JoinLeftThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.swap(m_leftThreads);
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

World& World::Current() {
  std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_installed) return *g_installed;
  return *DefaultWorld();
}

void World::Install(std::shared_ptr<World> world) {
  std::lock_guard<std::mutex> lock(g_installMutex);
  g_installed = std::move(world);
}

std::shared_ptr<World> World::Installed() {
  std::lock_guard<std::mutex> lock(g_installMutex);
  return g_installed;
}

void World::RunHook(const std::string& call) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hooks.find(call);
    if (it == m_hooks.end()) return;
    hook = it->second;
  }
  hook();
}

void World::SetHook(const std::string& call, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (hook)
    m_hooks[call] = std::move(hook);
  else
    m_hooks.erase(call);
}

void World::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_stopped.notify_all();
}

void World::WaitForStop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_stopped.wait(lock, [this] { return m_stop.load(); });
}

namespace {
size_t KnownCall(const std::string& name) {
  const CallInfo* info = FindCall(name);
  if (info == nullptr) throw std::invalid_argument(UnknownCallMessage(name));
  return static_cast<size_t>(info - kCalls);
}
}  // namespace

void World::AddFault(FaultRule rule) {
  const size_t id = KnownCall(rule.call);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.push_back(Fault{std::move(rule), id});
}

std::vector<FaultRule> World::Faults() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<FaultRule> rules;
  rules.reserve(m_faults.size());
  for (const Fault& fault : m_faults) rules.push_back(fault.rule);
  return rules;
}

void World::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.clear();
}

std::vector<CallRecord> World::Journal() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_journal;
}

size_t World::CountCalls(const std::string& call) const {
  const size_t id = KnownCall(call);
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callCounts[id];
}

Outcome World::OutcomeCopy() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_outcome;
}

std::string World::JobClientName() const {
  return scenario.job.clientName.empty() ? scenario.platform.physicalMachine
                                         : scenario.job.clientName;
}

std::vector<ClientSpec> World::Clients() const {
  if (scenario.clients) return *scenario.clients;
  const std::string& machine = scenario.platform.physicalMachine;
  return {ClientSpec{machine, 1, machine, machine, {false, true}}};
}

std::optional<ClientSpec> World::FindClient(const std::string& name) const {
  return Find(name, &ClientSpec::name, m_byName);
}

std::optional<ClientSpec> World::FindClientByHost(const std::string& host) const {
  return Find(host, &ClientSpec::hostname, m_byHost);
}

std::optional<ClientSpec> World::Find(const std::string& key, std::string ClientSpec::*field,
                                      ClientIndex& index) const {
  if (!scenario.clients) {
    const std::string& machine = scenario.platform.physicalMachine;
    if (machine != key) return std::nullopt;
    return ClientSpec{machine, 1, machine, machine, {false, true}};
  }
  const std::vector<ClientSpec>& list = *scenario.clients;
  std::lock_guard<std::mutex> lock(m_clientIndexMutex);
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

std::string World::JobResultsArea() const {
  if (scenario.platform.jobResultsDirectory) return *scenario.platform.jobResultsDirectory;
  std::string base = sandboxDir;
  if (base.empty()) base = (std::filesystem::temp_directory_path() / "hana-sandbox").string();
  return base + "/jobresults";
}

std::string World::NodeDir(const std::string& client) const {
  std::string base = sandboxDir;
  if (base.empty()) base = (std::filesystem::temp_directory_path() / "hana-sandbox").string();
  return base + "/nodes/" + client;
}

ScopedWorld::ScopedWorld(std::shared_ptr<World> world)
    : m_world(std::move(world)), m_previous(World::Installed()) {
  World::Install(m_world);
}

ScopedWorld::~ScopedWorld() { World::Install(m_previous); }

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

}  // namespace sandbox

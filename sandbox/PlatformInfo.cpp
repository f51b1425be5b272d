// The sandbox platform information, settings and client lookup.
#include "platform/PlatformInfo.h"

#include "sandbox/World.h"

using sandbox::Call;
using sandbox::ToArg;
using sandbox::World;

bool TARNPlatformInfo::getNumber(const char* section, const char* key, int64_t* value) {
  World& world = World::Current();
  Call call(world, "platform", "getNumber", {section, key});
  if (call.injected()) return false;
  const auto& settings = world.scenario.platform.settings;
  auto s = settings.find(section);
  if (s == settings.end()) return false;
  auto k = s->second.find(key);
  if (k == s->second.end()) return false;
  if (value) *value = k->second;
  return true;
}

std::string TARNPlatformInfo::getPhysicalMachine() {
  World& world = World::Current();
  Call call(world, "platform", "getPhysicalMachine");
  if (call.injected()) return std::string();
  return world.scenario.platform.physicalMachine;
}

namespace {
// The listed client of that name, if any.
std::optional<sandbox::ClientSpec> Find(const std::string& name) {
  for (const auto& client : World::Current().Clients())
    if (client.name == name) return client;
  return std::nullopt;
}
}  // namespace

TARNClient::TARNClient(const std::string& name, bool flag, int) : m_name(name), m_flag(flag) {}
TARNClient::~TARNClient() = default;

int TARNClient::lookup(void*) {
  Call call(World::Current(), "client", "lookup", {m_name, ToArg(m_flag)});
  if (call.injected() || !Find(m_name)) {
    call.Fail();
    return 1;
  }
  return 0;
}

int TARNClient::getClientId(uint64_t& id, void*) {
  Call call(World::Current(), "client", "getClientId", {m_name, ToArg(m_flag)});
  auto client = Find(m_name);
  if (call.injected() || !client) {
    call.Fail();
    return 1;
  }
  id = client->id;
  return 0;
}

int TARNClient::getNetworkHostname(std::string& host) {
  Call call(World::Current(), "client", "getNetworkHostname", {m_name, ToArg(m_flag)});
  auto client = Find(m_name);
  if (call.injected() || !client || !client->resolvesWith.count(m_flag)) {
    call.Fail();
    return 1;
  }
  host = client->hostname;
  return 0;
}

int TARNClient::getNetworkHostnameMangled(std::string& host, void*) {
  Call call(World::Current(), "client", "getNetworkHostnameMangled", {m_name, ToArg(m_flag)});
  auto client = Find(m_name);
  if (call.injected() || !client || !client->resolvesWith.count(m_flag)) {
    call.Fail();
    return 1;
  }
  host = client->hostname;
  return 0;
}

int TARNClient::getShortName(std::string& name, void*) {
  Call call(World::Current(), "client", "getShortName", {m_name, ToArg(m_flag)});
  auto client = Find(m_name);
  if (call.injected() || !client || !client->resolvesWith.count(m_flag)) {
    call.Fail();
    return 1;
  }
  name = client->shortName;
  return 0;
}

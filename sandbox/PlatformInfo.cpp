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
  return World::Current().FindClient(name);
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

namespace {
// Host and short names can be read only under the lookup flags the client resolves with.
int ReadName(const char* op, const std::string& client, bool flag,
             std::string sandbox::ClientSpec::*field, std::string& out) {
  Call call(World::Current(), "client", op, {client, ToArg(flag)});
  auto given = Find(client);
  if (call.injected() || !given || !given->resolvesWith.count(flag)) {
    call.Fail();
    return 1;
  }
  out = (*given).*field;
  return 0;
}
}  // namespace

int TARNClient::getNetworkHostname(std::string& host) {
  return ReadName("getNetworkHostname", m_name, m_flag, &sandbox::ClientSpec::hostname, host);
}

int TARNClient::getNetworkHostnameMangled(std::string& host, void*) {
  return ReadName("getNetworkHostnameMangled", m_name, m_flag, &sandbox::ClientSpec::hostname, host);
}

int TARNClient::getShortName(std::string& name, void*) {
  return ReadName("getShortName", m_name, m_flag, &sandbox::ClientSpec::shortName, name);
}

// The sandbox platform information, settings and client lookup.
#include "platform/PlatformInfo.h"

#include "sandbox/Call.h"

using sandbox::Call;
using sandbox::ToArg;
using sandbox::World;

bool TARNPlatformInfo::getNumber(const char* section, const char* key, int64_t* value) {
  SANDBOX_CALL("platform.getNumber", false, section, key);
  const auto& settings = world.scenario().platform.settings;
  auto s = settings.find(section);
  if (s == settings.end()) return false;
  auto k = s->second.find(key);
  if (k == s->second.end()) return false;
  if (value) *value = k->second;
  return true;
}

std::string TARNPlatformInfo::getPhysicalMachine() {
  SANDBOX_CALL("platform.getPhysicalMachine", std::string());
  return world.scenario().platform.physicalMachine;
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
  SANDBOX_CALL("client.lookup", 1, m_name, ToArg(m_flag));
  if (!Find(m_name)) {
    call.Fail();
    return 1;
  }
  return 0;
}

int TARNClient::getClientId(uint64_t& id, void*) {
  SANDBOX_CALL("client.getClientId", 1, m_name, ToArg(m_flag));
  auto client = Find(m_name);
  if (!client) {
    call.Fail();
    return 1;
  }
  id = client->id;
  return 0;
}

namespace {
// The rest of a name read, once its call did not fail by injection. Host and short names can be
// read only under the lookup flags the client resolves with.
int ReadName(Call& call, const std::string& client, bool flag,
             std::string sandbox::ClientSpec::*field, std::string& out) {
  auto given = Find(client);
  if (!given || !given->resolvesWith.count(flag)) {
    call.Fail();
    return 1;
  }
  out = (*given).*field;
  return 0;
}
}  // namespace

int TARNClient::getNetworkHostname(std::string& host) {
  SANDBOX_CALL("client.getNetworkHostname", 1, m_name, ToArg(m_flag));
  return ReadName(call, m_name, m_flag, &sandbox::ClientSpec::hostname, host);
}

int TARNClient::getNetworkHostnameMangled(std::string& host, void*) {
  SANDBOX_CALL("client.getNetworkHostnameMangled", 1, m_name, ToArg(m_flag));
  return ReadName(call, m_name, m_flag, &sandbox::ClientSpec::hostname, host);
}

int TARNClient::getShortName(std::string& name, void*) {
  SANDBOX_CALL("client.getShortName", 1, m_name, ToArg(m_flag));
  return ReadName(call, m_name, m_flag, &sandbox::ClientSpec::shortName, name);
}

// Platform information and settings, and the client lookup.
#pragma once

#include <cstdint>
#include <string>

#pragma GCC visibility push(default)

class TARNPlatformInfo {
 public:
  // True when the setting was found.
  static bool getNumber(const char* section, const char* key, int64_t* value);
  // The name of this machine as a client of the platform.
  static std::string getPhysicalMachine();
};

class TARNClient {
 public:
  TARNClient(const std::string& name, bool flag, int reserved);
  virtual ~TARNClient();
  int lookup(void* reserved);  // 0 when the client is known
  int getClientId(uint64_t& id, void* reserved);
  int getNetworkHostname(std::string& host);
  int getNetworkHostnameMangled(std::string& host, void* reserved);
  int getShortName(std::string& name, void* reserved);

 private:
  std::string m_name;
  bool m_flag;
};

#pragma GCC visibility pop

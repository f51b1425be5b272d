// Backup index browse client and the extended options sent with browse requests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/DataBrowse.h"

#pragma GCC visibility push(default)

class CExtendedOptions {
 public:
  CExtendedOptions();
  virtual ~CExtendedOptions();
  // Non-zero on success.
  int setOption(const std::string& name, int64_t value);
  bool hasOptions() const { return !m_options.empty(); }
  std::string toString() const;

 private:
  std::vector<std::pair<std::string, int64_t>> m_options;
};

class IdxBrowseClient {
 public:
  IdxBrowseClient();
  virtual ~IdxBrowseClient();
  // 0 on success.
  int Initialize(databrowse::BrowseRequest request, void* responseHandler, int timeoutSeconds,
                 const char* name, void* interruptHandler);
  bool isInitFailed() const;
  bool isIndexingV2BrowseRequest() const;
  int serializeRequest(std::string& text) const;
  // 0 on success.
  int Browse(void* requestHandle, databrowse::BrowseResponseList& responses);

 private:
  databrowse::BrowseRequest m_request;
  std::string m_browsePath;  // as the initialised request names it
  std::string m_base;        // the folder the browse path lists the entries below
  bool m_initialized = false;
  bool m_initFailed = false;
};

#pragma GCC visibility pop

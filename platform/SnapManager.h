// Snapshot manager and the thread class.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CZuError.h"
#include "platform/RestoreOption.h"

#pragma GCC visibility push(default)

struct SnapMountParams {
  uint64_t afileId = 0;
  uint64_t vantorId = 0;
  uint64_t copyId = 0;
  int32_t settingA = 0;
  int32_t settingB = 0;
  uint64_t jobId = 0;
  int64_t extra1 = 0;
  std::string clientName;
  int32_t extra2 = 0;
  int32_t extra3 = 0;
  std::string extraText;
  boost::shared_ptr<TMMsg::FileSystemCloneOptions> cloneOptions;
  int64_t extra4 = 0;
};

class CSnapManagerBase;
typedef boost::shared_ptr<CSnapManagerBase> CSnapManagerBasePtr;

class CSnapManagerBase {
 public:
  virtual ~CSnapManagerBase();
  // Loads the snapshot manager library and gives its manager.
  static CZuError getInstance(CSnapManagerBasePtr& manager);
  virtual CZuError MountSnap(SnapMountParams* params) = 0;
  // Must accept concurrent calls for different clients.
  virtual CZuError RevertSnaps(std::vector<SnapMountParams>& volumes) = 0;
};

class TarnThread {
 public:
  typedef void* (*Entry)(void*);
  TarnThread();
  virtual ~TarnThread();
  // Owns the running thread's state: a copy would join or free it twice.
  TarnThread(const TarnThread&) = delete;
  TarnThread& operator=(const TarnThread&) = delete;
  // A name for the thread, shown by the platform's thread tools.
  void setName(const std::string& name) { m_name = name; }
  const std::string& getName() const { return m_name; }
  // 0 when the thread was started.
  int createThread(Entry entry, void* argument);
  // 0 when the thread has ended.
  int joinThread(void** result);

 private:
  struct State;
  State* m_state = nullptr;
  std::string m_name;
};

#pragma GCC visibility pop

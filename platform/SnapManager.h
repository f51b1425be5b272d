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
  // Called on MountSnaps' thread, one snapshot at a time.
  virtual CZuError MountSnap(SnapMountParams* params) = 0;
  // Called from every revert thread at once on the one shared manager, one client each.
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
  // 0 when the thread was started. Called on the owner's thread; the entry runs on the new one.
  int createThread(Entry entry, void* argument);
  // 0 when the thread has ended. Called on the owner's thread, once per started thread.
  int joinThread(void** result);

 private:
  struct State;
  State* m_state = nullptr;
};

#pragma GCC visibility pop

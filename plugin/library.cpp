// The plug-in's only exported symbols: the coordinator and controller factories.
#include <cstring>
#include <new>

#include "coordinator/HANARestoreCoordinator.h"
#include "platform/PluginEntry.h"

// C linkage keeps the names unmangled so they match the strings in PluginEntry.h, and default
// visibility exports them.
#define HANA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

HANA_PLUGIN_EXPORT DistributedVELA::ICoordinator* createICoordinatorInstanceV1(const char* role,
                                                                               void* /*reserved*/) {
  // A null role is turned away before strcmp, which needs a valid string.
  if (role == nullptr) return nullptr;
  // Nothing may throw across the plug-in boundary.
  try {
    // "cleanup" gets the base CRestore with cleanup on, "restore" gets the HANA coordinator, and
    // any other role falls through to null.
    if (std::strcmp(role, "cleanup") == 0) return new TARNDC_FileSystem::CRestore(true);
    if (std::strcmp(role, "restore") == 0) return new HANAVELA::HANARestoreCoordinator();
  } catch (...) {
  }
  // Execution reaches here for an unknown role or when construction threw, including bad_alloc
  // from new.
  return nullptr;
}

HANA_PLUGIN_EXPORT DistributedVELA::IController* createIControllerInstanceV1(const char* role,
                                                                             void* /*reserved*/) {
  if (role == nullptr) return nullptr;
  try {
    // Only "restore" has a controller, so the cleanup role gets none here.
    if (std::strcmp(role, "restore") == 0) return new TARNDC_FileSystem::CFSRestoreController();
  } catch (...) {
  }
  return nullptr;
}

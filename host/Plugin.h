// The restore plug-in, loaded the way the framework loads it: dlopen and its two factories.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/PluginEntry.h"

namespace host {

class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Plugin {
 public:
  // Throws PluginError naming the library or the missing symbol.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& Path() const { return m_path; }
  CreateICoordinatorInstanceV1Fn CreateCoordinator() const { return m_createCoordinator; }
  CreateIControllerInstanceV1Fn CreateController() const { return m_createController; }

  // Where the host finds its plug-in: the library folder beside the executable's folder.
  static std::string DefaultPath();
  // The file `--plugin` names (DefaultPath when empty): a name without a folder is a file here,
  // not a library for the loader to search for.
  static std::string PathFor(const std::string& given);
  // The version in the real file name of a versioned library ("libhanarestore.so.0 ->
  // libhanarestore.so.0.1.0": "0.1.0"); empty when it has none.
  static std::string VersionOf(const std::string& path);

 private:
  std::string m_path;
  void* m_handle = nullptr;
  CreateICoordinatorInstanceV1Fn m_createCoordinator = nullptr;
  CreateIControllerInstanceV1Fn m_createController = nullptr;
};

}  // namespace host

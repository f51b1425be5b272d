/*
 * Loads the restore plug-in's shared library, finds its two factory entry points, and works out
 * where the plug-in lies and which version its file name carries. The constructor refuses a
 * missing file, a library that cannot load, or one lacking either factory, closing the handle
 * before it throws; the destructor closes it otherwise. PathFor and DefaultPath choose the path
 * the constructor gets.
 */
#include "host/Plugin.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace host {

Plugin::Plugin(const std::string& path) : m_path(path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    throw PluginError("cannot load the restore plug-in " + path + ": no such file");
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than in the
  // middle of a job; RTLD_LOCAL keeps the plug-in's symbols from serving later loads.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* reason = dlerror();
    throw PluginError("cannot load the restore plug-in " + path + ": " +
                      (reason ? reason : "unknown reason"));
  }
  dlerror();
  m_createCoordinator = reinterpret_cast<CreateICoordinatorInstanceV1Fn>(
      dlsym(m_handle, CREATE_ICOORDINATOR_INSTANCE_V1));
  m_createController = reinterpret_cast<CreateIControllerInstanceV1Fn>(
      dlsym(m_handle, CREATE_ICONTROLLER_INSTANCE_V1));
  std::string missing;
  if (m_createCoordinator == nullptr) missing = CREATE_ICOORDINATOR_INSTANCE_V1;
  // When both are missing, both names are reported, joined by "and".
  if (m_createController == nullptr)
    missing += (missing.empty() ? "" : " and ") + std::string(CREATE_ICONTROLLER_INSTANCE_V1);
  if (!missing.empty()) {
    dlclose(m_handle);
    m_handle = nullptr;
    throw PluginError("the restore plug-in " + path + " does not export " + missing);
  }
}

Plugin::~Plugin() {
  if (m_handle) dlclose(m_handle);
}

#ifndef HANA_LIB_FROM_BIN
#define HANA_LIB_FROM_BIN "../lib"
#endif

std::string Plugin::DefaultPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libhanarestore.so";
  // Installed, the libraries lie in the package's private library folder; in the build tree in
  // ../lib.
  const std::filesystem::path installed =
      self.parent_path() / HANA_LIB_FROM_BIN / "libhanarestore.so";
  const std::filesystem::path built =
      self.parent_path().parent_path() / "lib" / "libhanarestore.so";
  // The installed location wins unless only the build-tree copy exists; with neither, the
  // installed path is returned, so the load error names it.
  if (std::filesystem::exists(installed, error) || !std::filesystem::exists(built, error))
    return installed.lexically_normal().string();
  return built.string();
}

std::string Plugin::PathFor(const std::string& given) {
  if (given.empty()) return DefaultPath();
  // A name without a slash would make dlopen search the library path; "./" keeps it to the working
  // folder, so "lib.so" becomes "./lib.so".
  return given.find('/') == std::string::npos ? "./" + given : given;
}

std::string Plugin::VersionOf(const std::string& path) {
  std::error_code error;
  const std::string name = std::filesystem::canonical(path, error).filename().string();
  if (error) return "";
  const std::string::size_type suffix = name.rfind(".so.");
  if (suffix == std::string::npos) return "";
  // libhanarestore.so.2.1 gives "2.1"; a suffix such as "2." or "2a" gives "".
  const std::string version = name.substr(suffix + 4);
  const bool plain = !version.empty() &&
                     version.find_first_not_of("0123456789.") == std::string::npos &&
                     version.front() != '.' && version.back() != '.';
  return plain ? version : "";
}

}  // namespace host

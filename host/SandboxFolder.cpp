#include "host/SandboxFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {
constexpr char kMarker[] = ".hana-sandbox";
}  // namespace

SandboxFolder PrepareSandboxFolder(const std::string& requested) {
  SandboxFolder folder;
  std::error_code error;
  if (requested.empty()) {
    std::string pattern = (fs::temp_directory_path(error) / "hana-restore-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr)
      throw SandboxError("cannot create a temporary sandbox folder");
    folder.path = pattern;
    folder.temporary = true;
  } else {
    folder.path = fs::absolute(requested, error).lexically_normal().string();
    if (error) folder.path = requested;
    if (fs::exists(folder.path, error) && !fs::is_directory(folder.path, error))
      throw SandboxError("the sandbox " + folder.path + " is not a folder");
    if (fs::is_directory(folder.path, error) && !fs::is_empty(folder.path, error) &&
        !fs::exists(fs::path(folder.path) / kMarker, error))
      throw SandboxError("refusing to use " + folder.path +
                         " as the sandbox: it is not empty and was not made by hana-restore "
                         "(it has no " +
                         kMarker + " file); name a new or empty folder");
    fs::create_directories(folder.path, error);
    if (error)
      throw SandboxError("cannot create the sandbox folder " + folder.path + ": " +
                         error.message());
  }
  if (!std::ofstream(fs::path(folder.path) / kMarker))
    throw SandboxError("cannot write in the sandbox folder " + folder.path);
  fs::remove_all(fs::path(folder.path) / "nodes", error);
  if (error)
    throw SandboxError("cannot clear " + (fs::path(folder.path) / "nodes").string() + ": " +
                       error.message());
  fs::remove(fs::path(folder.path) / "coordinator.log", error);
  return folder;
}

}  // namespace host

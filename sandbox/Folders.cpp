#include "sandbox/Folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace sandbox {

int MakeFolders(const std::string& path) {
  // From the bottom up: a job makes many folders below a few that exist, and a parent is
  // looked at only when the folder itself could not be made.
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  }
  const size_t slash = path.find_last_of('/');
  if (error != ENOENT || slash == std::string::npos || slash == 0) return error;
  const int parent = MakeFolders(path.substr(0, slash));
  if (parent != 0) return parent;
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return 0;  // or made meanwhile
  return errno;
}

bool IsNormalPath(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    const bool atEnd = start == 0 || end == path.size();
    if ((part.empty() && !atEnd) || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string NormalPath(const std::string& path) {
  return IsNormalPath(path) ? path : std::filesystem::path(path).lexically_normal().string();
}

}  // namespace sandbox

// The restore map file writer against its reader: whatever mount paths go in, the written file
// reads back to the same pairs, or the write is refused and no file is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "platform/LogWriter.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/World.h"

namespace {
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/hana-fuzz-map-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto world = [] {
    auto w = std::make_shared<sandbox::World>(sandbox::Scenario{}, Folder());
    sandbox::World::Install(w);
    g_ptrLogWriter->SetLevel(-2);
    return w;
  }();
  (void)world;

  // NUL bytes separate the paths: source, destination, source, destination, ...
  std::vector<std::string> paths(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      paths.emplace_back();
    else
      paths.back() += static_cast<char>(data[i]);
  }
  if (paths.size() % 2 != 0) paths.pop_back();

  HANAVELA::HANARestoreCoordinator coordinator;
  for (size_t i = 0; i + 1 < paths.size(); i += 2) {
    App::HANAMountPointMap pair;
    pair.setString(App::HANAMountPointMap::kSrcMountPath, paths[i]);
    pair.setString(App::HANAMountPointMap::kDestMountPath, paths[i + 1]);
    coordinator.m_mountPointsMap.push_back(pair);
  }

  const std::string path = Folder() + "/map";
  std::filesystem::remove(path);
  if (coordinator.ConstructRestoreMapFile(path).IsError()) {
    if (std::filesystem::exists(path)) std::abort();
    return 0;
  }
  sandbox::RestoreMap map;
  std::string error;
  if (!sandbox::RestoreMap::Read(path, map, error)) std::abort();
  const auto& pairs = map.Pairs();
  if (pairs.size() != paths.size() / 2) std::abort();
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].source != paths[2 * i] || pairs[i].destination != paths[2 * i + 1]) std::abort();
  return 0;
}

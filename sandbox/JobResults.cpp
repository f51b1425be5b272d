// The sandbox job results area: a real folder on disk, with real directories and files.
#include "platform/JobResults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sandbox/World.h"

using sandbox::Call;
using sandbox::ToArg;
using sandbox::World;

std::string TARNPI_CommClient::getJobResultsDirectory(const std::string& clientName) {
  World& world = World::Current();
  Call call(world, "platform", "getJobResultsDirectory", {clientName});
  if (call.injected()) return std::string();
  return world.JobResultsArea();
}

std::string TARNPI_Focus::getFocusClientName(bool local) {
  World& world = World::Current();
  Call call(world, "platform", "getFocusClientName", {ToArg(local)});
  if (call.injected()) return std::string();
  return world.scenario.platform.physicalMachine;
}

bool CZuPath::IsDirectory(const std::string& path) {
  Call call(World::Current(), "files", "IsDirectory", {path});
  if (call.injected()) return false;
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

CZuError CZuDirectory::Create(const std::string& path, bool withParents) {
  World& world = World::Current();
  Call call(world, "files", "Create", {path, ToArg(withParents)});
  if (call.injected()) return call.injected()->AsError(FX_CODE_LOCATION);
  if (world.scenario.platform.failCreateDirectory) {
    call.Fail();
    return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, EACCES, "Failed to create the directory [%s]",
                                   path.c_str());
  }
  std::error_code error;
  if (withParents)
    std::filesystem::create_directories(path, error);
  else
    std::filesystem::create_directory(path, error);
  if (!error && std::filesystem::is_directory(path, error)) return CZuError();
  call.Fail();
  return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, error ? error.value() : ENOTDIR,
                                 "Failed to create the directory [%s]", path.c_str());
}

TARNFile::TARNFile() = default;

TARNFile::~TARNFile() {
  if (m_fd >= 0) ::close(m_fd);
}

int TARNFile::open(const std::string& path, int mode, int reserved1, int reserved2) {
  World& world = World::Current();
  Call call(world, "files", "open", {path, ToArg(mode), ToArg(reserved1), ToArg(reserved2)});
  if (call.injected())
    return static_cast<int>(call.injected()->code == 0 ? 1 : call.injected()->code);
  if (world.scenario.platform.failOpen) {
    call.Fail();
    return EACCES;
  }
  int flags = 0;
  // A link planted in the job results area is never followed.
  if (mode == kCreate) {
    flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  } else if (mode == kOpenExisting) {
    flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  } else {
    call.Fail();
    return EINVAL;
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = ::open(path.c_str(), flags, 0644);
  if (m_fd < 0) {
    const int error = errno;
    call.Fail();
    return error == 0 ? EIO : error;
  }
  return 0;
}

void TARNFile::close() {
  Call call(World::Current(), "files", "close");
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

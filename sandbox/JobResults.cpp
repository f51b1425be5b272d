// The sandbox job results area: a real folder on disk, with real directories and files.
#include "platform/JobResults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "sandbox/Call.h"

using sandbox::ToArg;
using sandbox::World;

std::string TARNPI_CommClient::getJobResultsDirectory(const std::string& clientName) {
  SANDBOX_CALL("platform.getJobResultsDirectory", std::string(), clientName);
  // The answer is the world's job results area, the same for every clientName.
  return world.JobResultsArea();
}

std::string TARNPI_Focus::getFocusClientName(bool local) {
  SANDBOX_CALL("platform.getFocusClientName", std::string(), ToArg(local));
  // The scenario's physical machine is returned whether or not local is set.
  return world.scenario().platform.physicalMachine;
}

bool CZuPath::IsDirectory(const std::string& path) {
  SANDBOX_CALL("files.IsDirectory", false, path);
  std::error_code error;
  // The error_code overload makes a missing or unreadable path answer false instead of throwing.
  return std::filesystem::is_directory(path, error);
}

CZuError CZuDirectory::Create(const std::string& path, bool withParents) {
  SANDBOX_CALL("files.Create", call.Error(FX_CODE_LOCATION), path, ToArg(withParents));
  // The scenario can force this failure with EACCES before the disk is touched.
  if (world.scenario().platform.failCreateDirectory) {
    call.Fail();
    return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, EACCES, "Failed to create the directory [%s]",
                                   path.c_str());
  }
  std::error_code error;
  if (withParents)
    std::filesystem::create_directories(path, error);
  else
    std::filesystem::create_directory(path, error);
  // Creating reports no error when the directory already exists, so the is_directory check
  // decides. When no error code is set and the path still is not a directory, ENOTDIR is reported.
  if (!error && std::filesystem::is_directory(path, error)) return CZuError();
  call.Fail();
  return FXErrorUtil::ErrorErrNo(FX_CODE_LOCATION, error ? error.value() : ENOTDIR,
                                 "Failed to create the directory [%s]", path.c_str());
}

TARNFile::TARNFile() = default;

TARNFile::~TARNFile() {
  // Only a descriptor still held is closed, so a file that was never opened, or was already
  // closed, is left alone.
  if (m_fd >= 0) ::close(m_fd);
}

// Only kCreate and kOpenExisting are accepted. The two reserved values are reported with the call
// but change nothing.
int TARNFile::open(const std::string& path, int mode, int reserved1, int reserved2) {
  SANDBOX_CALL("files.open", call.Status(), path, ToArg(mode), ToArg(reserved1), ToArg(reserved2));
  if (world.scenario().platform.failOpen) {
    call.Fail();
    return EACCES;
  }
  int flags = 0;
  // A link planted in the job results area is never followed.
  if (mode == kCreate) {
    // Without O_TRUNC, creating over an existing file keeps its bytes and opens them for reading
    // and writing.
    flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  } else if (mode == kOpenExisting) {
    flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  } else {
    call.Fail();
    return EINVAL;
  }
  // Reopening closes the descriptor held so far, so a second open does not leak the first.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = ::open(path.c_str(), flags, 0644);
  if (m_fd < 0) {
    const int error = errno;
    call.Fail();
    // A failure that left errno at 0 still returns EIO, because 0 would read as success.
    return error == 0 ? EIO : error;
  }
  return 0;
}

void TARNFile::close() {
  // Closed whether or not the call fails.
  if (m_fd >= 0) ::close(m_fd);
  // Setting -1 stops the destructor or a later close from closing the same number again.
  m_fd = -1;
  SANDBOX_CALL("files.close", void());
}

// The sandbox remote file copy: a node's file system is a folder of the sandbox.
#include "platform/CopyFile.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "sandbox/Call.h"
#include "sandbox/Folders.h"

using sandbox::ToArg;
using sandbox::World;

namespace {

// A fixed text field of the copy description, up to its NUL (or its full size without one).
std::string FieldText(const char* field, size_t size) {
  size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  return std::string(field, length);
}

std::optional<sandbox::ClientSpec> ClientWithHost(const World& world, const std::string& host) {
  return world.FindClientByHost(host);
}

}  // namespace

TarnCopyFile::TarnCopyFile() = default;
TarnCopyFile::~TarnCopyFile() = default;

int TarnCopyFile::GetConnection(const std::string& host, const std::string& localClientName,
                                bool flag) {
  SANDBOX_CALL("copy.GetConnection", 1, host, localClientName, ToArg(flag));
  if (world.scenario().copy.failConnect.count(host) || !ClientWithHost(world, host)) {
    call.Fail();
    return 1;
  }
  m_host = host;
  return 0;
}

int TarnCopyFile::CopySingleFile(_TARNS_FILE_COPY_INFO* info, bool flag) {
  std::string source, fileName, destDirectory, settings;
  if (info != nullptr) {
    settings = ToArg(info->setting) + "," + ToArg(info->request.setting);
    source = FieldText(info->sourceDirectory, sizeof(info->sourceDirectory));
    fileName = FieldText(info->request.fileName, sizeof(info->request.fileName));
    destDirectory = FieldText(info->request.destDirectory, sizeof(info->request.destDirectory));
  }
  const std::string target = destDirectory + "/" + fileName;
  SANDBOX_CALL("copy.CopySingleFile", 1, m_host, source + "/" + fileName, target, settings,
               ToArg(flag));
  std::optional<sandbox::ClientSpec> client = ClientWithHost(world, m_host);
  if (info == nullptr || m_host.empty() || !client ||
      world.scenario().copy.failCopy.count(m_host) || fileName.empty()) {
    call.Fail();
    return 1;
  }
  namespace fs = std::filesystem;
  const std::string destination = world.NodeDir(client->name) + target;
  std::error_code error;
  const size_t slash = destination.rfind('/');
  if (const int folderError = sandbox::MakeFolders(destination.substr(0, slash)))
    error = std::error_code(folderError, std::generic_category());
  // Every node's copy holds the same bytes, and the simulated nodes share one disk: on one file
  // system a link stands in for the copy, so that the distribution does not grow with nodes x
  // pairs. (The map file is written once and replaced by rename, never rewritten in place.)
  const std::string from = source + "/" + fileName;
  if (!error) {
    ::unlink(destination.c_str());
    if (::link(from.c_str(), destination.c_str()) != 0)
      fs::copy_file(from, destination, fs::copy_options::overwrite_existing, error);
  }
  if (error) {
    call.Fail();
    return 1;
  }
  world.WithOutcome([&](sandbox::Outcome& outcome) {
    outcome.copies.push_back(sandbox::CopyRecordOut{client->name, m_host, target});
  });
  return 0;
}

int TarnCopyFile::Disconnect() {
  const std::string host = std::move(m_host);
  m_host.clear();
  SANDBOX_CALL("copy.Disconnect", 1, host);
  return 0;
}

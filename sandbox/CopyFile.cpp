// The sandbox remote file copy: a node's file system is a folder of the sandbox.
#include "platform/CopyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "sandbox/Call.h"
#include "sandbox/Tree.h"

using sandbox::ToArg;
using sandbox::World;

namespace {

// A fixed text field of the copy description, up to its NUL (or its full size without one).
std::string FieldText(const char* field, size_t size) {
  size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  return std::string(field, length);
}

// Copies the file at `from` into a new file `name` of the held folder; false when it cannot.
bool CopyInto(const std::string& from, int folder, const char* name) {
  const sandbox::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  sandbox::UniqueFd out(sandbox::CreateFileAt(folder, name));
  if (!out) return false;
  char buffer[64 * 1024];
  for (ssize_t got; (got = ::read(in.Get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(out.Get(), buffer + done, static_cast<size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      done += written;
    }
  }
  return ::close(out.Release()) == 0;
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
  // The copy lands in the node's folder, reached from the sandbox folder through held folders:
  // a link put in place of nodes/ or the node's folder carries nothing outside.
  std::string why;
  const std::shared_ptr<const sandbox::Tree> tree = world.SandboxTree(&why);
  const std::string relative = "nodes/" + client->name + target;
  const size_t slash = relative.rfind('/');
  sandbox::UniqueFd folder(tree ? tree->OpenFolder(relative.substr(0, slash), true) : -1);
  bool error = !folder;
  const std::string name = relative.substr(slash + 1);
  // Every node's copy holds the same bytes, and the simulated nodes share one disk: on one file
  // system a link stands in for the copy, so that the distribution does not grow with nodes x
  // pairs. (The map file is written once and replaced by rename, never rewritten in place.)
  const std::string from = source + "/" + fileName;
  if (!error && name != "." && name != "..") {
    ::unlinkat(folder.Get(), name.c_str(), 0);
    if (::linkat(AT_FDCWD, from.c_str(), folder.Get(), name.c_str(), 0) != 0)
      error = !CopyInto(from, folder.Get(), name.c_str());
  } else {
    error = true;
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

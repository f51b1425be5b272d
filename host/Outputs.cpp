#include "host/Outputs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace host {

namespace {

// Written in chunks of this size: a report of a million files never sits whole in a buffer.
constexpr size_t kChunk = size_t{1} << 18;

std::string Reason(int error) { return std::strerror(error); }

// `path` made absolute from the working folder, cut into its folder and its last name.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) return {"", ""};
    absolute = std::string(here) + "/" + path;
    std::free(here);
  }
  const size_t slash = absolute.rfind('/');
  return {slash == 0 ? "/" : absolute.substr(0, slash), absolute.substr(slash + 1)};
}

// A name no one guesses beforehand, so nothing can be planted where the private file goes.
std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const uint64_t mixed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&bytes));
    std::memcpy(bytes, &mixed, sizeof bytes);
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

struct FileId {
  dev_t device;
  ino_t inode;
  std::string path;
};

// Every file the process has mapped, by the numbers the kernel gives and by what its path
// names now (the two differ on some file systems, such as overlays).
std::vector<FileId> MappedFiles() {
  std::vector<FileId> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pathAt = -1;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) <
            3 ||
        inode == 0 || pathAt < 0)
      continue;
    const std::string path = line.substr(static_cast<size_t>(pathAt));
    files.push_back({makedev(major, minor), static_cast<ino_t>(inode), path});
    struct stat info {};
    if (!path.empty() && path.front() == '/' && ::stat(path.c_str(), &info) == 0)
      files.push_back({info.st_dev, info.st_ino, path});
  }
  return files;
}

}  // namespace

// Opens one output; `what` names it in messages ("the report file").
struct OutputOpener {
  static Output Open(const std::string& path, const std::string& what, bool resolved = false) {
    const auto refuse = [&](const std::string& why) {
      return OutputError("cannot write " + what + " " + path + ": " + why);
    };
    Output output;
    output.m_path = path;
    if (path == "-") {
      struct stat info {};
      if (::fstat(STDOUT_FILENO, &info) != 0) throw refuse(Reason(errno));
      output.m_standardOutput = true;
      Identify(output, info);
      return output;
    }
    const auto [folderPath, name] = FolderAndName(path);
    if (folderPath.empty()) throw refuse(Reason(errno));
    if (name.empty()) throw refuse(Reason(EISDIR));
    struct stat folderInfo {};
    if (::stat(folderPath.c_str(), &folderInfo) != 0) throw refuse(Reason(errno));
    if (!S_ISDIR(folderInfo.st_mode)) throw refuse(Reason(ENOTDIR));
    std::string why;
    sandbox::UniqueFd folder(sandbox::OpenSafeFolder(folderPath, false, why));
    if (!folder) throw refuse(why);

    struct stat info {};
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) throw refuse(Reason(errno));
      return Private(std::move(output), std::move(folder), name, nullptr, refuse);
    }
    if (S_ISDIR(info.st_mode)) throw refuse(Reason(EISDIR));
    if (S_ISREG(info.st_mode)) {
      if (::faccessat(folder.Get(), name.c_str(), W_OK, AT_EACCESS) != 0)
        throw refuse(Reason(errno));
      return Private(std::move(output), std::move(folder), name, &info, refuse);
    }
    // A device or a fifo, or a link to anything: opened, never created nor cut, and not
    // blocking, so that a fifo nobody reads is refused rather than waited on.
    int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (S_ISLNK(info.st_mode)) {
      // Only root and this user could have put it where it is followed from.
      if (info.st_uid != 0 && info.st_uid != ::geteuid())
        throw refuse("it is a symbolic link of another user (uid " + std::to_string(info.st_uid) +
                     "), which is not followed");
    } else {
      flags |= O_NOFOLLOW;
    }
    sandbox::UniqueFd fd(::openat(folder.Get(), name.c_str(), flags));
    if (!fd) {
      const int error = errno;
      struct stat target {};
      if (error == ENXIO && ::fstatat(folder.Get(), name.c_str(), &target, 0) == 0 &&
          S_ISFIFO(target.st_mode))
        throw refuse("it is a fifo that no program reads; start its reader first");
      throw refuse(Reason(error));
    }
    struct stat target {};
    if (::fstat(fd.Get(), &target) != 0) throw refuse(Reason(errno));
    if (S_ISREG(target.st_mode)) {
      // Through a link (such as /dev/stdout into a file): the file it leads to is replaced, in
      // its own folder, and the link stays a link.
      char* real = resolved ? nullptr : ::realpath(path.c_str(), nullptr);
      if (real == nullptr) throw refuse("cannot tell where the file its link leads to lies");
      const std::string realPath = real;
      std::free(real);
      Output file = Open(realPath, what, true);
      if (!file.m_exists || file.m_device != target.st_dev || file.m_inode != target.st_ino)
        throw refuse("the file its link leads to changed while it was opened");
      file.m_path = path;
      return file;
    }
    const int current = ::fcntl(fd.Get(), F_GETFL);
    if (current < 0 || ::fcntl(fd.Get(), F_SETFL, current & ~O_NONBLOCK) != 0)
      throw refuse(Reason(errno));
    output.m_fd = std::move(fd);
    Identify(output, target);
    return output;
  }

  static void Identify(Output& output, const struct stat& info) {
    output.m_exists = true;
    output.m_device = info.st_dev;
    output.m_inode = info.st_ino;
  }

  // A new private file in `folder`, renamed onto `name` at the end. An existing file's owner
  // and permissions pass to the file that replaces it.
  template <typename Refuse>
  static Output Private(Output output, sandbox::UniqueFd folder, const std::string& name,
                        const struct stat* existing, const Refuse& refuse) {
    struct stat folderInfo {};
    if (::fstat(folder.Get(), &folderInfo) != 0) throw refuse(Reason(errno));
    output.m_folderDevice = folderInfo.st_dev;
    output.m_folderInode = folderInfo.st_ino;
    if (existing) Identify(output, *existing);
    // The name cut so that the private file's name stays a file name.
    const std::string base = "." + name.substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100 && !output.m_fd; ++attempt) {
      const std::string candidate = base + RandomSuffix();
      const int fd = ::openat(folder.Get(), candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) throw refuse(Reason(errno));
      if (fd < 0) continue;
      output.m_fd.Reset(fd);
      output.m_temporary = candidate;
    }
    if (!output.m_fd) throw refuse(Reason(EEXIST));
    output.m_folder = std::move(folder);
    output.m_name = name;
    if (existing) {
      if (::geteuid() == 0 &&
          ::fchown(output.m_fd.Get(), existing->st_uid, existing->st_gid) != 0) {
        // Root's own file then: still only what the mode below allows to others.
      }
      if (::fchmod(output.m_fd.Get(), existing->st_mode & 0777) != 0) {
        // Left at 0644 less the umask.
      }
    }
    return output;
  }
};

Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    Abandon();
    m_path = std::move(other.m_path);
    m_standardOutput = other.m_standardOutput;
    m_fd = std::move(other.m_fd);
    m_folder = std::move(other.m_folder);
    m_name = std::move(other.m_name);
    m_temporary = std::move(other.m_temporary);
    other.m_temporary.clear();
    m_exists = other.m_exists;
    m_device = other.m_device;
    m_inode = other.m_inode;
    m_folderDevice = other.m_folderDevice;
    m_folderInode = other.m_folderInode;
    m_buffer = std::move(other.m_buffer);
    m_error = other.m_error;
  }
  return *this;
}

Output::~Output() { Abandon(); }

void Output::Abandon() {
  if (!m_temporary.empty() && m_folder) ::unlinkat(m_folder.Get(), m_temporary.c_str(), 0);
  m_temporary.clear();
  m_fd.Reset(-1);
}

bool Output::Flush() {
  if (m_error != 0) return false;
  if (m_standardOutput) std::fflush(stdout);  // what the program printed there comes first
  const int fd = m_standardOutput ? STDOUT_FILENO : m_fd.Get();
  for (size_t at = 0; at < m_buffer.size();) {
    const ssize_t wrote = ::write(fd, m_buffer.data() + at, m_buffer.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      m_error = wrote < 0 ? errno : EIO;
      return false;
    }
    at += static_cast<size_t>(wrote);
  }
  m_buffer.clear();
  return true;
}

bool Output::Write(std::string_view bytes) {
  if (m_error != 0 || !IsOpen()) return false;
  m_buffer.append(bytes.data(), bytes.size());
  return m_buffer.size() < kChunk || Flush();
}

std::string Output::Finish() {
  if (!IsOpen()) return Reason(EBADF);
  Flush();
  if (m_standardOutput) return m_error != 0 ? Reason(m_error) : "";
  const int closed = ::close(m_fd.Release());
  if (m_error == 0 && closed != 0) m_error = errno;
  if (m_error == 0 && !m_temporary.empty() &&
      ::renameat(m_folder.Get(), m_temporary.c_str(), m_folder.Get(), m_name.c_str()) != 0)
    m_error = errno;
  if (m_error == 0) m_temporary.clear();
  Abandon();
  return m_error != 0 ? Reason(m_error) : "";
}

bool Output::SameFileAs(const Output& other) const {
  if (!Direct() && !other.Direct() && m_folderDevice == other.m_folderDevice &&
      m_folderInode == other.m_folderInode && m_name == other.m_name)
    return true;
  return m_exists && other.m_exists && m_device == other.m_device && m_inode == other.m_inode;
}

bool Output::Replaces(dev_t device, ino_t inode) const {
  return !Direct() && m_exists && m_device == device && m_inode == inode;
}

Outputs OpenOutputs(const std::string& report, const std::string& html,
                    const std::string& scenario) {
  Outputs outputs;
  if (!report.empty()) outputs.report = OutputOpener::Open(report, "the report file");
  if (!html.empty()) outputs.html = OutputOpener::Open(html, "the HTML report");
  if (outputs.report.IsOpen() && outputs.html.IsOpen() && outputs.report.SameFileAs(outputs.html))
    throw OutputError("--html and --report name the same file " + html);
  struct stat input {};
  const bool haveScenario = !scenario.empty() && ::stat(scenario.c_str(), &input) == 0;
  std::vector<FileId> mapped;
  if (outputs.report.IsOpen() || outputs.html.IsOpen()) mapped = MappedFiles();
  const std::tuple<const Output*, const char*, const char*> named[] = {
      {&outputs.report, "the report file ", "the report"},
      {&outputs.html, "the HTML report ", "the page"}};
  for (const auto& [output, what, forWhat] : named) {
    if (!output->IsOpen()) continue;
    if (haveScenario && output->Replaces(input.st_dev, input.st_ino))
      throw OutputError(what + output->Path() + " is the scenario file; name another file for " +
                        forWhat);
    for (const FileId& file : mapped)
      if (output->Replaces(file.device, file.inode))
        throw OutputError(what + output->Path() + " is " + file.path +
                          ", which this run has loaded (the plug-in or a library it uses); name "
                          "another file for " +
                          forWhat);
  }
  return outputs;
}

}  // namespace host

#include "sandbox/NodeJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "sandbox/Folders.h"

namespace sandbox {

namespace {

constexpr size_t kChunk = 64 * 1024;

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t Seed(const std::string& source, uint64_t size, uint64_t variant) {
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : source) hash = (hash ^ c) * 0x100000001b3ULL;
  const uint64_t seed = SplitMix(hash ^ SplitMix(size));
  return variant == 0 ? seed : SplitMix(seed ^ variant);
}

// An open file, closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(-1); }
  explicit operator bool() const { return m_fd >= 0; }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Reads until `count` bytes are in or the file ends; what was read (a read error ends it too).
size_t ReadUpTo(int fd, char* data, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t read = ::read(fd, data + got, count - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  return got;
}

// Opens `path`, which lies below the folder `root`, one component at a time relative to the
// folder before it, never through a symbolic link: a link planted in a node's file system while
// it is written must not carry restored bytes outside the sandbox. With `create` the missing
// folders are made and the file is created or emptied for writing; otherwise it is opened for
// reading. -1 with errno set and `error` telling why. With `parent`, the folder the file was
// opened in is handed over there, open.
int OpenBelow(const std::string& rootName, const std::string& pathName, bool create,
              std::string& error, int* parent = nullptr) {
  const std::string verb = create ? "cannot create " : "cannot read ";
  const std::string root = std::filesystem::path(rootName).lexically_normal().string();
  const std::string path = std::filesystem::path(pathName).lexically_normal().string();
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    error = path + " lies outside " + root;
    errno = EINVAL;
    return -1;
  }
  FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && create && errno == ENOENT && MakeFolders(root) == 0)
    folder.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    error = verb + path + ": " + std::strerror(errno);
    return -1;
  }
  // Says which component is a link when an open below fails; keeps errno.
  auto failed = [&](const std::string& name, size_t end) {
    const int reason = errno;
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      error = verb + path + ": " + path.substr(0, end) + " is a symbolic link";
    else
      error = verb + path + ": " + std::strerror(reason);
    errno = S_ISLNK(info.st_mode) ? ELOOP : reason;
    return -1;
  };
  for (size_t start = root.size() + 1;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string name = path.substr(start, end - start);
    if (slash == std::string::npos) {
      const int flags = create ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
      const int fd = ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return failed(name, end);
      if (parent) *parent = folder.release();
      return fd;
    }
    start = slash + 1;
    if (name.empty()) continue;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(folder.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && create &&
        (::mkdirat(folder.get(), name.c_str(), 0755) == 0 || errno == EEXIST))
      next = ::openat(folder.get(), name.c_str(), flags);
    if (next < 0) return failed(name, end);
    folder.reset(next);
  }
}

// Writes the restored content into the open file and closes it; false with the reason.
bool WriteContent(FileDescriptor& file, const std::string& path, const std::string& source,
                  uint64_t size, uint64_t variant, std::string& error) {
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, size));
  std::unique_ptr<char[]> buffer(new char[chunk == 0 ? 1 : chunk]);
  for (uint64_t offset = 0; offset < size;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, size - offset));
    RestoredContent(source, size, offset, buffer.get(), count, variant);
    if (!WriteAll(file.get(), buffer.get(), count)) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    offset += count;
  }
  if (::close(file.release()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const NodeJob> NodeJob::Make(
    const std::vector<RecordSpec>& records, std::vector<IndexFileSpec> files,
    std::function<void(const ItemCounts&)> addItems,
    std::function<void(const std::string& node, uint64_t bytes)> fileRestored) {
  auto job = std::make_shared<NodeJob>();
  job->files = std::move(files);
  job->addItems = std::move(addItems);
  job->fileRestored = std::move(fileRestored);
  std::unordered_map<std::string, std::unordered_set<uint64_t>> seen;
  for (const RecordSpec& record : records)
    if (seen[record.clientName].insert(record.afileId).second)
      job->archivesByClient[record.clientName].push_back(record.afileId);
  for (const IndexFileSpec& file : job->files)
    job->filesByArchive[file.archiveFileId].push_back(&file);
  return job;
}

std::vector<const IndexFileSpec*> NodeJob::FilesOf(const std::string& client) const {
  std::vector<const IndexFileSpec*> result;
  auto archives = archivesByClient.find(client);
  if (archives == archivesByClient.end()) return result;
  for (uint64_t afileId : archives->second) {
    auto found = filesByArchive.find(static_cast<int64_t>(afileId));
    if (found != filesByArchive.end())
      result.insert(result.end(), found->second.begin(), found->second.end());
  }
  return result;
}

bool NodeJob::ParsedMap(const std::string& path, std::shared_ptr<const RestoreMap>& map,
                        std::string& error) const {
  struct stat info {};
  FileIdentity identity;
  if (::stat(path.c_str(), &info) == 0)
    identity =
        FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<uint64_t>(info.st_size),
                     static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  {
    MutexLock lock(m_mapMutex);
    if (m_map && identity.inode != 0 && identity == m_mapFile) {
      map = m_map;
      return true;
    }
  }
  std::string text;
  if (!RestoreMap::ReadText(path, text, error)) return false;
  MutexLock lock(m_mapMutex);
  if (!m_map || text != m_mapText) {
    auto parsed = std::make_shared<RestoreMap>();
    if (!RestoreMap::Parse(text, *parsed, error)) {
      error = path + ": " + error;
      return false;
    }
    m_map = std::move(parsed);
    m_mapText = std::move(text);
  }
  m_mapFile = identity;
  map = m_map;
  return true;
}

uint64_t BackupVariant(int64_t backupJob, uint64_t copy) {
  if (backupJob == 0) return 0;
  return SplitMix(SplitMix(static_cast<uint64_t>(backupJob)) ^ copy) | 1;
}

void RestoredContent(const std::string& source, uint64_t size, uint64_t offset, char* buffer,
                     size_t count, uint64_t variant) {
  const uint64_t seed = Seed(source, size, variant);
  size_t i = 0;
  // A partial word at the start, whole words, then a partial word at the end: each byte is
  // byte (position % 8) of word (position / 8), least significant first.
  auto partial = [&](size_t end) {
    const uint64_t position = offset + i;
    const uint64_t word = SplitMix(seed + position / 8);
    for (uint64_t byte = position % 8; byte < 8 && i < end; ++byte, ++i)
      buffer[i] = static_cast<char>((word >> (byte * 8)) & 0xff);
  };
  if ((offset % 8) != 0) partial(count);
  for (; i + 8 <= count; i += 8) {
    const uint64_t word = SplitMix(seed + (offset + i) / 8);
    for (unsigned byte = 0; byte < 8; ++byte)
      buffer[i + byte] = static_cast<char>((word >> (byte * 8)) & 0xff);
  }
  if (i < count) partial(count);
}

RestoredFileWriter::RestoredFileWriter(std::string root) : m_root(std::move(root)) {}

RestoredFileWriter::~RestoredFileWriter() {
  if (m_folder >= 0) ::close(m_folder);
}

bool RestoredFileWriter::Write(const std::string& path, const std::string& source, uint64_t size,
                               std::string& error, uint64_t variant) {
  const size_t slash = path.rfind('/');
  FileDescriptor file(-1);
  if (m_folder >= 0 && slash == m_folderPath.size() && path.compare(0, slash, m_folderPath) == 0) {
    const char* name = path.c_str() + slash + 1;
    if (*name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
      file.reset(
          ::openat(m_folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  }
  if (!file) {
    // Another folder, or the file would not open in this one: the walk from the root opens it
    // or names why not.
    int parent = -1;
    file.reset(OpenBelow(m_root, path, true, error, &parent));
    if (!file) return false;
    if (m_folder >= 0) ::close(m_folder);
    m_folder = parent;
    m_folderPath = path.substr(0, slash == std::string::npos ? 0 : slash);
  }
  return WriteContent(file, path, source, size, variant, error);
}

bool WriteRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                       std::string& error, const std::string& root, uint64_t variant) {
  if (!root.empty()) return RestoredFileWriter(root).Write(path, source, size, error, variant);
  // The folder usually exists already (a node restores many files into few folders): try the
  // file first and make its folders only when they are missing.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file && (errno == ENOENT || errno == ENOTDIR)) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const int folderError = MakeFolders(path.substr(0, slash));
      if (folderError != 0) {
        error = "cannot create the folder of " + path + ": " + std::strerror(folderError);
        return false;
      }
    }
    file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  }
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  return WriteContent(file, path, source, size, variant, error);
}

bool VerifyRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                        std::string& problem, const std::string& root, uint64_t variant) {
  FileDescriptor file(-1);
  if (!root.empty()) {
    std::string error;
    file.reset(OpenBelow(root, path, false, error));
    if (!file) {
      problem = errno == ENOENT ? path + " is missing" : error;
      return false;
    }
  } else {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!file) {
    problem = path + " is missing";
    return false;
  }
  problem = std::move(
      VerifyContents(file.get(), path, {ExpectedContent{&source, size, variant}}).front());
  return problem.empty();
}

std::vector<std::string> VerifyContents(int fd, const std::string& path,
                                        const std::vector<ExpectedContent>& contents) {
  std::vector<std::string> problems(contents.size());
  uint64_t longest = 0;
  for (const ExpectedContent& content : contents) longest = std::max(longest, content.size);
  // Every content is compared chunk by chunk at the same offsets, so that one read serves all;
  // a difference is named by the offset of its chunk.
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, longest));
  std::unique_ptr<char[]> expected(new char[chunk + 1]), actual(new char[chunk + 1]);
  // Open: not yet judged. A content whose last byte was read in a full chunk waits for the next
  // read to tell whether the file goes on.
  std::vector<bool> open(contents.size(), true);
  size_t stillOpen = contents.size();
  auto close = [&](size_t i, std::string problem) {
    problems[i] = std::move(problem);
    open[i] = false;
    --stillOpen;
  };
  // The count is checked in the body: `close` lowers it where a loop-condition check cannot see.
  for (uint64_t offset = 0;; offset += chunk) {
    if (stillOpen == 0) break;
    // The longest content's last chunk asks one byte more, so that a longer file shows without
    // a read of its own.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunk, longest - offset)) +
                          (offset + chunk >= longest ? 1 : 0);
    const size_t got = ReadUpTo(fd, actual.get(), wanted);
    for (size_t i = 0; i < contents.size(); ++i) {
      if (!open[i]) continue;
      const ExpectedContent& content = contents[i];
      auto longer = [&] {
        return path + " is longer than " + std::to_string(content.size) + " bytes";
      };
      if (content.size <= offset) {  // ended with the chunk before
        close(i, got > 0 ? longer() : std::string());
        continue;
      }
      const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, content.size - offset));
      if (got < count) {
        close(i, path + " is shorter than " + std::to_string(content.size) + " bytes");
        continue;
      }
      RestoredContent(*content.source, content.size, offset, expected.get(), count,
                      content.variant);
      if (std::memcmp(expected.get(), actual.get(), count) != 0) {
        close(i, path + " differs from its backup near byte " + std::to_string(offset));
        continue;
      }
      if (offset + count < content.size) continue;
      if (got > count)
        close(i, longer());
      else if (got < wanted)  // the file ended here
        close(i, std::string());
    }
  }
  return problems;
}

}  // namespace sandbox

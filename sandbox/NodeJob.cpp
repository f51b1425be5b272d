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

using FileDescriptor = UniqueFd;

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

// Opens `path`, which lies below the tree's root, one component at a time from the root as
// Tree does: a link or a mount planted in a node's file system, before or while it is written,
// must not carry restored bytes outside the sandbox. With `create` the missing folders are made
// and the file is created anew for writing; otherwise it is opened for reading. -1 with errno
// set and `error` telling why. With `parent`, the folder the file was opened in is handed over
// there, open.
int OpenBelow(const Tree& tree, const std::string& pathName, bool create, std::string& error,
              int* parent = nullptr) {
  const std::string verb = create ? "cannot create " : "cannot read ";
  const std::string path = NormalPath(pathName);
  std::string relative;
  const size_t slash = path.rfind('/');
  if (!tree.Relative(path, relative) || slash + 1 == path.size()) {
    error = path + " lies outside " + tree.Path();
    errno = EINVAL;
    return -1;
  }
  // Names the component that failed when it is a link or a mount; keeps errno.
  auto failed = [&](size_t end) {
    const int reason = errno;
    if (reason == ELOOP || reason == EXDEV)
      error = verb + path + ": " + tree.Shown(std::string_view(relative).substr(0, end)) + " " +
              StepProblem(reason);
    else
      error = verb + path + ": " + std::strerror(reason);
    errno = reason;
    return -1;
  };
  // The file's folder, as `relative` names it: all before the file's own name.
  const size_t folderLength = relative.size() - std::min(relative.size(), path.size() - slash);
  size_t failedEnd = 0;
  FileDescriptor folder(
      tree.OpenFolder(std::string_view(relative).substr(0, folderLength), create, &failedEnd));
  if (!folder) return failed(failedEnd);
  const char* name = path.c_str() + slash + 1;
  const int fd = create ? CreateFileAt(folder.Get(), name) : OpenFileAt(folder.Get(), name);
  if (fd < 0) {
    if (errno == EINVAL && !create) {
      error = verb + path + ": it is not a regular file";
      return -1;
    }
    return failed(relative.size());
  }
  if (parent) *parent = folder.Release();
  return fd;
}

// Writes the restored content into the open file and closes it; false with the reason.
bool WriteContent(FileDescriptor& file, const std::string& path, const std::string& source,
                  uint64_t size, uint64_t variant, std::string& error) {
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, size));
  std::unique_ptr<char[]> buffer(new char[chunk == 0 ? 1 : chunk]);
  for (uint64_t offset = 0; offset < size;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, size - offset));
    RestoredContent(source, size, offset, buffer.get(), count, variant);
    if (!WriteAll(file.Get(), buffer.get(), count)) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    offset += count;
  }
  if (::close(file.Release()) != 0) {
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

bool NodeJob::ParsedMap(int fd, const std::string& path, std::shared_ptr<const RestoreMap>& map,
                        std::string& error) const {
  struct stat info {};
  FileIdentity identity;
  if (::fstat(fd, &info) == 0)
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
  char buffer[kChunk / 4];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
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

RestoredFileWriter::RestoredFileWriter(std::shared_ptr<const Tree> tree)
    : m_tree(std::move(tree)) {}

bool RestoredFileWriter::Write(const std::string& path, const std::string& source, uint64_t size,
                               std::string& error, uint64_t variant) {
  const size_t slash = path.rfind('/');
  FileDescriptor file(-1);
  if (m_folder && slash == m_folderPath.size() && path.compare(0, slash, m_folderPath) == 0) {
    const char* name = path.c_str() + slash + 1;
    if (*name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
      file.Reset(CreateFileAt(m_folder.Get(), name));
  }
  if (!file) {
    // Another folder, or the file would not open in this one: the walk from the root opens it
    // or names why not.
    int parent = -1;
    file.Reset(OpenBelow(*m_tree, path, true, error, &parent));
    if (!file) return false;
    m_folder.Reset(parent);
    m_folderPath = path.substr(0, slash == std::string::npos ? 0 : slash);
  }
  return WriteContent(file, path, source, size, variant, error);
}

bool WriteRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                       std::string& error, const Tree* tree, uint64_t variant) {
  if (tree) {
    FileDescriptor file(OpenBelow(*tree, path, true, error));
    if (!file) return false;
    return WriteContent(file, path, source, size, variant, error);
  }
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
    file.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  }
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  return WriteContent(file, path, source, size, variant, error);
}

int OpenFileBelow(const Tree& tree, const std::string& path, std::string& error) {
  return OpenBelow(tree, path, false, error);
}

bool VerifyRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                        std::string& problem, const Tree* tree, uint64_t variant) {
  FileDescriptor file(-1);
  if (tree) {
    std::string error;
    file.Reset(OpenBelow(*tree, path, false, error));
    if (!file) {
      problem = errno == ENOENT ? path + " is missing" : error;
      return false;
    }
  } else {
    file.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!file) {
    problem = path + " is missing";
    return false;
  }
  problem = std::move(
      VerifyContents(file.Get(), path, {ExpectedContent{&source, size, variant}}).front());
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

#include "sandbox/NodeJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

namespace sandbox {

namespace {

constexpr size_t kChunk = 64 * 1024;

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t Seed(const std::string& source, uint64_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : source) hash = (hash ^ c) * 0x100000001b3ULL;
  return SplitMix(hash ^ SplitMix(size));
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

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
    std::lock_guard<std::mutex> lock(m_mapMutex);
    if (m_map && identity.inode != 0 && identity == m_mapFile) {
      map = m_map;
      return true;
    }
  }
  std::string text;
  if (!RestoreMap::ReadText(path, text, error)) return false;
  std::lock_guard<std::mutex> lock(m_mapMutex);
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

void RestoredContent(const std::string& source, uint64_t size, uint64_t offset, char* buffer,
                     size_t count) {
  const uint64_t seed = Seed(source, size);
  for (size_t i = 0; i < count;) {
    const uint64_t position = offset + i;
    const uint64_t word = SplitMix(seed + position / 8);
    for (uint64_t byte = position % 8; byte < 8 && i < count; ++byte, ++i)
      buffer[i] = static_cast<char>((word >> (byte * 8)) & 0xff);
  }
}

bool WriteRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                       std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) {
    error = "cannot create the folder of " + path + ": " + ec.message();
    return false;
  }
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(kChunk);
  for (uint64_t offset = 0; offset < size;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kChunk, size - offset));
    RestoredContent(source, size, offset, buffer.data(), count);
    if (std::fwrite(buffer.data(), 1, count, file.get()) != count) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    offset += count;
  }
  if (std::fclose(file.release()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool VerifyRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                        std::string& problem) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    problem = path + " is missing";
    return false;
  }
  std::vector<char> expected(kChunk), actual(kChunk);
  for (uint64_t offset = 0; offset < size;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kChunk, size - offset));
    if (std::fread(actual.data(), 1, count, file.get()) != count) {
      problem = path + " is shorter than " + std::to_string(size) + " bytes";
      return false;
    }
    RestoredContent(source, size, offset, expected.data(), count);
    if (std::memcmp(expected.data(), actual.data(), count) != 0) {
      problem = path + " differs from its backup near byte " + std::to_string(offset);
      return false;
    }
    offset += count;
  }
  if (std::fgetc(file.get()) != EOF) {
    problem = path + " is longer than " + std::to_string(size) + " bytes";
    return false;
  }
  return true;
}

}  // namespace sandbox

/*
 * Estimates the blocks and inodes the job's restored index files take and compares them with what
 * statvfs reports free on the sandbox folder's file system, adding what clearing an earlier run's
 * files would give back. NeededSpace builds (archive file, client name) pairs, either from the
 * scenario's restore records or one backup at a time from each backup's archive files. It hands
 * them to NeedOf, which counts each index file once per distinct client and each folder once per
 * client. Across backups it keeps the largest of each count separately. SpaceRefusal reads the
 * file system through the function SetFileSystemStat stores atomically, and all sums saturate at
 * the largest uint64_t.
 */
#include "host/SpaceCheck.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/Count.h"
#include "host/SandboxFolder.h"
#include "host/Timing.h"

namespace host {

namespace {

// Null means ::statvfs. SpaceRefusal reads it with a single atomic load, so a concurrent
// SetFileSystemStat yields either the old function or the new one.
std::atomic<FileSystemStat> g_stat{nullptr};

// Sums that cannot fit say "more than anything holds" rather than wrap to a small number.
uint64_t Plus(uint64_t a, uint64_t b) {
  // Unsigned addition wraps, so a sum smaller than a shows overflow: Plus(max, 1) wraps to 0,
  // which is below max, and the result is max.
  return a + b < a ? std::numeric_limits<uint64_t>::max() : a + b;
}
uint64_t Times(uint64_t a, uint64_t n) {
  // a > max / n holds exactly when a * n exceeds max. The n != 0 test skips the division, and a
  // count of 0 gives 0.
  return n != 0 && a > std::numeric_limits<uint64_t>::max() / n
             ? std::numeric_limits<uint64_t>::max()
             : a * n;
}

// One folder on one client. path is a view into a scenario index file path, so a set of these must
// not outlive the scenario.
struct ClientFolder {
  uint32_t client;
  std::string_view path;
  bool operator==(const ClientFolder& o) const { return client == o.client && path == o.path; }
};
struct ClientFolderHash {
  size_t operator()(const ClientFolder& f) const {
    // Folds the client id, scaled by a constant, into the path's hash. Equality still compares
    // both fields, so a collision costs only lookup time.
    return std::hash<std::string_view>()(f.path) ^ (size_t{f.client} * 0x9E3779B97F4A7C15ULL);
  }
};

// What the index files of these records' archive files take, restored on each client a record
// of their archive file names.
SpaceNeed NeedOf(const sandbox::Scenario& scenario,
                 const std::vector<std::pair<uint64_t, std::string>>& records, uint64_t blockSize) {
  std::unordered_map<std::string, uint32_t> clientIds;
  std::unordered_map<uint64_t, std::vector<uint32_t>> clients;  // by archive file
  for (const auto& [archiveFile, clientName] : records) {
    // Client names get dense ids in first-seen order. emplace keeps an existing entry, so a
    // repeated name returns its earlier id.
    const uint32_t id =
        clientIds.emplace(clientName, static_cast<uint32_t>(clientIds.size())).first->second;
    std::vector<uint32_t>& named = clients[archiveFile];
    // Each archive file's client list holds no duplicates, so a record repeated for the same
    // archive file and client restores the file only once.
    if (std::find(named.begin(), named.end(), id) == named.end()) named.push_back(id);
  }
  SpaceNeed need;
  // Views into the scenario's paths, each folder once per client.
  std::unordered_set<ClientFolder, ClientFolderHash> folders;
  std::unordered_set<uint32_t> restoring;
  for (const sandbox::IndexFileSpec& file : scenario.index.files) {
    auto named = clients.find(static_cast<uint64_t>(file.archiveFileId));
    // Index files of an archive file that no pair names are not restored and take nothing.
    if (named == clients.end()) continue;
    const uint64_t copies = named->second.size();
    need.files = Plus(need.files, copies);
    need.bytes = Plus(need.bytes, Times(file.size, copies));
    // With a block size of 0, only bytes and files are counted; blocks and inodes stay 0.
    if (blockSize == 0) continue;
    // Ceiling division: a 5000-byte file on 4096-byte blocks takes 1 whole block plus 1 for the
    // remainder, so 2. An empty file takes 0 blocks but still one inode.
    const uint64_t blocks = file.size / blockSize + (file.size % blockSize != 0 ? 1 : 0);
    need.blocks = Plus(need.blocks, Times(blocks, copies));
    need.inodes = Plus(need.inodes, copies);
    const std::string_view path = file.path;
    for (uint32_t client : named->second) {
      restoring.insert(client);
      // Up to the first folder already counted: those above it are counted too.
      for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
           slash = path.rfind('/', slash - 1)) {
        if (!folders.insert(ClientFolder{client, path.substr(0, slash)}).second) break;
        need.inodes = Plus(need.inodes, 1);
      }
    }
  }
  // nodes/, and each client's folder and file system root in it.
  if (blockSize != 0 && !restoring.empty())
    need.inodes = Plus(need.inodes, 1 + 2 * static_cast<uint64_t>(restoring.size()));
  return need;
}

}  // namespace

// With no backups, the scenario's restore records give the pairs. Otherwise each field is the
// maximum over the backups independently, so the result may pair one backup's blocks with
// another's inodes; it is never below any single backup's need.
SpaceNeed NeededSpace(const sandbox::Scenario& scenario, uint64_t blockSize) {
  if (scenario.backups.empty()) {
    std::vector<std::pair<uint64_t, std::string>> records;
    for (const sandbox::RecordSpec& record : scenario.records)
      records.emplace_back(record.afileId, record.clientName);
    return NeedOf(scenario, records, blockSize);
  }
  SpaceNeed largest;
  for (const sandbox::BackupSpec& backup : scenario.backups) {
    std::vector<std::pair<uint64_t, std::string>> records;
    for (const sandbox::BackupArchiveSpec& archive : backup.archiveFiles)
      records.emplace_back(archive.id, archive.clientName);
    const SpaceNeed need = NeedOf(scenario, records, blockSize);
    largest.bytes = std::max(largest.bytes, need.bytes);
    largest.files = std::max(largest.files, need.files);
    largest.blocks = std::max(largest.blocks, need.blocks);
    largest.inodes = std::max(largest.inodes, need.inodes);
  }
  return largest;
}

// nullptr makes SpaceRefusal fall back to ::statvfs.
void SetFileSystemStat(FileSystemStat stat) { g_stat = stat; }

std::string SpaceRefusal(const sandbox::Scenario& scenario, const SandboxFolder& folder,
                         const std::function<bool()>& stop) {
  const FileSystemStat stat = g_stat.load();
  struct statvfs status {};
  // When the stat call fails, no refusal is returned, so the job is not stopped over a file system
  // that cannot be read.
  if ((stat ? stat : &::statvfs)(folder.path.c_str(), &status) != 0) return {};
  // f_bavail counts in units of f_frsize. When that is 0, f_bsize is used instead.
  const uint64_t blockSize = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  // A block size of 0 would divide by zero below, so the job is not refused.
  if (blockSize == 0) return {};
  const SpaceNeed need = NeededSpace(scenario, blockSize);
  // A file system without a fixed number of inodes (btrfs) tells of none: only blocks count.
  const bool inodesCount = status.f_files != 0;
  // The available counts, f_bavail and f_favail, are what an unprivileged process may use, not the
  // totals reserved for root.
  uint64_t freeBlocks = status.f_bavail;
  uint64_t freeInodes = status.f_favail;
  // Captures by reference, so the second call sees the free counts raised by what clearing gives
  // back.
  const auto fits = [&] {
    return need.blocks <= freeBlocks && (!inodesCount || need.inodes <= freeInodes);
  };
  if (fits()) return {};
  // The scan of clearable files runs only when the job does not already fit.
  const Clearable clearable = ClearableSpace(folder, stop);
  // Rounded down: 6000 clearable bytes on 4096-byte blocks count as 1 block, so a partial block is
  // never credited.
  const uint64_t moreBlocks = clearable.bytes / blockSize;
  const uint64_t moreInodes = clearable.entries;
  freeBlocks = Plus(freeBlocks, moreBlocks);
  freeInodes = Plus(freeInodes, moreInodes);
  if (fits()) return {};

  const auto both = [&](uint64_t blocks, uint64_t inodes) {
    return Count(blocks, "block", "blocks") +
           (inodesCount ? " and " + Count(inodes, "inode", "inodes") : std::string());
  };
  std::string text = "the sandbox folder " + folder.path + " has " +
                     both(status.f_bavail, status.f_favail) +
                     " free on its file system (blocks of " + std::to_string(blockSize) + " bytes)";
  // The clearable amounts are named only when clearing gives anything back.
  if (moreBlocks > 0 || moreInodes > 0)
    text += ", " + both(moreBlocks, moreInodes) + " more once an earlier run's files are cleared";
  text += "; the job restores up to " + ByteText(static_cast<double>(need.bytes)) + " in " +
          Count(need.files, "file", "files") + ", which take " +
          Count(need.blocks, "block", "blocks") + " (each file rounded up to whole blocks)";
  if (inodesCount)
    text += " and " + Count(need.inodes, "inode", "inodes") + " (one per file and per folder)";
  std::string shortOf;
  // Names only the resources that fall short, joined by " and " when both do. Inodes are left out
  // where the file system does not count them.
  if (need.blocks > freeBlocks)
    shortOf = Count(need.blocks - freeBlocks, "more block", "more blocks");
  if (inodesCount && need.inodes > freeInodes)
    shortOf += (shortOf.empty() ? "" : " and ") +
               Count(need.inodes - freeInodes, "more inode", "more inodes");
  return text + ": it needs " + shortOf + "; free space there or name another --sandbox";
}

}  // namespace host

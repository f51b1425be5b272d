// Mapped restore: mount point pairs, the restore map file and its copies on the nodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "platform/CopyFile.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"
#include "platform/PlatformInfo.h"

namespace HANAVELA {

namespace {

using JobManager::SapHanaBkp;
using JobManager::SapHanaSnapMetadata;

// The last path component, trailing "/" characters ignored: "/hana/data/H01/mnt00001/" gives
// "mnt00001". A path without "/", or made only of "/", has no key and pairs with nothing.
bool MountPathKey(std::string_view path, std::string_view& key) {
  if (path.find('/') == std::string_view::npos) return false;
  const size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return false;
  const size_t slash = path.rfind('/', end);
  key = slash == std::string_view::npos ? path.substr(0, end + 1)
                                        : path.substr(slash + 1, end - slash);
  return true;
}

CZuError HostNotTranslated(const FXCodeLocation& where, const std::string& host) {
  return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                 "Failed to determine the client name for the Hana Node name [%s]",
                                 host.c_str());
}

// Two single-byte searches: find_first_of tests every byte against the set one call at a time,
// which made this check the bulk of writing a large map file.
bool HoldsLineBreak(const std::string& path) {
  return path.find('\n') != std::string::npos || path.find('\r') != std::string::npos;
}

// A line splits into its two paths at the one place where a closing quote, a comma and an
// opening quote meet; a pair that would put that sequence anywhere else cannot be read back.
bool ReadsBackOneWay(const std::string& src, const std::string& dest) {
  const std::string content = "\"" + src + "\",\"" + dest + "\"";
  size_t count = 0;
  for (size_t at = content.find("\",\""); at != std::string::npos; at = content.find("\",\"", at + 1))
    ++count;
  return count == 1;
}

// Only a line break or a comma in a path can break its line: without them the line holds
// exactly one quote-comma-quote. Eight bytes at a time, as this look covers every byte of a
// large map: a word holds byte c exactly when word ^ (c in every byte) has a zero byte.
bool NeedsCloserLook(const std::string& path) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto holdsZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  const char* at = path.data();
  size_t left = path.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    if (holdsZeroByte(word ^ (kOnes * ',')) || holdsZeroByte(word ^ (kOnes * '\n')) ||
        holdsZeroByte(word ^ (kOnes * '\r')))
      return true;
  }
  for (; left > 0; ++at, --left)
    if (*at == ',' || *at == '\n' || *at == '\r') return true;
  return false;
}

// Writes all of it, across short writes and interrupts.
bool WriteAll(int fd, const char* data, size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// A file written in private beside its final path and renamed onto it when complete, so that
// neither a link planted at the path is followed nor a half-written file is ever seen there.
// Whatever is not committed is removed.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path) : m_path(path), m_temporary(path + ".XXXXXX") {
    m_fd = ::mkstemp(m_temporary.data());
    if (m_fd < 0) {
      m_error = errno;
      return;
    }
    m_created = true;
    // mkstemp makes the file 0600; readers on the node expect what a plain create gives.
    if (::fchmod(m_fd, 0644) != 0) m_error = errno;
  }
  ~ReplacementFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_created) ::unlink(m_temporary.c_str());
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // 0 or the system error number of the first failure so far.
  int error() const { return m_error; }

  void Write(const char* data, size_t size) {
    if (m_error == 0 && !WriteAll(m_fd, data, size)) m_error = errno != 0 ? errno : EIO;
  }

  // Closes and renames; 0 or the system error number. Without success nothing is left.
  int Commit() {
    if (::close(m_fd) != 0 && m_error == 0) m_error = errno != 0 ? errno : EIO;
    m_fd = -1;
    if (m_error == 0 && ::rename(m_temporary.c_str(), m_path.c_str()) != 0) m_error = errno;
    if (m_error == 0) m_created = false;  // it is the map file now
    return m_error;
  }

 private:
  const std::string& m_path;
  std::string m_temporary;
  int m_fd = -1;
  bool m_created = false;  // a temporary file of ours exists
  int m_error = 0;
};

CZuError MapFileNotCreated(const FXCodeLocation& where, const std::string& path, int error) {
  return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED,
                                 "Failed to create the restore map file  <%s> errno=%d\n",
                                 path.c_str(), error);
}

// A client as one lookup attempt resolved it.
struct ResolvedClient {
  uint64_t id = 0;
  std::string host;
  std::string shortName;
};

enum class Resolution { kResolved, kUnknown, kNoHost, kNoShortName };

// One attempt; only the fallback to the local client lets a failed lookup decide.
Resolution ResolveClient(const std::string& name, bool flag, uint64_t localId,
                         ResolvedClient& resolved, bool lookupDecides = false) {
  TARNClient client(name, flag, 0);
  FXLOG(0, "Trying with client name [%s] and flag [%s]", name.c_str(), flag ? "true" : "false");
  resolved = ResolvedClient();
  if (client.lookup(nullptr) != 0 && lookupDecides) return Resolution::kUnknown;
  client.getClientId(resolved.id, nullptr);
  if (resolved.id == localId) return Resolution::kResolved;
  if (client.getNetworkHostnameMangled(resolved.host, nullptr) != 0) return Resolution::kNoHost;
  client.getShortName(resolved.shortName, nullptr);
  return resolved.shortName.empty() ? Resolution::kNoShortName : Resolution::kResolved;
}

// Copies text into a fixed field of the copy description; false when it does not fit.
template <size_t N>
bool SetField(char (&field)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

}  // namespace

CZuError HANARestoreCoordinator::ConstructMountPointsMap(const SapHanaBkp& srcTopology,
                                                         const SapHanaBkp& destTopology) {
  if (!m_mountPointsMap.empty()) return CZuError();

  // First destination path per key, in node and path order.
  struct Destination {
    const CNMessageBase* node;
    const std::string* path;
  };
  std::unordered_map<std::string_view, Destination> destinations;
  for (const CNMessageBase& node : destTopology.getRecordList(SapHanaBkp::kNodeList)) {
    for (const std::string& path : node.getStringList(SapHanaSnapMetadata::kDataPaths)) {
      std::string_view key;
      if (MountPathKey(path, key)) destinations.emplace(key, Destination{&node, &path});
    }
  }

  std::unordered_set<std::string> knownDestNodes(m_destNodes.begin(), m_destNodes.end());
  const int32_t srcInstance = static_cast<int32_t>(m_srcInstanceId);
  const int32_t destInstance = static_cast<int32_t>(m_destInstanceId);
  size_t srcPaths = 0;
  // The first source path without a partner and its client, in node and path order.
  const std::string* unpairedPath = nullptr;
  std::string unpairedClient;
  for (const CNMessageBase& srcNode : srcTopology.getRecordList(SapHanaBkp::kNodeList)) {
    const std::string& srcHost = srcNode.getString(SapHanaSnapMetadata::kHostName);
    for (const std::string& srcPath : srcNode.getStringList(SapHanaSnapMetadata::kDataPaths)) {
      ++srcPaths;
      App::HANAMountPointMap record;
      std::string srcClient;
      if (m_hanaAgent->GetShortClientFromHanaHost(srcInstance, srcHost, srcClient).IsError())
        return HostNotTranslated(FX_CODE_LOCATION, srcHost);
      record.setString(App::HANAMountPointMap::kSrcClientName, srcClient);
      record.setString(App::HANAMountPointMap::kSrcMountPath, srcPath);

      std::string_view key;
      auto found = MountPathKey(srcPath, key) ? destinations.find(key) : destinations.end();
      if (found == destinations.end()) {
        FXLOG(-1,
              "No destination mount path pairs with source mount path [%s]; its data will not "
              "be restored",
              srcPath.c_str());
        if (unpairedPath == nullptr) {
          unpairedPath = &srcPath;
          unpairedClient = srcClient;
        }
        continue;
      }
      const std::string& destHost = found->second.node->getString(SapHanaSnapMetadata::kHostName);
      std::string destClient;
      if (m_hanaAgent->GetShortClientFromHanaHost(destInstance, destHost, destClient).IsError())
        return HostNotTranslated(FX_CODE_LOCATION, destHost);
      record.setString(App::HANAMountPointMap::kDestMountPath, *found->second.path);
      record.setString(App::HANAMountPointMap::kDestClientName, destClient);
      m_mountPointsMap.push_back(std::move(record));
      if (knownDestNodes.insert(destClient).second) {
        m_destNodes.push_back(destClient);
        FXLOG(1, "Added dest nodename [%s]", destClient.c_str());
      }
      FXLOG(0, "Found mount point mapping. Source (%s, %s) Destination (%s, %s) ",
            srcClient.c_str(), srcPath.c_str(), destClient.c_str(), found->second.path->c_str());
    }
  }
  FXLOG(0, "Size of mountPoints Map [%lu]", static_cast<uint64_t>(m_mountPointsMap.size()));
  // A volume left out would be missing from a restore that still ends in success.
  if (srcPaths == 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "The source topology holds no data mount path to restore");
  if (unpairedPath != nullptr)
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
        "Source mount path [%s] of client [%s] has no destination mount path",
        unpairedPath->c_str(), unpairedClient.c_str());
  return CZuError();
}

CZuError HANARestoreCoordinator::ConfigureMappedRestore() {
  if (!m_restoreClientConfig || !m_rstTask)
    return FXErrorUtil::ErrorWin32(
        FX_CODE_LOCATION, ERROR_INTERNAL_ERROR,
        "The restore job is not loaded; the mapped restore cannot be configured.");
  const std::string path = FXString::Format("/tmp/.hanaTARNRstMapFile_%lld",
                                            static_cast<long long>(m_restoreClientConfig->m_jobId));
  CZuError error = ConstructRestoreMapFile(path);
  if (error.IsError()) return error.Push(FX_CODE_LOCATION);
  error = CopyFile2Remote(path);
  if (error.IsError()) return error.Push(FX_CODE_LOCATION);

  // Each step stops at its failure: earlier options stay set, later ones are not set.
  const char* failed = nullptr;
  if (m_rstTask->setOptionString(EvOption::RESTOREMAPFILES_MAP_FILE_PATH, {path}, nullptr) != 0)
    failed = "EvRstTask::setOptionString - RESTOREMAPFILES_MAP_FILE_PATH failed";
  else if (m_rstTask->setOptionBool(EvOption::RESTOREMAPFILES_USE_MAP_FILE, true, nullptr) != 0)
    failed = "EvRstTask::setOptionBool - RESTOREMAPFILES_USE_MAP_FILE  failed";
  else if (m_rstTask->setOptionBool(EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES, false,
                                    nullptr) != 0)
    failed = "EvRstTask::setOptionBool - RESTOREMAPFILES_RESTORE_UNMAPPED_FILES  failed";
  if (failed != nullptr) {
    FXLOG(0, "%s", failed);
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED, "%s", failed);
  }

  FXLOG(0, "EvRstTask::setOptionBool   - RESTOREMAPFILES_USE_MAP_FILE - true");
  FXLOG(0, "EvRstTask::setOptionString - RESTOREMAPFILES_MAP_FILE_PATH MapFilePath=[%s]",
        path.c_str());
  FXLOG(0, "EvRstTask::setOptionBool   - RESTOREMAPFILES_RESTORE_UNMAPPED_FILES - false");
  return CZuError();
}

CZuError HANARestoreCoordinator::ConstructRestoreMapFile(const std::string& path) {
  ReplacementFile file(path);
  if (file.error() != 0) return MapFileNotCreated(FX_CODE_LOCATION, path, file.error());

  // One pass, written in chunks that stay in the cache: a large map costs little more than
  // reading its paths and one write of its bytes. A refused pair leaves nothing written.
  std::vector<char> chunk(256 * 1024);
  size_t used = 0;
  for (const App::HANAMountPointMap& record : m_mountPointsMap) {
    const std::string& src = record.getString(App::HANAMountPointMap::kSrcMountPath);
    const std::string& dest = record.getString(App::HANAMountPointMap::kDestMountPath);
    if (NeedsCloserLook(src) || NeedsCloserLook(dest)) {
      // The line format has no escape: a line break inside a path would split its line.
      for (const std::string* mountPath : {&src, &dest})
        if (HoldsLineBreak(*mountPath))
          return FXErrorUtil::ErrorWin32(
              FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
              "Mount path [%s] holds a line break and cannot be written to the restore map file",
              mountPath->c_str());
      if (!ReadsBackOneWay(src, dest))
        return FXErrorUtil::ErrorWin32(
            FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
            "Mount paths [%s] and [%s] cannot be written to the restore map file: their line would not read back as one pair",
            src.c_str(), dest.c_str());
    }
    // "src","dest" and a line feed.
    const size_t line = src.size() + dest.size() + 6;
    if (used + line > chunk.size()) {
      file.Write(chunk.data(), used);
      if (file.error() != 0) break;  // the rest could not be written either
      used = 0;
      if (line > chunk.size()) chunk.resize(line);
    }
    char* out = chunk.data() + used;
    *out++ = '"';
    std::memcpy(out, src.data(), src.size());
    out += src.size();
    std::memcpy(out, "\",\"", 3);
    out += 3;
    std::memcpy(out, dest.data(), dest.size());
    out += dest.size();
    std::memcpy(out, "\"\n", 2);
    used += line;
  }
  file.Write(chunk.data(), used);

  int error = file.Commit();
  if (error != 0) return MapFileNotCreated(FX_CODE_LOCATION, path, error);
  return CZuError();
}

CZuError HANARestoreCoordinator::CopyFile2Remote(std::string inputFilePath) {
  const std::string localClientName = TARNPlatformInfo::getPhysicalMachine();
  FXLOG(0, "localClientName [%s] inputFile [%s]\n", localClientName.c_str(), inputFilePath.c_str());

  TARNClient localClient(localClientName, false, 0);
  if (localClient.lookup(nullptr) != 0)
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "Client lookup failed for the client [%s]",
                                   localClientName.c_str());
  uint64_t localId = 0;
  localClient.getClientId(localId, nullptr);

  std::string sourceDirectory, fileName;
  size_t slash = inputFilePath.rfind('/');
  if (slash != std::string::npos) {
    sourceDirectory = inputFilePath.substr(0, slash);
    fileName = inputFilePath.substr(slash + 1);
  }
  // A truncated name would copy another file, or to another place.
  _TARNS_FILE_COPY_INFO info;
  if (!SetField(info.sourceDirectory, sourceDirectory) ||
      !SetField(info.request.fileName, fileName))
    return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                   "The path [%s] is too long for a file copy request",
                                   inputFilePath.c_str());

  TarnCopyFile copier;
  for (const std::string& node : m_destNodes) {
    ResolvedClient resolved;
    if (ResolveClient(node, false, localId, resolved) != Resolution::kResolved &&
        ResolveClient(node, true, localId, resolved) != Resolution::kResolved) {
      FXLOG(0, "Trying with local client name [%s]", localClientName.c_str());
      switch (ResolveClient(localClientName, false, localId, resolved, true)) {
        case Resolution::kResolved:
          // The name may stand for another machine, which would then restore without a map.
          if (resolved.id == localId)
            FXLOG(-1,
                  "WARNING: Destination client [%s] could not be resolved; it is treated as this "
                  "machine [%s] and gets no copy of the restore map file",
                  node.c_str(), localClientName.c_str());
          break;
        case Resolution::kUnknown:
          return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                         "Client lookup failed for the client [%s]", node.c_str());
        case Resolution::kNoHost:
          return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                         "Failed to get the hostname for the client id [%ld]",
                                         static_cast<int64_t>(resolved.id));
        case Resolution::kNoShortName:
          return FXErrorUtil::ErrorWin32(
              FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
              "Failed to get the short client name for the client id [%ld]",
              static_cast<int64_t>(resolved.id));
      }
    }
    if (resolved.id == localId) continue;  // the file is already here

    info.setting = 120;
    info.request = tarnsFilexferRequest();
    SetField(info.request.fileName, fileName);
    SetField(info.request.destDirectory, "/tmp");
    info.request.setting = 17;
    if (copier.GetConnection(resolved.host, localClientName, false) != 0)
      return FXErrorUtil::ErrorWin32(
          FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
          "Could not connect to the client [%s] to update the parameter file",
          resolved.shortName.c_str());
    if (copier.CopySingleFile(&info, false) != 0) {
      copier.Disconnect();
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "Failed to copy the parameter file details on the client [%s]",
                                     resolved.shortName.c_str());
    }
    copier.Disconnect();
  }
  return CZuError();
}

}  // namespace HANAVELA

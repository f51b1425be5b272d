#include "coordinator/MapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/MapFileFormat.h"

namespace HANAVELA {

namespace {

using MapFileFormat::kLineOverhead;
using MapFileFormat::kSeparator;

constexpr size_t kChunkSize = 256 * 1024;

// Two single-byte searches: find_first_of tests every byte against the set one call at a time,
// which made this check the bulk of writing a large map file.
bool HoldsLineBreak(const std::string& path) {
  return path.find('\n') != std::string::npos || path.find('\r') != std::string::npos;
}

// A line splits into its two paths at the one place where the separator occurs; a pair that
// would put it anywhere else cannot be read back.
bool ReadsBackOneWay(const std::string& src, const std::string& dest) {
  const std::string content =
      MapFileFormat::kQuote + src + kSeparator + dest + MapFileFormat::kQuote;
  size_t count = 0;
  for (size_t at = content.find(kSeparator); at != std::string::npos;
       at = content.find(kSeparator, at + 1))
    ++count;
  return count == 1;
}

// Only a line break or a comma in a path can break its line: without them the line holds
// exactly one separator. Eight bytes at a time, as this look covers every byte of a large map:
// a word holds byte c exactly when word ^ (c in every byte) has a zero byte. Three memchr calls
// per path measured slower on the short paths of a map file.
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

// Whether a pair can be written as one line that reads back as that same pair.
enum class MapLineCheck { kFits, kSourceHoldsLineBreak, kDestinationHoldsLineBreak, kAmbiguous };

MapLineCheck CheckMapLine(const std::string& src, const std::string& dest) {
  if (!NeedsCloserLook(src) && !NeedsCloserLook(dest)) return MapLineCheck::kFits;
  if (HoldsLineBreak(src)) return MapLineCheck::kSourceHoldsLineBreak;
  if (HoldsLineBreak(dest)) return MapLineCheck::kDestinationHoldsLineBreak;
  return ReadsBackOneWay(src, dest) ? MapLineCheck::kFits : MapLineCheck::kAmbiguous;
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
  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
  bool m_created = false;  // a temporary file of ours exists
  int m_error = 0;
};

// One line into `out`, which has room for it.
void PutLine(char* out, const std::string& src, const std::string& dest) {
  *out++ = MapFileFormat::kQuote;
  std::memcpy(out, src.data(), src.size());
  out += src.size();
  std::memcpy(out, kSeparator, MapFileFormat::kSeparatorSize);
  out += MapFileFormat::kSeparatorSize;
  std::memcpy(out, dest.data(), dest.size());
  out += dest.size();
  std::memcpy(out, MapFileFormat::kLineEnd, MapFileFormat::kLineEndSize);
}

}  // namespace

MapFileOutcome WriteMapFile(const std::string& path,
                            const std::vector<App::HANAMountPointMap>& pairs) {
  MapFileOutcome outcome;
  ReplacementFile file(path);
  if (file.error() != 0) {
    outcome.kind = MapFileOutcome::kNotCreated;
    outcome.error = file.error();
    return outcome;
  }
  // One pass, written in chunks that stay in the cache: a large map costs little more than
  // reading its paths and one write of its bytes.
  std::vector<char> chunk(kChunkSize);
  size_t used = 0;
  for (const App::HANAMountPointMap& pair : pairs) {
    const std::string& src = pair.getString(App::HANAMountPointMap::kSrcMountPath);
    const std::string& dest = pair.getString(App::HANAMountPointMap::kDestMountPath);
    switch (CheckMapLine(src, dest)) {
      case MapLineCheck::kFits:
        break;
      case MapLineCheck::kSourceHoldsLineBreak:
        outcome.kind = MapFileOutcome::kLineBreak;
        outcome.path = &src;
        return outcome;
      case MapLineCheck::kDestinationHoldsLineBreak:
        outcome.kind = MapFileOutcome::kLineBreak;
        outcome.path = &dest;
        return outcome;
      case MapLineCheck::kAmbiguous:
        outcome.kind = MapFileOutcome::kAmbiguous;
        outcome.src = &src;
        outcome.dest = &dest;
        return outcome;
    }
    const size_t line = src.size() + dest.size() + kLineOverhead;
    if (used + line > chunk.size()) {
      file.Write(chunk.data(), used);
      if (file.error() != 0) break;  // the rest could not be written either
      used = 0;
      if (line > chunk.size()) chunk.resize(line);
    }
    PutLine(chunk.data() + used, src, dest);
    used += line;
  }
  file.Write(chunk.data(), used);

  outcome.error = file.Commit();
  if (outcome.error != 0) outcome.kind = MapFileOutcome::kNotCreated;
  return outcome;
}

}  // namespace HANAVELA

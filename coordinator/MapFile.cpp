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
  const std::string content = MapFileFormat::kQuote + src + kSeparator + dest + MapFileFormat::kQuote;
  size_t count = 0;
  for (size_t at = content.find(kSeparator); at != std::string::npos;
       at = content.find(kSeparator, at + 1))
    ++count;
  return count == 1;
}

// Only a line break or a comma in a path can break its line: without them the line holds
// exactly one separator. Eight bytes at a time, as this look covers every byte of a large map:
// a word holds byte c exactly when word ^ (c in every byte) has a zero byte.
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

}  // namespace

MapLineCheck CheckMapLine(const std::string& src, const std::string& dest) {
  if (!NeedsCloserLook(src) && !NeedsCloserLook(dest)) return MapLineCheck::kFits;
  if (HoldsLineBreak(src)) return MapLineCheck::kSourceHoldsLineBreak;
  if (HoldsLineBreak(dest)) return MapLineCheck::kDestinationHoldsLineBreak;
  return ReadsBackOneWay(src, dest) ? MapLineCheck::kFits : MapLineCheck::kAmbiguous;
}

// Written beside the final path so that neither a link planted at the path is followed nor a
// half-written file is ever seen there.
MapFileWriter::MapFileWriter(const std::string& path)
    : m_path(path), m_temporary(path + ".XXXXXX"), m_chunk(kChunkSize) {
  m_fd = ::mkstemp(m_temporary.data());
  if (m_fd < 0) {
    m_error = errno;
    return;
  }
  m_created = true;
  // mkstemp makes the file 0600; readers on the node expect what a plain create gives.
  if (::fchmod(m_fd, 0644) != 0) m_error = errno;
}

MapFileWriter::~MapFileWriter() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_created) ::unlink(m_temporary.c_str());
}

void MapFileWriter::Write(const char* data, size_t size) {
  if (m_error == 0 && !WriteAll(m_fd, data, size)) m_error = errno != 0 ? errno : EIO;
}

void MapFileWriter::Flush() {
  Write(m_chunk.data(), m_used);
  m_used = 0;
}

void MapFileWriter::Add(const std::string& src, const std::string& dest) {
  if (m_error != 0) return;  // the rest could not be written either
  const size_t line = src.size() + dest.size() + kLineOverhead;
  if (m_used + line > m_chunk.size()) {
    Flush();
    if (m_error != 0) return;
    if (line > m_chunk.size()) m_chunk.resize(line);
  }
  char* out = m_chunk.data() + m_used;
  *out++ = MapFileFormat::kQuote;
  std::memcpy(out, src.data(), src.size());
  out += src.size();
  std::memcpy(out, kSeparator, MapFileFormat::kSeparatorSize);
  out += MapFileFormat::kSeparatorSize;
  std::memcpy(out, dest.data(), dest.size());
  out += dest.size();
  std::memcpy(out, MapFileFormat::kLineEnd, MapFileFormat::kLineEndSize);
  m_used += line;
}

int MapFileWriter::Commit() {
  Flush();
  if (::close(m_fd) != 0 && m_error == 0) m_error = errno != 0 ? errno : EIO;
  m_fd = -1;
  if (m_error == 0 && ::rename(m_temporary.c_str(), m_path.c_str()) != 0) m_error = errno;
  if (m_error == 0) m_created = false;  // it is the map file now
  return m_error;
}

}  // namespace HANAVELA

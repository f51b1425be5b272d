#include "sandbox/LogSinks.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/FXString.h"

void CMemoryLogSink::Write(const CLogRecord& record) {
  if (record.level > m_mostDetailed) return;
  sandbox::MutexLock lock(m_mutex);
  m_records.push_back(record);
}

std::vector<CLogRecord> CMemoryLogSink::Records() const {
  sandbox::MutexLock lock(m_mutex);
  return m_records;
}

std::vector<CLogRecord> CMemoryLogSink::TakeRecords() {
  sandbox::MutexLock lock(m_mutex);
  std::vector<CLogRecord> taken;
  taken.swap(m_records);
  return taken;
}

std::vector<std::string> CMemoryLogSink::Texts() const {
  sandbox::MutexLock lock(m_mutex);
  std::vector<std::string> texts;
  texts.reserve(m_records.size());
  for (const auto& r : m_records) texts.push_back(r.text);
  return texts;
}

void CMemoryLogSink::Clear() {
  sandbox::MutexLock lock(m_mutex);
  m_records.clear();
}

namespace {
// Appends to the file, never through a symbolic link planted in its place.
FILE* OpenForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}
}  // namespace

CFileLogSink::CFileLogSink(const std::string& path) : m_file(OpenForAppend(path)) {}

CFileLogSink::~CFileLogSink() {
  if (m_file) std::fclose(m_file);
}

namespace {
// "2026-12-13T15:08:18.815123Z": ISO-8601 UTC to the microsecond.
std::string TimeText(std::chrono::system_clock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return FXString::Format("%s.%06lldZ", text, static_cast<long long>(micros % 1000000));
}

// What a record's line holds: its head (time, level, signature:line) and its text as the format
// would print it (up to a NUL, without trailing line ends), not through the format: a record can
// hold a whole index response, and formatting it would copy and scan it twice more.
std::string Head(const CLogRecord& record) {
  return FXString::Format("%s %d %s:%d ", TimeText(record.time).c_str(), record.level,
                          record.function.c_str(), record.line);
}

std::string_view Text(const CLogRecord& record) {
  std::string_view text(record.text);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text.substr(0, text.find('\0'));
}

std::string OneLine(const CLogRecord& record) {
  const std::string_view text = Text(record);
  std::string line = Head(record);
  line.reserve(line.size() + text.size() + 1);
  line.append(text);
  line += '\n';
  return line;
}
}  // namespace

void CFileLogSink::Write(const CLogRecord& record) {
  sandbox::MutexLock lock(m_mutex);
  if (!m_file) return;
  // Written where it lies, not joined first: the file is this sink's alone.
  const std::string head = Head(record);
  const std::string_view text = Text(record);
  std::fwrite(head.data(), 1, head.size(), m_file);
  std::fwrite(text.data(), 1, text.size(), m_file);
  std::fputc('\n', m_file);
  std::fflush(m_file);
}

void CConsoleLogSink::Write(const CLogRecord& record) {
  sandbox::MutexLock lock(m_mutex);
  std::string line = OneLine(record);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

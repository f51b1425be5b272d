/*
 * Routes formatted log messages to the sinks attached to a writer. Write returns at once when
 * IsEnabled refuses the level. Otherwise it builds one record with the time, level, function, line
 * and formatted text and hands it to each sink in attachment order. AddSink, RemoveSink and
 * ClearSinks change the sink list under the same mutex that Write holds.
 */
#include "platform/LogWriter.h"

#include <algorithm>
#include <cstdarg>

#include "platform/FXString.h"
#include "sandbox/ThreadSafety.h"

// The process-wide writer is built at level 0 with no sinks, so nothing is written until a sink is
// added.
std::shared_ptr<CLogWriter> g_ptrLogWriter = std::make_shared<CLogWriter>(0);

CLogSink::~CLogSink() = default;

struct CLogWriter::Sinks {
  sandbox::Mutex mutex;
  std::vector<std::shared_ptr<CLogSink>> list GUARDED_BY(mutex);
};

CLogWriter::CLogWriter(int level) : m_level(level), m_sinks(std::make_unique<Sinks>()) {}
CLogWriter::~CLogWriter() = default;

void CLogWriter::Write(int level, const char* function, int line, const char* format, ...) {
  if (!IsEnabled(level)) return;
  CLogRecord record;
  record.time = std::chrono::system_clock::now();
  record.level = level;
  // A null function name becomes "", since a std::string cannot be built from a null pointer.
  record.function = function ? function : "";
  record.line = line;
  va_list args;
  va_start(args, format);
  record.text = FXString::FormatV(format, args);
  va_end(args);
  // The list stays locked while every sink writes, so each record reaches all sinks before another
  // thread's record does. A sink added or removed meanwhile waits for that write to finish.
  sandbox::MutexLock lock(m_sinks->mutex);
  for (const auto& sink : m_sinks->list) sink->Write(record);
}

void CLogWriter::AddSink(std::shared_ptr<CLogSink> sink) {
  sandbox::MutexLock lock(m_sinks->mutex);
  m_sinks->list.push_back(std::move(sink));
}

void CLogWriter::RemoveSink(const std::shared_ptr<CLogSink>& sink) {
  sandbox::MutexLock lock(m_sinks->mutex);
  // Every entry holding this pointer is erased, so a sink added twice leaves at once, and a sink
  // never added changes nothing.
  m_sinks->list.erase(std::remove(m_sinks->list.begin(), m_sinks->list.end(), sink),
                      m_sinks->list.end());
}

void CLogWriter::ClearSinks() {
  sandbox::MutexLock lock(m_sinks->mutex);
  m_sinks->list.clear();
}

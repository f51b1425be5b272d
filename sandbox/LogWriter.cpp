#include "platform/LogWriter.h"

#include <algorithm>
#include <cstdarg>

#include "platform/FXString.h"

std::shared_ptr<CLogWriter> g_ptrLogWriter = std::make_shared<CLogWriter>(0);

CLogSink::~CLogSink() = default;

void CLogWriter::Write(int level, const char* function, int line, const char* format, ...) {
  if (!IsEnabled(level)) return;
  CLogRecord record;
  record.time = std::chrono::system_clock::now();
  record.level = level;
  record.function = function ? function : "";
  record.line = line;
  va_list args;
  va_start(args, format);
  record.text = FXString::FormatV(format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& sink : m_sinks) sink->Write(record);
}

void CLogWriter::AddSink(std::shared_ptr<CLogSink> sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sinks.push_back(std::move(sink));
}

void CLogWriter::RemoveSink(const std::shared_ptr<CLogSink>& sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

void CLogWriter::ClearSinks() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sinks.clear();
}

// The log sinks the host and the tests attach to the log writer: in memory, a file, the console.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/LogWriter.h"

#pragma GCC visibility push(default)

// Keeps every record in memory, for tests and the job report.
class CMemoryLogSink : public CLogSink {
 public:
  void Write(const CLogRecord& record) override;
  std::vector<CLogRecord> Records() const;
  std::vector<std::string> Texts() const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<CLogRecord> m_records;
};

// Appends one line per record to a file: time (ISO-8601 UTC), level, signature:line, text.
class CFileLogSink : public CLogSink {
 public:
  explicit CFileLogSink(const std::string& path);
  ~CFileLogSink() override;
  bool IsOpen() const { return m_file != nullptr; }
  void Write(const CLogRecord& record) override;

 private:
  std::mutex m_mutex;
  FILE* m_file = nullptr;
};

// One line per record on standard error.
class CConsoleLogSink : public CLogSink {
 public:
  void Write(const CLogRecord& record) override;

 private:
  std::mutex m_mutex;
};

#pragma GCC visibility pop

// The log sinks the host and the tests attach to the log writer: in memory, a file, the console.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/LogWriter.h"
#include "sandbox/ThreadSafety.h"

#pragma GCC visibility push(default)

// Keeps every record in memory, for tests and the job report.
class CMemoryLogSink : public CLogSink {
 public:
  void Write(const CLogRecord& record) override;
  std::vector<CLogRecord> Records() const;
  std::vector<std::string> Texts() const;
  void Clear();

 private:
  mutable sandbox::Mutex m_mutex;
  std::vector<CLogRecord> m_records GUARDED_BY(m_mutex);
};

// Appends one line per record to a file: time (ISO-8601 UTC), level, signature:line, text.
class CFileLogSink : public CLogSink {
 public:
  explicit CFileLogSink(const std::string& path);
  ~CFileLogSink() override;
  bool IsOpen() const { return m_file != nullptr; }
  void Write(const CLogRecord& record) override;

 private:
  sandbox::Mutex m_mutex;
  FILE* m_file PT_GUARDED_BY(m_mutex) = nullptr;
};

// One line per record on standard error.
class CConsoleLogSink : public CLogSink {
 public:
  void Write(const CLogRecord& record) override;

 private:
  sandbox::Mutex m_mutex;  // one line at a time on standard error
};

#pragma GCC visibility pop

// The log sinks the host and the tests attach to the log writer: in memory, a file, the console.
#pragma once

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/LogWriter.h"
#include "sandbox/ThreadSafety.h"

#pragma GCC visibility push(default)

// Keeps the records up to a level in memory (every record by default), for tests and the job
// report: a record can hold a whole index response, so what nobody will read is not copied.
class CMemoryLogSink : public CLogSink {
 public:
  explicit CMemoryLogSink(int mostDetailedLevel = INT_MAX) : m_mostDetailed(mostDetailedLevel) {}
  void Write(const CLogRecord& record) override;
  std::vector<CLogRecord> Records() const;
  // The records kept so far, moved out; the sink is empty after.
  std::vector<CLogRecord> TakeRecords();
  std::vector<std::string> Texts() const;
  void Clear();

 private:
  const int m_mostDetailed;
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

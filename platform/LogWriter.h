// The process-wide log writer. A record is written when the writer's level is at least the
// record's level (-1 warnings, 0 progress, 1 and 2 detail).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

struct CLogRecord {
  int level = 0;
  std::string function;  // full signature of the writing operation
  int line = 0;
  std::string text;                              // the formatted text, exactly
  std::chrono::system_clock::time_point time{};  // when the writer wrote it
};

class CLogSink {
 public:
  virtual ~CLogSink();
  virtual void Write(const CLogRecord& record) = 0;
};

class CLogWriter {
 public:
  explicit CLogWriter(int level = 0);
  ~CLogWriter();
  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

  int GetLevel() const { return m_level.load(std::memory_order_relaxed); }
  void SetLevel(int level) { m_level.store(level, std::memory_order_relaxed); }
  // Whether a record of this level would be written: callers ask before building costly text.
  bool IsEnabled(int level) const { return level <= GetLevel(); }

  // Called from the framework's, the node controllers' and the revert threads at once.
  void Write(int level, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  void AddSink(std::shared_ptr<CLogSink> sink);
  void RemoveSink(const std::shared_ptr<CLogSink>& sink);
  void ClearSinks();

 private:
  struct Sinks;  // the platform's own, under its lock
  std::atomic<int> m_level;
  std::unique_ptr<Sinks> m_sinks;
};

// Set before the job starts and left alone while any of its threads runs.
extern std::shared_ptr<CLogWriter> g_ptrLogWriter;

// Tests the level before anything is formatted.
#define FXLOG(level, ...)                                                         \
  do {                                                                            \
    if (g_ptrLogWriter && g_ptrLogWriter->IsEnabled(level))                       \
      g_ptrLogWriter->Write((level), __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__); \
  } while (0)

#define FXLOG_ENABLED(level) (g_ptrLogWriter && g_ptrLogWriter->IsEnabled(level))

#pragma GCC visibility pop

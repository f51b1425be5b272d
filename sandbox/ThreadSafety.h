// Clang's thread-safety analysis for the sandbox: which lock guards which member, checked while
// compiling with clang -Wthread-safety (scripts/thread-safety.sh); the macros are empty for other
// compilers. std::mutex carries no such attributes in libstdc++, so the sandbox locks through
// Mutex and MutexLock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define SANDBOX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SANDBOX_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) SANDBOX_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY SANDBOX_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) SANDBOX_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) SANDBOX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) SANDBOX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SANDBOX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SANDBOX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) SANDBOX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS SANDBOX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace sandbox {

// A std::mutex the analysis knows as a lock. Its lock() and unlock() make it usable with
// std::condition_variable_any.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex for the length of a scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

}  // namespace sandbox

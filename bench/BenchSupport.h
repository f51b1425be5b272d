// What every benchmark suite shares: a sandbox world installed for one measurement, a coordinator
// as the framework leaves it after initialize, generated backup indexes, and the clock and heap
// readings that the figures are made of.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "platform/FXString.h"
#include "platform/LogWriter.h"
#include "sandbox/World.h"
#include "tests/support/CoordinatorSeam.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes the heap hands out right now, malloc's own chunk headers and rounding included.
inline uint64_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
}

// A sandbox world installed for the life of this object, in its own folder, with the log writer
// at the given level and no sink (records that pass the level are formatted, then dropped).
class ScopedSandbox {
 public:
  explicit ScopedSandbox(int logLevel = -1, sandbox::Scenario scenario = {}) {
    char pattern[] = "/tmp/hana-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_dir = made ? made : "/tmp";
    static int counter = 0;
    scenario.job.id = static_cast<int64_t>(getpid()) * 1000 + (++counter % 1000);
    m_world = std::make_shared<sandbox::World>(std::move(scenario), m_dir);
    m_scope = std::make_unique<sandbox::ScopedWorld>(m_world);
    m_previousLevel = g_ptrLogWriter->GetLevel();
    g_ptrLogWriter->SetLevel(logLevel);
  }
  ~ScopedSandbox() {
    g_ptrLogWriter->SetLevel(m_previousLevel);
    m_scope.reset();
    std::error_code ignored;
    if (m_dir != "/tmp") std::filesystem::remove_all(m_dir, ignored);
  }
  ScopedSandbox(const ScopedSandbox&) = delete;
  ScopedSandbox& operator=(const ScopedSandbox&) = delete;

  sandbox::World& world() { return *m_world; }
  sandbox::Scenario& scenario() { return m_world->EditScenario(); }
  const std::string& dir() const { return m_dir; }

  // A coordinator as planning leaves it: initialised, client configuration taken, restore task
  // loaded and both instance ids known.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> PlannedCoordinator(
      uint64_t srcInstanceId = 11, uint64_t destInstanceId = 11) {
    // The task holds the ids the planning read; the backup index and archives answer for its
    // source.
    scenario().task.sourceInstanceId = srcInstanceId;
    scenario().task.destinationInstanceId = destInstanceId;
    auto coordinator = std::make_unique<HANAVELA::HANARestoreCoordinator>();
    DistributedVELA::CClientConfigPtr config;
    CProgramArgumentsPtr arguments(new CProgramArguments());
    TARNJobClientPtr jobClient(new TARNJobClient());
    TARNJobCtrlClientPtr jobControl(new TARNJobCtrlClient());
    coordinator->initialize(config, arguments, jobClient, jobControl);
    coordinator->getClientConfigObject(config);
    testsupport::CoordinatorSeam::Planned(*coordinator, scenario().job.id, srcInstanceId,
                                          destInstanceId);
    return coordinator;
  }

 private:
  std::string m_dir;
  std::shared_ptr<sandbox::World> m_world;
  std::unique_ptr<sandbox::ScopedWorld> m_scope;
  int m_previousLevel = 0;
};

// Source mount path number `mount` (1-based) of system H01, as a HANA host keeps its data.
inline std::string SourceMountPath(uint64_t mount) {
  return FXString::Format("/hana/data/H01/mnt%05lu", mount);
}

// The files of a HANA data backup: `mounts` mount directories, each with `services` service
// directories of `files` data volumes. Every `filesPerArchive` consecutive files share one
// archive file, numbered from 1.
inline std::vector<sandbox::IndexFileSpec> HanaIndexFiles(uint64_t mounts, uint64_t services,
                                                          uint64_t files,
                                                          uint64_t filesPerArchive = 10) {
  std::vector<sandbox::IndexFileSpec> index;
  index.reserve(mounts * services * files);
  uint64_t n = 0;
  for (uint64_t m = 1; m <= mounts; ++m) {
    const std::string mount = SourceMountPath(m);
    for (uint64_t s = 1; s <= services; ++s) {
      const std::string service = mount + FXString::Format("/hdb%05lu", s);
      for (uint64_t f = 0; f < files; ++f, ++n)
        index.push_back(
            sandbox::IndexFileSpec{service + FXString::Format("/datavolume_%04lu.dat", f),
                                   static_cast<int64_t>(n / filesPerArchive + 1), 4096});
    }
  }
  return index;
}

// Runs `measured` and `floor` alternately `rounds` times and keeps the fastest of each, so a
// burst of load on the machine cannot make one side look better than the other.
struct Pair {
  double measured = 1e300;
  double floor = 1e300;
  double ratio() const { return floor > 0 ? measured / floor : 0; }
};

template <typename Measured, typename Floor>
Pair BestOf(int rounds, Measured&& measured, Floor&& floor) {
  Pair best;
  for (int i = 0; i < rounds; ++i) {
    best.measured = std::min(best.measured, measured());
    best.floor = std::min(best.floor, floor());
  }
  return best;
}

// Wall time of one run of a program (the host), start to exit, its output dropped; its wait
// status through `status`.
inline double RunHost(const std::vector<std::string>& args, int& status) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  const double seconds = SecondsSince(start);
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

}  // namespace bench

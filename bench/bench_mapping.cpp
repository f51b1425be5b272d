// Mapped restore: pairing the mount points of large topologies, and writing the restore map file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/BenchSupport.h"

namespace {

using JobManager::SapHanaBkp;
using JobManager::SapHanaSnapMetadata;

constexpr uint64_t kPathsPerNode = 8;

// `nodes` source nodes and as many destination nodes, 8 mount paths each; every source path has
// one partner, on the destination node listed in reverse order.
struct Topologies {
  explicit Topologies(sandbox::Scenario& scenario, uint64_t nodes) {
    auto& srcNodes = source.mutableRecordList(SapHanaBkp::kNodeList);
    auto& destNodes = destination.mutableRecordList(SapHanaBkp::kNodeList);
    auto& srcHosts = scenario.hana.hosts[11];
    auto& destHosts = scenario.hana.hosts[12];
    for (uint64_t n = 0; n < nodes; ++n) {
      SapHanaSnapMetadata src, dest;
      const std::string srcHost = FXString::Format("hanasrc%lu", n);
      const std::string destHost = FXString::Format("hanadst%lu", nodes - 1 - n);
      src.setString(SapHanaSnapMetadata::kHostName, srcHost);
      dest.setString(SapHanaSnapMetadata::kHostName, destHost);
      srcHosts[srcHost] = srcHost + "-client";
      destHosts[destHost] = destHost + "-client";
      auto& srcPaths = src.mutableStringList(SapHanaSnapMetadata::kDataPaths);
      auto& destPaths = dest.mutableStringList(SapHanaSnapMetadata::kDataPaths);
      for (uint64_t p = 0; p < kPathsPerNode; ++p) {
        srcPaths.push_back(bench::SourceMountPath(n * kPathsPerNode + p + 1));
        destPaths.push_back(
            FXString::Format("/hana/data/H02/mnt%05lu", (nodes - 1 - n) * kPathsPerNode + p + 1));
      }
      srcNodes.push_back(std::move(src));
      destNodes.push_back(std::move(dest));
    }
  }
  SapHanaBkp source, destination;
};

// One pairing on a fresh coordinator; the number of pairs through `pairs`.
double PairOnce(uint64_t nodes, size_t& pairs) {
  bench::ScopedSandbox box(-1);
  Topologies topologies(box.scenario(), nodes);
  auto coordinator = box.PlannedCoordinator(11, 12);
  auto start = bench::Clock::now();
  coordinator->ConstructMountPointsMap(topologies.source, topologies.destination);
  const double seconds = bench::SecondsSince(start);
  pairs = coordinator->m_mountPointsMap.size();
  return seconds;
}

// The sandbox agent alone, asked the same host names as one pairing asks it: every source
// node once per path, every destination node once per path that pairs with it.
double TranslateOnce(uint64_t nodes) {
  bench::ScopedSandbox box(-1);
  Topologies topologies(box.scenario(), nodes);
  ClHanaAgent agent;
  auto start = bench::Clock::now();
  std::string client;
  for (const auto* topology : {&topologies.source, &topologies.destination}) {
    const int32_t instance = topology == &topologies.source ? 11 : 12;
    for (const CNMessageBase& node : topology->getRecordList(SapHanaBkp::kNodeList))
      for (uint64_t p = 0; p < kPathsPerNode; ++p)
        agent.GetShortClientFromHanaHost(instance, node.getString(SapHanaSnapMetadata::kHostName),
                                         client);
  }
  return bench::SecondsSince(start);
}

void BM_MountPointPairing(benchmark::State& state) {
  double base = 1e300, doubled = 1e300, agentBase = 1e300, agentDoubled = 1e300;
  size_t basePairs = 0, doubledPairs = 0;
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      base = std::min(base, PairOnce(1000, basePairs));
      doubled = std::min(doubled, PairOnce(2000, doubledPairs));
      agentBase = std::min(agentBase, TranslateOnce(1000));
      agentDoubled = std::min(agentDoubled, TranslateOnce(2000));
    }
    state.SetIterationTime(base);
  }
  state.counters["agent_base_ms"] = agentBase * 1e3;
  state.counters["agent_doubled_ms"] = agentDoubled * 1e3;
  state.counters["own_doubling_ratio"] = (doubled - agentDoubled) / (base - agentBase);
  if (basePairs != 1000 * kPathsPerNode || doubledPairs != 2000 * kPathsPerNode)
    state.SkipWithError("not every source mount path was paired");
  state.counters["pairs"] = static_cast<double>(basePairs);
  state.counters["base_ms"] = base * 1e3;
  state.counters["doubled_ms"] = doubled * 1e3;
  state.counters["doubling_ratio"] = doubled / base;
}
BENCHMARK(BM_MountPointPairing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The restore map file of 100,000 pairs, against writing the same bytes with one write.
void BM_MapFile(benchmark::State& state) {
  bench::ScopedSandbox box(-1);
  auto coordinator = box.PlannedCoordinator();
  std::string content;
  for (uint64_t p = 1; p <= 100000; ++p) {
    App::HANAMountPointMap pair;
    const std::string src = bench::SourceMountPath(p);
    const std::string dest = FXString::Format("/hana/data/H02/mnt%05lu", p);
    pair.setString(App::HANAMountPointMap::kSrcMountPath, src);
    pair.setString(App::HANAMountPointMap::kDestMountPath, dest);
    pair.setString(App::HANAMountPointMap::kSrcClientName, "hanasrc1");
    pair.setString(App::HANAMountPointMap::kDestClientName, "hanadst1");
    testsupport::CoordinatorSeam::AddPair(*coordinator, std::move(pair));
    content += "\"" + src + "\",\"" + dest + "\"\n";
  }
  const std::string path = box.dir() + "/map", floorPath = box.dir() + "/floor";

  // What any writer of this file must do at least: read every path's bytes out of the pairs.
  double readPaths = 1e300;
  for (int round = 0; round < 20; ++round) {
    auto start = bench::Clock::now();
    uint64_t sum = 0;
    for (const App::HANAMountPointMap& pair : coordinator->m_mountPointsMap)
      for (const CNFieldId& field :
           {App::HANAMountPointMap::kSrcMountPath, App::HANAMountPointMap::kDestMountPath}) {
        const std::string& mountPath = pair.getString(field);
        sum += mountPath.size() + static_cast<unsigned char>(mountPath.back());
      }
    benchmark::DoNotOptimize(sum);
    readPaths = std::min(readPaths, bench::SecondsSince(start));
  }

  // The same bytes, ready in memory, written the way the map file must be: to a private file
  // beside the final path, then renamed onto it.
  const std::string safePath = box.dir() + "/safe";
  double safeWrite = 1e300;
  const auto writeSafely = [&] {
    auto start = bench::Clock::now();
    std::string temporary = safePath + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    ::fchmod(fd, 0644);
    ssize_t written = ::write(fd, content.data(), content.size());
    ::close(fd);
    ::rename(temporary.c_str(), safePath.c_str());
    benchmark::DoNotOptimize(written);
    return bench::SecondsSince(start);
  };

  double measured = 1e300, floor = 1e300;
  bool same = true;
  for (auto _ : state) {
    bench::Pair best = bench::BestOf(
        20,
        [&] {
          safeWrite = std::min(safeWrite, writeSafely());
          auto start = bench::Clock::now();
          coordinator->ConstructRestoreMapFile(path);
          return bench::SecondsSince(start);
        },
        [&] {
          auto start = bench::Clock::now();
          int fd = ::open(floorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ssize_t written = ::write(fd, content.data(), content.size());
          ::close(fd);
          benchmark::DoNotOptimize(written);
          return bench::SecondsSince(start);
        });
    measured = best.measured;
    floor = best.floor;
    state.SetIterationTime(measured);
    same = std::filesystem::file_size(path) == content.size();
  }
  if (!same) state.SkipWithError("the map file does not hold the expected bytes");
  state.counters["bytes"] = static_cast<double>(content.size());
  state.counters["map_file_ms"] = measured * 1e3;
  state.counters["one_write_ms"] = floor * 1e3;
  state.counters["read_paths_ms"] = readPaths * 1e3;
  state.counters["safe_write_ms"] = safeWrite * 1e3;
  // What the writer adds to reading the paths, which any writer of this file must do.
  state.counters["own_ms"] = (measured - readPaths) * 1e3;
  state.counters["own_ratio"] = (measured - readPaths) / floor;
  state.counters["ratio"] = measured / floor;
}
BENCHMARK(BM_MapFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

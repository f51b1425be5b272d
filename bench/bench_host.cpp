// The hana-restore host at scale: loading large scenarios, whole jobs of thousands of nodes, and
// a whole job of 100,000 files against what any restore of them must do at least.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "host/ScenarioLoader.h"
#include "sandbox/NodeJob.h"

namespace {

constexpr uint64_t kFileSize = 512;

std::string FilePath(size_t i) {
  return FXString::Format("/hana/data/H01/mnt00001/hdb%05zu/datavolume_%04zu.dat", i / 1000,
                          i % 1000);
}

// A single-host restore in place of `files` files of one archive file.
std::string FilesScenario(size_t files) {
  std::string text =
      R"({"name": "files", "task": {"sourceInstanceId": 11, "destinationInstanceId": 11,
      "copyPrecedence": 1}, "hana": {"instances": {"11": {"scaleOut": false}}},
      "records": [{"afileId": 5, "vantorId": 2, "type": "TAPE", "clientName": "coordhost"}],
      "index": {"files": [)";
  for (size_t i = 0; i < files; ++i)
    text += FXString::Format("%s\n{\"path\": \"%s\", \"archiveFileId\": 5, \"size\": %llu}",
                             i ? "," : "", FilePath(i).c_str(),
                             static_cast<unsigned long long>(kFileSize));
  return text + "]}}\n";
}

// A scale-out restore from snapshots to another instance: `nodes` source and destination
// nodes, one mount path, one snapshot and one file each.
std::string NodesScenario(size_t nodes) {
  std::string clients = R"({"name": "coordhost", "id": 1, "hostname": "coordhost.lab",
      "shortName": "coordhost"})";
  std::string source, live, sourceHosts, liveHosts, files, records;
  for (size_t i = 1; i <= nodes; ++i) {
    const char* comma = i > 1 ? "," : "";
    clients += FXString::Format(
        ",{\"name\": \"hanadst%zu\", \"id\": %zu, \"hostname\": \"hanadst%zu.lab\", "
        "\"shortName\": \"hanadst%zu\"}",
        i, 100 + i, i, i);
    source += FXString::Format("%s{\"host\": \"hanasrc%zu\", \"paths\": [\"%s\"]}", comma, i,
                               bench::SourceMountPath(i).c_str());
    live += FXString::Format(
        "%s{\"host\": \"hanadst%zu\", \"paths\": [\"/hana/data/H02/mnt%05zu\"]}", comma, i, i);
    sourceHosts += FXString::Format("%s\"hanasrc%zu\": \"hananode%zu\"", comma, i, i);
    liveHosts += FXString::Format("%s\"hanadst%zu\": \"hanadst%zu\"", comma, i, i);
    files += FXString::Format(
        "%s{\"path\": \"%s/hdb00001/datavolume_0000.dat\", \"archiveFileId\": %zu, \"size\": "
        "4096}",
        comma, bench::SourceMountPath(i).c_str(), i);
    records += FXString::Format(
        "%s{\"afileId\": %zu, \"vantorId\": 2, \"type\": \"SNAP\", \"clientName\": "
        "\"hananode%zu\"}",
        comma, i, i);
  }
  return R"({"name": "nodes", "job": {"requestedStreams": 4},
      "task": {"sourceInstanceId": 11, "destinationInstanceId": 22}, "clients": [)" +
         clients + R"(], "hana": {"instances": {"11": {"scaleOut": true, "topology": {"nodes": [)" +
         source + R"(]}}}, "live": {"22": {"nodes": [)" + live + R"(]}}, "hosts": {"11": {)" +
         sourceHosts + R"(}, "22": {)" + liveHosts + R"(}}}, "index": {"files": [)" + files +
         R"(]}, "archives": {"byTime": {"result": 0, "files": [{"id": 1, "name": "af1",
      "groupId": 1, "copyId": 2, "jobId": 42, "snapData": 1, "snapCopy": 1,
      "originalSnapJob": 42}]}, "copyPrecedence": [{"groupId": 1, "copyId": 2, "precedence": 1}]},
      "records": [)" +
         records + "]}\n";
}

std::string WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A whole job through the program, in a sandbox folder of its own that is removed afterwards
// (outside the time).
double RunJob(const std::string& scenario, const std::string& folder,
              const std::vector<std::string>& extra, int& status) {
#ifdef HANA_HOST_PATH
  std::vector<std::string> args = {
      HANA_HOST_PATH, "run",  scenario,   "--quiet",
      "--sandbox",    folder, "--job-id", std::to_string(getpid() * 10LL + 3)};
  args.insert(args.end(), extra.begin(), extra.end());
  const double seconds = bench::RunHost(args, status);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return seconds;
#else
  (void)scenario;
  (void)folder;
  (void)extra;
  status = -1;
  return 0;
#endif
}

// Loading a scenario of 200,000 index files against parsing the same text with the JSON library
// alone; and against loading 100,000 files, for the growth.
void BM_ScenarioLoading(benchmark::State& state) {
  bench::ScopedSandbox box(-1);
  const std::string half = FilesScenario(100000), full = FilesScenario(200000);
  const std::string halfPath = WriteText(box.dir() + "/half.json", half);
  const std::string fullPath = WriteText(box.dir() + "/full.json", full);
  size_t loaded = 0;
  // Each side until its result is in hand: the loader's own document is freed inside it, the
  // library's is freed here, the scenario is the caller's to keep.
  auto load = [&](const std::string& path) {
    auto start = bench::Clock::now();
    const sandbox::Scenario scenario = host::LoadScenarioFile(path);
    const double seconds = bench::SecondsSince(start);
    loaded = scenario.index.files.size();
    return seconds;
  };
  bench::Pair big, growth;
  for (auto _ : state) {
    big = bench::BestOf(
        5, [&] { return load(fullPath); },
        [&] {
          auto start = bench::Clock::now();
          {
            nlohmann::json parsed = nlohmann::json::parse(full);
            benchmark::DoNotOptimize(parsed);
          }
          return bench::SecondsSince(start);
        });
    growth = bench::BestOf(
        5, [&] { return load(fullPath); }, [&] { return load(halfPath); });
    state.SetIterationTime(big.measured);
  }
  if (loaded != 100000) state.SkipWithError("the scenario did not load its files");
  state.counters["load_ms"] = std::min(big.measured, growth.measured) * 1e3;
  state.counters["parse_ms"] = big.floor * 1e3;
  state.counters["ratio"] = std::min(big.measured, growth.measured) / big.floor;
  state.counters["load_half_ms"] = growth.floor * 1e3;
  state.counters["doubling_ratio"] = growth.ratio();
  state.counters["text_MB"] = static_cast<double>(full.size()) / 1e6;
}
BENCHMARK(BM_ScenarioLoading)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Whole jobs of 1,000, 2,000 and 4,000 nodes through the program.
void BM_NodesJob(benchmark::State& state) {
  bench::ScopedSandbox box(-1);
  const size_t sizes[] = {1000, 2000, 4000};
  std::vector<std::string> paths;
  for (size_t nodes : sizes)
    paths.push_back(
        WriteText(box.dir() + "/nodes" + std::to_string(nodes) + ".json", NodesScenario(nodes)));
  double best[3] = {1e300, 1e300, 1e300};
  int status = 0, failures = 0, run = 0;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < 3; ++i) {
        best[i] = std::min(best[i],
                           RunJob(paths[i], box.dir() + "/sb" + std::to_string(run++), {}, status));
        failures += status == 0 ? 0 : 1;
      }
    state.SetIterationTime(best[2]);
  }
  if (failures) state.SkipWithError("a nodes job did not succeed");
  state.counters["n1000_ms"] = best[0] * 1e3;
  state.counters["n2000_ms"] = best[1] * 1e3;
  state.counters["n4000_ms"] = best[2] * 1e3;
  state.counters["doubling_2000"] = best[1] / best[0];
  state.counters["doubling_4000"] = best[2] / best[1];
}
BENCHMARK(BM_NodesJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole job of 100,000 files of 512 bytes with its report (log left out), against writing the
// same files with the same sizes and content and reading them back: what a restore and its
// byte check must do at least.
void BM_FilesJob(benchmark::State& state) {
  constexpr size_t kFiles = 100000;
  bench::ScopedSandbox box(-1);
  const std::string scenario = WriteText(box.dir() + "/files.json", FilesScenario(kFiles));
  int status = 0, failures = 0, run = 0;
  bool floorOk = true;
  bench::Pair best;
  for (auto _ : state) {
    best = bench::BestOf(
        2,
        [&] {
          const double seconds =
              RunJob(scenario, box.dir() + "/sb" + std::to_string(run++),
                     {"--report", box.dir() + "/report.json", "--report-log", "none"}, status);
          failures += status == 0 ? 0 : 1;
          return seconds;
        },
        [&] {
          const std::string root = box.dir() + "/floor";
          auto start = bench::Clock::now();
          std::string problem;
          for (size_t i = 0; i < kFiles; ++i)
            floorOk =
                sandbox::WriteRestoredFile(root + FilePath(i), FilePath(i), kFileSize, problem) &&
                floorOk;
          for (size_t i = 0; i < kFiles; ++i)
            floorOk =
                sandbox::VerifyRestoredFile(root + FilePath(i), FilePath(i), kFileSize, problem) &&
                floorOk;
          const double seconds = bench::SecondsSince(start);
          std::error_code ignored;
          std::filesystem::remove_all(root, ignored);
          return seconds;
        });
    state.SetIterationTime(best.measured);
  }
  if (failures || !floorOk) state.SkipWithError("the files job or its floor did not succeed");
  std::error_code ignored;
  state.counters["job_ms"] = best.measured * 1e3;
  state.counters["floor_ms"] = best.floor * 1e3;
  state.counters["ratio"] = best.ratio();
  state.counters["report_MB"] =
      static_cast<double>(std::filesystem::file_size(box.dir() + "/report.json", ignored)) / 1e6;
}
BENCHMARK(BM_FilesJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Restore execution: the task hand-out to many node controllers at once, and the whole demo job
// through the host program.
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/HandOut.h"

namespace {

// 10,000 tasks handed to 64 node threads. A call holds the task-list lock for its whole length;
// the figure that matters is how that compares with one walk over the task list.
void BM_GetTaskHandOut(benchmark::State& state) {
  constexpr int kTasks = 10000, kNodes = 64;
  bench::ScopedSandbox box(-1);
  auto coordinator = box.PlannedCoordinator();

  bench::HandOutResult best, contended;
  double walk = 1e300, frameworkMedian = 0, singleMedian = 0, singleP99 = 0;
  bool everyTaskOnce = true;
  for (auto _ : state) {
    // One walk over the same list, with nothing waiting on it.
    bench::LoadTasks(*coordinator, kTasks, kNodes);
    for (int round = 0; round < 50; ++round) {
      auto start = bench::Clock::now();
      benchmark::DoNotOptimize(bench::WalkTaskList(*coordinator, bench::NodeName(round % kNodes)));
      walk = std::min(walk, bench::SecondsSince(start));
    }
    // The framework's own hand-out alone, which every getTask calls under the same lock: one
    // node after another asks it directly, as the nodes' requests would arrive.
    bench::LoadTasks(*coordinator, kTasks, kNodes);
    DistributedVELA::CStreamInfoPtr stream;
    std::vector<double> frameworkCalls;
    for (int call = 0; call < kTasks; ++call) {
      DistributedVELA::CNodeInfoPtr node(
          new DistributedVELA::CNodeInfo(bench::NodeName(call % kNodes)));
      DistributedVELA::TaskInfoPtr task;
      auto start = bench::Clock::now();
      coordinator->TARNDC_FileSystem::CRestore::getTask(node, stream, task);
      frameworkCalls.push_back(bench::SecondsSince(start));
      if (task) task->m_status = DistributedVELA::TASK_STATUS_COMPLETED;
    }
    std::sort(frameworkCalls.begin(), frameworkCalls.end());
    frameworkMedian = frameworkCalls[frameworkCalls.size() / 2];
    // The coordinator's getTask asked the same way, one node after another on one thread: its
    // cost without the cache traffic of 64 threads taking turns on two cores.
    bench::LoadTasks(*coordinator, kTasks, kNodes);
    std::vector<double> singleCalls;
    for (int call = 0; call < kTasks; ++call) {
      DistributedVELA::CNodeInfoPtr node(
          new DistributedVELA::CNodeInfo(bench::NodeName(call % kNodes)));
      DistributedVELA::TaskInfoPtr task;
      auto start = bench::Clock::now();
      coordinator->getTask(node, stream, task);
      singleCalls.push_back(bench::SecondsSince(start));
      if (task) task->m_status = DistributedVELA::TASK_STATUS_COMPLETED;
    }
    std::sort(singleCalls.begin(), singleCalls.end());
    singleMedian = singleCalls[singleCalls.size() / 2];
    singleP99 = singleCalls[singleCalls.size() * 99 / 100];
    // Alternating with the same 64 threads doing one bare walk and the framework's hand-out
    // per request: the floor of a call's lock hold under the same contention.
    for (int round = 0; round < 5; ++round) {
      bench::HandOutResult run = bench::MeasureHandOut(*coordinator, kTasks, kNodes);
      everyTaskOnce = everyTaskOnce && run.EveryTaskOnce() && run.unexpectedErrors == 0;
      if (round == 0 || run.HoldQuantile(0.99) < best.HoldQuantile(0.99)) best = std::move(run);
      bench::HandOutResult floorRun = bench::MeasureHandOut(*coordinator, kTasks, kNodes, true);
      if (round == 0 || floorRun.HoldQuantile(0.99) < contended.HoldQuantile(0.99))
        contended = std::move(floorRun);
    }
    state.SetIterationTime(best.seconds);
  }
  if (!everyTaskOnce) state.SkipWithError("a task was handed out twice or never");
  state.counters["tasks"] = kTasks;
  state.counters["nodes"] = kNodes;
  state.counters["calls"] = static_cast<double>(best.calls);
  state.counters["calls_per_s"] = static_cast<double>(best.calls) / best.seconds;
  state.counters["walk_us"] = walk * 1e6;
  state.counters["hold_p50_us"] = best.HoldQuantile(0.5) * 1e6;
  state.counters["hold_p99_us"] = best.HoldQuantile(0.99) * 1e6;
  state.counters["hold_max_us"] = best.MaxHold() * 1e6;
  state.counters["framework_p50_us"] = frameworkMedian * 1e6;
  state.counters["one_thread_p50_us"] = singleMedian * 1e6;
  state.counters["one_thread_p99_us"] = singleP99 * 1e6;
  state.counters["p99_per_walk"] = best.HoldQuantile(0.99) / walk;
  state.counters["own_p50_us"] = best.OwnQuantile(0.5) * 1e6;
  state.counters["own_p99_us"] = best.OwnQuantile(0.99) * 1e6;
  state.counters["own_max_us"] = best.OwnQuantile(1.0) * 1e6;
  state.counters["own_p99_per_walk"] = best.OwnQuantile(0.99) / walk;
  state.counters["contended_walk_p50_us"] = contended.OwnQuantile(0.5) * 1e6;
  state.counters["contended_walk_p99_us"] = contended.OwnQuantile(0.99) * 1e6;
  state.counters["own_p99_per_contended_walk"] =
      best.OwnQuantile(0.99) / contended.OwnQuantile(0.99);
  state.counters["cpu_p50_us"] = best.HoldCpuQuantile(0.5) * 1e6;
  state.counters["cpu_p99_us"] = best.HoldCpuQuantile(0.99) * 1e6;
  state.counters["cpu_p99_per_walk"] = best.HoldCpuQuantile(0.99) / walk;
  state.counters["floor_p50_us"] = contended.HoldQuantile(0.5) * 1e6;
  state.counters["floor_p99_us"] = contended.HoldQuantile(0.99) * 1e6;
  state.counters["p99_per_floor"] = best.HoldQuantile(0.99) / contended.HoldQuantile(0.99);
  state.counters["p50_per_floor"] = best.HoldQuantile(0.5) / contended.HoldQuantile(0.5);
  state.counters["max_per_walk"] = best.MaxHold() / walk;
}
BENCHMARK(BM_GetTaskHandOut)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The built-in demo, plug-in load included, against starting the same program to print its
// version (process start and dynamic linking alone).
void BM_DemoJob(benchmark::State& state) {
#ifdef HANA_HOST_PATH
  bench::ScopedSandbox box(-1);
  double measured = 1e300, floor = 1e300;
  int demoStatus = -1, floorStatus = -1, run = 0;
  for (auto _ : state) {
    bench::Pair best = bench::BestOf(
        10,
        [&] {
          const std::string folder = box.dir() + "/demo" + std::to_string(run++);
          return bench::RunHost({HANA_HOST_PATH, "demo", "--quiet", "--sandbox", folder},
                                demoStatus);
        },
        [&] {
          return bench::RunHost({HANA_HOST_PATH, "--version"}, floorStatus);
        });
    measured = best.measured;
    floor = best.floor;
    state.SetIterationTime(measured);
  }
  if (demoStatus != 0 || floorStatus != 0) state.SkipWithError("the demo job did not succeed");
  state.counters["demo_ms"] = measured * 1e3;
  state.counters["start_ms"] = floor * 1e3;
  state.counters["ratio"] = measured / floor;
  state.counters["of_300ms"] = measured / 0.3;
#else
  for (auto _ : state) state.SkipWithError("the host program is not built");
#endif
}
BENCHMARK(BM_DemoJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Restore preparation and the snapshot revert: the archive files behind every mount path matched
// to the restore records, and one revert thread per client.
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

namespace {

using HANAVELA::HANARestoreCoordinator;

// `scale` times 64 mount point pairs, 1,000,000 indexed files (10 per archive file) and 100,000
// snapshot restore records, one per archive file.
struct PreparationJob {
  // Sets the requested counts first; the index built from them may hold a different number of
  // files, so `files` is read back from it below.
  explicit PreparationJob(uint64_t scale) : box(-1) {
    pairs = 64 * scale;
    files = 1000000 * scale;
    records = 100000 * scale;
    // 125 service directories of 125 files under every mount path.
    box.scenario().index.files = bench::HanaIndexFiles(pairs, 125, files / pairs / 125);
    // With scale 1 the index asks for 1,000,000 / 64 / 125 = 125 files per directory, or 64 × 125
    // × 125 = 1,000,000 files; the integer division can round down at other scales, so the counter
    // reports what the index really holds.
    files = box.scenario().index.files.size();
    box.scenario().records.reserve(records);
    // Every record starts with client "hanasrc1", so Run can count as mapped the records whose
    // client the preparation changed.
    for (uint64_t r = 1; r <= records; ++r)
      box.scenario().records.push_back(
          sandbox::RecordSpec{r, 2, I2::RESTORE_AFILE_TYPES::SNAP, "hanasrc1"});
    // The destination clients cycle through eight hosts via p % 8 + 1: pair 1 goes to hanadst2,
    // pair 8 to hanadst1, pair 9 to hanadst2 again.
    for (uint64_t p = 1; p <= pairs; ++p) {
      App::HANAMountPointMap pair;
      pair.setString(App::HANAMountPointMap::kSrcMountPath, bench::SourceMountPath(p));
      pair.setString(App::HANAMountPointMap::kSrcClientName, "hanasrc1");
      pair.setString(App::HANAMountPointMap::kDestMountPath,
                     FXString::Format("/hana/data/H02/mnt%05lu", p));
      pair.setString(App::HANAMountPointMap::kDestClientName,
                     FXString::Format("hanadst%lu", p % 8 + 1));
      freshPairs.push_back(std::move(pair));
    }
  }

  // One whole PrepareRestoreParameters on a coordinator that has just been planned.
  double Run() {
    // A newly planned coordinator for each run, so no restore records or pairs are left over from
    // an earlier run.
    auto coordinator = box.PlannedCoordinator();
    // The prepared pairs are handed over through the test seam before the clock starts, so the
    // timed span holds only PrepareRestoreParameters.
    testsupport::CoordinatorSeam::Pairs(*coordinator, freshPairs);
    DistributedVELA::CClientConfigPtr config = coordinator->m_clientConfig;
    CProgramArgumentsPtr arguments(new CProgramArguments());
    auto start = bench::Clock::now();
    CZuError error = coordinator->PrepareRestoreParameters(config, arguments, TARNJobClientPtr(),
                                                           TARNJobCtrlClientPtr());
    const double seconds = bench::SecondsSince(start);
    // Reset on each run, so it reflects the last run only.
    mapped = 0;
    for (const RestoreRecord& record : coordinator->m_restoreRecords)
      if (record.clientName != "hanasrc1") ++mapped;
    ok = !error.IsError();
    return seconds;
  }

  bench::ScopedSandbox box;
  uint64_t pairs, files, records;
  std::vector<App::HANAMountPointMap> freshPairs;
  uint64_t mapped = 0;
  bool ok = false;
};

void BM_RestorePreparation(benchmark::State& state) {
  double base = 1e300, doubled = 1e300;
  uint64_t mapped = 0, files = 0;
  bool ok = true;
  for (auto _ : state) {
    {
      // Each job is scoped, so the scale-1 sandbox is gone before the scale-2 one is built; each
      // keeps the best of 3 runs.
      PreparationJob job(1);
      for (int round = 0; round < 3; ++round) base = std::min(base, job.Run());
      mapped = job.mapped;
      files = job.files;
      ok = ok && job.ok;
    }
    {
      PreparationJob job(2);
      for (int round = 0; round < 3; ++round) doubled = std::min(doubled, job.Run());
      // At twice the scale, twice the records must be mapped, or the result is marked as failed.
      ok = ok && job.ok && job.mapped == 2 * mapped;
    }
    state.SetIterationTime(base);
  }
  if (!ok) state.SkipWithError("restore preparation failed or mapped the wrong records");
  state.counters["files"] = static_cast<double>(files);
  state.counters["mapped_records"] = static_cast<double>(mapped);
  state.counters["base_ms"] = base * 1e3;
  state.counters["doubled_ms"] = doubled * 1e3;
  state.counters["doubling_ratio"] = doubled / base;
  // The base time in seconds, so 1.0 means one full second.
  state.counters["of_1s"] = base;
}
BENCHMARK(BM_RestorePreparation)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 32 clients whose reverts take 200 ms each, against one such revert on its own.
void BM_SnapshotRevert(benchmark::State& state) {
  constexpr int kClients = 32;
  constexpr int64_t kRevertMillis = 200;
  bench::ScopedSandbox box(-1);
  box.scenario().snapshots.revertMillis = kRevertMillis;
  // Client c gets four records with ids c * 4 + 1 to c * 4 + 4, so ids run from 1 to 128 and
  // clients from hanasrc00 to hanasrc31.
  for (int c = 0; c < kClients; ++c)
    for (uint64_t v = 0; v < 4; ++v)
      box.scenario().records.push_back(sandbox::RecordSpec{
          static_cast<uint64_t>(c) * 4 + v + 1, 2, I2::RESTORE_AFILE_TYPES::SNAP,
          FXString::Format("hanasrc%02lu", static_cast<uint64_t>(c))});

  double measured = 1e300, floor = 1e300;
  size_t reverts = 0;
  for (auto _ : state) {
    bench::Pair best = bench::BestOf(
        3,
        [&] {
          auto coordinator = box.PlannedCoordinator();
          using testsupport::CoordinatorSeam;
          // Revert mode and restore from snapshot are set before the snapshot manager is loaded
          // and the records are added.
          CoordinatorSeam::SnapRevert(*coordinator, true);
          CoordinatorSeam::RestoreFromSnapshot(*coordinator, true);
          CoordinatorSeam::LoadSnapManager(*coordinator);
          for (const sandbox::RecordSpec& given : box.scenario().records)
            CoordinatorSeam::AddRecord(*coordinator, RestoreRecord{given.vantorId, given.afileId,
                                                                   given.type, given.clientName});
          // The world's outcome keeps growing across runs, so only the reverts added during this
          // MountSnaps are counted.
          const size_t before = box.world().OutcomeCopy().reverts.size();
          auto start = bench::Clock::now();
          coordinator->MountSnaps();
          const double seconds = bench::SecondsSince(start);
          reverts = box.world().OutcomeCopy().reverts.size() - before;
          return seconds;
        },
        [&] {
          // The floor: one client's four volumes reverted directly through the manager, with no
          // coordinator.
          CSnapManagerBasePtr manager;
          CSnapManagerBase::getInstance(manager);
          std::vector<SnapMountParams> volumes(4);
          for (SnapMountParams& volume : volumes) volume.clientName = "hanasrc00";
          auto start = bench::Clock::now();
          manager->RevertSnaps(volumes);
          return bench::SecondsSince(start);
        });
    measured = best.measured;
    floor = best.floor;
    state.SetIterationTime(measured);
  }
  // One revert is expected for each of the 32 clients.
  if (reverts != kClients) state.SkipWithError("not every client was reverted");
  state.counters["clients"] = kClients;
  state.counters["all_ms"] = measured * 1e3;
  state.counters["one_ms"] = floor * 1e3;
  // If each revert takes the configured 200 ms, running all 32 one after another gives about 6.4 s
  // and a ratio near 32. Running them at the same time keeps the ratio near 1.
  state.counters["ratio"] = measured / floor;
}
BENCHMARK(BM_SnapshotRevert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

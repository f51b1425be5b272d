#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each for SECONDS (default 60), printing
# libFuzzer's final figures (executions, cov: and ft:). New interesting inputs go to a scratch
# corpus; crashes are kept in fuzz/crashes/<target>/, where the test suite replays them.
# Fails when any target finds something.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(sed -n 's/^set(FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt))
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHANA_FUZZ=ON -DHANA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target $(printf 'fuzz_%s ' "${targets[@]}")
status=0
for t in "${targets[@]}"; do
  scratch=build-fuzz/corpus/$t
  crashes=fuzz/crashes/$t
  log=build-fuzz/fuzz_$t.log
  mkdir -p "$scratch" "$crashes"
  echo "== fuzz_$t for ${seconds}s"
  rc=0
  build-fuzz/bin/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$scratch" fuzz/corpus/$t >"$log" 2>&1 || rc=$?
  grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)|^Done [0-9]+ runs|^stat::(number_of_executed_units|peak_rss_mb)|==[0-9]+==ERROR|^SUMMARY|^artifact_prefix|Test unit written' "$log" || true
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$t: finding (exit $rc), see $log"
    status=1
  fi
done
exit $status

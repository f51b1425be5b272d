#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each for SECONDS (default 60).
# New interesting inputs go to a scratch corpus; crashes are copied to fuzz/crashes/<target>/,
# where the test suite replays them.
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
for t in "${targets[@]}"; do
  scratch=build-fuzz/corpus/$t
  crashes=fuzz/crashes/$t
  mkdir -p "$scratch" "$crashes"
  echo "== fuzz_$t for ${seconds}s"
  build-fuzz/bin/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$scratch" fuzz/corpus/$t 2>&1 | \
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|.*cov:.*DONE|==.*ERROR|SUMMARY)' || true
done

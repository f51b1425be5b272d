#!/usr/bin/env bash
# Builds and runs the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# concurrency tests (log writer, hand-out, revert threads, node controllers) under
# ThreadSanitizer. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHANA_SANITIZE=address \
  -DHANA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# The tests whose names say they exercise threads.
CONCURRENCY='Concurren|Parallel|Thread|Race'
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHANA_SANITIZE=thread \
  -DHANA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -R "$CONCURRENCY"

#!/usr/bin/env bash
# Checks the locking of the libraries with clang's thread-safety analysis, then builds and runs
# the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# concurrency tests (log writer and hand-out under concurrent node requests, revert threads, the
# host's node controllers) under ThreadSanitizer. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# A report in a program whose exit status a test does not look at must still fail the run.
no_reports() {
  local log=$1/Testing/Temporary/LastTest.log
  if grep -nE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer' \
      "$log"; then
    echo "sanitize: sanitizer report in $log" >&2
    exit 1
  fi
}

SECONDS=0
# The locks first: clang's thread-safety analysis over the library targets.
bash scripts/thread-safety.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHANA_SANITIZE=address \
  -DHANA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
echo "sanitize: address build ${SECONDS}s"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
no_reports build-asan
echo "sanitize: address suite done at ${SECONDS}s"

# The tests that exercise threads: by name (concurrent hand-out, phase completion racing the
# node count, revert threads) and the host's examples, whose node controllers run side by side
# and log through the one writer. Only their programs are built.
CONCURRENCY='Concurren|Parallel|Thread|Race|ExampleTest'
programs=$(grep -lE "^TEST(_F|_P)?\(.*($CONCURRENCY)" tests/test_*.cpp | xargs -n1 basename | sed 's/\.cpp$//')
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHANA_SANITIZE=thread \
  -DHANA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target hana-restore $programs
echo "sanitize: thread build (${programs//$'\n'/ }) done at ${SECONDS}s"
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -R "$CONCURRENCY" --no-tests=error
no_reports build-tsan
echo "sanitize: done in ${SECONDS}s"

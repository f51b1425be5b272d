#!/usr/bin/env bash
# Builds with clang and runs the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# with clang's thread-safety analysis on in the same compilation (a member read or written without
# the lock that guards it fails the build); then builds the test programs labelled "threads" and
# runs them under ThreadSanitizer. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
CXX_CLANG=$(command -v clang++-14 || command -v clang++ || true)
CC_CLANG=$(command -v clang-14 || command -v clang || true)
if [ -z "$CXX_CLANG" ] || [ -z "$CC_CLANG" ]; then
  echo "sanitize: clang++ is not installed (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
# Both sanitizer builds use clang, which builds them in half the time g++ takes. Sanitized code
# is checked, not measured: unoptimised, it compiles in less than half the time and the suite
# runs only a little slower; line tables keep the libraries' reports readable. The test
# programs' own code, most of what is compiled, goes without them (its frames still show their
# function names).
FLAGS=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -gline-tables-only"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -gline-tables-only"
       "-DHANA_TEST_CODE_FLAGS=-O0 -g0"
       -DCMAKE_C_COMPILER="$CC_CLANG" -DCMAKE_CXX_COMPILER="$CXX_CLANG"
       -DHANA_BUILD_BENCH=OFF -DHANA_WERROR=ON)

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
cmake -S . -B build-asan "${FLAGS[@]}" -DHANA_SANITIZE=address \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" >/dev/null
cmake --build build-asan
echo "sanitize: address build with the thread-safety analysis clean in ${SECONDS}s"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
no_reports build-asan
echo "sanitize: address suite done at ${SECONDS}s"

cmake -S . -B build-tsan "${FLAGS[@]}" -DHANA_SANITIZE=thread >/dev/null
cmake --build build-tsan --target threaded_tests
echo "sanitize: thread build done at ${SECONDS}s"
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -L threads --no-tests=error
no_reports build-tsan
echo "sanitize: done in ${SECONDS}s"

#!/usr/bin/env bash
# Builds the library targets (sandbox, coordinator, host) with clang's thread-safety analysis:
# a member read or written without the lock that guards it fails the build. Only the libraries,
# so that it stays quick.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
CXX_CLANG=$(command -v clang++-14 || command -v clang++ || true)
CC_CLANG=$(command -v clang-14 || command -v clang || true)
if [ -z "$CXX_CLANG" ] || [ -z "$CC_CLANG" ]; then
  echo "thread-safety: clang++ is not installed (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
BUILD_DIR=${BUILD_DIR:-build-thread-safety}
SECONDS=0
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$CC_CLANG" -DCMAKE_CXX_COMPILER="$CXX_CLANG" \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
  -DHANA_BUILD_TESTS=OFF -DHANA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target hanasandbox coordinator hanahost
echo "thread-safety: clean in ${SECONDS}s"

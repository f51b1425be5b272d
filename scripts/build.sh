#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), after installing what is missing. Arguments
# name the targets to build (default: everything). BUILD_TYPE (default Release: optimised, no
# debug information, which would double the compile time) picks the CMake build type;
# HANA_WERROR=ON turns warnings into errors, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
  -DHANA_WERROR="${HANA_WERROR:-OFF}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$BUILD_DIR" "${targets[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS=0
bash scripts/build.sh
echo "test: build done in ${SECONDS}s"
bash scripts/format.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
echo "test: suite done at ${SECONDS}s"

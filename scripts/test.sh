#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/format.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"

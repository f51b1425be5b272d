#!/usr/bin/env bash
# Writes docs/scenario.schema.json and docs/scenario.md from the scenario loader's description
# (hana-restore schema); the suite fails while the committed copies differ.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target hana-restore
"$BUILD_DIR/bin/hana-restore" schema > docs/scenario.schema.json
"$BUILD_DIR/bin/hana-restore" schema --markdown > docs/scenario.md
echo "regenerated docs/scenario.schema.json and docs/scenario.md"

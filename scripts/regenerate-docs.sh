#!/usr/bin/env bash
# Writes docs/scenario.schema.json and docs/scenario.md from the scenario loader's description
# (hana-restore schema), and docs/report.schema.json from the report's (hana-restore schema
# report); the suite fails while the committed copies differ.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target hana-restore
"$BUILD_DIR/bin/hana-restore" schema > docs/scenario.schema.json
"$BUILD_DIR/bin/hana-restore" schema --markdown > docs/scenario.md
"$BUILD_DIR/bin/hana-restore" schema report > docs/report.schema.json
echo "regenerated docs/scenario.schema.json, docs/scenario.md and docs/report.schema.json"

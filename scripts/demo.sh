#!/usr/bin/env bash
# Installs what is missing, builds, and runs the built-in demo restore.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/bin/hana-restore demo

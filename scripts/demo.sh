#!/usr/bin/env bash
# Installs what is missing, builds what the demo needs (the plug-in, the sandbox platform and the
# host program) and runs the built-in demo restore.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh hana-restore
exec build/bin/hana-restore demo

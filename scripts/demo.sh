#!/usr/bin/env bash
# Installs what is missing, builds, and runs the built-in demo restore.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/bin/hana-restore ]; then
  exec build/bin/hana-restore demo
fi
# Until the host exists: load the plug-in and check its factories.
exec build/bin/test_frame --gtest_filter='Plugin*'

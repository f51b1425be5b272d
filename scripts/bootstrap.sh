#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libpugixml-dev
  nlohmann-json3-dev
  libvalijson-dev  # the tests check the scenarios against the generated JSON Schema
  libcli11-dev
  librapidcheck-dev
  clang libclang-rt-dev clang-format
  chromium-headless-shell  # the tests render the HTML report pages with it
  dpkg-dev  # dpkg-shlibdeps: the Debian packages (scripts/package.sh) declare what they link
  lintian  # scripts/package.sh refuses packages it finds fault with
)
# Tools for developers only, never needed to build or test: HANA_DEV_TOOLS=1 adds them.
if [ "${HANA_DEV_TOOLS:-0}" = 1 ]; then
  PACKAGES+=(ccache)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

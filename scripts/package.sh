#!/usr/bin/env bash
# Builds the Debian package from an existing build ($BUILD_DIR, default build/), unpacks it into
# a temporary root, and runs the demo and one example from there, as an installed copy runs.
# Fails if any of that fails. The package is left in $BUILD_DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s%N)
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
if [ ! -f "$BUILD_DIR/CPackConfig.cmake" ]; then
  echo "package: $BUILD_DIR is not a configured build (scripts/build.sh makes one)" >&2
  exit 1
fi

# Brings what the package holds up to date; after the normal build there is nothing to do.
cmake --build "$BUILD_DIR" --target hana-restore
rm -rf "$BUILD_DIR/package"
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package"
debs=("$BUILD_DIR"/package/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "package: no single .deb was made" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for file in usr/bin/hana-restore usr/lib/libhanarestore.so usr/share/man/man1/hana-restore.1 \
  usr/share/bash-completion/completions/hana-restore usr/share/hana-restore/scenario.schema.json \
  usr/share/doc/hana-restore/scenario.md usr/share/doc/hana-restore/examples/single-host-in-place.json; do
  [ -e "$root/$file" ] || { echo "package: $file is missing from the package" >&2; exit 1; }
done

# The unpacked program must run on what was unpacked with it, not on the build tree.
host="$root/usr/bin/hana-restore"
sandbox=$(ldd "$host" | awk '/libhanasandbox/ { print $3 }')
case $sandbox in
  "$root"/*) ;;
  *) echo "package: the unpacked host loads the sandbox library from '$sandbox'" >&2; exit 1 ;;
esac
version=$("$host" --version)
echo "$version"
expected="libhanarestore.so $(dpkg-deb -f "$deb" Version) ($root/usr/lib/libhanarestore.so."
grep -qF "$expected" <<<"$version" || {
  echo "package: --version does not name the unpacked plug-in: expected '$expected'" >&2
  exit 1
}

"$host" demo --quiet
"$host" run "$root/usr/share/doc/hana-restore/examples/single-host-in-place.json" --quiet
echo "package: built, unpacked and ran in $(((($(date +%s%N) - start) / 1000000))) ms"

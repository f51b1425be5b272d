#!/usr/bin/env bash
# Builds the Debian packages from an existing build ($BUILD_DIR, default build/): hana-restore
# (the program, its sandbox platform and the plug-in built against it) and hana-restore-plugin
# (the plug-in built for a real platform). Lintian must find nothing to warn about. Both are
# unpacked into a temporary root; the demo runs from there with each plug-in, and one example,
# as an installed copy runs. Fails if any of that fails. The packages are left in
# $BUILD_DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s%N)
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
if [ ! -f "$BUILD_DIR/CPackConfig.cmake" ]; then
  echo "package: $BUILD_DIR is not a configured build (scripts/build.sh makes one)" >&2
  exit 1
fi
fail() {
  echo "package: $*" >&2
  exit 1
}

# Brings what the packages hold up to date; after the normal build there is nothing to do.
cmake --build "$BUILD_DIR" --target hana-restore hanarestore_unlinked hana_compressed_docs
rm -rf "$BUILD_DIR/package"
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package"
deb=$(echo "$BUILD_DIR"/package/hana-restore_*.deb)
plugin_deb=$(echo "$BUILD_DIR"/package/hana-restore-plugin_*.deb)
[ -f "$deb" ] && [ -f "$plugin_deb" ] || fail "cpack did not make hana-restore and hana-restore-plugin"
for package in "$deb" "$plugin_deb"; do
  echo "package: $package"
  dpkg-deb -f "$package" Package Version Architecture Depends Recommends
done
version=$(dpkg-deb -f "$deb" Version)
changelog=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog" = "$version" ] ||
  fail "packaging/changelog's latest entry is $changelog, the package $version: add an entry"

# Lintian takes a few seconds of its own: it runs while the unpacked copy is tried.
lintian_log=$(mktemp)
root=$(mktemp -d)
trap 'rm -rf "$root" "$lintian_log"' EXIT
lintian --fail-on error,warning "$deb" "$plugin_deb" >"$lintian_log" 2>&1 &
lintian_pid=$!

dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$plugin_deb" "$root"
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
docdir=usr/share/doc/hana-restore
for file in usr/bin/hana-restore "$libdir"/hana-restore/libhanarestore.so \
  "$libdir"/hana-restore-plugin/libhanarestore.so usr/share/man/man1/hana-restore.1.gz \
  usr/share/bash-completion/completions/hana-restore usr/share/hana-restore/scenario.schema.json \
  $docdir/README.md $docdir/scenario.md $docdir/examples/single-host-in-place.json \
  $docdir/copyright $docdir/changelog.gz usr/share/doc/hana-restore-plugin/copyright; do
  [ -e "$root/$file" ] || fail "$file is missing from the packages"
done

# The installed README explains the words the output uses.
grep -q '^## Glossary$' "$root/$docdir/README.md" || fail "the installed README has no glossary"

# Installed documents name installed paths, not those of a source checkout.
checkout_paths='build/bin|scripts/|\.\./docs/|(^|[^/])examples/'
while IFS= read -r -d '' file; do
  case $file in
    *.gz) named=$(zcat "$file" | grep -InoE "$checkout_paths" || true) ;;
    *) named=$(grep -InoE "$checkout_paths" "$file" || true) ;;
  esac
  [ -z "$named" ] || fail "${file#"$root"/} names a path of the source tree: $(echo $named)"
done < <(find "$root/usr/share" -type f -print0)

# The unpacked program must run on what was unpacked with it, not on the build tree.
host="$root/usr/bin/hana-restore"
sandbox=$(readlink -f "$(ldd "$host" | awk '/libhanasandbox/ { print $3 }')")
case $sandbox in
  "$root/$libdir/hana-restore"/*) ;;
  *) fail "the unpacked host loads the sandbox library from '$sandbox'" ;;
esac
if LC_ALL=C objdump -p "$root/$libdir/hana-restore-plugin/libhanarestore.so" | grep -q 'NEEDED.*hanasandbox'; then
  fail "the plug-in of hana-restore-plugin needs the sandbox library"
fi
versions=$("$host" --version)
echo "$versions"
expected="libhanarestore.so $version ($root/$libdir/hana-restore/libhanarestore.so."
grep -qF "$expected" <<<"$versions" ||
  fail "--version does not name the unpacked plug-in: expected '$expected'"

demo_log="$root/demo.log"
"$host" demo >"$demo_log"
expected="[built-in demo, $root/$docdir/examples/scale-out-snapshot-mount.json]"
head -n 1 "$demo_log" | grep -qF "$expected" ||
  fail "the demo does not name its installed example: expected '$expected' in '$(head -n 1 "$demo_log")'"
tail -n 1 "$demo_log"
"$host" demo --quiet --plugin "$root/$libdir/hana-restore-plugin/libhanarestore.so"
"$host" run "$root/$docdir/examples/single-host-in-place.json" --quiet

# Completion works without the bash-completion package too: commands, options, files.
completions=$(cd "$root/$docdir/examples" && bash --norc --noprofile -c '
  source "$1"
  try() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _hana_restore; echo "${COMPREPLY[*]}"; }
  try hana-restore pl
  try hana-restore schema --m
  try hana-restore run single
  try hana-restore --report-log w
' _ "$root/usr/share/bash-completion/completions/hana-restore" 2>&1)
[ "$completions" = $'plan\n--markdown\nsingle-host-in-place.json\nwarnings' ] ||
  fail "completion without bash-completion gave: $(echo $completions)"

if ! wait "$lintian_pid"; then
  cat "$lintian_log" >&2
  fail "lintian found fault with the packages"
fi
grep -v '^running with root privileges' "$lintian_log" || true
echo "package: built, checked by lintian, unpacked and ran in $(((($(date +%s%N) - start) / 1000000))) ms"

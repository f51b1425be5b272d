#!/usr/bin/env bash
# The plug-in built with no platform library leaves every platform symbol for the process that
# loads it. Each symbol it leaves open must be declared in platform/ or belong to the C and C++
# runtimes; anything else would be missing on a real platform. The host, which links the sandbox,
# then runs the demo with that plug-in, so the open symbols do resolve in a loading process.
#   platform-symbols.sh PLUGIN PLATFORM_DIR [HOST [SANITIZER_BUILD]]
set -euo pipefail
plugin=$1
platform=$2
host=${3:-}
sanitizer=${4:-0}

needed=$(LC_ALL=C objdump -p "$plugin" | awk '$1 == "NEEDED" { print $2 }')
echo "needed libraries: $(echo $needed)"
if grep -q hanasandbox <<<"$needed"; then
  echo "FAIL: $plugin records the sandbox library as needed"
  exit 1
fi

symbols=$(LC_ALL=C nm -D --undefined-only -C "$plugin")
[ -n "$symbols" ] || { echo "FAIL: nm listed no undefined symbols of $plugin"; exit 1; }

# The names declared in platform headers: identifiers, and operators without spaces.
declared=$(mktemp)
intercepted=$(mktemp)
trap 'rm -f "$declared" "$intercepted"' EXIT
# A sanitizer runtime the library needs (g++ links libasan, libubsan and libtsan as shared
# libraries; clang links them into the program) defines the C and C++ functions it intercepts,
# so the library leaves them open without a glibc version: they are still the runtimes'.
if [ "$sanitizer" = 1 ]; then
  LC_ALL=C ldd "$plugin" 2>/dev/null |
    awk '$1 ~ /^lib(asan|ubsan|tsan|lsan)\.so/ && $3 ~ /^\// { print $3 }' |
    while read -r runtime; do LC_ALL=C nm -D --defined-only -C "$runtime"; done |
    sed -E 's/^[0-9a-f]* *[A-Za-z] //; s/@+[^@]*$//' | sort -u >"$intercepted"
fi
{
  sed 's#//.*##' "$platform"/*.h | grep -oE '[A-Za-z_][A-Za-z0-9_]*'
  sed 's#//.*##' "$platform"/*.h | tr -d ' \t' | grep -oE 'operator[^A-Za-z0-9_(]+' || true
} | sort -u >"$declared"

# One line per symbol: "runtime", "platform" or "unknown", a tab, then the symbol.
verdicts=$(awk -v sanitizer="$sanitizer" -v declared="$declared" -v intercepted="$intercepted" '
  BEGIN {
    while ((getline name < declared) > 0) known[name] = 1
    while ((getline name < intercepted) > 0) runtimeDefined[name] = 1
  }
  # The qualified name of a demangled symbol, components separated by "::" at the top level
  # (template arguments and parameters left out).
  function components(name, out,    i, c, depth, part, n, kept) {
    n = 0; depth = 0; part = ""
    for (i = 1; i <= length(name); i++) {
      c = substr(name, i, 1)
      # The parameter list; "operator()" has its own pair first.
      if (depth == 0 && c == "(" && part != "operator") break
      if (c == "<" && part !~ /^operator/) { depth++; continue }
      if (c == ">" && depth > 0) { depth--; continue }
      if (depth > 0) continue
      if (c == ":" && substr(name, i + 1, 1) == ":") { out[++n] = part; part = ""; i++; continue }
      part = part c
    }
    out[++n] = part
    return n
  }
  {
    line = $0
    sub(/^ *[A-Za-z] /, "", line)
    # "name@VERSION": only the C, C++ and compiler runtimes version their symbols here.
    if (match(line, /@+(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9A-Za-z_.]+$/)) { print "runtime\t" line; next }
    if (line ~ /^(__gmon_start__|__cxa_finalize|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$/) {
      print "runtime\t" line; next
    }
    if (sanitizer == 1 && (line ~ /^__(asan|ubsan|tsan|sanitizer|sancov|lsan)_/ || line in runtimeDefined)) {
      print "runtime\t" line; next
    }
    if (line ~ /@/) { print "unknown\t" line; next }
    name = line
    sub(/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|non-virtual thunk to|virtual thunk to) /, "", name)
    gsub(/\[abi:[^]]*\]/, "", name)
    delete parts
    n = components(name, parts)
    ok = n > 0
    for (i = 1; i <= n; i++) {
      part = parts[i]
      gsub(/[ \t]/, "", part)
      sub(/^~/, "", part)
      if (part == "" || !(part in known)) ok = 0
    }
    print (ok ? "platform" : "unknown") "\t" line
  }' <<<"$symbols")

runtime=$(grep -c '^runtime' <<<"$verdicts" || true)
platformCount=$(grep -c '^platform' <<<"$verdicts" || true)
echo "$platformCount open symbols declared in platform/, $runtime of the C and C++ runtimes"
{ grep '^platform' <<<"$verdicts" || true; } | cut -f2- | sed 's/^/  platform: /'
if grep -q '^unknown' <<<"$verdicts"; then
  echo "FAIL: open symbols neither declared in platform/ nor of the C and C++ runtimes:"
  grep '^unknown' <<<"$verdicts" | cut -f2- | LC_ALL=C sort | sed 's/^/  /'
  exit 1
fi

if [ -n "$host" ]; then
  "$host" demo --quiet --plugin "$plugin"
fi
echo "PASS"

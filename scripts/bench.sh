#!/usr/bin/env bash
# Builds and runs every benchmark suite, then prints each figure as a ratio against its floor
# measured in the same run, with its bar. Takes a few minutes on a 2-core machine.
#   scripts/bench.sh                  # run and print the table
#   scripts/bench.sh --update-readme  # also write the table into bench/README.md
# Every suite fixes its own rounds; BENCH_FILTER (a Google Benchmark regex) picks benchmarks,
# BUILD_DIR (default build) is where it builds.
set -euo pipefail
cd "$(dirname "$0")/.."
update_readme=false
[ "${1:-}" = "--update-readme" ] && update_readme=true
export BUILD_DIR=${BUILD_DIR:-build}

bash scripts/build.sh
out=$BUILD_DIR/bench-results
rm -rf "$out"
mkdir -p "$out"
for suite in index restore mapping execution host; do
  echo "== bench_$suite"
  "$BUILD_DIR/bin/bench_$suite" --benchmark_min_time=0.05 --benchmark_filter="${BENCH_FILTER:-.}" \
    --benchmark_out="$out/$suite.json" --benchmark_out_format=json
done

python3 - "$out" "$update_readme" <<'EOF'
import json, math, os, sys, datetime

out, update = sys.argv[1], sys.argv[2] == "true"
filtered = os.environ.get("BENCH_FILTER", ".") != "."
counters = {}
context = {}
for name in sorted(os.listdir(out)):
    with open(os.path.join(out, name)) as f:
        data = json.load(f)
    context = data.get("context", context)
    for b in data.get("benchmarks", []):
        counters[b["name"].split("/")[0]] = b

# (benchmark, work, size, figure counter, floor counter, ratio counter, bar, unit)
rows = [
    ("BM_TopologyRebuild", "topology rebuild walk of the index", "1,000,007 entries, log level -1",
     "walk_ms", "bare_ms", "walk_ratio", 2.0, "ms"),
    ("BM_TopologyRebuild", "memory of that response", "bytes per entry, malloc chunks included",
     "bytes_per_entry", None, None, 300.0, "B"),
    ("BM_RestorePreparation", "mount path lookup plus record matching", "64 pairs, 1,000,000 files, 100,000 records",
     "base_ms", None, None, 1000.0, "ms"),
    ("BM_RestorePreparation", "the same, every size doubled", "128 pairs, 2,000,000 files, 200,000 records",
     "doubled_ms", "base_ms", "doubling_ratio", 2.3, "ms"),
    ("BM_MountPointPairing", "mount point pairing, nodes doubled", "2,000 against 1,000 nodes a side, 8 paths each",
     "doubled_ms", "base_ms", "doubling_ratio", 2.3, "ms"),
    ("BM_MapFile", "map file writing", "100,000 pairs",
     "map_file_ms", "one_write_ms", "ratio", 3.0, "ms"),
    ("BM_MapFile", "map file: the writer's own share (all but reading the paths out of the pairs)", "100,000 pairs",
     "own_ms", "one_write_ms", "own_ratio", 3.0, "ms"),
    ("BM_GetTaskHandOut", "getTask: lock held per call (99th percentile)", "10,000 tasks, 64 node threads",
     "hold_p99_us", "walk_us", "p99_per_walk", 1.0, "us"),
    ("BM_GetTaskHandOut", "getTask: the coordinator's own part of a call, before the framework's hand-out (99th percentile), against a bare walk under the same contention",
     "10,000 tasks, 64 node threads", "own_p99_us", "contended_walk_p99_us", "own_p99_per_contended_walk", 1.0, "us"),
    ("BM_SnapshotRevert", "snapshot revert", "32 clients, 200 ms each",
     "all_ms", "one_ms", "ratio", 1.5, "ms"),
    ("BM_MessageText", "message layer to text and back", "100,000 entries",
     None, None, "ratio", 2.0, "ms"),
    ("BM_DemoJob", "whole demo job through the host", "built-in demo, plug-in load included",
     "demo_ms", None, None, 300.0, "ms"),
    ("BM_ScenarioLoading", "scenario loading against parsing the same text with the JSON library alone",
     "200,000 index files (19 MB)", "load_ms", "parse_ms", "ratio", 2.0, "ms"),
    ("BM_ScenarioLoading", "scenario loading, file count doubled", "200,000 against 100,000 index files",
     "load_ms", "load_half_ms", "doubling_ratio", 2.3, "ms"),
    ("BM_NodesJob", "whole job through the host, nodes doubled", "2,000 against 1,000 nodes",
     "n2000_ms", "n1000_ms", "doubling_2000", 2.3, "ms"),
    ("BM_NodesJob", "whole job through the host, nodes doubled again", "4,000 against 2,000 nodes",
     "n4000_ms", "n2000_ms", "doubling_4000", 2.3, "ms"),
    ("BM_NodesJob", "whole job through the host", "4,000 nodes", "n4000_ms", None, None, 5000.0, "ms"),
    ("BM_FilesJob", "whole job through the host with its report (--report-log none), against writing the same files and reading them back",
     "100,000 files of 512 bytes", "job_ms", "floor_ms", "ratio", 1.5, "ms"),
]

def fmt(v):
    return "%.3g" % v if abs(v) < 100 else "%.0f" % v

lines = ["| work | size | figure | floor | ratio | bar | met |", "|---|---|---|---|---|---|---|"]
# A row without a figure, or with a ratio that is not a finite number, measured nothing: the run
# fails, whatever the other rows say.
broken = []
for bench, work, size, fig, floor, ratio, bar, unit in rows:
    b = counters.get(bench)
    if b is None or b.get("error_occurred"):
        lines.append("| %s | %s | %s | | | | no |" % (work, size, (b or {}).get("error_message", "not run")))
        # A row left out by BENCH_FILTER is not a failure; one that ran and measured nothing is.
        if b is not None or not filtered:
            broken.append("%s (%s): %s" % (work, bench, (b or {}).get("error_message", "not run")))
        continue
    try:
        if bench == "BM_MessageText":
            figure = b["to_text_ms"] + b["from_text_ms"]
            base = b["pugixml_parse_ms"] + b["pugixml_print_ms"]
        else:
            figure = b[fig]
            base = b[floor] if floor else None
        value = b[ratio] if ratio else figure
    except KeyError as missing:
        lines.append("| %s | %s | no figure %s | | | | no |" % (work, size, missing))
        broken.append("%s (%s): no counter %s" % (work, bench, missing))
        continue
    if not all(math.isfinite(v) and v > 0 for v in [figure, value] + ([base] if base is not None else [])):
        broken.append("%s (%s): figure %r, floor %r, value %r" % (work, bench, figure, base, value))
    met = value <= bar
    lines.append("| %s | %s | %s %s | %s | %s | %s %s | %s |" % (
        work, size, fmt(figure), unit, (fmt(base) + " " + unit) if base is not None else "",
        ("x" + fmt(value)) if ratio else "", "≤ x" if ratio else "≤", fmt(bar) + ("" if ratio else " " + unit),
        "yes" if met else "**no**"))

extra = []
if "BM_GetTaskHandOut" in counters:
    b = counters["BM_GetTaskHandOut"]
    extra.append("getTask: %.0f calls/s, every task handed out once; lock held per call: median %.0f us, "
                 "99th percentile %.0f us, max %.0f us, of which the running thread's own CPU time "
                 "%.0f us at the 99th percentile; one walk over the task list %.0f us; the "
                 "framework's own getTask alone, median %.0f us; the same calls from one thread, "
                 "median %.0f us, 99th percentile %.0f us." % (
                     b["calls_per_s"], b["hold_p50_us"], b["hold_p99_us"], b["hold_max_us"],
                     b["cpu_p99_us"], b["walk_us"],
                     b["framework_p50_us"], b["one_thread_p50_us"], b["one_thread_p99_us"]))
    extra.append("getTask under the same 64 threads: the coordinator's own part median %.0f us, 99th "
                 "percentile %.0f us; a bare walk median %.0f us, 99th percentile %.0f us; a bare walk "
                 "plus the framework's hand-out holds the lock %.0f us at the 99th percentile." % (
                     b["own_p50_us"], b["own_p99_us"], b["contended_walk_p50_us"],
                     b["contended_walk_p99_us"], b["floor_p99_us"]))
if "BM_MessageText" in counters:
    b = counters["BM_MessageText"]
    extra.append("Message layer: to text %.0f ms, from text %.0f ms; pugixml print %.0f ms, parse %.0f ms (%.1f MB of text)." % (
        b["to_text_ms"], b["from_text_ms"], b["pugixml_print_ms"], b["pugixml_parse_ms"], b["text_MB"]))
if "BM_TopologyRebuild" in counters:
    b = counters["BM_TopologyRebuild"]
    extra.append("Topology rebuild: %.0f ms in all, of which the walk %.1f ms and releasing the response %.0f ms; %d data paths found." % (
        b["rebuild_ms"], b["walk_ms"], b["release_ms"], b["dataPaths"]))
if "BM_MountPointPairing" in counters:
    b = counters["BM_MountPointPairing"]
    extra.append("Pairing: the sandbox agent's host name translations alone take %.1f ms and %.1f ms "
                 "(x%.2f); without them the pairing doubles by x%.2f." % (
                     b["agent_base_ms"], b["agent_doubled_ms"], b["agent_doubled_ms"] / b["agent_base_ms"],
                     b["own_doubling_ratio"]))
if "BM_MapFile" in counters:
    b = counters["BM_MapFile"]
    extra.append("Map file: reading the 200,000 paths out of the pairs alone takes %.1f ms (%.1f x one write); "
                 "the same bytes from memory through a private file and a rename %.2f ms." % (
        b["read_paths_ms"], b["read_paths_ms"] / b["one_write_ms"], b["safe_write_ms"]))
if "BM_DemoJob" in counters:
    b = counters["BM_DemoJob"]
    extra.append("Demo: %.1f ms against %.1f ms to start the same program for --version." % (b["demo_ms"], b["start_ms"]))

if "BM_NodesJob" in counters:
    b = counters["BM_NodesJob"]
    extra.append("Whole jobs: 1,000 nodes %.0f ms, 2,000 nodes %.0f ms, 4,000 nodes %.0f ms." % (
        b["n1000_ms"], b["n2000_ms"], b["n4000_ms"]))
if "BM_FilesJob" in counters:
    b = counters["BM_FilesJob"]
    extra.append("100,000-file job: report %.1f MB without its log." % b["report_MB"])

stamp = "Last run: %s, %s CPUs, load average %s." % (
    datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), context.get("num_cpus", "?"),
    " ".join("%.2f" % x for x in context.get("load_avg", [])))
table = "\n".join([stamp, ""] + lines + [""] + ["- " + e for e in extra])
print()
print(table)

if update:
    path = "bench/README.md"
    with open(path) as f:
        text = f.read()
    begin, end = "<!-- figures: begin -->", "<!-- figures: end -->"
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(head + begin + "\n" + table + "\n" + end + tail)
    print("\nwrote the figures into " + path)

if broken:
    print("\nbench: rows that measured nothing:", file=sys.stderr)
    for row in broken:
        print("  " + row, file=sys.stderr)
    sys.exit(1)
EOF

/*
 * Turns the JSON report of a run into one self-contained HTML page. BuildHtmlReport groups the
 * report's steps once, then appends the head with inline CSS and the sections Banner, Nav, Plan,
 * Timeline, Diagram, Nodes, Failures and Log, in that order, to a single string. Each section
 * reads the report through At, List, Text, Number and Int, which turn an absent or mistyped key
 * into null, an empty list, "" or 0, so a report missing fields still renders. Report text reaches
 * the page through HtmlEscape, directly or via Esc and LongText. Long lists are cut by Capped and
 * More, which send the reader to the JSON report for the rest.
 */
#include "host/HtmlReport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host/Console.h"
#include "host/Count.h"
#include "host/Timing.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// GroupSteps, ResultOf and Failures all compare a getTask answer's code with this value and count
// a match as a node's end, not as a failure.
constexpr uint32_t kNoMoreTasks = 259;  // getTask's normal end of a node's hand-out
// ResultOf and Failures count a task as failed when its "status" number equals this value.
constexpr int kTaskFailed = 6;

// The monospace glyph width at the diagram's font size, to size boxes without a layout engine.
constexpr double kCharWidth = 7.3;

// Returns the member under `key`, or a shared static null when `object` is not an object or has no
// such key. Chained lookups such as At(At(report, "layout"), "unjudged") therefore never throw,
// and the returned reference stays valid because the static lives as long as the program.
const Json& At(const Json& object, const char* key) {
  static const Json kAbsent;
  if (!object.is_object()) return kAbsent;
  auto found = object.find(key);
  return found == object.end() ? kAbsent : *found;
}

// Strings come out as they stand and null as "". Any other value comes out as compact JSON, so 5
// gives "5" and true gives "true"; the replace handler substitutes invalid UTF-8 instead of
// throwing.
std::string Text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The usual path for a short report value into the page: its text, escaped.
std::string Esc(const Json& value) { return HtmlEscape(Text(value)); }

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool True(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// A missing or non-numeric value reads as 0, so it adds nothing to the sums of files and bytes.
double Number(const Json& value) { return value.is_number() ? value.get<double>() : 0; }

// A small whole number such as a status or a level; anything else reads as 0.
int Int(const Json& value) {
  // The range check keeps the cast to int defined: 3.9 gives 3, 1e12 gives 0, and NaN fails both
  // comparisons and also gives 0.
  const double number = Number(value);
  return number >= -1e9 && number <= 1e9 ? static_cast<int>(number) : 0;
}

// Non-arrays become a shared static empty array, so a range-for over a missing list runs zero
// times.
const Json& List(const Json& value) {
  static const Json kEmpty = Json::array();
  return value.is_array() ? value : kEmpty;
}

// Free text that may be long (a log record can hold a whole index response): cut as the console
// cuts it, trailing line ends dropped.
constexpr size_t kTextLimit = 2000;
// "done\n\n " becomes "done" before the cut. Escaping comes after Printable cuts the text, so the
// cut can never split an entity such as &amp;.
std::string LongText(const Json& value) {
  std::string text = Text(value);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return HtmlEscape(Printable(text, kTextLimit));
}

// Lists as long as the job's files are shown up to this many entries; the report has them all.
constexpr size_t kListRows = 100;
// Log shows at most this many records, with warnings taking their rows first.
constexpr size_t kLogRows = 300;

// "39,900"
std::string Grouped(uint64_t n) {
  // Commas are inserted from the right, every three digits, at positions taken from the original
  // length; earlier positions do not shift. 1234567 gets a comma at 4, then at 1, giving
  // "1,234,567"; 999 gets none.
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "... and 39,900 more files: see the report /x/report.json"
std::string More(size_t more, const char* one, const char* many, const std::string& reportPath) {
  // Returns HTML, not plain text: it holds the &hellip; entity and a <code> element, so callers
  // append it unescaped. Without a report path it tells the reader how to get one written.
  return "&hellip; and " + Grouped(more) + " more " + (more == 1 ? one : many) +
         ": see the report " +
         (reportPath.empty() ? std::string("(--report FILE writes it)")
                             : "<code>" + HtmlEscape(reportPath) + "</code>");
}

// The first `limit` entries of `list` as `show` makes them, then a `tag` saying how many more.
template <typename Show>
std::string Capped(const Json& list, size_t limit, const char* tag, const char* one,
                   const char* many, const std::string& reportPath, Show show) {
  // `show` runs for at most `limit` items, and the rest are summed up by More inside a `tag`
  // element of class "more". A missing or empty list gives "". For 130 entries and kListRows it
  // gives 100 rows, then "… and 30 more files".
  std::string html;
  const Json& items = List(list);
  for (size_t i = 0; i < items.size() && i < limit; ++i) html += show(items[i]);
  if (items.size() > limit)
    html += "<" + std::string(tag) + " class=\"more\">" +
            More(items.size() - limit, one, many, reportPath) + "</" + tag + ">";
  return html;
}

// Formats a value with `digits` decimals for SVG coordinates; Fixed(620, 0) gives "620". snprintf
// stops at the buffer's size.
std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Microseconds since the epoch, from the report's ISO times.
std::optional<int64_t> Micros(const Json& isoTime) {
  // Non-strings and times ParseIsoUtc cannot read give nullopt, and callers leave such a step
  // without a time.
  if (!isoTime.is_string()) return std::nullopt;
  std::optional<WallClock::time_point> time = ParseIsoUtc(isoTime.get<std::string>());
  if (!time) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(time->time_since_epoch()).count();
}

// Milliseconds become microseconds, rounded half up: 1.2346 ms gives 1235. Zero, negative, NaN and
// values of 1e15 microseconds or more give 0, so an end never comes before its start and the cast
// to int64 stays defined.
int64_t DurationMicros(const Json& milliseconds) {
  const double micros = Number(milliseconds) * 1000.0;
  return micros > 0 && micros < 1e15 ? static_cast<int64_t>(micros + 0.5) : 0;
}

// Consecutive steps of one operation, as the getTask calls of the hand-out are.
struct StepGroup {
  // The op shared by every step in the group.
  std::string op;
  // How many steps were merged; above 1 only for a run of getTask steps.
  size_t calls = 0;
  // Not-ok steps other than hand-out ends.
  size_t failed = 0;
  size_t ends = 0;  // getTask answers that ended a node's hand-out
  // Earliest start and latest end of the group's timed steps; both stay empty when no step has a
  // readable start.
  std::optional<int64_t> start{}, end{};
  // Points into the report's JSON at the group's first failing step, so the report must outlive
  // the groups. BuildHtmlReport holds both for the whole build.
  const Json* failure = nullptr;
};

// Steps are kept in report order. Only consecutive getTask steps merge; any other op, even one
// that repeats, opens a new group. OnStart, getTask, getTask, getTask, OnComplete gives three
// groups, with the middle one at calls 3.
std::vector<StepGroup> GroupSteps(const Json& steps) {
  std::vector<StepGroup> groups;
  for (const Json& step : List(steps)) {
    const std::string op = Text(At(step, "op"));
    if (groups.empty() || groups.back().op != op || op != "getTask") groups.push_back({op});
    StepGroup& group = groups.back();
    ++group.calls;
    if (!True(At(step, "ok"))) {
      // A getTask answering kNoMoreTasks counts as an end. Any other not-ok step counts as failed,
      // and only the first one is kept for the result text.
      if (op == "getTask" && Number(At(step, "code")) == kNoMoreTasks) {
        ++group.ends;
      } else {
        ++group.failed;
        if (!group.failure) group.failure = &step;
      }
    }
    // A step with no readable start changes neither the group's start nor its end.
    if (std::optional<int64_t> start = Micros(At(step, "start"))) {
      const int64_t end = *start + DurationMicros(At(step, "durationMs"));
      group.start = group.start ? std::min(*group.start, *start) : *start;
      group.end = group.end ? std::max(*group.end, end) : end;
    }
  }
  // The framework's steps follow each other without a gap; the hand-out runs from the end of
  // the step before its calls to the start of the step after them.
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].op != "getTask" || !groups[i].start) continue;
    if (i > 0 && groups[i - 1].end)
      groups[i].start = std::min(*groups[i].start, *groups[i - 1].end);
    if (i + 1 < groups.size() && groups[i + 1].start)
      groups[i].end = std::max(*groups[i].end, *groups[i + 1].start);
  }
  return groups;
}

// The first start and the last end of the steps.
std::pair<std::optional<int64_t>, std::optional<int64_t>> Span(
    const std::vector<StepGroup>& groups) {
  // Each bound stays nullopt when no group has that time; Timeline then draws no bars and scales
  // the axis to 1.
  std::optional<int64_t> first, last;
  for (const StepGroup& group : groups) {
    if (group.start) first = first ? std::min(*first, *group.start) : *group.start;
    if (group.end) last = last ? std::max(*last, *group.end) : *group.end;
  }
  return {first, last};
}

// "error" stands in for an empty message. The code is shown as its JSON text, so a missing code
// shows as "(error )".
std::string ErrorText(const Json& item) {
  const std::string message = LongText(At(item, "message"));
  return (message.empty() ? std::string("error") : message) + " (error " + Esc(At(item, "code")) +
         ")";
}

// One of the restore check's lists of files not as the backup had them, and not empty.
bool ProblemList(const std::string& key, const Json& item) {
  // Only these five keys name problem lists, and an empty list is no problem. Value marks the same
  // keys red and calls their entries files.
  return (key == "missing" || key == "misplaced" || key == "unexpected" || key == "damaged" ||
          key == "wrongBackup") &&
         item.is_array() && !item.empty();
}

// Whether the restore check found any file not as the backup had it.
bool LayoutProblems(const Json& value) {
  // Recurses through nested objects at any depth. Arrays are looked at only as problem lists, so
  // objects inside arrays are not searched.
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (ProblemList(key, item)) return true;
      if (item.is_object() && LayoutProblems(item)) return true;
    }
  }
  return false;
}

// A node fails only when its "verified" is the boolean false; a missing flag does not count
// against it. Any entry in verifyProblems also fails the whole report.
bool Verified(const Json& report) {
  for (const auto& [node, stats] : At(report, "restored").items())
    if (At(stats, "verified").is_boolean() && !True(At(stats, "verified"))) return false;
  return List(At(report, "verifyProblems")).empty();
}

// The styles sit inline so the page needs no other file. The log filter works without script:
// hidden radio inputs plus sibling selectors hide the rows whose class is not lw, lp or ld, the
// classes LogClass gives. The banner colours key off the kinds Banner writes, and in print every
// log row is shown again.
void Css(std::string& out) {
  out += R"(<style>
:root{--ok:#1f7a3d;--bad:#b3261e;--warn:#9a5b00;--plan:#2456a6;--ink:#1d2330;--dim:#5b6475;--line:#d5dae3}
*{box-sizing:border-box}
body{margin:0 auto;padding:0 24px 48px;max-width:1280px;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);background:#f4f6f9}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:0 0 10px}h3{font-size:15px;margin:14px 0 6px}
section{background:#fff;border:1px solid var(--line);border-radius:8px;padding:16px 18px;margin:16px 0}
.banner{color:#fff;border-radius:8px;padding:18px 20px;margin:20px 0 8px}
.banner.ok{background:var(--ok)}.banner.failed{background:var(--bad)}.banner.warn{background:var(--warn)}.banner.planned{background:var(--plan)}.banner.interrupted{background:var(--warn)}
.banner.unverified{background:var(--warn)}
.banner p{margin:4px 0}.banner .verdict{font-size:18px;font-weight:600}
.banner dl.kv{margin:10px 0 0}.banner dl.kv dt,.banner .dim{color:rgba(255,255,255,.8)}
.banner .next{margin-top:10px}.banner .next h2{font-size:15px;margin:0}.banner ol{margin:4px 0;padding-left:22px}
.more{color:var(--dim);font-style:italic;list-style:none}
nav a{color:var(--plan);margin-right:14px;text-decoration:none}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #eceff4;vertical-align:top}
th{font-weight:600;color:var(--dim);background:#f8f9fb}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
code,.mono,td.fn,pre{font-family:ui-monospace,"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:12px}
pre{margin:0;white-space:pre-wrap;word-break:break-word}
.good{color:var(--ok)}.bad{color:var(--bad);font-weight:600}.note{color:var(--warn)}.dim{color:var(--dim)}
.scroll{overflow-x:auto}
svg text{font-family:ui-monospace,"DejaVu Sans Mono","Liberation Mono",monospace;font-size:12px;fill:var(--ink)}
svg .bar{fill:#4a7bd0}svg .step.failed .bar{fill:var(--bad)}svg .step.calls .bar{fill:#7d9bd6}
svg .axis{stroke:#9aa3b2}svg .grid{stroke:#eceff4}
svg .box{fill:#f8f9fb;stroke:#9aa3b2}svg .head{fill:#e6ecf5}svg .volume rect{fill:#fff;stroke:#c4cad6}
svg .unpaired rect{fill:#fdecea;stroke:var(--bad);stroke-dasharray:4 3}svg .unpaired text{fill:var(--bad)}
svg .pair path{fill:none;stroke:#4a7bd0;stroke-width:1.6}svg .pair circle{fill:#4a7bd0}
svg .stub{stroke:var(--bad);stroke-dasharray:4 3;fill:none}
dl.kv{display:grid;grid-template-columns:max-content 1fr;gap:4px 16px;margin:0}dl.kv dt{color:var(--dim)}dl.kv dd{margin:0}
ul{margin:4px 0;padding-left:20px}
.logview>input{position:absolute;opacity:0;pointer-events:none}
.filters{margin:0 0 8px}.filters label{display:inline-block;padding:3px 10px;margin-right:6px;border:1px solid var(--line);border-radius:14px;cursor:pointer;background:#f8f9fb}
#lv-all:checked~.filters label[for=lv-all],#lv-w:checked~.filters label[for=lv-w],#lv-p:checked~.filters label[for=lv-p],#lv-d:checked~.filters label[for=lv-d]{background:var(--ink);color:#fff;border-color:var(--ink)}
#lv-w:checked~table tbody tr:not(.lw),#lv-p:checked~table tbody tr:not(.lp),#lv-d:checked~table tbody tr:not(.ld){display:none}
tr.lw td.level{color:var(--bad);font-weight:600}tr.ld td{color:var(--dim)}
@media print{
body{background:#fff;max-width:none;padding:0;font-size:11px}
nav,.filters{display:none}
section{border:none;padding:0;margin:12px 0;break-inside:auto}
h2,h3{break-after:avoid}tr,.banner{break-inside:avoid}
.banner{color:var(--ink);background:#fff!important;border:3px solid var(--ink)}
.banner.ok{border-color:var(--ok)}.banner.failed{border-color:var(--bad)}
.banner dl.kv dt,.banner .dim{color:var(--dim)}
.scroll{overflow:visible}
.logview table tbody tr{display:table-row!important}
}
</style>
)";
}

// What a person does after a run that did not end well, from what it left behind.
std::vector<std::string> NextSteps(const Json& report, const std::string& outcome) {
  // The steps follow the order of the checks below, with the stopped database first. Banner calls
  // this only for outcomes other than "succeeded" and "planned".
  std::vector<std::string> steps;
  const Json& summary = At(report, "summary");
  const bool stopped = True(At(report, "databaseStopped"));
  if (stopped && !True(At(report, "databaseRecovered")))
    steps.push_back(
        "Recover the database or run the restore again: it is stopped and not recovered.");
  if (outcome == "interrupted")
    steps.push_back("Run the job again: the interrupted run restored only part of the files.");
  if (outcome == "failed" && At(summary, "cause").is_string())
    steps.push_back("Fix what the reason above names, then run the job again.");
  if (!List(At(report, "taskFailures")).empty())
    steps.push_back(
        "See the failed tasks under Failures, fix their cause, then run the job again.");
  if (!List(At(report, "unpairedSourceMountPaths")).empty())
    steps.push_back(
        "Give each unpaired source mount path a destination mount path: their files are not "
        "restored.");
  if (LayoutProblems(At(report, "layout")) || !List(At(report, "verifyProblems")).empty())
    steps.push_back(
        "Check the files the restore check lists under Nodes: they are missing, misplaced or not "
        "as the backup had them.");
  if (outcome == "unverified")
    steps.push_back(
        "Check by hand the volumes the restore check could not judge (listed under Nodes).");
  // Reads the summary's list of mounted snapshots. Failures lists the report's "mounts" under
  // State left behind.
  const Json& mounted = List(At(summary, "snapshotsMounted"));
  if (!mounted.empty())
    steps.push_back("Unmount the snapshots the job mounted (" +
                    Count(mounted.size(), "snapshot", "snapshots") + ", under State left behind).");
  if (!List(At(summary, "mapFileCopies")).empty())
    steps.push_back(
        "Remove the map file copies the job left on the nodes (under State left behind).");
  // A fallback, so the Next steps list is never empty.
  if (steps.empty())
    steps.push_back("Read the reason above and the failures below, then run the job again.");
  return steps;
}

void Banner(std::string& out, const Json& report, const std::vector<StepGroup>& groups) {
  // A missing or non-numeric jobStatus reads as 0, which the fallback below judges as failed.
  const int status = Int(At(report, "jobStatus"));
  const bool plan = Text(At(report, "command")) == "plan";
  const Json& summary = At(report, "summary");
  // What a job that ended well still leaves undone, in a few words each.
  std::vector<std::string> problems;
  // These problems turn a "succeeded" outcome into the warn banner. They are printed only for a
  // succeeded run that is not a plan.
  const size_t unpaired = List(At(report, "unpairedSourceMountPaths")).size();
  if (unpaired)
    problems.push_back(Count(unpaired, "source mount path has", "source mount paths have") +
                       " no destination: not restored");
  if (!Verified(report)) problems.push_back("verification failed");
  if (LayoutProblems(At(report, "layout")))
    problems.push_back("the restore check found files not as the backup had them");
  if (!List(At(At(report, "layout"), "unjudged")).empty())
    problems.push_back("the restore check could not judge every volume");
  if (Number(At(At(report, "items"), "failed")) > 0) problems.push_back("items failed");
  // The summary's judgement of the run; a report without one is judged by its job status.
  std::string outcome = Text(At(summary, "outcome"));
  // With no outcome in the summary: interrupted wins, then any jobStatus other than 1 is failed,
  // then the plan command is planned. With jobStatus 1, no interruption and command "plan", the
  // result is "planned".
  if (outcome.empty())
    outcome = True(At(report, "interrupted")) ? "interrupted"
              : status != 1                   ? "failed"
              : plan                          ? "planned"
                                              : "succeeded";
  // Any outcome not named below, such as "failed" or an unknown word, keeps the failed banner.
  // Each kind matches a .banner class in Css.
  const char* kind = "failed";
  const char* verdict = "Restore failed";
  if (outcome == "interrupted") {
    kind = "interrupted";
    verdict = "Run interrupted: no step was called after the signal";
  } else if (outcome == "planned") {
    kind = "planned";
    verdict = "Planned only: no database stopped, nothing restored";
  } else if (outcome == "unverified") {
    kind = "unverified";
    verdict = "Restore unverified: the restore check could not judge every volume";
  } else if (outcome == "incomplete" || (outcome == "succeeded" && !problems.empty())) {
    kind = "warn";
    verdict = "Restore finished, with problems";
  } else if (outcome == "succeeded") {
    kind = "ok";
    verdict = "Restore succeeded";
  }
  const std::string name = Text(At(report, "scenario"));
  out += "<header id=\"outcome\" class=\"banner " + std::string(kind) + "\" data-outcome=\"" +
         kind + "\">\n<h1>" + HtmlEscape(name.empty() ? "(unnamed scenario)" : name) +
         "</h1>\n<p class=\"verdict\">" + verdict + "</p>\n";
  // Why, once: the summary's sentence names the failed step; older reports have only the step.
  if (At(summary, "reason").is_string()) {
    out += "<p class=\"reason\">" + LongText(At(summary, "reason")) + "</p>\n";
  } else {
    for (const Json& step : List(At(report, "steps")))
      if (!True(At(step, "ok")) && Text(At(step, "op")) != "getTask") {
        out += "<p>" + Esc(At(step, "op")) + " failed: " + ErrorText(step) + "</p>\n";
        break;
      }
  }
  if (outcome == "succeeded" && !plan)
    for (const std::string& problem : problems) out += "<p>" + HtmlEscape(problem) + "</p>\n";
  if (True(At(report, "databaseStopped")) && !True(At(report, "databaseRecovered")))
    out += "<p class=\"left\">The database is stopped and not recovered.</p>\n";

  // The facts of the run, for a reader who has only this page.
  out += "<dl class=\"kv facts\">\n";
  // An empty value leaves out the whole row, so absent report fields leave no blank lines.
  auto fact = [&out](const char* what, const std::string& html) {
    if (!html.empty()) out += "<dt>" + std::string(what) + "</dt><dd>" + html + "</dd>\n";
  };
  fact("job", At(report, "jobId").is_number() ? Esc(At(report, "jobId")) : "");
  fact("command", Esc(At(report, "command")));
  // For jobStatus 1 this reads "1 (" plus JobStatusName(1) plus ")"; an interrupted run has no job
  // status to show.
  fact("job status", outcome == "interrupted"
                         ? std::string("none: the run was interrupted before the job ended")
                         : std::to_string(status) + " (" + HtmlEscape(JobStatusName(status)) + ")");
  fact("scenario file", At(report, "scenarioFile").is_string()
                            ? "<code>" + Esc(At(report, "scenarioFile")) + "</code>"
                            : "");
  // A missing side gives "", and an empty source leaves out the "restores" row. A missing SID is
  // called out rather than shown blank.
  auto system = [&report](const char* key) {
    const Json& side = At(report, key);
    if (!side.is_object()) return std::string();
    return (At(side, "sid").is_string() ? Esc(At(side, "sid")) : std::string("SID unknown")) +
           " (instance " + Esc(At(side, "instance")) + ")";
  };
  const std::string from = system("source"), to = system("destination");
  fact("restores", from.empty() ? "" : from + " &rarr; " + to);
  // Summed as doubles over the restored nodes. A node without a files or bytes field adds 0
  // through Number.
  double files = 0, bytes = 0;
  for (const auto& [node, stats] : At(report, "restored").items()) {
    files += Number(At(stats, "files"));
    bytes += Number(At(stats, "bytes"));
  }
  // A plan restored nothing, so it gets no "restored" row.
  if (!plan)
    fact("restored", Grouped(static_cast<uint64_t>(files)) + (files == 1 ? " file, " : " files, ") +
                         HtmlEscape(ByteText(bytes)) + " (" +
                         Grouped(static_cast<uint64_t>(bytes)) + " bytes)");
  // The run by the wall clock; a report without it, by its steps.
  const Json& run = At(report, "run");
  // The report's own run times are preferred. Without a readable run start, the span of the step
  // groups stands in.
  std::optional<int64_t> first = Micros(At(run, "start")), last;
  if (first) {
    last = *first + DurationMicros(At(run, "durationMs"));
  } else {
    std::tie(first, last) = Span(groups);
  }
  // The span in microseconds is turned into milliseconds for DurationText: 2,500,000 µs becomes
  // 2500 ms.
  if (first && last)
    fact("ran",
         "from " + HtmlEscape(IsoUtc(WallClock::time_point(std::chrono::microseconds(*first)), 3)) +
             " for " + HtmlEscape(DurationText(static_cast<double>(*last - *first) / 1000.0)));
  const Json& program = At(report, "program");
  const Json& plugin = At(report, "plugin");
  // The versions row needs the program object. A plug-in without a version string is still named,
  // with its path.
  if (program.is_object())
    fact("versions", "hana-restore " + Esc(At(program, "version")) + ", libhanarestore.so " +
                         (At(plugin, "version").is_string() ? Esc(At(plugin, "version"))
                                                            : std::string("of unknown version")) +
                         " <span class=\"dim\">(" + Esc(At(plugin, "path")) + ")</span>");
  // Which backup and copy come back, and how far the recovery rolls forward.
  const Json& backup = At(report, "backup");
  // When no backup was found the request and roll-forward point are still shown, so the reader
  // sees what was asked.
  if (backup.is_object())
    fact("backup", (True(At(backup, "found"))
                        ? "job " + Esc(At(backup, "jobId")) + " of " + Esc(At(backup, "timeUtc")) +
                              " (" + Esc(At(backup, "kind")) + "), copy " + Esc(At(backup, "copy"))
                        : std::string("no backup meets the request")) +
                       "; asked " + Esc(At(backup, "request")) +
                       ". The recovery rolls forward to " + Esc(At(backup, "rollsForwardTo")) +
                       ".");
  out += "</dl>\n";
  // Next steps appear for every outcome except succeeded and planned, including incomplete and
  // unverified.
  if (outcome != "succeeded" && outcome != "planned") {
    out += "<div class=\"next\"><h2>Next steps</h2><ol>\n";
    for (const std::string& step : NextSteps(report, outcome))
      out += "<li>" + HtmlEscape(step) + "</li>\n";
    out += "</ol></div>\n";
  }
  out += "</header>\n";
}

// The dry run of `plan`: per destination node what a run would restore and what it finds there.
void Plan(std::string& out, const Json& report, const std::string& reportPath) {
  const Json& plan = At(report, "plan");
  // Only a report whose "plan" is an object gets this section.
  if (!plan.is_object()) return;
  out += "<section id=\"plan\">\n<h2>Plan</h2>\n<dl class=\"kv\">\n<dt>restore</dt><dd>" +
         Esc(At(plan, "mode")) + "</dd>\n<dt>database</dt><dd>" +
         (True(At(plan, "stopsDatabase")) ? "stopped before any file is restored" : "not stopped") +
         "</dd>\n<dt>to-time</dt><dd>" + Esc(At(plan, "toTime")) +
         (At(plan, "toTimeUtc").is_string() ? " (" + Esc(At(plan, "toTimeUtc")) + ")"
                                            : std::string(" (none set)")) +
         "</dd>\n<dt>snapshots mounted</dt><dd>";
  const Json& snapshots = List(At(plan, "snapshots"));
  if (snapshots.empty()) out += "none";
  for (const Json& snapshot : snapshots)
    out += "<div>archive file " + Esc(At(snapshot, "afileId")) + " on " +
           Esc(At(snapshot, "client")) + " (record of " + Esc(At(snapshot, "clientName")) +
           ")</div>";
  out += "</dd>\n</dl>\n";
  out +=
      "<table class=\"plan\"><thead><tr><th>node</th><th class=\"num\">files</th>"
      "<th class=\"num\">bytes</th><th>from archive files</th><th>overwritten</th>"
      "<th>not in the backup</th><th>snapshots reverted</th></tr></thead><tbody>\n";
  // Each overwritten or unknown list is capped at kListRows, and an empty one shows "none".
  auto files = [&reportPath](const Json& list) {
    const std::string text =
        Capped(list, kListRows, "div", "file", "files", reportPath,
               [](const Json& path) { return "<div><code>" + Esc(path) + "</code></div>"; });
    return text.empty() ? std::string("none") : text;
  };
  // One row per plan node, in the plan's order. Nodes outside the coordinator's destinations are
  // marked as such.
  for (const Json& node : List(At(plan, "nodes"))) {
    std::string archives;
    for (const Json& id : List(At(node, "archiveFiles")))
      archives += (archives.empty() ? "" : ", ") + Esc(id);
    out +=
        "<tr class=\"plan-node\" data-node=\"" + Esc(At(node, "client")) + "\"><td>" +
        Esc(At(node, "client")) +
        (True(At(node, "destination")) ? "" : " <span class=\"dim\">(not a destination)</span>") +
        "</td><td class=\"num\">" + Esc(At(node, "files")) + "</td><td class=\"num\">" +
        HtmlEscape(ByteText(Number(At(node, "bytes")))) + "</td><td>" + archives + "</td><td>" +
        files(At(node, "overwritten")) + "</td><td>" + files(At(node, "unknown")) + "</td><td>" +
        (True(At(node, "reverted")) ? "yes" : "no") + "</td></tr>\n";
  }
  out += "</tbody></table>\n";
  // Files of the backup that land on no node follow the table, each as a red line, capped like the
  // other lists.
  out += Capped(At(plan, "unplaced"), kListRows, "p", "file", "files", reportPath,
                [](const Json& file) {
                  return "<p class=\"bad\">not restored: <code>" + Esc(file) + "</code></p>\n";
                });
  out += "</section>\n";
}

void Nav(std::string& out, bool plan) {
  // The Plan link appears only when the report has a plan; the other links match the ids of the
  // sections that follow.
  out += std::string("<nav>") + (plan ? "<a href=\"#plan\">Plan</a>" : "") +
         "<a href=\"#timeline\">Steps</a><a href=\"#diagram\">Source to destination</a>"
         "<a href=\"#nodes\">Nodes</a><a href=\"#failures\">Failures and state</a>"
         "<a href=\"#log\">Log</a></nav>\n";
}

// A step's result as the job shows it, not only as its call answered: a hand-out whose tasks
// failed failed, a completion called with a failed job status is no plain "ok", and the last
// step of an interrupted run was cut short.
struct StepOutcome {
  // The class of the result span, also used by Timeline to colour a bar red when it is "bad".
  const char* css;  // "good", "note" or "bad"
  std::string html;
};

// The checks run in order, and the first match wins: a failed call, then failed tasks of a
// hand-out, then the interrupted last step, then OnComplete with a status other than 1, else ok.
StepOutcome ResultOf(const StepGroup& group, bool last, const Json& report) {
  if (group.failure) return {"bad", "failed: " + ErrorText(*group.failure)};
  if (group.op == "getTask") {
    const Json& failures = List(At(report, "taskFailures"));
    size_t failedTasks = 0;
    for (const Json& task : List(At(report, "tasks")))
      failedTasks += Number(At(task, "status")) == kTaskFailed ? 1 : 0;
    if (!failures.empty() || failedTasks) {
      // Entries in taskFailures and tasks with status kTaskFailed are counted separately, and the
      // larger count is shown, not their sum. Counts of 2 and 3 give "3 tasks of N failed".
      std::string html =
          "failed: " + HtmlEscape(Count(std::max(failures.size(), failedTasks), "task", "tasks")) +
          " of " + std::to_string(List(At(report, "tasks")).size()) + " failed";
      if (!failures.empty())
        html += ", first task " + Esc(At(failures[0], "ref")) + " on " +
                Esc(At(failures[0], "node")) + ": " + LongText(At(failures[0], "message"));
      return {"bad", html};
    }
  }
  // Only the last group can carry the interruption, because the run stopped there.
  if (last && True(At(report, "interrupted")))
    return {"note", "interrupted: the run stopped during this step"};
  const int status = Int(At(report, "jobStatus"));
  // The completion call itself succeeded, so a failed job status gives a note, not a failure. A
  // stopped database left unrecovered is added to the note.
  if (group.op == "OnComplete" && status != 1) {
    std::string html = "ok, called with job status " + std::to_string(status) + " (" +
                       HtmlEscape(JobStatusName(status)) + ")";
    if (True(At(report, "databaseStopped")) && !True(At(report, "databaseRecovered")))
      html += ": the database is not recovered";
    return {"note", html};
  }
  return {"good", "ok"};
}

void Timeline(std::string& out, const std::vector<StepGroup>& groups, const Json& report) {
  out += "<section id=\"timeline\">\n<h2>Steps</h2>\n";
  if (groups.empty()) {
    out += "<p class=\"dim\">No step ran.</p>\n</section>\n";
    return;
  }
  const auto [first, last] = Span(groups);
  // Label column 250, bar area 620, 22 per row, and 100 on the right for the duration text; the
  // extra 34 of height holds the axis and its labels.
  const double label = 250, width = 620, row = 22, right = 100;
  // The total is at least 1, so the divisions below stay defined when no step has a time or all
  // steps share one instant.
  const double total = first && last && *last > *first ? static_cast<double>(*last - *first) : 1;
  const double height = row * static_cast<double>(groups.size()) + 34;
  out += "<div class=\"scroll\"><svg class=\"timeline\" role=\"img\" width=\"" +
         Fixed(label + width + right, 0) + "\" height=\"" + Fixed(height, 0) +
         "\" aria-label=\"steps on a time line\">\n";
  // Five ticks, at 0, ¼, ½, ¾ and the whole span. A span of 8,000,000 µs gives labels for 0, 2000,
  // 4000, 6000 and 8000 ms.
  for (int tick = 0; tick <= 4; ++tick) {
    const double x = label + width * tick / 4;
    out += "<line class=\"grid\" x1=\"" + Fixed(x, 1) + "\" y1=\"0\" x2=\"" + Fixed(x, 1) +
           "\" y2=\"" + Fixed(height - 28, 0) + "\"/><text x=\"" + Fixed(x, 1) + "\" y=\"" +
           Fixed(height - 8, 0) + "\" text-anchor=\"middle\">" +
           HtmlEscape(DurationText(total * tick / 4 / 1000.0)) + "</text>\n";
  }
  out += "<line class=\"axis\" x1=\"" + Fixed(label, 0) + "\" y1=\"" + Fixed(height - 28, 0) +
         "\" x2=\"" + Fixed(label + width, 0) + "\" y2=\"" + Fixed(height - 28, 0) + "\"/>\n";
  // Results are worked out once and used for both the bar colour and the table.
  std::vector<StepOutcome> results;
  for (size_t i = 0; i < groups.size(); ++i)
    results.push_back(ResultOf(groups[i], i + 1 == groups.size(), report));
  double y = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    const StepGroup& group = groups[i];
    // A merged hand-out reads like "getTask x12".
    const std::string name =
        group.calls > 1 ? group.op + " x" + std::to_string(group.calls) : group.op;
    out += "<g class=\"step" + std::string(results[i].css == std::string("bad") ? " failed" : "") +
           (group.calls > 1 ? " calls" : "") + "\" data-op=\"" + HtmlEscape(group.op) +
           "\"><title>" + HtmlEscape(name) + "</title><text x=\"0\" y=\"" + Fixed(y + 15, 0) +
           "\">" + HtmlEscape(name) + "</text>";
    if (group.start && group.end && first) {
      // x is proportional to the offset from the first start, and the width is at least 2 so an
      // instant step still shows. A start 2 s into an 8 s span gives x = 250 + 2/8 × 620 = 405.
      const double x = label + static_cast<double>(*group.start - *first) / total * width;
      const double w =
          std::max(2.0, static_cast<double>(*group.end - *group.start) / total * width);
      out += "<rect class=\"bar\" x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y + 4, 0) +
             "\" width=\"" + Fixed(w, 1) + "\" height=\"" + Fixed(row - 8, 0) +
             "\" rx=\"2\"/><text x=\"" + Fixed(label + width + 8, 0) + "\" y=\"" +
             Fixed(y + 15, 0) + "\">" +
             HtmlEscape(DurationText(static_cast<double>(*group.end - *group.start) / 1000.0)) +
             "</text>";
    }
    out += "</g>\n";
    y += row;
  }
  out += "</svg></div>\n";

  out +=
      "<table class=\"steps\"><thead><tr><th>step</th><th class=\"num\">calls</th>"
      "<th>start (UTC)</th><th class=\"num\">duration</th><th>result</th></tr></thead><tbody>\n";
  for (size_t i = 0; i < groups.size(); ++i) {
    const StepGroup& group = groups[i];
    out += "<tr class=\"step\" data-op=\"" + HtmlEscape(group.op) + "\"><td><code>" +
           HtmlEscape(group.op) + "</code></td><td class=\"num\">" + std::to_string(group.calls) +
           "</td><td>";
    if (group.start)
      out += HtmlEscape(IsoUtc(WallClock::time_point(std::chrono::microseconds(*group.start))));
    out += "</td><td class=\"num\">";
    if (group.start && group.end)
      out += HtmlEscape(DurationText(static_cast<double>(*group.end - *group.start) / 1000.0));
    out += "</td><td>";
    out += "<span class=\"" + std::string(results[i].css) + "\">" + results[i].html + "</span>";
    // Hand-out ends are shown as progress, so a run that ended normally does not look failed.
    if (group.ends)
      out += " <span class=\"dim\">(" + Count(group.ends, "node was", "nodes were") +
             " told no task is left: the normal end of the hand-out)</span>";
    // The result names only the first failure, so the total is added when there were more.
    if (group.failed > 1)
      out += " <span class=\"bad\">" + Count(group.failed, "error", "errors") + "</span>";
    out += "</td></tr>\n";
  }
  out += "</tbody></table>\n</section>\n";
}

// Source nodes and their volumes on the left, destination nodes and theirs on the right, a line
// for each mount point pair, and the source volumes no destination takes called out.
void Diagram(std::string& out, const Json& report) {
  const Json& coordinator = At(report, "coordinator");
  const Json& points = List(At(coordinator, "mountPoints"));
  const Json& unpaired = List(At(report, "unpairedSourceMountPaths"));

  // One column of the diagram: nodes in first-seen order and each node's volumes. `y` maps a
  // (node, volume) pair to the centre line place() gives it. `chars` is the widest label, starting
  // at 12, with 2 added to a volume for its inset.
  struct Side {
    std::vector<std::string> nodes;
    std::map<std::string, std::vector<std::string>> volumes;
    std::map<std::pair<std::string, std::string>, double> y;
    size_t chars = 12;
    // y.emplace doubles as the seen set, so a volume named by several pairs is listed once. With
    // `withVolume` false, only the node is registered.
    void Add(const std::string& node, const std::string& volume, bool withVolume) {
      if (!volumes.count(node)) nodes.push_back(node);
      std::vector<std::string>& list = volumes[node];
      chars = std::max({chars, node.size(), volume.size() + 2});
      if (withVolume && y.emplace(std::make_pair(node, volume), 0).second) list.push_back(volume);
    }
  };
  Side source, destination;
  for (const Json& point : points) {
    source.Add(Text(At(point, "srcClientName")), Text(At(point, "srcMountPath")), true);
    destination.Add(Text(At(point, "destClientName")), Text(At(point, "destMountPath")), true);
  }
  // Destination nodes without any pair still get an empty box.
  for (const Json& node : List(At(coordinator, "destNodes")))
    destination.Add(Text(node), "", false);
  const std::string kNoDestination = "no destination";
  for (const Json& path : unpaired) source.chars = std::max(source.chars, Text(path).size() + 2);
  // 28 characters fit the 27-character heading of the unpaired group.
  if (!unpaired.empty()) source.chars = std::max<size_t>(source.chars, 28);

  out += "<section id=\"diagram\">\n<h2>Source to destination</h2>\n";
  // Nothing to draw at all gives a sentence instead of an empty picture.
  if (points.empty() && unpaired.empty() && destination.nodes.empty()) {
    out += "<p class=\"dim\">Planning did not get as far as pairing mount paths.</p>\n</section>\n";
    return;
  }
  const double head = 24, row = 22, gap = 14, middle = 150;
  // Each column is its widest label times kCharWidth plus 24 of padding: 20 characters give 170.
  // The curves have 150 between the two columns.
  const double leftWidth = static_cast<double>(source.chars) * kCharWidth + 24;
  const double rightWidth = static_cast<double>(destination.chars) * kCharWidth + 24;
  const double rightX = leftWidth + middle;

  std::string body;
  // Stacks node boxes from y 30, below the column titles. Each box is its 24 header plus 22 per
  // volume plus 6, so a node with two volumes is 74 high, and its volume centres land at 65 and
  // 87. It fills side.y and returns the y below the last box plus the gap.
  auto place = [&](Side& side, double x, double width, const char* role) {
    double y = 30;
    for (const std::string& node : side.nodes) {
      const std::vector<std::string>& list = side.volumes[node];
      const double boxHeight = head + row * static_cast<double>(list.size()) + 6;
      body += "<g class=\"node " + std::string(role) + "\" data-node=\"" + HtmlEscape(node) +
              "\"><rect class=\"box\" x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 0) +
              "\" width=\"" + Fixed(width, 1) + "\" height=\"" + Fixed(boxHeight, 0) +
              "\" rx=\"5\"/><rect class=\"head\" x=\"" + Fixed(x + 1, 1) + "\" y=\"" +
              Fixed(y + 1, 0) + "\" width=\"" + Fixed(width - 2, 1) + "\" height=\"" +
              Fixed(head - 2, 0) + "\" rx=\"4\"/><text x=\"" + Fixed(x + 8, 1) + "\" y=\"" +
              Fixed(y + 16, 0) + "\" font-weight=\"bold\">" +
              HtmlEscape(node.empty() ? "(no name)" : node) + "</text>";
      double vy = y + head;
      for (const std::string& volume : list) {
        side.y[{node, volume}] = vy + row / 2;
        body += "<g class=\"volume\" data-path=\"" + HtmlEscape(volume) + "\"><rect x=\"" +
                Fixed(x + 6, 1) + "\" y=\"" + Fixed(vy + 2, 0) + "\" width=\"" +
                Fixed(width - 12, 1) + "\" height=\"" + Fixed(row - 4, 0) +
                "\" rx=\"3\"/><text x=\"" + Fixed(x + 12, 1) + "\" y=\"" + Fixed(vy + 15, 0) +
                "\">" + HtmlEscape(volume) + "</text></g>";
        vy += row;
      }
      body += "</g>\n";
      y += boxHeight + gap;
    }
    return y;
  };
  body += "<text x=\"0\" y=\"16\" font-weight=\"bold\">source</text><text x=\"" + Fixed(rightX, 1) +
          "\" y=\"16\" font-weight=\"bold\">destination</text>\n";
  // place() must run before the pair loop, which reads the y positions it fills.
  double leftBottom = place(source, 0, leftWidth, "src");
  const double rightBottom = place(destination, rightX, rightWidth, "dest");
  // Unpaired source paths go in their own red box under the source nodes. Each gets a dashed
  // 40-wide stub ending in "no destination".
  if (!unpaired.empty()) {
    const double boxHeight = head + row * static_cast<double>(unpaired.size()) + 6;
    body += "<g class=\"node src unpaired-group\"><rect class=\"box\" x=\"0\" y=\"" +
            Fixed(leftBottom, 0) + "\" width=\"" + Fixed(leftWidth, 1) + "\" height=\"" +
            Fixed(boxHeight, 0) + "\" rx=\"5\"/><text x=\"8\" y=\"" + Fixed(leftBottom + 16, 0) +
            "\" font-weight=\"bold\">unpaired source mount paths</text>";
    double vy = leftBottom + head;
    for (const Json& path : unpaired) {
      body += "<g class=\"volume unpaired\" data-path=\"" + Esc(path) + "\"><title>" + Esc(path) +
              ": no destination mount path pairs with it, its files are not restored</title>"
              "<rect x=\"6\" y=\"" +
              Fixed(vy + 2, 0) + "\" width=\"" + Fixed(leftWidth - 12, 1) + "\" height=\"" +
              Fixed(row - 4, 0) + "\" rx=\"3\"/><text x=\"12\" y=\"" + Fixed(vy + 15, 0) + "\">" +
              Esc(path) + "</text><path class=\"stub\" d=\"M" + Fixed(leftWidth, 1) + " " +
              Fixed(vy + row / 2, 1) + " h40\"/><text x=\"" + Fixed(leftWidth + 46, 1) + "\" y=\"" +
              Fixed(vy + 15, 0) + "\">" + HtmlEscape(kNoDestination) + "</text></g>";
      vy += row;
    }
    body += "</g>\n";
    leftBottom += boxHeight + gap;
  }
  for (const Json& point : points) {
    const std::string srcNode = Text(At(point, "srcClientName"));
    const std::string srcPath = Text(At(point, "srcMountPath"));
    const std::string destNode = Text(At(point, "destClientName"));
    const std::string destPath = Text(At(point, "destMountPath"));
    // Both keys were added from these same points, so the lookups find the positions place()
    // stored.
    const double y1 = source.y[{srcNode, srcPath}], y2 = destination.y[{destNode, destPath}];
    const double x1 = leftWidth - 6, x2 = rightX + 6;
    // A cubic curve whose control points sit middle/2 in from each end, so each line leaves and
    // enters its box horizontally.
    body += "<g class=\"pair\" data-src-node=\"" + HtmlEscape(srcNode) + "\" data-src-path=\"" +
            HtmlEscape(srcPath) + "\" data-dest-node=\"" + HtmlEscape(destNode) +
            "\" data-dest-path=\"" + HtmlEscape(destPath) + "\"><title>" +
            HtmlEscape(srcNode + " " + srcPath + " -> " + destNode + " " + destPath) +
            "</title><path d=\"M" + Fixed(x1, 1) + " " + Fixed(y1, 1) + " C" +
            Fixed(x1 + middle / 2, 1) + " " + Fixed(y1, 1) + " " + Fixed(x2 - middle / 2, 1) + " " +
            Fixed(y2, 1) + " " + Fixed(x2, 1) + " " + Fixed(y2, 1) + "\"/><circle cx=\"" +
            Fixed(x1, 1) + "\" cy=\"" + Fixed(y1, 1) + "\" r=\"3\"/><circle cx=\"" + Fixed(x2, 1) +
            "\" cy=\"" + Fixed(y2, 1) + "\" r=\"3\"/></g>\n";
  }
  // The picture is as tall as the taller column.
  out += "<div class=\"scroll\"><svg class=\"diagram\" role=\"img\" width=\"" +
         Fixed(rightX + rightWidth + 2, 0) + "\" height=\"" +
         Fixed(std::max(leftBottom, rightBottom), 0) +
         "\" aria-label=\"source nodes and mount paths paired with destination nodes and mount "
         "paths\">\n" +
         body + "</svg></div>\n";

  out +=
      "<table class=\"pairs\"><thead><tr><th>source node</th><th>source mount path</th>"
      "<th></th><th>destination node</th><th>destination mount path</th><th>archive "
      "files</th></tr></thead><tbody>\n";
  for (const Json& point : points) {
    // The coordinator keeps an archive file's id once per file of it: each id once here.
    std::string files;
    std::set<std::string> seenIds;
    for (const Json& id : List(At(point, "afileIds")))
      if (seenIds.insert(Text(id)).second) files += (files.empty() ? "" : ", ") + Esc(id);
    out += "<tr class=\"pair\"><td>" + Esc(At(point, "srcClientName")) + "</td><td><code>" +
           Esc(At(point, "srcMountPath")) + "</code></td><td>&rarr;</td><td>" +
           Esc(At(point, "destClientName")) + "</td><td><code>" + Esc(At(point, "destMountPath")) +
           "</code></td><td>" + files + "</td></tr>\n";
  }
  for (const Json& path : unpaired)
    out += "<tr class=\"pair unpaired\"><td></td><td><code>" + Esc(path) +
           "</code></td><td class=\"bad\">&times;</td><td colspan=\"3\" class=\"bad\">unpaired: "
           "no destination, its files are not restored</td></tr>\n";
  out += "</tbody></table>\n</section>\n";
}

// Any JSON as nested lists, for the restore check whose details may grow.
// `noun` names what a list holds, for the count of what is left out.
void Value(std::string& out, const Json& value, int depth, const std::string& reportPath,
           const char* noun = "entries") {
  // Below depth 6, objects and arrays are printed as compact JSON. Problem lists are marked red,
  // with their sizes, and their cut lines speak of files.
  if (value.is_object() && depth < 6) {
    out += "<dl class=\"kv\">";
    for (const auto& [key, item] : value.items()) {
      const bool problem = ProblemList(key, item);
      out += "<dt" + std::string(problem ? " class=\"bad\"" : "") + ">" + HtmlEscape(key) +
             (item.is_array() ? " (" + std::to_string(item.size()) + ")" : "") + "</dt><dd>";
      Value(out, item, depth + 1, reportPath, problem ? "files" : "entries");
      out += "</dd>";
    }
    out += "</dl>";
  } else if (value.is_array() && depth < 6) {
    // An empty list shows "none" rather than an empty bullet list.
    if (value.empty()) {
      out += "<span class=\"dim\">none</span>";
      return;
    }
    out += "<ul>" +
           Capped(value, kListRows, "li", noun == std::string("files") ? "file" : "entry", noun,
                  reportPath,
                  [depth, &reportPath](const Json& item) {
                    std::string html = "<li>";
                    Value(html, item, depth + 1, reportPath);
                    return html + "</li>";
                  }) +
           "</ul>";
  } else if (value.is_string()) {
    out += "<code>" + Esc(value) + "</code>";
  } else {
    out += Esc(value);
  }
}

void Nodes(std::string& out, const Json& report, const std::string& reportPath) {
  const Json& restored = At(report, "restored");
  std::vector<std::string> nodes;
  std::set<std::string> seen;
  // The coordinator's destination nodes come first, in its order, then any other node that
  // restored files, each once.
  for (const Json& node : List(At(At(report, "coordinator"), "destNodes")))
    if (seen.insert(Text(node)).second) nodes.push_back(Text(node));
  if (restored.is_object())
    for (const auto& [node, stats] : restored.items())
      if (seen.insert(node).second) nodes.push_back(node);

  out += "<section id=\"nodes\">\n<h2>Nodes</h2>\n";
  if (nodes.empty()) {
    out += "<p class=\"dim\">No destination node.</p>\n";
  } else {
    out +=
        "<table class=\"nodes\"><thead><tr><th>node</th><th class=\"num\">files</th>"
        "<th class=\"num\">bytes</th><th>verified</th><th>start (UTC)</th>"
        "<th class=\"num\">duration</th><th class=\"num\">throughput</th></tr></thead><tbody>\n";
    for (const std::string& node : nodes) {
      const Json& stats = At(restored, node.c_str());
      out += "<tr class=\"node\" data-node=\"" + HtmlEscape(node) + "\"><td>" + HtmlEscape(node) +
             "</td>";
      // A destination node with no entry under "restored".
      if (stats.is_null()) {
        out += "<td colspan=\"6\" class=\"dim\">nothing restored here</td></tr>\n";
        continue;
      }
      const Json& verified = At(stats, "verified");
      // A missing verified flag leaves the cell blank. A false flag is FAILED. A true flag with
      // files is "every byte", and with 0 files it is "nothing restored".
      out += "<td class=\"num\">" + Esc(At(stats, "files")) + "</td><td class=\"num\">" +
             HtmlEscape(ByteText(Number(At(stats, "bytes")))) + " <span class=\"dim\">(" +
             Esc(At(stats, "bytes")) + ")</span></td><td>" +
             (!verified.is_boolean() ? std::string()
              : !True(verified)      ? std::string("<span class=\"bad\">FAILED</span>")
              : Number(At(stats, "files")) > 0
                  ? std::string("<span class=\"good\">every byte</span>")
                  : std::string("<span class=\"note\">nothing restored</span>")) +
             "</td><td>" + Esc(At(stats, "start")) + "</td><td class=\"num\">" +
             (At(stats, "durationMs").is_number()
                  ? HtmlEscape(DurationText(Number(At(stats, "durationMs"))))
                  : "") +
             "</td><td class=\"num\">" +
             (At(stats, "bytesPerSecond").is_number()
                  ? HtmlEscape(RateText(Number(At(stats, "bytesPerSecond"))))
                  : "") +
             "</td></tr>\n";
    }
    out += "</tbody></table>\n";
  }
  const Json& layout = At(report, "layout");
  // The restore check's result is shown in full as nested lists, behind a one-line verdict from
  // LayoutProblems.
  if (!layout.is_null()) {
    out +=
        "<div id=\"layout\"><h3>Restore check: files where the backup had them</h3>\n<p class=\"" +
        std::string(LayoutProblems(layout) ? "bad\">Files are missing, misplaced, unexpected or "
                                             "damaged."
                                           : "good\">Every file is where the backup had it.") +
        "</p>\n";
    Value(out, layout, 0, reportPath);
    out += "</div>\n";
  }
  out += "</section>\n";
}

void Failures(std::string& out, const Json& report, const std::string& reportPath) {
  std::vector<std::string> failures;
  // Failures are gathered from each source in turn: failed steps other than getTask, hand-out
  // answers that are not ends, failed tasks, item counts, unpaired paths, verification problems
  // and pending causes.
  for (const Json& step : List(At(report, "steps"))) {
    if (True(At(step, "ok")) || Text(At(step, "op")) == "getTask") continue;
    std::string item = "<code>" + Esc(At(step, "op")) + "</code> failed: " + ErrorText(step);
    const Json& locations = List(At(step, "locations"));
    if (!locations.empty()) {
      item += "<ul class=\"mono\">";
      for (const Json& where : locations) item += "<li>" + Esc(where) + "</li>";
      item += "</ul>";
    }
    failures.push_back(item);
  }
  for (const Json& answer : List(At(report, "handOut")))
    if (!True(At(answer, "ok")) && Number(At(answer, "code")) != kNoMoreTasks)
      failures.push_back("getTask for " + Esc(At(answer, "node")) + ": " + ErrorText(answer));
  for (const Json& task : List(At(report, "tasks")))
    if (Number(At(task, "status")) == kTaskFailed)
      failures.push_back(
          "task " + Esc(At(task, "ref")) + " for " +
          (Text(At(task, "client")).empty() ? std::string("any node") : Esc(At(task, "client"))) +
          " failed");
  const Json& items = At(report, "items");
  if (Number(At(items, "failed")) > 0)
    failures.push_back(Esc(At(items, "failed")) + " items failed");
  if (Number(At(items, "skipped")) > 0)
    failures.push_back(Esc(At(items, "skipped")) +
                       " items skipped (files no mount point pair covers)");
  for (const Json& path : List(At(report, "unpairedSourceMountPaths")))
    failures.push_back("unpaired source mount path <code>" + Esc(path) +
                       "</code>: no destination, its files are not restored");
  const Json& problems = List(At(report, "verifyProblems"));
  // Verification problems are capped on their own with a More line. The cap on the whole list
  // below can cut them further.
  for (size_t i = 0; i < problems.size() && i < kListRows; ++i)
    failures.push_back("verification: " + LongText(problems[i]));
  if (problems.size() > kListRows)
    failures.push_back(More(problems.size() - kListRows, "verification problem",
                            "verification problems", reportPath));
  for (const Json& cause : List(At(report, "pendingCauses")))
    failures.push_back("pending cause: " + Esc(At(cause, "event")));

  out += "<section id=\"failures\">\n<h2>Failures and the state left behind</h2>\n";
  if (failures.empty()) {
    out += "<p class=\"good\">No failures.</p>\n";
  } else {
    out += "<ul class=\"failures\">\n";
    // The whole list is cut at kListRows, so at most 100 failures appear, then one More line.
    for (size_t i = 0; i < failures.size() && i < kListRows; ++i)
      out += "<li>" + failures[i] + "</li>\n";
    if (failures.size() > kListRows)
      out += "<li class=\"more\">" +
             More(failures.size() - kListRows, "failure", "failures", reportPath) + "</li>\n";
    out += "</ul>\n";
  }

  out += "<h3>State left behind</h3>\n<dl class=\"kv state\">\n<dt>database</dt><dd>";
  const bool stopped = True(At(report, "databaseStopped"));
  const bool recovered = True(At(report, "databaseRecovered"));
  const Json& because = At(At(report, "summary"), "notRecoveredBecause");
  // Four cases: stopped and not recovered, with the reason when the summary has one; stopped and
  // recovered; recovered only; not stopped.
  if (stopped && !recovered)
    out += "<span class=\"bad\">stopped and not recovered</span>" +
           (because.is_string() ? ": " + Esc(because) : std::string());
  else if (stopped)
    out += "<span class=\"good\">stopped and recovered</span>";
  else if (recovered)
    out += "<span class=\"good\">recovered</span>";
  else
    out += "not stopped";
  out += "</dd>\n<dt>snapshots mounted by the job</dt><dd>";
  const Json& mounts = List(At(report, "mounts"));
  if (mounts.empty()) out += "none";
  for (const Json& mount : mounts)
    out += "<div>archive file " + Esc(At(mount, "afileId")) + " on " +
           Esc(At(mount, "clientName")) + "</div>";
  out += "</dd>\n<dt>clients reverted</dt><dd>";
  const Json& reverts = List(At(report, "reverts"));
  if (reverts.empty()) out += "none";
  for (const Json& revert : reverts) {
    std::string ids;
    for (const Json& id : List(At(revert, "afileIds"))) ids += (ids.empty() ? "" : ", ") + Esc(id);
    out += "<div>" + Esc(At(revert, "clientName")) + " (archive files " + ids + ")</div>";
  }
  out += "</dd>\n<dt>map file copies</dt><dd>";
  const Json& copies = List(At(report, "copies"));
  if (copies.empty()) out += "none";
  for (const Json& copy : copies)
    out += "<div>" + Esc(At(copy, "client")) + " (" + Esc(At(copy, "host")) + "): <code>" +
           Esc(At(copy, "file")) + "</code></div>";
  out += "</dd>\n<dt>copy precedence marker</dt><dd>";
  const Json& marker = At(report, "marker");
  // A marker is listed only when "present" is true.
  out += True(At(marker, "present")) ? "<code>" + Esc(At(marker, "path")) + "</code>"
                                     : std::string("none");
  out += "</dd>\n</dl>\n</section>\n";
}

// The coordinator's warning that a node has no task left is the normal end of every node's
// hand-out: on the page it is progress, not a warning.
bool HandOutEndRecord(const Json& record) {
  // rfind at position 0 tests that the text starts with the phrase. The function name must also
  // contain "::getTask(", so the same text from elsewhere stays a warning.
  return Text(At(record, "text")).rfind("No more tasks for the node", 0) == 0 &&
         Text(At(record, "function")).find("::getTask(") != std::string::npos;
}

// "lw" warning, "lp" progress, "ld" detail.
const char* LogClass(const Json& record) {
  // Levels below 0 are warnings, except the hand-out end, which is progress. Level 0 is progress
  // and higher levels are detail; the classes match the filter selectors in Css.
  const int level = Int(At(record, "level"));
  if (level < 0) return HandOutEndRecord(record) ? "lp" : "lw";
  return level == 0 ? "lp" : "ld";
}

void Log(std::string& out, const Json& report, const std::string& reportPath) {
  const Json& records = List(At(report, "log"));
  // Counted before any row is written, because the filter labels show the counts above the table.
  size_t warnings = 0, progress = 0;
  for (const Json& record : records) {
    const std::string css = LogClass(record);
    warnings += css == "lw" ? 1 : 0;
    progress += css == "lp" ? 1 : 0;
  }
  out +=
      "<section id=\"log\">\n<h2>Log</h2>\n<div class=\"logview\">\n"
      "<input type=\"radio\" name=\"level\" id=\"lv-all\" checked>"
      "<input type=\"radio\" name=\"level\" id=\"lv-w\">"
      "<input type=\"radio\" name=\"level\" id=\"lv-p\">"
      "<input type=\"radio\" name=\"level\" id=\"lv-d\">\n<div class=\"filters\">"
      "<label for=\"lv-all\">all (" +
      Grouped(records.size()) + ")</label><label for=\"lv-w\">warnings (" + Grouped(warnings) +
      ")</label><label for=\"lv-p\">progress (" + Grouped(progress) +
      ")</label><label for=\"lv-d\">detail (" + Grouped(records.size() - warnings - progress) +
      ")</label></div>\n<table class=\"log\"><thead><tr><th>time (UTC)</th><th>level</th>"
      "<th>text</th><th>where</th></tr></thead><tbody>\n";
  // A long log is cut: every warning first, then the records from the start, in log order.
  const size_t warningRows = std::min(warnings, kLogRows);
  // Warnings take up to kLogRows rows and the other records get what is left. With 1000 records
  // and 40 warnings, all 40 warnings show plus the first 260 others, in log order. With 500
  // warnings, the first 300 warnings show and nothing else.
  size_t otherRows = kLogRows - warningRows, shown = 0;
  size_t warningsLeft = warningRows;
  for (const Json& record : records) {
    const char* css = LogClass(record);
    const bool warning = css == std::string("lw");
    if (warning ? warningsLeft == 0 : otherRows == 0) continue;
    --(warning ? warningsLeft : otherRows);
    ++shown;
    const std::string time = Text(At(record, "time"));
    // Drops the first 11 characters, the date and its separator in an ISO time. The full time
    // stays in the cell's title.
    const std::string clock = time.size() > 11 ? time.substr(11) : time;
    out += "<tr class=\"" + std::string(css) + "\"><td class=\"mono\" title=\"" + HtmlEscape(time) +
           "\">" + HtmlEscape(clock) + "</td><td class=\"level\">" +
           std::to_string(Int(At(record, "level"))) + "</td><td><pre>" +
           LongText(At(record, "text")) + "</pre></td><td class=\"fn\">" +
           Esc(At(record, "function")) + ":" + Esc(At(record, "line")) + "</td></tr>\n";
  }
  out += "</tbody></table>\n";
  // The cut rows are counted and pointed to the report.
  if (shown < records.size())
    out += "<p class=\"more\">" + More(records.size() - shown, "record", "records", reportPath) +
           "</p>\n";
  // An empty log still gets its filter bar and empty table, followed by this line.
  if (records.empty()) out += "<p class=\"dim\">No records at the chosen log level.</p>\n";
  out += "</div>\n</section>\n";
}

}  // namespace

// Quotes are escaped too, so the result can go inside attribute values such as data-node.
std::string HtmlEscape(std::string_view raw) {
  // Controls and bidirectional overrides as the console shows them: a page is read as a
  // terminal is, and an override would reorder what follows it.
  const std::string text = Printable(std::string(raw));
  std::string escaped;
  escaped.reserve(text.size());
  // Works byte by byte. Bytes of multi-byte UTF-8 never equal these five ASCII characters, so they
  // pass unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string BuildHtmlReport(const nlohmann::ordered_json& report, const std::string& reportPath) {
  // The groups are built once and shared: Banner falls back on their span for the run time, and
  // Timeline draws them.
  const std::vector<StepGroup> groups = GroupSteps(At(report, "steps"));
  const std::string name = Text(At(report, "scenario"));
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>hana-restore: " +
      HtmlEscape(name.empty() ? "(unnamed scenario)" : name) + "</title>\n";
  Css(out);
  out += "</head>\n<body>\n";
  Banner(out, report, groups);
  // The Plan link follows whether "plan" is present, while Plan draws its section only for an
  // object.
  Nav(out, !At(report, "plan").is_null());
  Plan(out, report, reportPath);
  Timeline(out, groups, report);
  Diagram(out, report);
  Nodes(out, report, reportPath);
  Failures(out, report, reportPath);
  Log(out, report, reportPath);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace host

/*
 * Turns a finished or planned job into one ordered JSON report, and builds the JSON Schema that
 * describes that report. BuildReport reads the world (scenario, task values, call journal, fault
 * rules), the job result, the captured log, the summary and an optional plan. It writes every key
 * on every path, with empty arrays, empty objects or null where nothing applies. Helpers in the
 * first anonymous namespace shape steps, coordinator state, records, log lines and the source and
 * destination systems. ReportSchema is built from small helpers in a second anonymous namespace;
 * it lists the same keys as required and allows no others, so a key added in BuildReport must be
 * added there as well.
 */
#include "host/Report.h"

#include <cmath>
#include <filesystem>

#include "host/BackupIntent.h"
#include "host/Plugin.h"
#include "host/Timing.h"
#include "platform/CZuError.h"
#include "platform/EvRstTask.h"
#include "platform/FXString.h"
#include "sandbox/Names.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// A getTask call ends a node's hand-out when it returns ERROR_NO_MORE_ITEMS. Both the step entries
// and the hand-out list use this test, so their "end" values agree.
bool HandOutEnd(uint32_t code) { return code == ERROR_NO_MORE_ITEMS; }

// An option without a known name is shown as eight hex digits: id 26 becomes "0x0000001a".
std::string OptionName(uint32_t id) {
  const std::string name = sandbox::NameOfOption(id);
  return name.empty() ? FXString::Format("0x%08x", id) : name;
}

// Integers, and any kind not handled above, fall out of the switch and are written as the number.
// A boolean is true for any nonzero number.
Json OptionJson(const sandbox::OptionValue& value) {
  switch (value.kind) {
    case sandbox::OptionValue::kString:
      return value.text;
    case sandbox::OptionValue::kBool:
      return value.number != 0;
    case sandbox::OptionValue::kStringList:
      return value.list;
    case sandbox::OptionValue::kInt:
      break;
  }
  return value.number;
}

Json StepJson(const StepResult& step) {
  Json json = {{"op", step.op},
               {"ok", step.ok},
               {"start", IsoUtc(step.timing.start)},
               {"durationMs", Milliseconds(step.timing.duration)}};
  // The code, message and locations appear only for a failed step; the schema lists them as
  // optional for that reason.
  if (!step.ok) {
    json["code"] = step.code;
    json["message"] = step.message;
    json["locations"] = step.locations;
    // "no task to hand out": the normal end of a node's hand-out, not a failure.
    if (step.op == "getTask") json["end"] = HandOutEnd(step.code);
  }
  return json;
}

Json CoordinatorJson(const CoordinatorState& state) {
  Json points = Json::array();
  for (const MountPoint& point : state.mountPoints)
    points.push_back({{"srcMountPath", point.srcMountPath},
                      {"destMountPath", point.destMountPath},
                      {"srcClientName", point.srcClientName},
                      {"destClientName", point.destClientName},
                      {"afileIds", point.afileIds}});
  // The kind inputs snapRevert and snapshotRecords are written under the keys isSnapRevert and
  // isRestoreFromSnap, which the schema requires.
  return {{"srcInstanceId", state.srcInstanceId},
          {"destInstanceId", state.destInstanceId},
          {"isSnapRevert", state.kindInputs.snapRevert},
          {"isRestoreFromSnap", state.kindInputs.snapshotRecords},
          {"destNodes", state.destNodes},
          {"mountPoints", points}};
}

// "SNAP", "TAPE", "BLOCKLEVELVOL_SNAP", or the number.
Json RecordTypeValue(int32_t type) {
  const char* name = sandbox::NameOfRecordType(type);
  // An empty name means the type is unknown, so the bare number is written; the schema's record
  // "type" therefore accepts either a string or an integer.
  return *name ? Json(name) : Json(type);
}

Json LogRecordJson(const CLogRecord& record) {
  return {{"time", IsoUtc(record.time)},
          {"level", record.level},
          {"function", record.function},
          {"line", record.line},
          {"text", record.text}};
}

// The SID of an instance: the scenario's, else the folder above the first of its mount paths
// (/hana/data/<SID>/mnt00001); null when neither tells.
Json Sid(const sandbox::Scenario& scenario, uint64_t instance,
         const std::vector<std::string>& paths) {
  auto named = scenario.hana.sids.find(instance);
  // An SID given by the scenario for this instance takes precedence over anything derived from a
  // path.
  if (named != scenario.hana.sids.end()) return named->second;
  for (const std::string& path : paths) {
    // For a trailing slash the filename is empty, so the parent is taken first:
    // "/data/S01/mnt00001/" gives parent_path "/data/S01/mnt00001", then "/data/S01", so "S01".
    // Without the slash, the result is the same.
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    const std::string sid =
        (normal.has_filename() ? normal : normal.parent_path()).parent_path().filename().string();
    // A path too short to have a folder above it yields an empty name, and the next path is tried.
    if (!sid.empty()) return sid;
  }
  // Null is written as JSON null, which the schema allows for "sid".
  return nullptr;
}

// The instances the job restores from and to, with their SIDs.
std::pair<Json, Json> Systems(const sandbox::Scenario& scenario, const CoordinatorState& state) {
  // A nonzero id from the coordinator wins; zero falls back to the scenario's task ids.
  const uint64_t source =
      state.srcInstanceId ? state.srcInstanceId : scenario.task.sourceInstanceId;
  const uint64_t destination =
      state.destInstanceId ? state.destInstanceId : scenario.task.destinationInstanceId;
  // Mount point paths are gathered first, so Sid tries them before the topology paths appended
  // below.
  std::vector<std::string> sourcePaths, destinationPaths;
  for (const MountPoint& point : state.mountPoints) {
    sourcePaths.push_back(point.srcMountPath);
    destinationPaths.push_back(point.destMountPath);
  }
  // Before the pairing, the topologies the scenario gives.
  auto topologyPaths = [](const sandbox::TopologySpec& topology, std::vector<std::string>& paths) {
    for (const sandbox::TopologySpec::Node& node : topology.nodes)
      paths.insert(paths.end(), node.paths.begin(), node.paths.end());
  };
  // The source topology comes from the scenario's instances, while the destination comes from its
  // live topologies.
  if (auto found = scenario.hana.instances.find(source); found != scenario.hana.instances.end())
    topologyPaths(found->second.topology, sourcePaths);
  if (auto found = scenario.hana.live.find(destination); found != scenario.hana.live.end())
    topologyPaths(found->second, destinationPaths);
  return {{{"instance", source}, {"sid", Sid(scenario, source, sourcePaths)}},
          {{"instance", destination}, {"sid", Sid(scenario, destination, destinationPaths)}}};
}

}  // namespace

Json BuildReport(const std::string& command, const sandbox::World& world, const JobResult& job,
                 const std::vector<CLogRecord>& log, const JobSummary& summary, const DryRun* plan,
                 const ReportOrigin& origin) {
  // job.outcome is dereferenced without a check, so it must be set for every report.
  const sandbox::Outcome& outcome = *job.outcome;
  const sandbox::TaskValues task = world.Task();
  Json report;
  report["formatVersion"] = kReportFormatVersion;
  report["program"] = {{"name", "hana-restore"}, {"version", HANA_VERSION}};
  std::error_code error;
  // The error_code overload does not throw; if canonicalisation fails, the path is written exactly
  // as given.
  const std::filesystem::path plugin = std::filesystem::canonical(origin.pluginPath, error);
  const std::string pluginVersion = Plugin::VersionOf(origin.pluginPath);
  report["plugin"] = {{"path", error ? origin.pluginPath : plugin.string()},
                      {"version", pluginVersion.empty() ? Json() : Json(pluginVersion)}};
  report["jobId"] = world.scenario().job.id;
  report["scenario"] = world.scenario().name;
  report["scenarioFile"] = origin.scenarioFile;
  report["command"] = command;
  const auto [source, destination] = Systems(world.scenario(), job.coordinator);
  report["source"] = source;
  report["destination"] = destination;
  report["run"] = {{"start", IsoUtc(job.run.start)},
                   {"durationMs", Milliseconds(job.run.duration)}};

  Json steps = Json::array();
  for (const StepResult& step : job.steps) {
    // Every step except getTask is copied as it is. A getTask step expands into one entry per
    // hand-out call, in the order of job.handOut.
    if (step.op != "getTask") {
      steps.push_back(StepJson(step));
      continue;
    }
    // The hand-out is one step for people but one call per node request for the report; an
    // error there is the normal end of a node's hand-out.
    for (const HandOut& handOut : job.handOut) {
      // The aggregate leaves the locations and the following field empty; only the hand-out's
      // result, message and timing are carried over.
      StepResult call{"getTask", handOut.ok, handOut.code, handOut.message, {}, {}, handOut.timing};
      steps.push_back(StepJson(call));
    }
  }
  report["steps"] = steps;
  report["jobStatus"] = job.jobStatus;
  report["secondJobStatus"] = job.secondJobStatus;
  // The streams object is null when the job recorded no stream setup.
  report["streams"] = job.streams ? Json{{"streamCount", job.streams->streamCount},
                                         {"streamsPerNode", job.streams->streamsPerNode},
                                         {"ok", job.streams->ok}}
                                  : Json();
  report["coordinator"] = CoordinatorJson(job.coordinator);
  report["restoreKind"] = {{"mode", HANAVELA::ModeName(job.kind.mode)},
                           {"dataOnly", HANAVELA::DataOnlyName(job.kind.dataOnly)},
                           {"workedOut", job.KindWorkedOut()}};

  Json options = Json::object();
  // Options are keyed by their readable name, or by the hex form for unknown ids, in the iteration
  // order of outcome.options.
  for (const auto& [id, value] : outcome.options) options[OptionName(id)] = OptionJson(value);
  report["task"] = {{"toTime", task.toTime},
                    {"copyPrecedence", task.copyPrecedence},
                    {"snapJob", task.snapJob},
                    {"options", options}};
  // The content is null when the job holds no map file text.
  report["mapFile"] = {{"path", job.mapFilePath},
                       {"content", job.mapFileContent ? Json(*job.mapFileContent) : Json()}};

  Json copies = Json::array();
  for (const sandbox::CopyRecordOut& copy : outcome.copies)
    copies.push_back({{"client", copy.client}, {"host", copy.host}, {"file", copy.file}});
  report["copies"] = copies;
  report["nodesAdded"] = outcome.nodesAdded;

  Json records = Json::array();
  for (const sandbox::RecordSpec& record : job.records)
    records.push_back({{"afileId", record.afileId},
                       {"vantorId", record.vantorId},
                       {"type", RecordTypeValue(record.type)},
                       {"clientName", record.clientName}});
  report["records"] = records;

  Json mounts = Json::array();
  for (const sandbox::MountRecord& mount : outcome.mounts)
    mounts.push_back({{"afileId", mount.afileId}, {"clientName", mount.clientName}});
  report["mounts"] = mounts;
  Json reverts = Json::array();
  for (const sandbox::RevertRecord& revert : outcome.reverts)
    reverts.push_back({{"clientName", revert.clientName}, {"afileIds", revert.afileIds}});
  report["reverts"] = reverts;

  Json tasks = Json::array();
  for (const sandbox::TaskSpec& t : job.tasks)
    tasks.push_back({{"ref", t.ref}, {"status", t.status}, {"client", t.client}});
  report["tasks"] = tasks;
  report["completePhaseNow"] = job.completePhaseNow ? Json(*job.completePhaseNow) : Json();

  Json handOut = Json::array();
  for (const HandOut& h : job.handOut)
    handOut.push_back({{"node", h.node},
                       {"ok", h.ok},
                       {"code", h.code},
                       {"message", h.message},
                       {"task", h.task ? Json(*h.task) : Json()},
                       {"end", !h.ok && HandOutEnd(h.code)}});
  report["handOut"] = handOut;

  Json restored = Json::object();
  // Each restored client gets its counts. The three timing keys are always present, because the
  // schema's Timed object requires start and durationMs.
  for (const auto& [client, stats] : outcome.restored) {
    restored[client] = {
        {"files", stats.files}, {"bytes", stats.bytes}, {"verified", stats.verified}};
    // The node controller's run; none for scripted requests.
    auto time = job.nodeTimes.find(client);
    if (time == job.nodeTimes.end()) {
      // Clients without a node controller run still carry the timing keys, set to null.
      for (const char* key : {"start", "durationMs", "bytesPerSecond"})
        restored[client][key] = nullptr;
      continue;
    }
    // BytesPerSecond may yield no value, for example for a duration it cannot divide by; the rate
    // is rounded to whole bytes per second, or null.
    std::optional<double> rate = BytesPerSecond(stats.bytes, time->second.duration);
    restored[client]["start"] = IsoUtc(time->second.start);
    restored[client]["durationMs"] = Milliseconds(time->second.duration);
    restored[client]["bytesPerSecond"] = rate ? Json(std::round(*rate)) : Json();
  }
  report["restored"] = restored;
  report["databaseStopped"] = outcome.databaseStopped;
  report["databaseRecovered"] = outcome.databaseRecovered;

  Json causes = Json::array();
  // Each cause is wrapped as {"event": cause} rather than written as a bare string.
  for (const std::string& cause : outcome.pendingCauses) causes.push_back({{"event", cause}});
  report["pendingCauses"] = causes;
  report["marker"] = {{"path", job.markerPath}, {"present", job.markerPresent}};

  Json calls = Json::array();
  // The journal is written in its own order, with each call's service, op, arguments and result.
  for (const sandbox::CallRecord& call : world.Journal())
    calls.push_back(
        {{"service", call.service}, {"op", call.op}, {"args", call.args}, {"ok", call.ok}});
  report["calls"] = calls;
  Json faults = Json::array();
  for (const sandbox::FaultRule& fault : world.Faults())
    faults.push_back(
        {{"call", fault.call}, {"nth", fault.nth}, {"times", fault.times}, {"fired", fault.fired}});
  report["faults"] = faults;

  Json logRecords = Json::array();
  for (const CLogRecord& record : log) logRecords.push_back(LogRecordJson(record));
  report["log"] = logRecords;

  // Beyond the contract: what the node controllers counted, and what people need to act on.
  report["items"] = {
      {"failed", job.items.failed}, {"skipped", job.items.skipped}, {"success", job.items.success}};
  report["unpairedSourceMountPaths"] = job.unpaired;
  report["verifyProblems"] = job.verifyProblems;
  // Where the files landed against where the scenario says they must; null for a plan.
  report["layout"] = nullptr;
  // The layout stays null unless the job judged one; "kind" tells a revert from a file restore.
  if (const std::optional<Layout>& layout = job.layout)
    report["layout"] = {{"kind", layout->revert ? "revert" : "files"},
                        {"expected", layout->expected},
                        {"restored", layout->restored},
                        {"missing", layout->missing},
                        {"misplaced", layout->misplaced},
                        {"unexpected", layout->unexpected},
                        {"damaged", layout->damaged},
                        {"wrongBackup", layout->wrongBackup},
                        {"unjudged", layout->unjudged}};
  report["interrupted"] = job.interrupted;
  Json failures = Json::array();
  for (const TaskFailure& failure : job.taskFailures)
    failures.push_back(
        {{"ref", failure.ref}, {"node", failure.node}, {"message", failure.message}});
  report["taskFailures"] = failures;
  // The plan is null unless a dry run was passed in.
  report["plan"] = plan ? DryRunJson(*plan) : Json();
  // Which backup and copy the job restores; null without a backup history.
  report["backup"] = nullptr;
  // Without a found backup, only "request" and "rollsForwardTo" carry values, and the other keys
  // are null.
  if (const std::optional<ShownBackup> backup = BackupShown(world))
    report["backup"] = {
        {"request", backup->request},
        {"found", backup->found},
        {"jobId", backup->found ? Json(backup->jobId) : Json()},
        {"time", backup->found ? Json(backup->time) : Json()},
        {"timeUtc", backup->found ? Json(ToTimeUtc(backup->time)) : Json()},
        {"kind", backup->found ? Json(backup->snapshot ? "snapshot" : "streamed") : Json()},
        {"copy", backup->found ? Json(backup->copy) : Json()},
        {"rollsForwardTo", backup->rollsForwardTo}};
  report["summary"] = SummaryJson(summary);
  return report;
}

// Shapes a dry run into the object the schema's "plan" describes. An empty toTimeUtc becomes null,
// and coordinator warnings reuse the log record shape.
Json DryRunJson(const DryRun& plan) {
  Json snapshots = Json::array();
  for (const PlannedSnapshot& snapshot : plan.snapshots)
    snapshots.push_back({{"afileId", snapshot.afileId},
                         {"clientName", snapshot.clientName},
                         {"client", snapshot.client}});
  Json pairs = Json::array();
  for (const PairChoice& pair : plan.pairs)
    pairs.push_back(
        {{"source", pair.source}, {"destination", pair.destination}, {"how", pair.how}});
  Json nodes = Json::array();
  for (const NodePlan& node : plan.nodes)
    nodes.push_back({{"client", node.client},
                     {"destination", node.destination},
                     {"files", node.files},
                     {"bytes", node.bytes},
                     {"archiveFiles", node.archiveFiles},
                     {"overwritten", node.overwritten},
                     {"unknown", node.unknown},
                     {"reverted", node.reverted}});
  Json coordinatorWarnings = Json::array();
  for (const CLogRecord& record : plan.coordinatorWarnings)
    coordinatorWarnings.push_back(LogRecordJson(record));
  return {{"mode", plan.mode},
          {"stopsDatabase", plan.stopsDatabase},
          {"toTime", plan.toTime},
          {"toTimeUtc", plan.toTimeUtc.empty() ? Json() : Json(plan.toTimeUtc)},
          {"snapshots", snapshots},
          {"nodes", nodes},
          {"unplaced", plan.unplaced},
          {"unjudged", plan.unjudged},
          {"pairs", pairs},
          {"warnings", plan.warnings},
          {"coordinatorWarnings", coordinatorWarnings}};
}

}  // namespace host

namespace host {

namespace {

using Json = nlohmann::ordered_json;
using Properties = std::initializer_list<std::pair<const char*, Json>>;

// These helpers return JSON Schema fragments; OrNull accepts either the given schema or null
// through "anyOf".
Json Type(const char* type) { return {{"type", type}}; }
Json String() { return Type("string"); }
Json Integer() { return Type("integer"); }
Json Number() { return Type("number"); }
Json Boolean() { return Type("boolean"); }
Json OrNull(Json schema) { return {{"anyOf", {std::move(schema), Type("null")}}}; }
Json ArrayOf(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
Json Strings() { return ArrayOf(String()); }
// An object whose keys are free but whose every value must match `values`; it is used for the
// per-client "restored" map.
Json MapOf(Json values) {
  return {{"type", "object"}, {"additionalProperties", std::move(values)}};
}
Json Enum(std::initializer_list<const char*> values) {
  Json list = Json::array();
  for (const char* value : values) list.push_back(value);
  return {{"type", "string"}, {"enum", list}};
}

// An object with exactly these keys, every one of `required` always there.
Json Object(Properties required, Properties optional = {}) {
  Json properties = Json::object(), names = Json::array();
  for (const auto& [key, schema] : required) {
    properties[key] = schema;
    names.push_back(key);
  }
  // Optional keys are described in properties but left out of "required", so a key such as a
  // step's "code" may be absent but nothing unlisted may appear.
  for (const auto& [key, schema] : optional) properties[key] = schema;
  return {{"type", "object"},
          {"properties", properties},
          {"required", names},
          {"additionalProperties", false}};
}

// Adds start and durationMs as required but nullable, which matches the nulls BuildReport writes
// for a client without node timing.
Json Timed(Properties more) {
  Json object = Object(more);
  object["properties"]["start"] = OrNull(String());
  object["properties"]["durationMs"] = OrNull(Number());
  object["required"].push_back("start");
  object["required"].push_back("durationMs");
  return object;
}

}  // namespace

Json ReportSchema() {
  // File lists are plain string arrays; the name only marks which fields hold paths.
  const Json files = Strings();
  const Json step = Object(
      {{"op", String()}, {"ok", Boolean()}, {"start", String()}, {"durationMs", Number()}},
      {{"code", Integer()}, {"message", String()}, {"locations", Strings()}, {"end", Boolean()}});
  const Json system = Object({{"instance", Integer()}, {"sid", OrNull(String())}});
  const Json logRecord = Object({{"time", String()},
                                 {"level", Integer()},
                                 {"function", String()},
                                 {"line", Integer()},
                                 {"text", String()}});
  const Json plan = Object(
      {{"mode", String()},
       {"stopsDatabase", Boolean()},
       {"toTime", Integer()},
       {"toTimeUtc", OrNull(String())},
       {"snapshots",
        ArrayOf(Object({{"afileId", Integer()}, {"clientName", String()}, {"client", String()}}))},
       {"nodes", ArrayOf(Object({{"client", String()},
                                 {"destination", Boolean()},
                                 {"files", Integer()},
                                 {"bytes", Integer()},
                                 {"archiveFiles", ArrayOf(Integer())},
                                 {"overwritten", files},
                                 {"unknown", files},
                                 {"reverted", Boolean()}}))},
       {"unplaced", files},
       {"unjudged", Strings()},
       {"pairs",
        ArrayOf(Object({{"source", String()}, {"destination", String()}, {"how", String()}}))},
       {"warnings", Strings()},
       {"coordinatorWarnings", ArrayOf(logRecord)}});
  const Json summary =
      Object({{"outcome",
               Enum({"succeeded", "incomplete", "unverified", "failed", "planned", "interrupted"})},
              {"reason", String()},
              {"cause", OrNull(String())},
              {"databaseStopped", Boolean()},
              {"databaseRecovered", Boolean()},
              {"notRecoveredBecause", OrNull(String())},
              {"snapshotsMounted", Strings()},
              {"clientsReverted", Strings()},
              {"mapFileCopies", Strings()},
              {"marker", OrNull(String())}});
  const Json backup = Object({{"request", String()},
                              {"found", Boolean()},
                              {"jobId", OrNull(Integer())},
                              {"time", OrNull(Integer())},
                              {"timeUtc", OrNull(String())},
                              {"kind", OrNull(Enum({"snapshot", "streamed"}))},
                              {"copy", OrNull(Integer())},
                              {"rollsForwardTo", String()}});
  const Json layout = Object({{"kind", Enum({"revert", "files"})},
                              {"expected", Integer()},
                              {"restored", Integer()},
                              {"missing", files},
                              {"misplaced", files},
                              {"unexpected", files},
                              {"damaged", files},
                              {"wrongBackup", files},
                              {"unjudged", Strings()}});

  Json body = Object({
      {"formatVersion", {{"const", kReportFormatVersion}}},
      {"program", Object({{"name", String()}, {"version", String()}})},
      {"plugin", Object({{"path", String()}, {"version", OrNull(String())}})},
      {"jobId", Integer()},
      {"scenario", String()},
      {"scenarioFile", String()},
      {"command", Enum({"run", "plan", "demo"})},
      {"source", system},
      {"destination", system},
      {"run", Object({{"start", String()}, {"durationMs", Number()}})},
      {"steps", ArrayOf(step)},
      {"jobStatus", Integer()},
      {"secondJobStatus", Integer()},
      {"streams",
       OrNull(
           Object({{"streamCount", Integer()}, {"streamsPerNode", Integer()}, {"ok", Boolean()}}))},
      {"coordinator",
       Object({{"srcInstanceId", Integer()},
               {"destInstanceId", Integer()},
               {"isSnapRevert", Boolean()},
               {"isRestoreFromSnap", Boolean()},
               {"destNodes", Strings()},
               {"mountPoints", ArrayOf(Object({{"srcMountPath", String()},
                                               {"destMountPath", String()},
                                               {"srcClientName", String()},
                                               {"destClientName", String()},
                                               {"afileIds", ArrayOf(Integer())}}))}})},
      {"restoreKind",
       Object({{"mode", String()}, {"dataOnly", String()}, {"workedOut", Boolean()}})},
      {"task", Object({{"toTime", Integer()},
                       {"copyPrecedence", Integer()},
                       {"snapJob", Integer()},
                       {"options", Type("object")}})},
      {"mapFile", Object({{"path", String()}, {"content", OrNull(String())}})},
      {"copies", ArrayOf(Object({{"client", String()}, {"host", String()}, {"file", String()}}))},
      {"nodesAdded", Strings()},
      {"records", ArrayOf(Object({{"afileId", Integer()},
                                  {"vantorId", Integer()},
                                  {"type", {{"type", {"string", "integer"}}}},
                                  {"clientName", String()}}))},
      {"mounts", ArrayOf(Object({{"afileId", Integer()}, {"clientName", String()}}))},
      {"reverts", ArrayOf(Object({{"clientName", String()}, {"afileIds", ArrayOf(Integer())}}))},
      {"tasks", ArrayOf(Object({{"ref", Integer()}, {"status", Integer()}, {"client", String()}}))},
      {"completePhaseNow", OrNull(Boolean())},
      {"handOut", ArrayOf(Object({{"node", String()},
                                  {"ok", Boolean()},
                                  {"code", Integer()},
                                  {"message", String()},
                                  {"task", OrNull(Integer())},
                                  {"end", Boolean()}}))},
      {"restored", MapOf(Timed({{"files", Integer()},
                                {"bytes", Integer()},
                                {"verified", Boolean()},
                                {"bytesPerSecond", OrNull(Number())}}))},
      {"databaseStopped", Boolean()},
      {"databaseRecovered", Boolean()},
      {"pendingCauses", ArrayOf(Object({{"event", String()}}))},
      {"marker", Object({{"path", String()}, {"present", Boolean()}})},
      {"calls",
       ArrayOf(Object(
           {{"service", String()}, {"op", String()}, {"args", Strings()}, {"ok", Boolean()}}))},
      {"faults",
       ArrayOf(Object(
           {{"call", String()}, {"nth", Integer()}, {"times", Integer()}, {"fired", Integer()}}))},
      {"log", ArrayOf(logRecord)},
      {"items", Object({{"failed", Integer()}, {"skipped", Integer()}, {"success", Integer()}})},
      {"unpairedSourceMountPaths", Strings()},
      {"verifyProblems", Strings()},
      {"layout", OrNull(layout)},
      {"interrupted", Boolean()},
      {"taskFailures",
       ArrayOf(Object({{"ref", Integer()}, {"node", String()}, {"message", String()}}))},
      {"plan", OrNull(plan)},
      {"backup", OrNull(backup)},
      {"summary", summary},
  });
  // The header keywords are set first, and the body's type, properties, required and
  // additionalProperties are copied after them. Because ordered_json keeps insertion order, the
  // header leads the output.
  Json schema = {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                 {"$id", "urn:hana-restore:report"},
                 {"title", "hana-restore report"},
                 {"description",
                  "The job report hana-restore run, plan and demo write with --report: every key, "
                  "always, with empty lists, maps or null where nothing happened. formatVersion "
                  "changes when a key changes its meaning or goes away. Generated by hana-restore "
                  "schema report."}};
  for (const auto& [keyword, value] : body.items()) schema[keyword] = value;
  return schema;
}

}  // namespace host

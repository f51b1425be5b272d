#include "host/Report.h"

#include <cmath>

#include "host/BackupIntent.h"
#include "host/Timing.h"
#include "platform/CZuError.h"
#include "platform/EvRstTask.h"
#include "platform/FXString.h"
#include "sandbox/Names.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

bool HandOutEnd(uint32_t code) { return code == ERROR_NO_MORE_ITEMS; }

std::string OptionName(uint32_t id) {
  const std::string name = sandbox::NameOfOption(id);
  return name.empty() ? FXString::Format("0x%08x", id) : name;
}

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
  return *name ? Json(name) : Json(type);
}

Json LogRecordJson(const CLogRecord& record) {
  return {{"time", IsoUtc(record.time)},
          {"level", record.level},
          {"function", record.function},
          {"line", record.line},
          {"text", record.text}};
}

}  // namespace

Json BuildReport(const std::string& command, const sandbox::World& world, const JobResult& job,
                 const std::vector<CLogRecord>& log, const JobSummary& summary,
                 const DryRun* plan) {
  const sandbox::Outcome& outcome = *job.outcome;
  const sandbox::TaskValues task = world.Task();
  Json report;
  report["scenario"] = world.scenario().name;
  report["command"] = command;

  Json steps = Json::array();
  for (const StepResult& step : job.steps) {
    if (step.op != "getTask") {
      steps.push_back(StepJson(step));
      continue;
    }
    // The hand-out is one step for people but one call per node request for the report; an
    // error there is the normal end of a node's hand-out.
    for (const HandOut& handOut : job.handOut) {
      StepResult call{"getTask", handOut.ok, handOut.code, handOut.message, {}, {}, handOut.timing};
      steps.push_back(StepJson(call));
    }
  }
  report["steps"] = steps;
  report["jobStatus"] = job.jobStatus;
  report["secondJobStatus"] = job.secondJobStatus;
  report["streams"] = job.streams ? Json{{"streamCount", job.streams->streamCount},
                                         {"streamsPerNode", job.streams->streamsPerNode},
                                         {"ok", job.streams->ok}}
                                  : Json();
  report["coordinator"] = CoordinatorJson(job.coordinator);
  report["restoreKind"] = {{"mode", HANAVELA::ModeName(job.kind.mode)},
                           {"dataOnly", HANAVELA::DataOnlyName(job.kind.dataOnly)},
                           {"workedOut", job.KindWorkedOut()}};

  Json options = Json::object();
  for (const auto& [id, value] : outcome.options) options[OptionName(id)] = OptionJson(value);
  report["task"] = {{"toTime", task.toTime},
                    {"copyPrecedence", task.copyPrecedence},
                    {"snapJob", task.snapJob},
                    {"options", options}};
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
  for (const auto& [client, stats] : outcome.restored) {
    restored[client] = {
        {"files", stats.files}, {"bytes", stats.bytes}, {"verified", stats.verified}};
    // The node controller's run; none for scripted requests.
    auto time = job.nodeTimes.find(client);
    if (time == job.nodeTimes.end()) {
      for (const char* key : {"start", "durationMs", "bytesPerSecond"})
        restored[client][key] = nullptr;
      continue;
    }
    std::optional<double> rate = BytesPerSecond(stats.bytes, time->second.duration);
    restored[client]["start"] = IsoUtc(time->second.start);
    restored[client]["durationMs"] = Milliseconds(time->second.duration);
    restored[client]["bytesPerSecond"] = rate ? Json(std::round(*rate)) : Json();
  }
  report["restored"] = restored;
  report["databaseStopped"] = outcome.databaseStopped;
  report["databaseRecovered"] = outcome.databaseRecovered;

  Json causes = Json::array();
  for (const std::string& cause : outcome.pendingCauses) causes.push_back({{"event", cause}});
  report["pendingCauses"] = causes;
  report["marker"] = {{"path", job.markerPath}, {"present", job.markerPresent}};

  Json calls = Json::array();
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
  report["plan"] = plan ? DryRunJson(*plan) : Json();
  // Which backup and copy the job restores; null without a backup history.
  report["backup"] = nullptr;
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

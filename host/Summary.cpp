/*
 * Turns a finished JobResult and the sandbox world it ran against into a summary. The summary
 * holds an outcome word, a one-sentence reason, a deeper cause when the scenario explains a failed
 * step, and the state left behind: database stopped or recovered, snapshot mounts, reverts, map
 * file copies and the marker. Summarize picks the outcome in a fixed priority (interrupted,
 * failed, planned, incomplete, unverified, succeeded), and Reason tests its cases in the same
 * order so the two agree. Cause reads the world's call journal and the scenario's HANA host maps
 * and topologies to name what the coordinator's message leaves out. SummaryJson and SummaryLines
 * render one JobSummary for machines and for the console.
 */
#include "host/Summary.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "host/Console.h"
#include "host/Count.h"
#include "platform/Framework.h"

namespace host {

namespace {

// Always in the order failed, skipped, succeeded, as in "items: 1 failed, 0 skipped, 4 succeeded".
std::string Items(const sandbox::ItemCounts& items) {
  return "items: " + std::to_string(items.failed) + " failed, " + std::to_string(items.skipped) +
         " skipped, " + std::to_string(items.success) + " succeeded";
}

size_t Incomplete(const JobResult& job) {
  // Counts every task in any status other than completed.
  size_t incomplete = 0;
  for (const sandbox::TaskSpec& task : job.tasks)
    incomplete += task.status != DistributedVELA::TASK_STATUS_COMPLETED ? 1 : 0;
  return incomplete;
}

// "task 2 on hanadst1: <message>" for the first failed task.
std::string FirstTaskFailure(const JobResult& job) {
  // Only the first recorded failure is reported, as "task <ref> for <node> failed: <message>". The
  // " for <node>" part is dropped when the node is empty.
  if (job.taskFailures.empty()) return "";
  const TaskFailure& first = job.taskFailures.front();
  return "task " + std::to_string(first.ref) +
         (first.node.empty() ? std::string() : " for " + first.node) + " failed: " + first.message;
}

// Why the tasks or items kept the job from success, when no step failed.
std::string TasksAndItems(const JobResult& job) {
  std::vector<std::string> parts;
  // Builds parts and joins them with "; ". The item counts are added when items failed or when
  // nothing else was found, so the text is never empty.
  if (const size_t incomplete = Incomplete(job))
    parts.push_back(std::to_string(incomplete) + " of " + Count(job.tasks.size(), "task", "tasks") +
                    " did not complete");
  if (!job.taskFailures.empty()) parts.push_back(FirstTaskFailure(job));
  if (job.items.failed > 0 || parts.empty()) parts.push_back(Items(job.items));
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// A stream count the configuration refused: which counts it takes instead. The coordinator
// refuses a count below 1 for a scale-out SAP HANA instance and for any other application.
std::string StreamsCause(const sandbox::World& world, const JobResult& job) {
  // Explains only a refused count below 1. No streams record, an accepted count, or a count of 1
  // or more gives no cause.
  if (!job.streams || job.streams->ok || job.streams->streamCount >= 1) return "";
  const sandbox::Scenario& scenario = world.scenario();
  const std::string asked =
      "job.requestedStreams is " + std::to_string(job.streams->streamCount) + ", and ";
  const std::string accepted =
      ": give 1 or more streams, or count streams per node (job.streamsPerNodeMode) with the "
      "platform setting FileSystemAgent.nDefaultStreamsPerNode";
  constexpr uint64_t kSapHana = 135;  // the application type id of SAP HANA
  // For any application other than SAP HANA, the text says that only SAP HANA has a default count.
  if (scenario.job.appTypeId != kSapHana)
    return asked + "only an SAP HANA restore (job.appTypeId " + std::to_string(kSapHana) +
           ", here " + std::to_string(scenario.job.appTypeId) + ") has a default stream count" +
           accepted;
  // The job's own instance id when set, otherwise the task's source instance.
  const uint64_t instance = scenario.job.instanceId.value_or(scenario.task.sourceInstanceId);
  return asked + "a scale-out SAP HANA restore (instance " + std::to_string(instance) +
         ") has no default stream count; only a single-host one takes 0 as 1" + accepted;
}

// The last look-up of a HANA host's client, when it failed: its instance and host.
std::optional<std::pair<int64_t, std::string>> FailedHostLookup(const sandbox::World& world) {
  // Held in a local vector so the reverse iterators point into storage that lives through the
  // loop.
  const std::vector<sandbox::CallRecord> journal = world.Journal();
  for (auto call = journal.rbegin(); call != journal.rend(); ++call) {
    // Only the most recent host look-up counts. If it succeeded, or lacks the instance and host
    // arguments, no earlier failure is reported.
    if (call->service != "agent" || call->op != "GetShortClientFromHanaHost") continue;
    if (call->ok || call->args.size() < 2) return std::nullopt;
    // The first argument is read as a decimal instance id, and text with no number gives 0. The
    // second argument is the host.
    return std::pair(std::strtoll(call->args[0].c_str(), nullptr, 10), call->args[1]);
  }
  return std::nullopt;
}

bool HostHasClient(const sandbox::World& world, uint64_t instance, const std::string& host) {
  // A host has a client when the instance's host map lists it or the world knows a client by that
  // name.
  auto hosts = world.scenario().hana.hosts.find(instance);
  return (hosts != world.scenario().hana.hosts.end() && hosts->second.count(host)) ||
         world.FindClient(host);
}

// A source host without a client: its name is the one the backup recorded, which a rename of
// the host since then leaves without a client.
std::string SourceHostCause(const sandbox::World& world, uint64_t source) {
  const auto lookup = FailedHostLookup(world);
  // Only a failed look-up for this very instance, of a host still without a client, is explained.
  if (!lookup || lookup->first != static_cast<int32_t>(source)) return "";
  const std::string& host = lookup->second;
  if (HostHasClient(world, source, host)) return "";
  const std::string id = std::to_string(source);
  const auto& instances = world.scenario().hana.instances;
  auto instance = instances.find(source);
  // Records whether the stored topology names the host. When it does, the message also points to
  // the scenario key that holds it.
  bool stored = false;
  if (instance != instances.end())
    for (const sandbox::TopologySpec::Node& node : instance->second.topology.nodes)
      stored = stored || node.host == host;
  // In place, a host of the live topology alone is a destination host.
  auto live = world.scenario().hana.live.find(source);
  if (!stored && live != world.scenario().hana.live.end())
    for (const sandbox::TopologySpec::Node& node : live->second.nodes)
      if (node.host == host) return "";
  // A host in neither topology is still put down to the backup's topology, but without the key
  // reference.
  return "the source host [" + host + "] comes from the topology stored with the backup" +
         (stored ? " (hana.instances." + id + ".topology)" : std::string()) +
         ", and no client is known for it, as when the host was renamed after the backup: map "
         "it to its client in hana.hosts." +
         id;
}

// A destination host without a client: the destination instance's live topology names it, and
// neither its host map nor the clients know it.
std::string DestinationHostCause(const sandbox::World& world, uint64_t destination) {
  const auto lookup = FailedHostLookup(world);
  // Same gate as for the source: the last look-up must have failed for this instance and the host
  // must still lack a client.
  if (!lookup || lookup->first != static_cast<int32_t>(destination)) return "";
  const std::string& host = lookup->second;
  if (HostHasClient(world, destination, host)) return "";
  auto live = world.scenario().hana.live.find(destination);
  // Without a live topology for the destination, the host's origin is unknown and no cause is
  // given.
  if (live == world.scenario().hana.live.end()) return "";
  const std::string id = std::to_string(destination);
  for (const sandbox::TopologySpec::Node& node : live->second.nodes)
    if (node.host == host)
      return "the destination host [" + host + "] comes from the live topology of instance " + id +
             " (hana.live." + id + "), and no client is known for it: map it to its " +
             "client in hana.hosts." + id;
  // A host that the live topology does not name gets no cause either.
  return "";
}

// A read of the source instance whose failure the coordinator does not look at leaves it 0: the
// backups it then looks for are instance 0's, of which there are none.
std::string SourceInstanceCause(const sandbox::World& world) {
  const uint64_t asked = world.scenario().task.sourceInstanceId;
  // A requested source instance of 0 matches what the failed read leaves behind, so there is
  // nothing to tell apart.
  if (asked == 0) return "";
  // Any failed getSourceInstanceId call in the journal counts, not only the last one.
  for (const sandbox::CallRecord& call : world.Journal())
    if (call.service == "task" && call.op == "getSourceInstanceId" && !call.ok)
      return "reading the source instance from the restore task failed "
             "(task.getSourceInstanceId), so the coordinator looked for the backups of instance 0 "
             "rather than those of instance " +
             std::to_string(asked) + " (task.sourceInstanceId)";
  return "";
}

// The real cause of a failed step: its message names only the first thing that went wrong.
std::string Cause(const sandbox::World& world, const JobResult& job) {
  const StepResult* failed = job.FailedStep();
  if (!failed) return "";
  // A failed stream count step gets only the stream cause; the host and topology checks below are
  // not tried for it.
  if (failed->op == "getNumberOfRestoreStreams") return StreamsCause(world, job);
  const std::string sourceInstance = SourceInstanceCause(world);
  // A lost source instance is returned in preference to any host or topology cause.
  if (!sourceInstance.empty()) return sourceInstance;
  const sandbox::TaskOptionsSpec& task = world.scenario().task;
  // The coordinator's reported ids win over the task options; a 0 from the coordinator falls back
  // to the task's value.
  const uint64_t source =
      job.coordinator.srcInstanceId ? job.coordinator.srcInstanceId : task.sourceInstanceId;
  const uint64_t destination =
      job.coordinator.destInstanceId ? job.coordinator.destInstanceId : task.destinationInstanceId;
  // Host causes are looked for only when loading the node configuration failed, the source host
  // first, then the destination.
  if (failed->op == "loadNodeConfiguration") {
    const std::string sourceHost = SourceHostCause(world, source);
    if (!sourceHost.empty()) return sourceHost;
    const std::string destinationHost = DestinationHostCause(world, destination);
    if (!destinationHost.empty()) return destinationHost;
  }
  // A mount host no lookup knows: the scenario lacks the host, not the agent. The journal
  // names the host of the look-up that failed the mount.
  if (failed->op == "MountSnaps") {
    const std::vector<sandbox::CallRecord> journal = world.Journal();
    for (auto call = journal.rbegin(); call != journal.rend(); ++call) {
      if (call->service != "agent" || call->op != "GetShortClientFromHanaHost") continue;
      // As in FailedHostLookup, only the latest look-up is weighed. A successful or malformed one
      // ends the search without a mount cause.
      if (call->ok || call->args.size() < 2) break;
      const std::string& host = call->args[1];
      if (!HostHasClient(world, destination, host))
        return "the mount host [" + host + "] is neither a host of the destination instance " +
               std::to_string(destination) + " (hana.hosts." + std::to_string(destination) +
               ") nor a known client";
      // A host that the scenario knows ends the search with no mount cause. The topology checks
      // below still run.
      break;
    }
  }
  // In place, a destination topology without nodes stands for the source's own.
  if (source == destination) return "";
  const auto& live = world.scenario().hana.live;
  auto topology = live.find(destination);
  const std::string name = "the destination instance " + std::to_string(destination);
  // A missing live entry and an empty node list both mean no node can receive the data.
  if (topology == live.end() || topology->second.nodes.empty())
    return name + " has no node in its topology (hana.live." + std::to_string(destination) +
           " is empty or absent), so no destination mount path can take the data";
  // One node with any mount path is enough. A cause is given only when every node lacks paths.
  for (const auto& node : topology->second.nodes)
    if (!node.paths.empty()) return "";
  return name + " has no data mount path on any of its nodes (hana.live." +
         std::to_string(destination) + ")";
}

std::string Reason(const sandbox::World& world, const JobResult& job,
                   const sandbox::Outcome& outcome) {
  if (job.interrupted) return "The run was interrupted; no step was called after the signal.";
  // With a cause, the cause leads and the step's error follows, as "<cause>; <op> failed:
  // <error>.".
  if (const StepResult* failed = job.FailedStep()) {
    const std::string cause = Cause(world, job);
    std::string text = failed->op + " failed: " + ErrorText(failed->code, failed->message);
    if (cause.empty()) return text + ".";
    text = cause + "; " + text + ".";
    // Causes begin in lower case, so the first letter is raised. The cast to unsigned char keeps
    // std::toupper defined for bytes above 127.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
  }
  if (job.planOnly)
    return "Planned only: every step a run takes before the database stop went through, and so "
           "did the pre-stop check; no database was stopped and nothing was restored.";
  if (job.Incomplete()) {
    std::string text = "The job reported success, yet ";
    // Adds the layout's own counts only when a layout was recorded.
    if (job.layout) text += job.layout->Counts() + " and ";
    return text + Count(job.verifyProblems.size(), "byte check", "byte checks") + " failed.";
  }
  if (job.Unverified())
    return "The job reported success, but the restore check could not judge " +
           Count(job.layout->unjudged.size(), "volume", "volumes") +
           ": no counterpart is determined for it, so nothing of it is verified.";
  // Job status 1 is treated as success here and in Summarize. Any other status is reported by
  // number and name, with the tasks and items behind it.
  if (job.jobStatus != 1)
    return "Job status " + std::to_string(job.jobStatus) + " (" + JobStatusName(job.jobStatus) +
           "): " + TasksAndItems(job) + ".";
  uint64_t files = 0, nodes = 0;
  for (const auto& [client, stats] : outcome.restored) {
    files += stats.files;
    // A client counts as a node only when at least one file was restored on it.
    nodes += stats.files > 0 ? 1 : 0;
  }
  std::string done =
      !outcome.reverts.empty() && files == 0
          ? "Snapshots of " + Count(outcome.reverts.size(), "client", "clients") + " reverted"
      : world.scenario().framework.requests
          ? "Every task handed out to the scripted requests"
          : Count(files, "file", "files") + " restored on " + Count(nodes, "node", "nodes");
  // The recovery clause follows whichever text was chosen.
  return done + (outcome.databaseRecovered ? " and the database recovered." : ".");
}

// Used only for a database stopped and not recovered, checking in Reason's order. A failed
// OnComplete means the recovery itself failed; any other failed step ended the job before the
// recovery.
std::string NotRecoveredBecause(const JobResult& job) {
  if (job.interrupted) return "the run was interrupted before the recovery";
  if (const StepResult* failed = job.FailedStep())
    return failed->op == "OnComplete"
               ? "the recovery failed: " + ErrorText(failed->code, failed->message)
               : "the job ended when " + failed->op + " failed, before the recovery";
  if (job.jobStatus != 1)
    return "the recovery was skipped, job status " + std::to_string(job.jobStatus) + ": " +
           TasksAndItems(job);
  return "the recovery was not called";
}

}  // namespace

// The same text that Summarize stores in JobSummary::cause.
std::string FailureCause(const sandbox::World& world, const JobResult& job) {
  return Cause(world, job);
}

JobSummary Summarize(const sandbox::World& world, const JobResult& job) {
  // job.outcome must be set; it is dereferenced without a check.
  const sandbox::Outcome& outcome = *job.outcome;
  JobSummary summary;
  // The order matters: an interrupted run that also has a failed step reads "interrupted", and a
  // failed step outranks plan-only.
  if (job.interrupted)
    summary.outcome = "interrupted";
  else if (job.FailedStep() || job.jobStatus != 1)
    summary.outcome = "failed";
  else if (job.planOnly)
    summary.outcome = "planned";
  else if (job.Incomplete())
    summary.outcome = "incomplete";
  else if (job.Unverified())
    summary.outcome = "unverified";
  else
    summary.outcome = "succeeded";
  summary.reason = Reason(world, job, outcome);
  summary.cause = Cause(world, job);
  summary.databaseStopped = outcome.databaseStopped;
  summary.databaseRecovered = outcome.databaseRecovered;
  // The explanation is filled in only for a database left stopped.
  if (outcome.databaseStopped && !outcome.databaseRecovered)
    summary.notRecoveredBecause = NotRecoveredBecause(job);
  // Nothing in the job unmounts a snapshot: every mount is still there.
  for (const sandbox::MountRecord& mount : outcome.mounts)
    summary.mountedSnapshots.push_back("archive file " + std::to_string(mount.afileId) + " on " +
                                       mount.clientName);
  for (const sandbox::RevertRecord& revert : outcome.reverts)
    summary.revertedClients.push_back(revert.clientName);
  for (const sandbox::CopyRecordOut& copy : outcome.copies) {
    std::error_code error;
    // A copy is listed only if it still exists under the node's folder now. The error_code
    // overload keeps an unreadable path from throwing and counts it as absent.
    if (std::filesystem::exists(world.NodeDir(copy.client) + copy.file, error))
      summary.mapFileCopies.push_back(copy.client + ":" + copy.file);
  }
  // The marker's path is kept only when the job found the marker present.
  if (job.markerPresent) summary.marker = job.markerPath;
  return summary;
}

nlohmann::ordered_json SummaryJson(const JobSummary& summary) {
  // Empty strings become JSON null for cause, notRecoveredBecause and marker. ordered_json keeps
  // keys in insertion order, and empty lists become [].
  nlohmann::ordered_json json = {
      {"outcome", summary.outcome},
      {"reason", summary.reason},
      {"cause",
       summary.cause.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(summary.cause)},
      {"databaseStopped", summary.databaseStopped},
      {"databaseRecovered", summary.databaseRecovered}};
  json["notRecoveredBecause"] = summary.notRecoveredBecause.empty()
                                    ? nlohmann::ordered_json()
                                    : nlohmann::ordered_json(summary.notRecoveredBecause);
  json["snapshotsMounted"] = summary.mountedSnapshots;
  json["clientsReverted"] = summary.revertedClients;
  json["mapFileCopies"] = summary.mapFileCopies;
  json["marker"] =
      summary.marker.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(summary.marker);
  return json;
}

std::vector<std::string> SummaryLines(const JobSummary& summary) {
  // Joins the items with ", " and gives "none" for an empty list.
  auto list = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? std::string("none") : text;
  };
  // A stopped database that was not recovered is written in capitals with its reason. A database
  // recovered without being stopped reads "recovered".
  std::string database = summary.databaseStopped
                             ? summary.databaseRecovered
                                   ? "stopped and recovered"
                                   : "STOPPED AND NOT RECOVERED: " + summary.notRecoveredBecause
                         : summary.databaseRecovered ? "recovered"
                                                     : "not stopped";
  return {
      "summary: " + summary.outcome,
      "  reason             " + summary.reason,
      "  database           " + database,
      "  snapshots mounted  " + list(summary.mountedSnapshots),
      "  clients reverted   " + list(summary.revertedClients),
      "  map file copies    " + list(summary.mapFileCopies),
      "  marker             " + (summary.marker.empty() ? std::string("none") : summary.marker)};
}

}  // namespace host

// The sandbox's one call layer: the table of every platform call a service answers, by the name
// the journal records ("service.op"), with whether the coordinator goes on after its failure;
// and the prologue every service opens a call with (SANDBOX_CALL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sandbox/World.h"

namespace sandbox {

// What the coordinator does when a call fails. Both tolerances read as true.
enum Tolerance : uint8_t {
  kEndsJob = 0,  // the job fails
  kTolerated,    // it looks at the failure and goes on: a fallback, a warning, a default
  kIgnored,      // it does not look at the status at all; it marks that call, with the same why
};

struct CallInfo {
  std::string_view name;  // "service.op", unique even ignoring case
  Tolerance tolerated;    // whether and how the coordinator goes on after this call fails
  std::string_view why;   // why it may, for a tolerated call
};

// Every platform call of the sandbox. A new call gets its row here; its service then opens it
// with SANDBOX_CALL under the same name.
inline constexpr CallInfo kCalls[] = {
    // The framework base, its reports and the restore-start object.
    {"framework.initialize", kEndsJob, ""},
    {"framework.getClientConfigObject", kEndsJob, ""},
    {"framework.getTotalData", kIgnored, "the report totals are informative only"},
    {"framework.loadNodeConfiguration", kEndsJob, ""},
    {"framework.PrepareRestoreParameters", kEndsJob, ""},
    {"framework.MountSnaps", kEndsJob, ""},
    {"framework.UnMountSnaps", kEndsJob, ""},
    {"framework.addNode", kIgnored, "the node goes unregistered; its tasks fail"},
    {"framework.CreateStartClientRestoreObj", kEndsJob, ""},
    {"framework.CStartClientRestore.Initialize", kEndsJob, ""},
    {"framework.getRestoreParameters", kEndsJob, ""},
    {"framework.getMountSN", kTolerated, "the mount takes the default"},
    {"framework.getTask", kTolerated, "the end of the hand-out to a node"},
    {"framework.ChangePhase", kTolerated, "within the end of the hand-out to a node"},
    {"framework.OnPhaseChange", kTolerated, "within the end of the hand-out to a node"},
    {"framework.OnComplete", kEndsJob, ""},
    // The restore task: option and property reads, whose status is not examined, keep the value
    // at its start.
    {"task.getOptionInt", kIgnored, "the value stays at its start"},
    {"task.getOptionInt64", kIgnored, "the value stays at its start"},
    {"task.getOptionString", kIgnored, "the value stays at its start"},
    {"task.setOptionInt64", kEndsJob, ""},
    {"task.setOptionString", kEndsJob, ""},
    {"task.setOptionBool", kEndsJob, ""},
    {"task.getSourceInstanceId", kIgnored, "the value stays at its start"},
    {"task.getDestinationInstanceId", kIgnored, "the value stays at its start"},
    {"task.getCopyPrecedence", kIgnored, "the value stays at its start"},
    {"task.setCopyPrecedence", kTolerated, "warned; the task keeps its own precedence"},
    {"task.getToTime", kIgnored, "the value stays at its start"},
    {"task.setToTime", kEndsJob, ""},
    {"task.getFromTime", kIgnored, "the value stays at its start"},
    {"task.getClientId", kIgnored, "the value stays at its start"},
    {"task.getAppTypeId", kIgnored, "the value stays at its start"},
    {"task.getBackupsetId", kIgnored, "the value stays at its start"},
    {"task.getSubclientId", kIgnored, "the value stays at its start"},
    {"task.EvTask.getAppTypeId", kEndsJob, ""},
    {"task.EvTask.getInstanceId", kIgnored, "the value stays at its start"},
    // The database agent, instance records and backup lookup.
    {"agent.HanaPreRestoreValidate", kEndsJob, ""},
    {"agent.GetHanaServerTopology", kEndsJob, ""},
    {"agent.GetShortClientFromHanaHost", kEndsJob, ""},
    {"agent.StopDatabaseServer", kEndsJob, ""},
    {"agent.RecoverDatabaseServer", kEndsJob, ""},
    {"instance.isHanaScaleOut", kIgnored, "unknown reads as single host"},
    {"instance.getHanaTopology", kIgnored, "only the text counts; the status picks the log line"},
    {"backup.getHanaSnapBackupJobId", kIgnored, "only the job id counts"},
    // The archive manager.
    {"archive.getArchFileListForJob", kEndsJob, ""},
    {"archive.getArchFileListByTime", kEndsJob, ""},
    {"archive.convertCopyIdToCopyPrecedence", kEndsJob, ""},
    // The backup index.
    {"index.setOption", kTolerated, "UseIndexingV2 is a preference"},
    {"index.Initialize", kEndsJob, ""},
    {"index.isInitFailed", kEndsJob, ""},
    {"index.isIndexingV2BrowseRequest", kEndsJob, ""},
    {"index.serializeRequest", kIgnored, "only for the log"},
    {"index.Browse", kEndsJob, ""},
    // Snapshots and the thread class.
    {"snapshot.getInstance", kEndsJob, ""},
    {"snapshot.MountSnap", kEndsJob, ""},
    {"snapshot.RevertSnaps", kEndsJob, ""},
    {"thread.createThread", kEndsJob, ""},
    {"thread.joinThread", kEndsJob, ""},
    // Client names: resolution tries the next way; the network host name is only logged.
    {"client.lookup", kTolerated, "name resolution tries the next way"},
    {"client.getClientId", kIgnored, "the id stays 0"},
    {"client.getShortName", kIgnored, "an empty short name fails the resolution"},
    {"client.getNetworkHostname", kIgnored, "the network host name is only logged"},
    {"client.getNetworkHostnameMangled", kTolerated, "name resolution tries the next way"},
    // Copies to the nodes.
    {"copy.GetConnection", kEndsJob, ""},
    {"copy.CopySingleFile", kEndsJob, ""},
    {"copy.Disconnect", kIgnored, "the copy is done by then"},
    // Platform settings, the job results area and its files. Looking for the
    // do-not-use-copy-precedence marker: not finding it is an answer.
    {"platform.getNumber", kEndsJob, ""},
    {"platform.getPhysicalMachine", kEndsJob, ""},
    {"platform.getJobResultsDirectory", kTolerated, "looking for the marker: none is an answer"},
    {"platform.getFocusClientName", kTolerated, "looking for the marker: none is an answer"},
    {"files.IsDirectory", kTolerated, "looking for the marker: none is an answer"},
    {"files.Create", kEndsJob, ""},
    {"files.open", kTolerated, "looking for the marker: none is an answer"},
    {"files.close", kTolerated, "looking for the marker: none is an answer"},
    // The job's notices.
    {"jobclient.setPendingCauseAndEvent", kEndsJob, ""},
};

inline constexpr size_t kCallCount = std::size(kCalls);

// The row of a call name. Used in a constant expression (SANDBOX_CALL), a name the table does not
// hold does not compile.
constexpr size_t CallIndex(std::string_view name) {
  for (size_t i = 0; i < kCallCount; ++i)
    if (kCalls[i].name == name) return i;
  throw "not a platform call of the sandbox's table (sandbox/Call.h)";
}

// The row of a call name, or nullptr; exact, case included.
const CallInfo* FindCall(std::string_view name);
// The known call name closest to `name` (case ignored), for a message about a misspelling.
std::string NearestCall(std::string_view name);
// "unknown platform call "x" (did you mean "y"?)"
std::string UnknownCallMessage(std::string_view name);

// A call in progress: records itself in the journal and tells whether an injected fault fires.
class Call {
 public:
  Call(World& world, size_t id, std::vector<std::string> args);
  // The injected failure for this call, if one fires.
  const FailValue& injected() const { return m_injected; }
  // The injected failure as the error a service returns.
  CZuError Error(const FXCodeLocation& where) const { return m_injected->AsError(where); }
  // The injected failure as a status: its code, where 0 (which reads as success) becomes 1.
  int Status() const { return m_injected->code == 0 ? 1 : static_cast<int>(m_injected->code); }
  // Marks the call failed in the journal.
  void Fail();
  // The failure the scenario configures for this call, marked in the journal; success without.
  CZuError Configured(const FailValue& configured, const FXCodeLocation& where);

 private:
  World& m_world;
  size_t m_index;
  FailValue m_injected;
};

}  // namespace sandbox

// Opens platform call `name` in a sandbox service: binds `world` (the world in force) and `call`,
// journals the call with the given arguments, and returns `onFault` from the service when an
// injected fault fires.
#define SANDBOX_CALL(name, onFault, ...)                                                         \
  [[maybe_unused]] ::sandbox::World& world = ::sandbox::World::Current();                        \
  ::sandbox::Call call(world, std::integral_constant<size_t, ::sandbox::CallIndex(name)>::value, \
                       {__VA_ARGS__});                                                           \
  if (call.injected()) return onFault

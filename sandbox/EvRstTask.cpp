// The sandbox restore task: options and properties live in the world, so every task object of
// the job sees the same store.
#include "platform/EvRstTask.h"

#include <optional>

#include "platform/FXString.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"

using sandbox::Call;
using sandbox::OptionValue;
using sandbox::ToArg;
using sandbox::World;

namespace {

// Formats an option id as eight hex digits for the journal and messages; for example, 42 gives
// "0x0000002a".
std::string IdArg(uint32_t id) { return FXString::Format("0x%08x", id); }

const char* TypeName(sandbox::OptionType type) {
  switch (type) {
    case sandbox::OptionType::kString:
      return "a string";
    case sandbox::OptionType::kInt32:
      return "a 32-bit integer";
    case sandbox::OptionType::kInt64:
      return "a 64-bit integer";
    case sandbox::OptionType::kBool:
      return "a bool";
    case sandbox::OptionType::kStringList:
      return "a list of strings";
  }
  // Reached only for a value outside the enum's listed cases, and yields an empty description.
  return "";
}

// The option's row when it holds `type`. Otherwise the coordinator asked for an option the task
// does not hold, or as the wrong type: that is a fault of the coordinator (or of the option
// table), not a platform failure it may go on after, so it is kept for the job's verification.
const sandbox::OptionName* Row(World& world, Call& call, const char* access, uint32_t id,
                               sandbox::OptionType type) {
  // An unknown id and a known id used as another type both take the error path below. Either way
  // the caller returns 1 without touching the output value.
  const sandbox::OptionName* row = sandbox::FindOption(id);
  if (row && row->type == type) return row;
  // For an id 7 that the table lacks, the text reads "getOptionString of option 0x00000007: no
  // such option in the task".
  const std::string error =
      row ? FXString::Format("%s of option %s (%s) as %s: the task holds it as %s", access,
                             row->name, IdArg(id).c_str(), TypeName(type), TypeName(row->type))
          : FXString::Format("%s of option %s: no such option in the task", access,
                             IdArg(id).c_str());
  // Recorded in the outcome's sandboxErrors, apart from the journal entry, which Fail then marks
  // failed.
  world.WithOutcome([&](sandbox::Outcome& o) { o.sandboxErrors.push_back(error); });
  call.Fail();
  return nullptr;
}

// The option's value: what the coordinator set, else the scenario's.
OptionValue Value(World& world, const sandbox::OptionName& row) {
  // The lookup returns a copy out of WithOutcome rather than a reference into the outcome's option
  // map.
  std::optional<OptionValue> set = world.WithOutcome([&](sandbox::Outcome& o) {
    auto found = o.options.find(row.id);
    return found == o.options.end() ? std::optional<OptionValue>() : found->second;
  });
  if (set) return *set;
  OptionValue value;
  // Without a set value, the scenario's task field is read through the row's member pointer. Text
  // fields give a string value and number fields a number of the default kind. A row with neither
  // yields a default OptionValue.
  if (row.text) {
    value.kind = OptionValue::kString;
    value.text = world.scenario().task.*row.text;
  } else if (row.number) {
    value.number = world.scenario().task.*row.number;
  }
  return value;
}

// The rest of a setter, once its call did not fail by injection.
int SetOption(World& world, Call& call, const char* access, uint32_t id, sandbox::OptionType type,
              OptionValue value) {
  const sandbox::OptionName* row = Row(world, call, access, id, type);
  if (!row) return 1;
  // The configured failure is keyed by option name, not id, and is checked only after the type
  // check. A wrong-type call therefore becomes a sandbox error instead of this failure.
  if (world.scenario().task.failSetOption.count(row->name)) {
    call.Fail();
    return 1;
  }
  // The snapshot job option also updates the world's snap job, then is stored like any other
  // option.
  if (id == EvOption::snapJob) world.SetSnapJob(value.number);
  // A later set of the same id replaces the earlier value, and getters then return it instead of
  // the scenario's.
  world.WithOutcome([&](sandbox::Outcome& o) { o.options[id] = std::move(value); });
  return 0;
}

}  // namespace

EvRstTask::EvRstTask(int64_t jobId, int32_t, void*, bool, bool) : m_jobId(jobId) {}
EvRstTask::~EvRstTask() = default;

int EvRstTask::getOptionString(uint32_t id, std::string& value, void*) {
  // An injected fault returns 1 here, before the option table is consulted, so no sandbox error is
  // recorded for it.
  SANDBOX_CALL("task.getOptionString", 1, IdArg(id));
  const sandbox::OptionName* row =
      Row(world, call, "getOptionString", id, sandbox::OptionType::kString);
  if (!row) return 1;
  value = Value(world, *row).text;
  return 0;
}

int EvRstTask::getOptionInt(uint32_t id, int32_t& value, void*) {
  SANDBOX_CALL("task.getOptionInt", 1, IdArg(id));
  const sandbox::OptionName* row =
      Row(world, call, "getOptionInt", id, sandbox::OptionType::kInt32);
  if (!row) return 1;
  // The stored number is 64-bit and is narrowed to 32 bits here.
  value = static_cast<int32_t>(Value(world, *row).number);
  return 0;
}

int EvRstTask::getOptionInt64(uint32_t id, int64_t& value, void*) {
  SANDBOX_CALL("task.getOptionInt64", 1, IdArg(id));
  const sandbox::OptionName* row =
      Row(world, call, "getOptionInt64", id, sandbox::OptionType::kInt64);
  if (!row) return 1;
  value = Value(world, *row).number;
  return 0;
}

int EvRstTask::setOptionInt64(uint32_t id, int64_t value, void*) {
  SANDBOX_CALL("task.setOptionInt64", 1, IdArg(id), ToArg(value));
  OptionValue v;
  v.kind = OptionValue::kInt;
  v.number = value;
  return SetOption(world, call, "setOptionInt64", id, sandbox::OptionType::kInt64, std::move(v));
}

int EvRstTask::setOptionString(uint32_t id, const std::vector<std::string>& values, void*) {
  std::string shown;
  // The list is joined with commas only for the journal's argument; the stored value keeps the
  // separate strings.
  for (const auto& s : values) shown += (shown.empty() ? "" : ",") + s;
  SANDBOX_CALL("task.setOptionString", 1, IdArg(id), shown);
  OptionValue v;
  v.kind = OptionValue::kStringList;
  v.list = values;
  return SetOption(world, call, "setOptionString", id, sandbox::OptionType::kStringList,
                   std::move(v));
}

int EvRstTask::setOptionBool(uint32_t id, bool value, void*) {
  SANDBOX_CALL("task.setOptionBool", 1, IdArg(id), ToArg(value));
  OptionValue v;
  v.kind = OptionValue::kBool;
  // A bool is stored as the number 1 or 0.
  v.number = value ? 1 : 0;
  return SetOption(world, call, "setOptionBool", id, sandbox::OptionType::kBool, std::move(v));
}

int EvRstTask::getSourceInstanceId(uint64_t& id, void*) {
  SANDBOX_CALL("task.getSourceInstanceId", 1);
  id = world.scenario().task.sourceInstanceId;
  return 0;
}
int EvRstTask::getDestinationInstanceId(uint64_t& id, void*) {
  SANDBOX_CALL("task.getDestinationInstanceId", 1);
  id = world.scenario().task.destinationInstanceId;
  return 0;
}
int EvRstTask::getCopyPrecedence(uint64_t& value, void*) {
  SANDBOX_CALL("task.getCopyPrecedence", 1);
  // Read from the world's task state, which setCopyPrecedence changes. fromTime and the ids, by
  // contrast, come straight from the scenario.
  value = world.Task().copyPrecedence;
  return 0;
}
int EvRstTask::setCopyPrecedence(uint64_t value, void*) {
  SANDBOX_CALL("task.setCopyPrecedence", 1, ToArg(value));
  world.SetCopyPrecedence(value);
  return 0;
}
int EvRstTask::getToTime(int64_t& time, void*) {
  SANDBOX_CALL("task.getToTime", 1);
  time = world.Task().toTime;
  return 0;
}
int EvRstTask::setToTime(int64_t time, void*) {
  SANDBOX_CALL("task.setToTime", 1, ToArg(time));
  // This changes what getToTime returns afterwards, as setCopyPrecedence does for
  // getCopyPrecedence.
  world.SetToTime(time);
  return 0;
}
int EvRstTask::getFromTime(int64_t& time, void*) {
  SANDBOX_CALL("task.getFromTime", 1);
  time = world.scenario().task.fromTime;
  return 0;
}
int EvRstTask::getClientId(uint64_t& id, void*) {
  SANDBOX_CALL("task.getClientId", 1);
  id = world.scenario().task.clientId;
  return 0;
}
int EvRstTask::getAppTypeId(uint64_t& id, void*) {
  SANDBOX_CALL("task.getAppTypeId", 1);
  id = world.scenario().task.appTypeId;
  return 0;
}
int EvRstTask::getBackupsetId(uint64_t& id, void*) {
  SANDBOX_CALL("task.getBackupsetId", 1);
  id = world.scenario().task.backupsetId;
  return 0;
}
int EvRstTask::getSubclientId(uint64_t& id, void*) {
  SANDBOX_CALL("task.getSubclientId", 1);
  id = world.scenario().task.subclientId;
  return 0;
}

EvTask::EvTask(int64_t jobId, int32_t, void*, bool) : m_jobId(jobId) {}
EvTask::~EvTask() = default;

int EvTask::getAppTypeId(uint64_t& id) {
  SANDBOX_CALL("task.EvTask.getAppTypeId", 1, ToArg(m_jobId));
  id = world.scenario().job.appTypeId;
  return 0;
}

int EvTask::getInstanceId(uint64_t& id) {
  SANDBOX_CALL("task.EvTask.getInstanceId", 1, ToArg(m_jobId));
  const sandbox::Scenario& s = world.scenario();
  // A job without its own instance id falls back to the task's source instance id.
  id = s.job.instanceId ? *s.job.instanceId : s.task.sourceInstanceId;
  return 0;
}

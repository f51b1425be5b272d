// The sandbox restore task: options and properties live in the world, so every task object of
// the job sees the same store.
#include "platform/EvRstTask.h"

#include "platform/FXString.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"

using sandbox::Call;
using sandbox::OptionValue;
using sandbox::ToArg;
using sandbox::World;

namespace {

std::string IdArg(uint32_t id) { return FXString::Format("0x%08x", id); }

// The rest of a setter, once its call did not fail by injection.
int SetOption(World& world, Call& call, uint32_t id, OptionValue value) {
  if (world.scenario().task.failSetOption.count(sandbox::NameOfOption(id))) {
    call.Fail();
    return 1;
  }
  if (id == EvOption::snapJob) world.SetSnapJob(value.number);
  world.WithOutcome([&](sandbox::Outcome& o) { o.options[id] = std::move(value); });
  return 0;
}

}  // namespace

EvRstTask::EvRstTask(int64_t jobId, int32_t, void*, bool, bool) : m_jobId(jobId) {}
EvRstTask::~EvRstTask() = default;

int EvRstTask::getOptionString(uint32_t id, std::string& value, void*) {
  SANDBOX_CALL("task.getOptionString", 1, IdArg(id));
  if (id == EvOption::backupPrefix) {
    value = world.scenario().task.backupPrefix;
  } else if (id == EvOption::internalBackupId) {
    value = world.scenario().task.internalBackupId;
  } else {
    call.Fail();
    return 1;
  }
  return 0;
}

int EvRstTask::getOptionInt(uint32_t id, int32_t& value, void*) {
  SANDBOX_CALL("task.getOptionInt", 1, IdArg(id));
  if (id != EvOption::snapRevert) {
    call.Fail();
    return 1;
  }
  value = static_cast<int32_t>(world.scenario().task.snapRevert);
  return 0;
}

int EvRstTask::getOptionInt64(uint32_t id, int64_t& value, void*) {
  SANDBOX_CALL("task.getOptionInt64", 1, IdArg(id));
  if (id != EvOption::snapJob) {
    call.Fail();
    return 1;
  }
  value = world.Task().snapJob;
  return 0;
}

int EvRstTask::setOptionInt64(uint32_t id, int64_t value, void*) {
  SANDBOX_CALL("task.setOptionInt64", 1, IdArg(id), ToArg(value));
  OptionValue v;
  v.kind = OptionValue::kInt;
  v.number = value;
  return SetOption(world, call, id, std::move(v));
}

int EvRstTask::setOptionString(uint32_t id, const std::vector<std::string>& values, void*) {
  std::string shown;
  for (const auto& s : values) shown += (shown.empty() ? "" : ",") + s;
  SANDBOX_CALL("task.setOptionString", 1, IdArg(id), shown);
  OptionValue v;
  v.kind = OptionValue::kStringList;
  v.list = values;
  return SetOption(world, call, id, std::move(v));
}

int EvRstTask::setOptionBool(uint32_t id, bool value, void*) {
  SANDBOX_CALL("task.setOptionBool", 1, IdArg(id), ToArg(value));
  OptionValue v;
  v.kind = OptionValue::kBool;
  v.number = value ? 1 : 0;
  return SetOption(world, call, id, std::move(v));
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
  id = s.job.instanceId ? *s.job.instanceId : s.task.sourceInstanceId;
  return 0;
}

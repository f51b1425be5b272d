// The sandbox restore task: options and properties live in the world, so every task object of
// the job sees the same store.
#include "platform/EvRstTask.h"

#include "platform/FXString.h"
#include "sandbox/World.h"

using sandbox::Call;
using sandbox::OptionValue;
using sandbox::ToArg;
using sandbox::World;

namespace {

std::string IdArg(uint32_t id) { return FXString::Format("0x%08x", id); }

const char* OptionName(uint32_t id) {
  switch (id) {
    case EvOption::RESTOREMAPFILES_MAP_FILE_PATH: return "RESTOREMAPFILES_MAP_FILE_PATH";
    case EvOption::RESTOREMAPFILES_USE_MAP_FILE: return "RESTOREMAPFILES_USE_MAP_FILE";
    case EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES: return "RESTOREMAPFILES_RESTORE_UNMAPPED_FILES";
    default: return "";
  }
}

int SetOption(const char* op, uint32_t id, OptionValue value, const std::string& shown) {
  World& world = World::Current();
  Call call(world, "task", op, {IdArg(id), shown});
  if (call.injected() || world.scenario.task.failSetOption.count(OptionName(id))) {
    call.Fail();
    return 1;
  }
  if (id == EvOption::snapJob) world.scenario.task.snapJob = value.number;
  world.WithOutcome([&](sandbox::Outcome& o) { o.options[id] = std::move(value); });
  return 0;
}

template <typename T>
int GetProperty(const char* op, T& out, const T& value) {
  Call call(World::Current(), "task", op);
  if (call.injected()) return 1;
  out = value;
  return 0;
}

}  // namespace

EvRstTask::EvRstTask(int64_t jobId, int32_t, void*, bool, bool) : m_jobId(jobId) {}
EvRstTask::~EvRstTask() = default;

int EvRstTask::getOptionString(uint32_t id, std::string& value, void*) {
  World& world = World::Current();
  Call call(world, "task", "getOptionString", {IdArg(id)});
  if (call.injected()) return 1;
  if (id == EvOption::backupPrefix) {
    value = world.scenario.task.backupPrefix;
  } else if (id == EvOption::internalBackupId) {
    value = world.scenario.task.internalBackupId;
  } else {
    call.Fail();
    return 1;
  }
  return 0;
}

int EvRstTask::getOptionInt(uint32_t id, int32_t& value, void*) {
  World& world = World::Current();
  Call call(world, "task", "getOptionInt", {IdArg(id)});
  if (call.injected()) return 1;
  if (id != EvOption::snapRevert) {
    call.Fail();
    return 1;
  }
  value = static_cast<int32_t>(world.scenario.task.snapRevert);
  return 0;
}

int EvRstTask::getOptionInt64(uint32_t id, int64_t& value, void*) {
  World& world = World::Current();
  Call call(world, "task", "getOptionInt64", {IdArg(id)});
  if (call.injected()) return 1;
  if (id != EvOption::snapJob) {
    call.Fail();
    return 1;
  }
  value = world.scenario.task.snapJob;
  return 0;
}

int EvRstTask::setOptionInt64(uint32_t id, int64_t value, void*) {
  OptionValue v;
  v.kind = OptionValue::kInt;
  v.number = value;
  return SetOption("setOptionInt64", id, v, ToArg(value));
}

int EvRstTask::setOptionString(uint32_t id, const std::vector<std::string>& values, void*) {
  OptionValue v;
  v.kind = OptionValue::kStringList;
  v.list = values;
  std::string shown;
  for (const auto& s : values) shown += (shown.empty() ? "" : ",") + s;
  return SetOption("setOptionString", id, v, shown);
}

int EvRstTask::setOptionBool(uint32_t id, bool value, void*) {
  OptionValue v;
  v.kind = OptionValue::kBool;
  v.number = value ? 1 : 0;
  return SetOption("setOptionBool", id, v, ToArg(value));
}

int EvRstTask::getSourceInstanceId(uint64_t& id, void*) {
  return GetProperty("getSourceInstanceId", id, World::Current().scenario.task.sourceInstanceId);
}
int EvRstTask::getDestinationInstanceId(uint64_t& id, void*) {
  return GetProperty("getDestinationInstanceId", id,
                     World::Current().scenario.task.destinationInstanceId);
}
int EvRstTask::getCopyPrecedence(uint64_t& value, void*) {
  return GetProperty("getCopyPrecedence", value, World::Current().scenario.task.copyPrecedence);
}
int EvRstTask::setCopyPrecedence(uint64_t value, void*) {
  World& world = World::Current();
  Call call(world, "task", "setCopyPrecedence", {ToArg(value)});
  if (call.injected()) return 1;
  world.scenario.task.copyPrecedence = value;
  return 0;
}
int EvRstTask::getToTime(int64_t& time, void*) {
  return GetProperty("getToTime", time, World::Current().scenario.task.toTime);
}
int EvRstTask::setToTime(int64_t time, void*) {
  World& world = World::Current();
  Call call(world, "task", "setToTime", {ToArg(time)});
  if (call.injected()) return 1;
  world.scenario.task.toTime = time;
  return 0;
}
int EvRstTask::getFromTime(int64_t& time, void*) {
  return GetProperty("getFromTime", time, World::Current().scenario.task.fromTime);
}
int EvRstTask::getClientId(uint64_t& id, void*) {
  return GetProperty("getClientId", id, World::Current().scenario.task.clientId);
}
int EvRstTask::getAppTypeId(uint64_t& id, void*) {
  return GetProperty("getAppTypeId", id, World::Current().scenario.task.appTypeId);
}
int EvRstTask::getBackupsetId(uint64_t& id, void*) {
  return GetProperty("getBackupsetId", id, World::Current().scenario.task.backupsetId);
}
int EvRstTask::getSubclientId(uint64_t& id, void*) {
  return GetProperty("getSubclientId", id, World::Current().scenario.task.subclientId);
}

EvTask::EvTask(int64_t jobId, int32_t, void*, bool) : m_jobId(jobId) {}
EvTask::~EvTask() = default;

int EvTask::getAppTypeId(uint64_t& id) {
  Call call(World::Current(), "task", "EvTask.getAppTypeId", {ToArg(m_jobId)});
  if (call.injected()) return 1;
  id = World::Current().scenario.job.appTypeId;
  return 0;
}

int EvTask::getInstanceId(uint64_t& id) {
  Call call(World::Current(), "task", "EvTask.getInstanceId", {ToArg(m_jobId)});
  if (call.injected()) return 1;
  const sandbox::Scenario& s = World::Current().scenario;
  id = s.job.instanceId ? *s.job.instanceId : s.task.sourceInstanceId;
  return 0;
}

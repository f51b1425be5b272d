/*
 * Finds calls in the table, suggests the nearest name for a misspelling, and journals each call. A
 * Call appends its record under the world's mutex, keeps the record's index so Fail can later mark
 * it failed, and takes the error of the first matching fault rule.
 */
#include "sandbox/Call.h"

#include "sandbox/EditDistance.h"

namespace sandbox {

namespace {

constexpr size_t kLongestShown = 80;  // longer than any call name

}  // namespace

const CallInfo* FindCall(std::string_view name) {
  for (const CallInfo& info : kCalls)
    if (info.name == name) return &info;
  return nullptr;
}

std::string NearestCall(std::string_view name) {
  // Only the start of a name far longer than any call is compared: the cost stays bounded.
  name = name.substr(0, kLongestShown);
  // Ties keep the earlier row, since only a strictly smaller distance replaces it.
  // "task.getOptionInt6" is one edit from both getOptionInt and getOptionInt64, so getOptionInt is
  // suggested.
  const CallInfo* best = &kCalls[0];
  size_t bestDistance = EditDistance(name, best->name);
  for (const CallInfo& info : kCalls) {
    const size_t distance = EditDistance(name, info.name);
    if (distance < bestDistance) {
      best = &info;
      bestDistance = distance;
    }
  }
  return std::string(best->name);
}

std::string UnknownCallMessage(std::string_view name) {
  const std::string shown = name.size() > kLongestShown
                                ? std::string(name.substr(0, kLongestShown)) + "..."
                                : std::string(name);
  return "unknown platform call \"" + shown + "\" (did you mean \"" + NearestCall(name) + "\"?)";
}

Call::Call(World& world, size_t id, std::vector<std::string> args) : m_world(world) {
  const std::string_view name = kCalls[id].name;
  const size_t dot = name.find('.');
  CallRecord record{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)),
                    std::move(args), true};
  MutexLock lock(world.m_mutex);
  const size_t nth = ++world.m_callCounts[id];
  m_index = world.m_journal.size();
  world.m_journal.push_back(std::move(record));
  for (World::Fault& fault : world.m_faults) {
    FaultRule& rule = fault.rule;
    if (fault.id != id) continue;
    // nth counts from 1 per call id, and 0 matches every occurrence. times 0 lifts the limit on
    // firings. The first rule that passes wins.
    if (rule.nth != 0 && rule.nth != nth) continue;
    if (rule.times != 0 && rule.fired >= rule.times) continue;
    ++rule.fired;
    m_injected = rule.error;
    world.m_journal[m_index].ok = false;
    break;
  }
}

void Call::Fail() {
  MutexLock lock(m_world.m_mutex);
  m_world.m_journal[m_index].ok = false;
}

CZuError Call::Configured(const FailValue& configured, const FXCodeLocation& where) {
  if (!configured) return CZuError();
  Fail();
  return configured->AsError(where);
}

}  // namespace sandbox

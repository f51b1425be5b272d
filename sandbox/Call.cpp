#include "sandbox/Call.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sandbox {

namespace {

constexpr size_t kLongestShown = 80;  // longer than any call name

// Levenshtein distance, case ignored.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const CallInfo* FindCall(std::string_view name) {
  for (const CallInfo& info : kCalls)
    if (info.name == name) return &info;
  return nullptr;
}

std::string NearestCall(std::string_view name) {
  // Only the start of a name far longer than any call is compared: the cost stays bounded.
  name = name.substr(0, kLongestShown);
  const CallInfo* best = &kCalls[0];
  size_t bestDistance = Distance(name, best->name);
  for (const CallInfo& info : kCalls) {
    const size_t distance = Distance(name, info.name);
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
  return "unknown platform call \"" + shown + "\" (did you mean \"" + NearestCall(name) +
         "\"?)";
}

Call::Call(World& world, size_t id, std::vector<std::string> args) : m_world(world) {
  const std::string_view name = kCalls[id].name;
  const size_t dot = name.find('.');
  CallRecord record{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)),
                    std::move(args), true};
  std::lock_guard<std::mutex> lock(world.m_mutex);
  const size_t nth = ++world.m_callCounts[id];
  m_index = world.m_journal.size();
  world.m_journal.push_back(std::move(record));
  for (World::Fault& fault : world.m_faults) {
    FaultRule& rule = fault.rule;
    if (fault.id != id) continue;
    if (rule.nth != 0 && rule.nth != nth) continue;
    if (rule.times != 0 && rule.fired >= rule.times) continue;
    ++rule.fired;
    m_injected = rule.error;
    world.m_journal[m_index].ok = false;
    break;
  }
}

void Call::Fail() {
  std::lock_guard<std::mutex> lock(m_world.m_mutex);
  m_world.m_journal[m_index].ok = false;
}

CZuError Call::Configured(const FailValue& configured, const FXCodeLocation& where) {
  if (!configured) return CZuError();
  Fail();
  return configured->AsError(where);
}

}  // namespace sandbox

// The task hand-out as the framework's node controllers drive it: one thread per node, all
// released together, each asking the coordinator for tasks until it is refused, told none is
// left or stopped, running each task it gets and marking its status under the task-list lock.
// The host's node controllers, the hand-out benchmark and the tests all run it; what differs
// between them goes through the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Framework.h"

namespace sandbox {

// What the caller adds to the hand-out. Every hook is optional and, but for `failed`, called
// on the node's own thread; hooks for different nodes run concurrently.
struct HandOutHooks {
  // Once the node is released; false: the node asks for nothing.
  std::function<bool(size_t node)> started;
  // One request; empty asks the framework's coordinator. Replace it to time the call or to take
  // the task-list lock around it (the lock is recursive), or to ask something else.
  std::function<CZuError(size_t node, DistributedVELA::CNodeInfoPtr& info,
                         DistributedVELA::CStreamInfoPtr& stream,
                         DistributedVELA::TaskInfoPtr& task)>
      ask;
  // After each answer, with the task as the answer left it; the node's asking ends at an error or
  // without a task.
  std::function<void(size_t node, const CZuError& answer, const DistributedVELA::TaskInfoPtr& task)>
      answered;
  // Runs a task handed out and says the status it ends in; nothing leaves the status as it is.
  // Empty completes every task.
  std::function<std::optional<int32_t>(size_t node, const DistributedVELA::TaskInfoPtr& task)> run;
  // Asked before each request; true: the node asks for nothing more (an interrupt).
  std::function<bool()> stop;
  // The node's asking ended without breaking down.
  std::function<void(size_t node)> finished;
  // The node's thread could not start (on the caller's thread) or broke down with an exception.
  enum class Failure { kCouldNotStart, kBrokeDown };
  std::function<void(size_t node, Failure failure, const std::string& what)> failed;
};

// Runs the hand-out to `nodes` (node i is named nodes[i]) and returns when every node has
// stopped asking, with the seconds from the release to then. Each node makes at most one request
// per task in the list at the start and one more: a task handed out leaves the loaded state, so
// more would mean a task handed out twice.
double RunHandOut(TARNDC_FileSystem::CRestore& framework, const std::vector<std::string>& nodes,
                  const HandOutHooks& hooks = {});

}  // namespace sandbox

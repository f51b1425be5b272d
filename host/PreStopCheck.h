// What a job checks after PrepareRestoreParameters and before MountSnaps stops the database:
// that the node controllers can run every task it will hand out. A failure they would meet after
// the stop, and that can be known now, ends the job with the database still running; `plan`
// makes the same check, so that it fails where a run would.
#pragma once

#include <memory>
#include <string>

#include "coordinator/RestoreKind.h"
#include "platform/Framework.h"
#include "sandbox/NodeJob.h"
#include "sandbox/World.h"

namespace host {

// The name of the step a failing check makes.
inline constexpr const char kPreStopCheck[] = "pre-stop check";

// The first problem, naming the task, node or restore record and why; empty when every task the
// framework will load goes to a registered node that holds a usable copy of the restore map file
// and places each of its files inside its own file system. `job` is the node controllers' view of
// the records as the preparation left them. A revert, whose tasks complete without a node, and a
// hand-out to scripted requests, which runs no node controller, have nothing to check.
std::string PreStopProblem(const sandbox::World& world,
                           const TARNDC_FileSystem::CRestore& framework,
                           const HANAVELA::RestoreKind& kind, const sandbox::NodeJob& job);

}  // namespace host

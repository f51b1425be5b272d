// The framework's task list for the hand-out, as the sandbox framework builds it.
#pragma once

#include <vector>

#include "platform/Framework.h"
#include "sandbox/Scenario.h"

namespace sandbox {

// The tasks LoadTaskList loads for the records as they stand, without loading them.
std::vector<TaskSpec> TaskListToLoad(const TARNDC_FileSystem::CRestore& framework);

// Builds the framework's task list for the hand-out, after MountSnaps: the scenario's
// framework.tasks as written, or else one loaded task per distinct client name of the restore
// records as they stand, refs 1, 2, ... in order of first appearance. The phase starts at restore.
void LoadTaskList(TARNDC_FileSystem::CRestore& framework);

}  // namespace sandbox

// The framework's task list for the hand-out, as the sandbox framework builds it.
#pragma once

#include "platform/Framework.h"

namespace sandbox {

// Builds the framework's task list for the hand-out, after MountSnaps: the scenario's
// framework.tasks as written, or else one loaded task per distinct client name of the restore
// records as they stand, refs 1, 2, ... in order of first appearance. The phase starts at restore.
void LoadTaskList(TARNDC_FileSystem::CRestore& framework);

}  // namespace sandbox

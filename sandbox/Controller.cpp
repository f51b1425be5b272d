// Placeholder: the sandbox node controller.
#include "platform/Framework.h"

TARNDC_FileSystem::CFSRestoreController::CFSRestoreController() = default;
TARNDC_FileSystem::CFSRestoreController::~CFSRestoreController() = default;
// Runs no task and returns a default CZuError, the value Call::Configured returns for success.
CZuError TARNDC_FileSystem::CFSRestoreController::executeTask(DistributedVELA::CNodeInfoPtr&,
                                                              DistributedVELA::TaskInfoPtr&) {
  return CZuError();
}

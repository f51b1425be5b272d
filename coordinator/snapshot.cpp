// Placeholder until this stage is built.
#include "coordinator/HANARestoreCoordinator.h"

namespace HANAVELA {
namespace {
CZuError NotBuilt(const FXCodeLocation& where) { return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED, "not built yet"); }
}  // namespace
CZuError HANARestoreCoordinator::LookupAFileIdsForMountPaths() { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::PrepareRestoreParameters(DistributedVELA::CClientConfigPtr&, CProgramArgumentsPtr&, TARNJobClientPtr, TARNJobCtrlClientPtr) { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::MountSnaps() { return NotBuilt(FX_CODE_LOCATION); }
void* ExecuteRevertSnaps(void*) { return nullptr; }
}  // namespace HANAVELA

// Placeholder until this stage is built.
#include "coordinator/HANARestoreCoordinator.h"

namespace HANAVELA {
namespace {
CZuError NotBuilt(const FXCodeLocation& where) { return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED, "not built yet"); }
}  // namespace
CZuError HANARestoreCoordinator::getTask(DistributedVELA::CNodeInfoPtr&, DistributedVELA::CStreamInfoPtr&, DistributedVELA::TaskInfoPtr&) { return NotBuilt(FX_CODE_LOCATION); }
bool HANARestoreCoordinator::ShouldCompletePhaseNow() { return false; }
CZuError HANARestoreCoordinator::OnComplete() { return NotBuilt(FX_CODE_LOCATION); }
}  // namespace HANAVELA

// Placeholder until this stage is built.
#include "coordinator/HANARestoreCoordinator.h"

namespace HANAVELA {
namespace {
CZuError NotBuilt(const FXCodeLocation& where) { return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED, "not built yet"); }
}  // namespace
CZuError HANARestoreCoordinator::BrowseIndex(const std::string&, const BrowseChoices&, const std::function<void(const CNMessageBase&)>&, const FXCodeLocation& where) { return NotBuilt(where); }
CZuError HANARestoreCoordinator::buildHanaTopologyObject(int64_t, JobManager::SapHanaBkp&) { return NotBuilt(FX_CODE_LOCATION); }
}  // namespace HANAVELA

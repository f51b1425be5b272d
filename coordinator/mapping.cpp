// Placeholder until this stage is built.
#include "coordinator/HANARestoreCoordinator.h"

namespace HANAVELA {
namespace {
CZuError NotBuilt(const FXCodeLocation& where) { return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED, "not built yet"); }
}  // namespace
CZuError HANARestoreCoordinator::ConstructMountPointsMap(const JobManager::SapHanaBkp&, const JobManager::SapHanaBkp&) { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::ConfigureMappedRestore() { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::ConstructRestoreMapFile(const std::string&) { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::CopyFile2Remote(std::string) { return NotBuilt(FX_CODE_LOCATION); }
}  // namespace HANAVELA

// Placeholder until this stage is built.
#include "coordinator/HANARestoreCoordinator.h"

namespace HANAVELA {
namespace {
CZuError NotBuilt(const FXCodeLocation& where) { return FXErrorUtil::ErrorWin32(where, ERROR_FUNCTION_FAILED, "not built yet"); }
}  // namespace
CZuError HANARestoreCoordinator::loadNodeConfiguration() { return NotBuilt(FX_CODE_LOCATION); }
bool HANARestoreCoordinator::IsDoNotUseCopyPrecSet() { return false; }
CZuError HANARestoreCoordinator::SaveCopyPrecInJobResults(bool) { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::setToTimeForDataOnlyRestore(const long long&) { return NotBuilt(FX_CODE_LOCATION); }
CZuError HANARestoreCoordinator::LookupArchiveFilesForJobId() { return NotBuilt(FX_CODE_LOCATION); }
BackupPrefix ParseBackupPrefix(const std::string&) { return {}; }
}  // namespace HANAVELA

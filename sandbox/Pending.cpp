// Placeholder definitions of sandbox services still to be built; each moves to its own file.
#include "platform/ArchiveManager.h"
#include "platform/CopyFile.h"
#include "platform/Framework.h"
#include "platform/IdxBrowseClient.h"
#include "platform/JobResults.h"
#include "platform/RestoreRecord.h"
#include "platform/SnapManager.h"

// index
CExtendedOptions::CExtendedOptions() = default;
CExtendedOptions::~CExtendedOptions() = default;
int CExtendedOptions::setOption(const std::string&, int64_t) { return 0; }
std::string CExtendedOptions::toString() const { return {}; }
// restore-start object and records
CStartClientRestore::CStartClientRestore() = default;
CStartClientRestore::~CStartClientRestore() = default;
std::string RestoreRecord::AsString() const { return {}; }
// snapshots
CSnapManagerBase::~CSnapManagerBase() = default;
// controller
TARNDC_FileSystem::CFSRestoreController::CFSRestoreController() = default;
TARNDC_FileSystem::CFSRestoreController::~CFSRestoreController() = default;
CZuError TARNDC_FileSystem::CFSRestoreController::executeTask(DistributedVELA::CNodeInfoPtr&, DistributedVELA::TaskInfoPtr&) { return CZuError(); }

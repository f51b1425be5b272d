// Placeholder: the sandbox archive manager.
#include "platform/ArchiveManager.h"

ArMgrClientAPI::ArMgrClientAPI() = default;
ArMgrClientAPI::~ArMgrClientAPI() = default;
int ArMgrClientAPI::getArchFileListForJob(const ArMgrArchFileListForJobReq&, std::vector<ArMgrArchFileInfo>&) { return 2; }
int ArMgrClientAPI::getArchFileListByTime(ArMgrArchFileListByTimeReq&, std::vector<ArMgrArchFileByTimeInfo>&) { return 2; }
int ArMgrClientAPI::convertCopyIdToCopyPrecedence(int64_t, int64_t, uint64_t&) { return 2; }

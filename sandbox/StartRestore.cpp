// Placeholder: the sandbox restore-start object and restore records.
#include "platform/RestoreRecord.h"

CStartClientRestore::CStartClientRestore() = default;
CStartClientRestore::~CStartClientRestore() = default;
std::string RestoreRecord::AsString() const { return {}; }
// Takes no action and always succeeds; every argument is unused.
CZuError CStartClientRestore::Initialize(int32_t, uint64_t, std::string, CProgramArgumentsPtr) {
  return CZuError();
}
// Succeeds without writing any output, so records and initData keep whatever the caller passed in.
CZuError CStartClientRestore::getRestoreParameters(FSRFIRInitData&, std::vector<FSRSrcPath>&,
                                                   std::vector<RestoreRecord>&, uint64_t&) {
  return CZuError();
}
// Always an empty string.
std::string CStartClientRestore::getMountSN() { return {}; }

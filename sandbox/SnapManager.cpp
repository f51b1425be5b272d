// Placeholder: the sandbox snapshot manager and thread class.
#include "platform/SnapManager.h"

CSnapManagerBase::~CSnapManagerBase() = default;
CZuError CSnapManagerBase::getInstance(CSnapManagerBasePtr&) {
  return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED, "not built yet");
}
TarnThread::TarnThread() = default;
TarnThread::~TarnThread() = default;
int TarnThread::createThread(Entry, void*) { return 1; }
int TarnThread::joinThread(void**) { return 1; }

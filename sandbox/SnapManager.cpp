// Placeholder: the sandbox snapshot manager and thread class.
#include "platform/SnapManager.h"

CSnapManagerBase::~CSnapManagerBase() = default;

// Placeholder: the sandbox restore-start object and restore records.
#include "platform/RestoreRecord.h"

CStartClientRestore::CStartClientRestore() = default;
CStartClientRestore::~CStartClientRestore() = default;
std::string RestoreRecord::AsString() const { return {}; }

// Placeholder: the sandbox index browse service.
#include "platform/IdxBrowseClient.h"

CExtendedOptions::CExtendedOptions() = default;
CExtendedOptions::~CExtendedOptions() = default;
int CExtendedOptions::setOption(const std::string&, int64_t) { return 0; }
std::string CExtendedOptions::toString() const { return {}; }

// Placeholder: the sandbox index browse service.
#include "platform/IdxBrowseClient.h"

CExtendedOptions::CExtendedOptions() = default;
CExtendedOptions::~CExtendedOptions() = default;
// Takes any option without storing it and reports 0, and toString gives an empty string whatever
// was set.
int CExtendedOptions::setOption(const std::string&, int64_t) { return 0; }
std::string CExtendedOptions::toString() const { return {}; }
IdxBrowseClient::IdxBrowseClient() = default;
IdxBrowseClient::~IdxBrowseClient() = default;
// Initialize, serializeRequest and Browse return 1 and leave their arguments untouched, and
// isInitFailed answers true, so initialization is always seen as failed.
int IdxBrowseClient::Initialize(databrowse::BrowseRequest, void*, int, const char*, void*) { return 1; }
bool IdxBrowseClient::isInitFailed() const { return true; }
bool IdxBrowseClient::isIndexingV2BrowseRequest() const { return false; }
int IdxBrowseClient::serializeRequest(std::string&) const { return 1; }
int IdxBrowseClient::Browse(void*, databrowse::BrowseResponseList&) { return 1; }

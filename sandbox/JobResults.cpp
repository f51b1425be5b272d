// Placeholder: the sandbox job results area.
#include "platform/JobResults.h"

std::string TARNPI_CommClient::getJobResultsDirectory(const std::string&) { return {}; }
std::string TARNPI_Focus::getFocusClientName(bool) { return {}; }
bool CZuPath::IsDirectory(const std::string&) { return false; }
CZuError CZuDirectory::Create(const std::string&, bool) { return CZuError(); }
TARNFile::TARNFile() = default;
TARNFile::~TARNFile() = default;
int TARNFile::open(const std::string&, int, int, int) { return 1; }
void TARNFile::close() {}

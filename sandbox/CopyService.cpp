// Placeholder: the sandbox remote file copy service.
#include "platform/CopyFile.h"

TarnCopyFile::TarnCopyFile() = default;
TarnCopyFile::~TarnCopyFile() = default;
int TarnCopyFile::GetConnection(const std::string&, const std::string&, bool) { return 1; }
int TarnCopyFile::CopySingleFile(_TARNS_FILE_COPY_INFO*, bool) { return 1; }
int TarnCopyFile::Disconnect() { return 0; }

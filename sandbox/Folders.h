// Making the folders of the simulated nodes' file systems.
#pragma once

#include <string>

namespace sandbox {

// Makes the folder and those above it that are missing, like `mkdir -p`, asking the file
// system nothing for the folders that already exist: one mkdir when only the last is missing.
// 0, or the errno that stopped it (ENOTDIR when a file stands in the place).
int MakeFolders(const std::string& path);

}  // namespace sandbox

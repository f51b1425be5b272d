// Making the folders of the simulated nodes' file systems, and the paths that name them.
#pragma once

#include <string>
#include <string_view>

namespace sandbox {

// Makes the folder and those above it that are missing, like `mkdir -p`, asking the file
// system nothing for the folders that already exist: one mkdir when only the last is missing.
// 0, or the errno that stopped it (ENOTDIR when a file stands in the place).
int MakeFolders(const std::string& path);

// True when no component but those at its ends is empty and none is "." or "..": such a path
// is already in its lexical normal form, as std::filesystem gives it.
bool IsNormalPath(std::string_view path);

// The path's lexical normal form. One already normal is returned as it is, without the
// library's parse, which costs more than writing or checking a small file.
std::string NormalPath(const std::string& path);

}  // namespace sandbox

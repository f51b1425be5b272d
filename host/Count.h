// A count with its noun: "1 file", "2 files". The console, the report page, the summary and the
// job's steps all say counts this way.
#pragma once

#include <cstdint>
#include <string>

namespace host {

std::string Count(uint64_t n, const char* one, const char* many);

}  // namespace host

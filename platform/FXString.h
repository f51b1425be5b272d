// String formatting and path joining helpers of the platform.
#pragma once

#include <cstdarg>
#include <string>

#pragma GCC visibility push(default)

namespace FXString {
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
}  // namespace FXString

namespace FXPath {
// Appends one component, with exactly one "/" between path and component unless the path
// already ends in one. Returns 0.
int Append(std::string& path, const std::string& component);
}  // namespace FXPath

#pragma GCC visibility pop

#include "platform/FXString.h"

#include <cstdio>
#include <vector>

namespace FXString {

std::string FormatV(const char* format, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof(small))
    return std::string(small, static_cast<size_t>(needed));
  std::string text(static_cast<size_t>(needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace FXString

namespace FXPath {

int Append(std::string& path, const std::string& component) {
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
  return 0;
}

}  // namespace FXPath

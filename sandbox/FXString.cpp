#include "platform/FXString.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace FXString {

namespace {

// At least what the format prints with these arguments, or nothing for a conversion it does not
// know (floating point, `*`, %n). Sizing a text by formatting it into a short buffer goes over
// the rest in small pieces, slowly, and a log record can hold a whole index response: with a
// bound the text is formatted once, into a buffer that holds it.
std::optional<size_t> Bound(const char* format, va_list args) {
  enum Length { kInt, kLong, kLongLong, kSize, kMax, kDifference };
  size_t bound = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      ++bound;
      continue;
    }
    ++p;
    if (*p == '%') {
      ++bound;
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    size_t width = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
      if ((width = width * 10 + static_cast<size_t>(*p - '0')) > (1u << 20)) return std::nullopt;
    std::optional<size_t> precision;
    if (*p == '.') {
      size_t digits = 0;
      for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if ((digits = digits * 10 + static_cast<size_t>(*p - '0')) > (1u << 20))
          return std::nullopt;
      precision = digits;
    }
    Length length = kInt;
    if (*p == 'h') {
      p += p[1] == 'h' ? 2 : 1;  // promoted to int
    } else if (*p == 'l') {
      length = p[1] == 'l' ? kLongLong : kLong;
      p += p[1] == 'l' ? 2 : 1;
    } else if (*p == 'z' || *p == 'j' || *p == 't') {
      length = *p == 'z' ? kSize : *p == 'j' ? kMax : kDifference;
      ++p;
    }
    size_t piece = 0;
    switch (*p) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        switch (length) {
          case kInt:
            (void)va_arg(args, int);
            break;
          case kLong:
            (void)va_arg(args, long);
            break;
          case kLongLong:
            (void)va_arg(args, long long);
            break;
          case kSize:
            (void)va_arg(args, size_t);
            break;
          case kMax:
            (void)va_arg(args, intmax_t);
            break;
          case kDifference:
            (void)va_arg(args, ptrdiff_t);
            break;
        }
        // 22 octal digits, a sign or prefix and digit group separators.
        piece = 32 + precision.value_or(0);
        break;
      case 'c':
        if (length != kInt) return std::nullopt;
        (void)va_arg(args, int);
        piece = 1;
        break;
      case 's': {
        if (length != kInt) return std::nullopt;
        const char* text = va_arg(args, const char*);
        piece = text == nullptr ? 6  // "(null)"
                : precision     ? strnlen(text, *precision)
                                : std::strlen(text);
        break;
      }
      case 'p':
        (void)va_arg(args, void*);
        piece = 20;
        break;
      default:
        return std::nullopt;
    }
    bound += std::max(piece, width);
  }
  return bound;
}

}  // namespace

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  size_t size = Bound(format, copy).value_or(0);
  va_end(copy);
  // A short text, or one the bound cannot size, is measured by formatting it into a small buffer.
  if (size < 256) {
    char small[256];
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (needed < 0) return std::string();
    if (static_cast<size_t>(needed) < sizeof(small))
      return std::string(small, static_cast<size_t>(needed));
    size = static_cast<size_t>(needed);
  }
  std::string text(size, '\0');
  va_copy(copy, args);
  const int written = std::vsnprintf(text.data(), size + 1, format, copy);
  va_end(copy);
  if (written < 0) return std::string();
  if (static_cast<size_t>(written) <= size) {
    text.resize(static_cast<size_t>(written));
  } else {  // the bound fell short
    text.assign(static_cast<size_t>(written), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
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

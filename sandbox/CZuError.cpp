/*
 * Builds and renders the platform error: a code, its kind, a message and a trail of code locations
 * that begins where the error was made and grows with each Push. The FXErrorUtil helpers format a
 * printf-style message and tag the code as Win32 or errno.
 */
#include "platform/CZuError.h"

#include <cstdarg>
#include <cstring>

#include "platform/FXString.h"

CZuError::CZuError(uint32_t code, std::string message, const FXCodeLocation& where, Kind kind)
    : m_code(code), m_kind(kind), m_message(std::move(message)) {
  m_locations.push_back(where);
}

CZuError& CZuError::Push(const FXCodeLocation& where) {
  m_locations.push_back(where);
  return *this;
}

std::string CZuError::AsString() const {
  // Example: message "disk full\n" with code 5 of kind kWin32 gives "disk full (error 5)". An
  // empty message gives just "error 5", and the kErrNo kind reads "errno 5".
  if (!IsError()) return "success";
  std::string text = m_message;
  // Messages may end in a line feed; keep the one-line form readable.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string code = FXString::Format("%s %u", m_kind == kErrNo ? "errno" : "error", m_code);
  return text.empty() ? code : text + " (" + code + ")";
}

std::string CZuError::LocationString(const FXCodeLocation& where) {
  std::string unit = where.unit ? where.unit : "";
  size_t slash = unit.find_last_of('/');
  if (slash != std::string::npos) unit.erase(0, slash + 1);
  size_t dot = unit.find_last_of('.');
  // For example, "src/io/Reader.cpp" becomes "Reader". A leading dot, as in ".cfg", is kept
  // because dot > 0 is required. A null unit or signature prints as empty.
  if (dot != std::string::npos && dot > 0) unit.erase(dot);
  return FXString::Format("%s:%s:%d", unit.c_str(), where.signature ? where.signature : "",
                          where.line);
}

namespace FXErrorUtil {

CZuError ErrorWin32(const FXCodeLocation& where, uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FXString::FormatV(format, args);
  va_end(args);
  return CZuError(code, std::move(message), where, CZuError::kWin32);
}

CZuError ErrorWin32(const FXCodeLocation& where, uint32_t code) {
  return CZuError(code, std::string(), where, CZuError::kWin32);
}

CZuError ErrorErrNo(const FXCodeLocation& where, int errNo, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FXString::FormatV(format, args);
  va_end(args);
  return CZuError(static_cast<uint32_t>(errNo), std::move(message), where, CZuError::kErrNo);
}

}  // namespace FXErrorUtil

// Error values of the platform: success, or a code with an optional message and the
// stack of code locations the error passed through on its way up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

// One place in the code: source unit, operation signature, line.
struct FXCodeLocation {
  const char* unit = "";
  const char* signature = "";
  int line = 0;
};

#define FX_CODE_LOCATION (FXCodeLocation{__FILE__, __PRETTY_FUNCTION__, __LINE__})

class CZuError {
 public:
  enum Kind : uint8_t { kWin32 = 0, kErrNo = 1 };

  CZuError() = default;
  CZuError(uint32_t code, std::string message, const FXCodeLocation& where, Kind kind = kWin32);

  bool IsError() const { return m_code != 0; }
  uint32_t GetCode() const { return m_code; }
  Kind GetKind() const { return m_kind; }
  const std::string& GetMessage() const { return m_message; }
  const std::vector<FXCodeLocation>& GetLocations() const { return m_locations; }

  // Adds the caller's location as the error goes one level up.
  CZuError& Push(const FXCodeLocation& where);

  // "message (error N)", "message (errno N)", or "success".
  std::string AsString() const;

  // "unit:signature:line" of one location, unit without folder and extension.
  static std::string LocationString(const FXCodeLocation& where);

 private:
  uint32_t m_code = 0;
  Kind m_kind = kWin32;
  std::string m_message;
  std::vector<FXCodeLocation> m_locations;
};

namespace FXErrorUtil {
CZuError ErrorWin32(const FXCodeLocation& where, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A Win32 error without message text.
CZuError ErrorWin32(const FXCodeLocation& where, uint32_t code);
CZuError ErrorErrNo(const FXCodeLocation& where, int errNo, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
}  // namespace FXErrorUtil

// Win32-style codes the coordinator uses.
constexpr uint32_t ERROR_OUTOFMEMORY = 14;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_INTERNAL_ERROR = 1359;
constexpr uint32_t ERROR_FUNCTION_FAILED = 1627;

#pragma GCC visibility pop

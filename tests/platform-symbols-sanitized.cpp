// A library of the C and C++ runtimes alone, built by the test with g++'s AddressSanitizer: the
// functions its shared runtime intercepts are left open unversioned, and are still the runtimes'.
#include <cstring>
#include <string>
#include <vector>

std::string JoinedForTheCheck(const std::vector<std::string>& parts, const char* tail) {
  std::string joined;
  for (const std::string& part : parts) joined += part;
  char buffer[16];
  std::memcpy(buffer, tail, std::strlen(tail) < 15 ? std::strlen(tail) + 1 : 1);
  return joined + buffer;
}

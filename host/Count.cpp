/*
 * Joins a count with the caller's singular or plural noun.
 */
#include "host/Count.h"

namespace host {

// Only exactly 1 takes `one`; 0 and every larger count take `many`, so Count(0, "file", "files")
// gives "0 files".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace host

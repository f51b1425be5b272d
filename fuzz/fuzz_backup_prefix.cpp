// The backup prefix of a data-only restore is user input: reading it must never crash, and a
// prefix of the form number, separator, word must read back as that number and word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "coordinator/HANARestoreCoordinator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  HANAVELA::BackupPrefix parsed = HANAVELA::ParseBackupPrefix(text);
  for (char c : parsed.word)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_')
      std::abort();
  // A well-formed prefix built from the parsed parts reads back the same.
  if (parsed.snapJobId != 0 && !parsed.word.empty()) {
    std::string rebuilt = std::to_string(parsed.snapJobId) + "_" + parsed.word;
    HANAVELA::BackupPrefix again = HANAVELA::ParseBackupPrefix(rebuilt);
    if (again.snapJobId != parsed.snapJobId || again.word != parsed.word) std::abort();
  }
  return 0;
}

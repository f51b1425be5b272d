// The scenario loader reads files people write: whatever the bytes, it returns a scenario or
// refuses the text with a ScenarioError that names the source; no other exception, no crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/ScenarioLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string source = "fuzz.json";
  try {
    sandbox::Scenario scenario = host::ParseScenario(text, source);
    (void)scenario;
  } catch (const host::ScenarioError& error) {
    const std::string message = error.what();
    if (message.compare(0, source.size() + 2, source + ": ") != 0 ||
        message.size() <= source.size() + 2)
      std::abort();
  }
  return 0;
}

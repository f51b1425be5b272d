// The scenario `hana-restore demo` runs: a scale-out restore from snapshots, built in.
#pragma once

namespace host {
extern const char* const kDemoScenario;
extern const char* const kDemoSource;  // the example file it was built from
}  // namespace host

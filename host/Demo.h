// The scenario `hana-restore demo` runs: a scale-out restore from snapshots, built in.
#pragma once

#include <string>

namespace host {
extern const char* const kDemoScenario;
// The example file it was built from: the installed copy beside an installed program, else its
// path in the source tree.
std::string DemoSource();
}  // namespace host

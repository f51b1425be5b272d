// The folder the sandbox platform keeps its files in: node file systems, job results, the log.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class SandboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SandboxFolder {
  std::string path;
  bool temporary = false;
};

// Makes a new temporary folder when `requested` is empty; otherwise uses it, creating it when
// missing. A folder already in use must be one this program made (it holds ".hana-sandbox"),
// so that nothing else is ever cleared. The node file systems of an earlier run are removed:
// a stale map file copy must not stand in for one this job did not distribute.
SandboxFolder PrepareSandboxFolder(const std::string& requested);

}  // namespace host

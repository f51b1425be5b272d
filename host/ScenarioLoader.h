// Reads a scenario file into the sandbox's scenario. Every key is checked: unknown keys, wrong
// types and numbers out of range are refused with the file, the JSON path and what was expected.
#pragma once

#include <stdexcept>
#include <string>

#include "sandbox/World.h"

namespace host {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `source` names the text in messages (the file name). Throws ScenarioError.
sandbox::Scenario ParseScenario(const std::string& text, const std::string& source);
sandbox::Scenario LoadScenarioFile(const std::string& path);

// The largest file the index may list: files are written for real when restored.
constexpr uint64_t kMaxFileSize = 64ULL * 1024 * 1024;
// The largest scenario file read: a million index files take less than half of it.
constexpr uint64_t kMaxScenarioBytes = 256ULL * 1024 * 1024;
// Item counts a scenario may preset: far from where adding the job's own would overflow.
constexpr uint64_t kMaxItemCount = (1ULL << 53) - 1;

}  // namespace host

// Reads a scenario file into the sandbox's scenario. Every key is checked: unknown keys, wrong
// types and numbers out of range are refused with the file, the JSON path and what was expected.
// The keys are described once, in the table of ScenarioKeys.cpp (ScenarioFormat()); the loader
// reads through that description and the JSON Schema and the reference are written from it.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox/Scenario.h"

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

// What a value of the scenario may be, as the loader reads it.
struct Shape;
using ShapePtr = std::shared_ptr<const Shape>;

struct Member {
  std::string name;
  ShapePtr shape;
  nlohmann::json fallback;  // the value an absent key has; discarded when there is none to show
  std::string meaning;      // one line
  bool required = false;
};

struct Shape {
  std::string words;            // how the reference names it
  nlohmann::json schema;        // JSON Schema keywords of the value itself (null: none)
  std::vector<Member> members;  // an object with these keys and no others
  ShapePtr items;               // an array of these
  ShapePtr values;              // an object used as a map, with values of these
  std::string keys;             // ... and keys that are these (words)
  std::string keyPattern;       // ... matching this
  std::vector<ShapePtr> anyOf;  // one of these
  bool expand = true;           // the reference lists the keys inside
};

// The scenario file as a whole.
const Shape& ScenarioFormat();

// Generated from ScenarioFormat(): the JSON Schema (draft 2020-12) and the reference in Markdown.
nlohmann::ordered_json ScenarioSchema();
std::string ScenarioReference();

}  // namespace host

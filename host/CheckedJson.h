// The scenario file's text as a JSON document, built in one pass: a key given twice in one object
// and nesting deeper than a scenario needs are refused, with the JSON path; malformed JSON with
// its line and column.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace host {

// `text` read from `source` (named in messages). Throws ScenarioError.
nlohmann::json BuildCheckedJson(const std::string& text, const std::string& source);

// How a JSON path names the member `key`: `.key`, or `["key"]` when it is not a plain word.
std::string PathSegment(const std::string& key);

}  // namespace host

#include "host/CheckedJson.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "host/ScenarioLoader.h"

namespace host {

using nlohmann::json;

std::string PathSegment(const std::string& key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  return plain ? "." + key : "[" + json(key).dump() + "]";
}

namespace {

// No scenario needs more than a handful of levels.
constexpr size_t kMaxDepth = 32;

struct TooDeep {
  std::string path;
};

// Builds the document in one pass with the library's own DOM builder, remembering the first key
// that occurs twice in one object and refusing nesting deeper than kMaxDepth before the levels
// below are built. (The parser's callback interface would do the same but looks through the
// whole enclosing array at the end of every element: quadratic in the number of files.)
class CheckedDom {
 public:
  explicit CheckedDom(json& document) : m_dom(document, true) {}

  bool null() {
    Element();
    return m_dom.null();
  }
  bool boolean(bool v) {
    Element();
    return m_dom.boolean(v);
  }
  bool number_integer(json::number_integer_t v) {
    Element();
    return m_dom.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Element();
    return m_dom.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    Element();
    return m_dom.number_float(v, s);
  }
  bool string(json::string_t& v) {
    Element();
    return m_dom.string(v);
  }
  bool binary(json::binary_t& v) {
    Element();
    return m_dom.binary(v);
  }
  bool start_object(std::size_t n) {
    Enter(false);
    return m_dom.start_object(n);
  }
  bool end_object() {
    --m_depth;
    return m_dom.end_object();
  }
  bool start_array(std::size_t n) {
    Enter(true);
    return m_dom.start_array(n);
  }
  bool end_array() {
    --m_depth;
    return m_dom.end_array();
  }
  bool key(json::string_t& k) {
    Frame& top = m_frames[m_depth - 1];
    top.key = k;
    if (!top.Insert(k) && m_duplicate.empty())
      m_duplicate = Path() + ": the key " + json(k).dump() + " occurs twice";
    return m_dom.key(k);
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return m_dom.parse_error(position, token, error);
  }

  const std::string& Duplicate() const { return m_duplicate; }

 private:
  struct Frame {
    bool array = false;
    size_t count = 0;               // elements so far, in an array
    std::string key;                // the last key, in an object
    std::string segment;            // how the parent names this container
    std::vector<std::string> keys;  // few keys: a look through them beats hashing
    std::set<std::string> many;
    bool Insert(const std::string& k) {
      if (many.empty() && keys.size() < 16) {
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) return false;
        keys.push_back(k);
        return true;
      }
      if (many.empty()) many.insert(keys.begin(), keys.end());
      return many.insert(k).second;
    }
  };

  void Element() {
    if (m_depth > 0 && m_frames[m_depth - 1].array) ++m_frames[m_depth - 1].count;
  }
  void Enter(bool array) {
    std::string segment;
    if (m_depth > 0) {
      Frame& parent = m_frames[m_depth - 1];
      segment = parent.array ? "[" + std::to_string(parent.count++) + "]" : PathSegment(parent.key);
    }
    if (m_depth >= kMaxDepth) throw TooDeep{Path() + segment};
    // A level's frame is kept for the next container at that level, with what it allocated:
    // a scenario has a hundred thousand small objects side by side.
    if (m_depth == m_frames.size()) m_frames.emplace_back();
    Frame& frame = m_frames[m_depth++];
    frame.array = array;
    frame.count = 0;
    frame.key.clear();
    frame.segment = std::move(segment);
    frame.keys.clear();
    frame.many.clear();
  }
  std::string Path() const {
    std::string path = "$";
    for (size_t level = 0; level < m_depth; ++level) path += m_frames[level].segment;
    return path;
  }

  nlohmann::detail::json_sax_dom_parser<json> m_dom;
  std::vector<Frame> m_frames;  // the open containers are the first m_depth
  size_t m_depth = 0;
  std::string m_duplicate;
};

// "line L, column C" of a byte position (1-based, as the parser reports it).
std::string Position(const std::string& text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

json BuildCheckedJson(const std::string& text, const std::string& source) {
  json document;
  CheckedDom duplicates(document);
  try {
    json::sax_parse(text, &duplicates, nlohmann::detail::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/true);
  } catch (const TooDeep& deep) {
    throw ScenarioError(source + ": " + deep.path + ": nested deeper than " +
                        std::to_string(kMaxDepth) + " levels");
  } catch (const json::parse_error& error) {
    std::string reason = error.what();
    size_t colon = reason.find(": ", reason.find("parse error"));
    reason = colon == std::string::npos ? reason : reason.substr(colon + 2);
    throw ScenarioError(source + ": " + Position(text, error.byte) + ": malformed JSON: " + reason);
  } catch (const json::exception& error) {
    // A number too large even for a double (out_of_range); the parser gives no position for it.
    std::string reason = error.what();
    size_t bracket = reason.find("] ");
    reason = bracket == std::string::npos ? reason : reason.substr(bracket + 2);
    throw ScenarioError(source + ": malformed JSON: " + reason);
  }
  if (!duplicates.Duplicate().empty()) throw ScenarioError(source + ": " + duplicates.Duplicate());
  return document;
}

}  // namespace host

#include "host/ScenarioLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sandbox/Call.h"
#include "sandbox/EditDistance.h"
#include "sandbox/Names.h"

namespace host {

namespace {

using nlohmann::json;

std::string PathSegment(const std::string& key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  return plain ? "." + key : "[" + json(key).dump() + "]";
}

std::string Describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return value.dump();
    case json::value_t::number_float:
      return "the number " + value.dump();
    case json::value_t::string: {
      std::string text = value.get<std::string>();
      if (text.size() > 40) text = text.substr(0, 37) + "...";
      return "the string " + json(text).dump();
    }
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return "a value of another kind";
  }
}

using sandbox::EditDistance;

// One value of the scenario with its place, for precise messages.
class Value {
 public:
  // The document itself, named `root` in messages, read from `source`.
  Value(const json& value, std::string root, std::string source)
      : m_value(value), m_root(std::move(root)), m_source(std::move(source)) {}
  // A member or an element of `parent`, which outlives it. The path and the source are found
  // only for a message: most values never need one.
  Value(const json& value, const Value& parent, const std::string& key)
      : m_value(value), m_parent(&parent), m_key(&key) {}
  Value(const json& value, const Value& parent, size_t index)
      : m_value(value), m_parent(&parent), m_index(index) {}

  std::string Path() const {
    if (m_parent == nullptr) return m_root;
    return m_parent->Path() + (m_key ? PathSegment(*m_key) : "[" + std::to_string(m_index) + "]");
  }

  bool IsNull() const { return m_value.is_null(); }
  const json& Raw() const { return m_value; }

  const std::string& Source() const { return m_parent ? m_parent->Source() : m_source; }

  [[noreturn]] void Fail(const std::string& message) const {
    throw ScenarioError(Source() + ": " + Path() + ": " + message);
  }
  [[noreturn]] void Expected(const std::string& what) const {
    Fail("expected " + what + ", found " + Describe(m_value));
  }

  std::string String() const {
    if (!m_value.is_string()) Expected("a string");
    return m_value.get<std::string>();
  }

  bool Bool() const {
    if (!m_value.is_boolean()) Expected("true or false");
    return m_value.get<bool>();
  }

  int64_t Int(int64_t min = std::numeric_limits<int64_t>::min(),
              int64_t max = std::numeric_limits<int64_t>::max()) const {
    const std::string range =
        min == std::numeric_limits<int64_t>::min() && max == std::numeric_limits<int64_t>::max()
            ? std::string("a 64-bit integer")
            : "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (m_value.is_number_unsigned()) {
      const uint64_t number = m_value.get<uint64_t>();
      if (number > static_cast<uint64_t>(max) || (min > 0 && number < static_cast<uint64_t>(min)))
        Expected(range);
      return static_cast<int64_t>(number);
    }
    if (!m_value.is_number_integer()) Expected(range);
    int64_t number = m_value.get<int64_t>();
    if (number < min || number > max) Expected(range);
    return number;
  }

  uint64_t UInt(uint64_t max = std::numeric_limits<uint64_t>::max()) const {
    const std::string range = max == std::numeric_limits<uint64_t>::max()
                                  ? std::string("a 64-bit integer from 0")
                                  : "an integer from 0 to " + std::to_string(max);
    if (m_value.is_number_unsigned()) {
      if (m_value.get<uint64_t>() > max) Expected(range);
      return m_value.get<uint64_t>();
    }
    if (!m_value.is_number_integer() || m_value.get<int64_t>() < 0) Expected(range);
    uint64_t number = static_cast<uint64_t>(m_value.get<int64_t>());
    if (number > max) Expected(range);
    return number;
  }

  int32_t Int32() const { return static_cast<int32_t>(Int(INT32_MIN, INT32_MAX)); }
  uint32_t UInt32() const { return static_cast<uint32_t>(UInt(UINT32_MAX)); }

  // An object whose keys are among `names`: `each` gets the position of each key's name; any other
  // key is an error.
  void Object(const std::vector<const char*>& names,
              const std::function<void(size_t, const Value&)>& each) const {
    if (!m_value.is_object()) Expected("an object");
    for (const auto& item : m_value.items()) {
      // Named copies: lambdas cannot capture structured bindings before C++20 (clang).
      const std::string& key = item.key();
      const json& member = item.value();
      auto name = std::find_if(names.begin(), names.end(), [&](const char* n) { return key == n; });
      if (name == names.end()) UnknownKey(key, names);
      each(static_cast<size_t>(name - names.begin()), Value(member, *this, key));
    }
  }

  // An object used as a map: each key and value.
  void Entries(const std::function<void(const std::string&, const Value&)>& each) const {
    if (!m_value.is_object()) Expected("an object");
    for (const auto& [key, member] : m_value.items()) each(key, Value(member, *this, key));
  }

  void Each(const std::function<void(const Value&)>& each) const {
    if (!m_value.is_array()) Expected("an array");
    for (size_t i = 0; i < m_value.size(); ++i) each(Value(m_value[i], *this, i));
  }

  // A map key that must be a decimal number.
  uint64_t KeyNumber(const std::string& key, const std::string& what) const {
    bool digits = !key.empty() && key.size() <= 20 &&
                  std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    errno = 0;
    unsigned long long number = digits ? std::strtoull(key.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE)
      throw ScenarioError(Source() + ": " + Path() + ": key " + json(key).dump() + " is not " +
                          what + " (expected a decimal integer from 0 to " +
                          std::to_string(std::numeric_limits<uint64_t>::max()) + ")");
    return static_cast<uint64_t>(number);
  }

 private:
  [[noreturn]] void UnknownKey(const std::string& key,
                               const std::vector<const char*>& names) const {
    std::string known, closest;
    size_t best = 3;  // suggest only near misses
    for (const char* name : names) {
      known += std::string(known.empty() ? "" : ", ") + name;
      size_t distance = EditDistance(key, name);
      if (distance < best) {
        best = distance;
        closest = name;
      }
    }
    std::string message = "unknown key " + json(key).dump();
    if (!closest.empty()) message += " (did you mean \"" + closest + "\"?)";
    Fail(message + "; expected one of: " + known);
  }

  const json& m_value;
  const Value* m_parent = nullptr;
  const std::string* m_key = nullptr;  // a member's key; an element has its index
  size_t m_index = 0;
  std::string m_root;
  std::string m_source;  // the root's only
};

// ---------------------------------------------------------------------------------------------
// How each kind of value is read and described. A kind reads a value in place, so an object
// given in part keeps the defaults of the keys it leaves out.

const json kEmptyObject = json::object();
const json kNone = json(json::value_t::discarded);  // a key without a default to show

template <typename V>
struct Kind {
  ShapePtr shape;
  std::function<void(const Value&, V&)> read;
  std::function<json(const V&)> show;  // a default as JSON, for the schema and the reference
  bool fillsAbsent = false;  // an object with a key whose default differs from the struct's
};

ShapePtr MakeShape(std::string words, json schema) {
  auto shape = std::make_shared<Shape>();
  shape->words = std::move(words);
  shape->schema = std::move(schema);
  return shape;
}

ShapePtr AnyOf(std::string words, std::vector<ShapePtr> choices) {
  auto shape = std::make_shared<Shape>();
  shape->words = std::move(words);
  shape->anyOf = std::move(choices);
  return shape;
}

ShapePtr Opaque(ShapePtr shape) {
  auto copy = std::make_shared<Shape>(*shape);
  copy->expand = false;
  return copy;
}

Kind<bool> Bool() {
  return {MakeShape("boolean", {{"type", "boolean"}}),
          [](const Value& v, bool& out) { out = v.Bool(); }, [](const bool& b) { return json(b); }};
}

// An integer of type V within [min, max]; the messages name the range as before.
template <typename V>
Kind<V> Integer(V min = std::numeric_limits<V>::min(), V max = std::numeric_limits<V>::max()) {
  json schema = {{"type", "integer"}};
  std::string words;
  const bool full = min == std::numeric_limits<V>::min() && max == std::numeric_limits<V>::max();
  if (full && sizeof(V) == 8) {
    words = std::is_signed<V>::value ? "integer (64-bit)" : "integer from 0 (64-bit)";
    if (!std::is_signed<V>::value) schema["minimum"] = 0;
  } else {
    words = "integer from " + std::to_string(min) + " to " + std::to_string(max);
    schema["minimum"] = min;
    schema["maximum"] = max;
  }
  return {MakeShape(words, schema),
          [min, max](const Value& v, V& out) {
            // Unsigned from 0, or beyond the signed range: read as unsigned, named "from 0".
            const bool asUnsigned =
                !std::is_signed<V>::value &&
                (min == 0 || static_cast<uint64_t>(max) >
                                 static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
            if (asUnsigned)
              out = static_cast<V>(v.UInt(static_cast<uint64_t>(max)));
            else
              out = static_cast<V>(v.Int(static_cast<int64_t>(min), static_cast<int64_t>(max)));
          },
          [](const V& n) { return json(n); }};
}

Kind<std::string> Text() {
  return {MakeShape("string", {{"type", "string"}}),
          [](const Value& v, std::string& out) { out = v.String(); },
          [](const std::string& s) { return json(s); }};
}

// A string checked by `read`, with the pattern that says the same to a schema validator.
Kind<std::string> CheckedText(std::string words, const char* pattern,
                              std::string (*read)(const Value&, bool), bool flag) {
  return {MakeShape(std::move(words), {{"type", "string"}, {"pattern", pattern}}),
          [read, flag](const Value& v, std::string& out) { out = read(v, flag); },
          [](const std::string& s) { return json(s); }};
}

// Names become file and folder names in the sandbox, which the file system keeps to 255 bytes.
constexpr size_t kNameMax = 255;
constexpr char kNamesAtMost[] =
    "names of at most 255 bytes between the \"/\" (a longer one cannot be a file name)";

// A SID names one directory: not empty, no "/".
std::string ReadSid(const Value& v, bool) {
  const std::string sid = v.String();
  if (sid.empty() || sid.find('/') != std::string::npos)
    v.Expected("a SID (one directory name: not empty, no \"/\")");
  return sid;
}

// Client names become folder names in the sandbox (nodes/<client>): nothing that could leave it.
std::string ReadClientName(const Value& v, bool mayBeEmpty) {
  const std::string name = v.String();
  bool plain = name != "." && name != ".." && (mayBeEmpty || !name.empty());
  for (char c : name)
    plain = plain && c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  if (name.size() > kNameMax) v.Expected(kNamesAtMost);
  if (!plain)
    v.Expected(std::string("a client name (") + (mayBeEmpty ? "" : "not empty, ") +
               "no \"/\", not \".\" or \"..\", no control characters)");
  return name;
}

Kind<std::string> ClientName(bool mayBeEmpty = false) {
  return CheckedText(mayBeEmpty ? "client name or \"\"" : "client name",
                     mayBeEmpty ? R"(^(?!\.\.?$)[^/\x00-\x1f\x7f]{0,255}$)"
                                : R"(^(?!\.\.?$)[^/\x00-\x1f\x7f]{1,255}$)",
                     ReadClientName, mayBeEmpty);
}

// Mount paths are written into the map file line by line and pair source with destination
// volumes: a relative path or one with ".." pairs with nothing on a node, and a job that restores
// nothing must not pass for one that succeeded.
std::string ReadMountPath(const Value& v, bool destination) {
  std::string path = v.String();
  if (path.find('\0') != std::string::npos) v.Expected("a mount path without NUL characters");
  if (path.empty() || path.front() != '/')
    v.Expected(destination ? "an absolute destination mount path"
                           : "an absolute source mount path");
  for (size_t start = 1; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0)
      v.Expected("a mount path without \"..\" components");
    if (end - start > kNameMax) v.Expected(kNamesAtMost);
    start = end + 1;
  }
  return path;
}

Kind<std::string> MountPath(bool destination) {
  return CheckedText("absolute mount path", R"(^/(?!(.*/)?\.\.(/|$))(?!.*[^/]{256})[^\x00]*$)",
                     ReadMountPath, destination);
}

// The job results area lies below the sandbox's jobresults/, which each run clears: a folder
// elsewhere would keep a stale marker that changes the next run's database stop.
std::string ReadResultsFolder(const Value& v, bool) {
  std::string path = v.String();
  bool plain = !path.empty() && path.front() != '/' && path.find('\0') == std::string::npos;
  for (size_t start = 0; plain && start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    plain = path.compare(start, end - start, "..") != 0;
    start = end + 1;
  }
  if (!plain)
    v.Expected(
        "a folder below the sandbox's jobresults/ (a relative path without \"..\" "
        "components)");
  return path;
}

Kind<std::string> ResultsFolder() {
  return CheckedText("relative folder path", R"(^(?!/)(?!(.*/)?\.\.(/|$))[^\x00]+$)",
                     ReadResultsFolder, false);
}

// Restored files are written below the node's folder: only plain absolute paths.
std::string ReadFilePath(const Value& v, bool) {
  std::string path = v.String();
  if (path.find('\0') != std::string::npos) v.Expected("a file path without NUL characters");
  bool plain = !path.empty() && path.front() == '/' && path.back() != '/';
  bool shortNames = true;
  for (size_t start = 1; plain && start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const size_t length = end - start;
    plain = length > 0 && !(length <= 2 && path.compare(start, length, "..", length) == 0);
    shortNames = shortNames && length <= kNameMax;
    start = end + 1;
  }
  if (!plain) v.Expected("an absolute file path without empty, \".\" or \"..\" components");
  if (!shortNames) v.Expected(kNamesAtMost);
  return path;
}

Kind<std::string> FilePath() {
  return CheckedText("absolute file path", R"(^(/(?!\.\.?(/|$))[^/\x00]{1,255})+$)", ReadFilePath,
                     false);
}

// One of a few fixed strings.
Kind<std::string> Enum(std::vector<std::string> names) {
  std::string expected;
  for (const std::string& name : names)
    expected += (expected.empty() ? "one of " : ", ") + json(name).dump();
  return {MakeShape(expected, {{"type", "string"}, {"enum", names}}),
          [names, expected](const Value& v, std::string& out) {
            const std::string text = v.Raw().is_string() ? v.String() : std::string();
            if (std::find(names.begin(), names.end(), text) == names.end()) v.Expected(expected);
            out = text;
          },
          [](const std::string& s) { return json(s); }};
}

template <typename V>
Kind<std::optional<V>> Optional(const Kind<V>& kind) {
  return {
      AnyOf(kind.shape->words + " or null", {MakeShape("null", {{"type", "null"}}), kind.shape}),
      [read = kind.read](const Value& v, std::optional<V>& out) {
        if (v.IsNull()) {
          out.reset();
          return;
        }
        V value{};
        read(v, value);
        out = std::move(value);
      },
      [show = kind.show](const std::optional<V>& o) { return o ? show(*o) : json(); }};
}

std::string Plural(const Shape& shape) { return shape.members.empty() ? shape.words : "objects"; }

ShapePtr ArrayOf(const ShapePtr& items) {
  auto shape = std::make_shared<Shape>();
  shape->words = "array of " + Plural(*items);
  shape->schema = {{"type", "array"}};
  shape->items = items;
  return shape;
}

// A list or a set of values of one kind.
template <typename C>
Kind<C> Collection(const Kind<typename C::value_type>& kind) {
  using V = typename C::value_type;
  return {ArrayOf(kind.shape),
          [read = kind.read](const Value& v, C& out) {
            out.clear();
            v.Each([&](const Value& item) {
              V element{};
              read(item, element);
              out.insert(out.end(), std::move(element));
            });
          },
          [show = kind.show](const C& items) {
            json array = json::array();
            for (const V& item : items) array.push_back(show(item));
            return array;
          }};
}

template <typename V>
Kind<std::vector<V>> List(const Kind<V>& kind) {
  return Collection<std::vector<V>>(kind);
}

template <typename V>
Kind<std::set<V>> Set(const Kind<V>& kind) {
  return Collection<std::set<V>>(kind);
}

// The keys of an object used as a map.
template <typename K>
struct MapKey {
  std::string words;
  std::string pattern;  // empty: any key
  std::function<K(const Value& map, const std::string& key, const Value& entry)> read;
};

MapKey<std::string> AnyKey(std::string words) {
  return {std::move(words), "",
          [](const Value&, const std::string& key, const Value&) { return key; }};
}

MapKey<uint64_t> InstanceKey() {
  return {"instance id", "^[0-9]+$", [](const Value& map, const std::string& key, const Value&) {
            return map.KeyNumber(key, "an instance id");
          }};
}

MapKey<int64_t> JobKey() {
  return {"job id", "^[0-9]+$", [](const Value& map, const std::string& key, const Value& entry) {
            const uint64_t id = map.KeyNumber(key, "a job id");
            if (id > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
              entry.Fail("job id out of range");
            return static_cast<int64_t>(id);
          }};
}

template <typename K, typename V>
Kind<std::map<K, V>> Map(const MapKey<K>& key, const Kind<V>& kind) {
  auto shape = std::make_shared<Shape>();
  shape->words = "map of " + key.words + " to " + Plural(*kind.shape);
  shape->schema = {{"type", "object"}};
  shape->values = kind.shape;
  shape->keys = key.words;
  shape->keyPattern = key.pattern;
  return {shape,
          [readKey = key.read, read = kind.read](const Value& v, std::map<K, V>& out) {
            out.clear();
            v.Entries([&](const std::string& name, const Value& entry) {
              read(entry, out[readKey(v, name, entry)]);
            });
          },
          [](const std::map<K, V>& map) { return map.empty() ? json::object() : json(); }};
}

// One key of an object of type T.
template <typename T>
struct Field {
  Member member;
  std::function<void(const Value&, T&)> read;
  std::optional<json> given;  // a default of the scenario file that differs from T's own
  bool fillsAbsent = false;

  // The default this key has in a scenario file, where T's own would not make a working restore.
  Field Default(json value) && {
    member.fallback = value;
    given = std::move(value);
    fillsAbsent = true;
    return std::move(*this);
  }
  Field Required() && {
    member.required = true;
    member.fallback = kNone;
    return std::move(*this);
  }
};

template <typename T, typename V>
Field<T> Key(const char* name, V T::*slot, const Kind<V>& kind, const char* meaning) {
  Field<T> field;
  // An object's default is in its keys' rows.
  const bool shown = kind.show && kind.shape->members.empty();
  field.member = {name, kind.shape, shown ? kind.show(T{}.*slot) : kNone, meaning};
  field.read = [slot, read = kind.read](const Value& v, T& into) { read(v, into.*slot); };
  field.fillsAbsent = kind.fillsAbsent;
  return field;
}

// A key of a member of T (`code` of a fault's error).
template <typename T, typename M, typename V>
Field<T> Key(const char* name, M T::*outer, V M::*slot, const Kind<V>& kind, const char* meaning) {
  const Field<M> inner = Key(name, slot, kind, meaning);
  Field<T> field;
  field.member = inner.member;
  field.read = [outer, read = inner.read](const Value& v, T& into) { read(v, into.*outer); };
  field.fillsAbsent = inner.fillsAbsent;
  return field;
}

// A key read by hand: several members of T, or none.
template <typename T>
Field<T> Custom(const char* name, ShapePtr shape, json fallback, const char* meaning,
                std::function<void(const Value&, T&)> read) {
  Field<T> field;
  field.member = {name, std::move(shape), std::move(fallback), meaning};
  field.read = std::move(read);
  return field;
}

// An object with the given keys alone; `check` looks at it once read.
template <typename T>
Kind<T> Object(std::vector<Field<T>> fields,
               std::function<void(const Value&, const T&)> check = nullptr) {
  auto shape = std::make_shared<Shape>();
  shape->words = "object";
  shape->schema = {{"type", "object"}};
  std::vector<const char*> names;
  bool fillsAbsent = false;
  for (const Field<T>& field : fields) {
    shape->members.push_back(field.member);
    fillsAbsent = fillsAbsent || field.fillsAbsent;
  }
  for (const Member& member : shape->members) names.push_back(member.name.c_str());
  auto shared = std::make_shared<const std::vector<Field<T>>>(std::move(fields));
  Kind<T> kind;
  kind.shape = shape;
  kind.fillsAbsent = fillsAbsent;
  // The names point into the shape's members: the reader keeps the shape.
  kind.read = [shared, shape, names, fillsAbsent, check](const Value& v, T& into) {
    std::vector<bool> seen(fillsAbsent ? shared->size() : 0);
    v.Object(names, [&](size_t at, const Value& member) {
      (*shared)[at].read(member, into);
      if (fillsAbsent) seen[at] = true;
    });
    // An absent key takes the scenario file's default; an absent object its keys' defaults.
    for (size_t at = 0; fillsAbsent && at < shared->size(); ++at) {
      const Field<T>& field = (*shared)[at];
      if (seen[at] || !field.fillsAbsent) continue;
      field.read(Value(field.given ? *field.given : kEmptyObject, v, field.member.name), into);
    }
    if (check) check(v, into);
  };
  kind.show = [](const T&) { return kNone; };
  return kind;
}

// An object whose keys are read into the object that holds it (`hana.fail` into the HANA part).
template <typename T>
Field<T> Group(const char* name, std::vector<Field<T>> fields, const char* meaning) {
  Kind<T> kind = Object<T>(std::move(fields));
  Field<T> field;
  field.member = {name, kind.shape, kNone, meaning};
  field.read = kind.read;
  field.fillsAbsent = kind.fillsAbsent;
  return field;
}

// ---------------------------------------------------------------------------------------------
// Values of more than one form.

// A failure: null, a message (code 1627), or {"code": N, "message": "text"}.
Kind<sandbox::Failure> FailureObject() {
  return Object<sandbox::Failure>(
      {Key("code", &sandbox::Failure::code, Integer<uint32_t>(1, UINT32_MAX),
           "the error code, not 0"),
       Key("message", &sandbox::Failure::message, Text(), "the error text")});
}

Kind<sandbox::FailValue> Fail() {
  static const Kind<sandbox::Failure> object = FailureObject();
  Kind<sandbox::FailValue> kind;
  auto shape = std::make_shared<Shape>();
  shape->words = "fail value";
  shape->anyOf = {MakeShape("null", {{"type", "null"}}),
                  MakeShape("message (code 1627)", {{"type", "string"}}), object.shape};
  shape->expand = false;  // the reference says once what a fail value is
  kind.shape = shape;
  kind.read = [](const Value& v, sandbox::FailValue& out) {
    out.reset();
    if (v.IsNull()) return;
    sandbox::Failure failure;
    if (v.Raw().is_string()) {
      failure.message = v.String();
    } else {
      if (!v.Raw().is_object())
        v.Expected("null, a message, or {\"code\": N, \"message\": \"text\"}");
      object.read(v, failure);
    }
    out = failure;
  };
  kind.show = [](const sandbox::FailValue& f) {
    return f ? json{{"code", f->code}, {"message", f->message}} : json();
  };
  return kind;
}

// An item count a scenario may preset.
Kind<uint64_t> Count() { return Integer<uint64_t>(0, kMaxItemCount); }

Kind<sandbox::ItemCounts> Counts() {
  using C = sandbox::ItemCounts;
  return Object<C>({Key("failed", &C::failed, Count(), "items failed"),
                    Key("skipped", &C::skipped, Count(), "items skipped"),
                    Key("success", &C::success, Count(), "items restored")});
}

// "SNAP", "TAPE", "BLOCKLEVELVOL_SNAP" or a number.
Kind<int32_t> RecordType() {
  std::vector<std::string> names;
  for (const sandbox::RecordTypeName& known : sandbox::kRecordTypes) names.push_back(known.name);
  Kind<int32_t> kind;
  kind.shape =
      AnyOf("\"SNAP\", \"TAPE\", \"BLOCKLEVELVOL_SNAP\" or an integer",
            {MakeShape("name", {{"type", "string"}, {"enum", names}}), Integer<int32_t>().shape});
  kind.read = [](const Value& v, int32_t& out) {
    if (v.Raw().is_string()) {
      const std::string name = v.String();
      for (const sandbox::RecordTypeName& known : sandbox::kRecordTypes)
        if (name == known.name) {
          out = known.type;
          return;
        }
    } else if (v.Raw().is_number_integer()) {
      out = v.Int32();
      return;
    }
    v.Expected("\"SNAP\", \"TAPE\", \"BLOCKLEVELVOL_SNAP\" or an integer");
  };
  kind.show = [](const int32_t& type) {
    for (const sandbox::RecordTypeName& known : sandbox::kRecordTypes)
      if (type == known.type) return json(known.name);
    return json(type);
  };
  return kind;
}

// A lookup flag: "false", "true" or a boolean.
Kind<bool> Flag() {
  Kind<bool> kind;
  kind.shape = AnyOf("\"false\", \"true\" or a boolean",
                     {MakeShape("boolean", {{"type", "boolean"}}),
                      MakeShape("name", {{"type", "string"}, {"enum", {"false", "true"}}})});
  kind.read = [](const Value& v, bool& out) {
    if (v.Raw().is_boolean()) {
      out = v.Bool();
      return;
    }
    const std::string text = v.Raw().is_string() ? v.String() : std::string();
    if (text != "false" && text != "true") v.Expected("\"false\" or \"true\"");
    out = text == "true";
  };
  kind.show = [](const bool& b) { return json(b ? "true" : "false"); };
  return kind;
}

Kind<sandbox::TopologySpec> Topology(bool destination) {
  using N = sandbox::TopologySpec::Node;
  return Object<sandbox::TopologySpec>(
      {Key("nodes", &sandbox::TopologySpec::nodes,
           List(Object<N>({Key("host", &N::host, Text(), "the HANA host name"),
                           Key("paths", &N::paths, List(MountPath(destination)),
                               "its data volume mount paths; absolute, no \"..\"")})),
           "the nodes of the system")});
}

// ---------------------------------------------------------------------------------------------
// The scenario file. A new key is one line in its object's table: Key(name, member, kind,
// meaning), with .Default(value) where a scenario file's default differs from the struct's.

Kind<sandbox::JobSpec> Job() {
  using J = sandbox::JobSpec;
  return Object<J>({
      Key("id", &J::id, Integer<int64_t>(1), "job id; also names the restore map file"),
      Key("vantorId", &J::vantorId, Integer<uint32_t>(), "the job's vantor id"),
      Key("clientName", &J::clientName, ClientName(true),
          "the configuration's client name; \"\" = platform.physicalMachine"),
      Key("setting", &J::setting, Integer<int64_t>(),
          "the configuration's numeric setting (restore-start Initialize)"),
      Key("streamsPerNodeMode", &J::streamsPerNodeMode, Bool(), "streams counted per node"),
      Key("items", &J::items, Counts(), "the configuration's item counts before the job"),
      Key("reports", &J::reports, Counts(), "the coordinator reports' totals"),
      Key("reportsFail", &J::reportsFail, Bool(),
          "reading the reports' totals fails (the coordinator ignores it)"),
      Key("copyId", &J::copyId, Integer<uint64_t>(), "the framework's copy id for the job"),
      Key("appTypeId", &J::appTypeId, Integer<uint64_t>(), "job task record: application type id"),
      Key("instanceId", &J::instanceId, Optional(Integer<uint64_t>()),
          "job task record: instance id; null = task.sourceInstanceId"),
      Key("requestedStreams", &J::requestedStreams, Integer<int64_t>(),
          "restore options: requested number of streams"),
  });
}

Kind<sandbox::FrameworkSpec> Framework() {
  using F = sandbox::FrameworkSpec;
  using T = sandbox::TaskSpec;
  static const Kind<sandbox::FailValue> fail = Fail();
  const ShapePtr jobStatus = Object<F>({Custom<F>("jobStatus", Integer<int32_t>().shape, kNone,
                                                  "the job status it leaves", nullptr)})
                                 .shape;
  return Object<F>({
      Key("initialize", &F::initialize, Fail(), "the framework's initialize fails"),
      Key("holdsClientConfig", &F::holdsClientConfig, Bool(),
          "a restore client configuration is already held before getClientConfigObject"),
      Key("startObject", &F::startObject, Bool(),
          "false: CreateStartClientRestoreObj returns an empty reference"),
      Key("startInitialize", &F::startInitialize, Fail(),
          "the restore-start object's Initialize fails"),
      Key("getRestoreParameters", &F::getRestoreParameters, Fail(), "getRestoreParameters fails"),
      Key("holdsSnapManager", &F::holdsSnapManager, Bool(),
          "a snapshot manager is already held before MountSnaps"),
      Custom<F>("completion",
                Opaque(AnyOf("fail value or {\"jobStatus\": N}", {fail.shape, jobStatus})), json(),
                "OnComplete fails with this, or leaves {\"jobStatus\": N}; null: 1 when every task "
                "completed and no item failed or was skipped, else 3",
                [](const Value& x, F& framework) {
                  framework.completion.reset();
                  framework.completionJobStatus.reset();
                  if (x.Raw().is_object() && x.Raw().contains("jobStatus")) {
                    x.Object({"jobStatus"}, [&](size_t, const Value& s) {
                      framework.completionJobStatus = s.Int32();
                    });
                    return;
                  }
                  if (x.Raw().is_object() || x.Raw().is_string() || x.IsNull()) {
                    fail.read(x, framework.completion);
                    return;
                  }
                  x.Expected("null, a fail value or {\"jobStatus\": N}");
                }),
      Key("tasks", &F::tasks,
          Optional(List(Object<T>(
              {Key("ref", &T::ref, Integer<int32_t>(), "the task's ref"),
               Key("status", &T::status, Integer<int32_t>(), "its status (1 = waiting)"),
               Key("client", &T::client, ClientName(true), "the node it is for; \"\" = any")}))),
          "a fixed task list; null = one task per restore-record client, built after MountSnaps"),
      Key("requests", &F::requests, Optional(List(ClientName())),
          "scripted hand-out: node names whose getTask is called once each, in order, instead "
          "of simulated node controllers; null = node controllers"),
  });
}

// The options whose setter a scenario can make fail, by name.
std::vector<std::string> SettableOptions() {
  std::vector<std::string> names;
  for (const sandbox::OptionName& option : sandbox::kOptionNames)
    if (option.setByCoordinator) names.push_back(option.name);
  return names;
}

Kind<sandbox::TaskOptionsSpec> Task() {
  using T = sandbox::TaskOptionsSpec;
  return Object<T>({
      Key("sourceInstanceId", &T::sourceInstanceId, Integer<uint64_t>(),
          "the instance the backup is of"),
      Key("destinationInstanceId", &T::destinationInstanceId, Integer<uint64_t>(),
          "the instance restored to; the same as the source = in place"),
      Key("copyPrecedence", &T::copyPrecedence, Integer<uint64_t>(),
          "the copy to restore from; 0 = the coordinator looks the copy up in the archives "
          "(archives.byTime)")
          .Default(1),
      Key("toTime", &T::toTime, Integer<int64_t>(), "restore to this time (seconds since 1970)"),
      Key("fromTime", &T::fromTime, Integer<int64_t>(), "restore from this time"),
      Key("clientId", &T::clientId, Integer<uint64_t>(), "the task's client id"),
      Key("appTypeId", &T::appTypeId, Integer<uint64_t>(), "the task's application type id"),
      Key("backupsetId", &T::backupsetId, Integer<uint64_t>(), "the task's backup set id"),
      Key("subclientId", &T::subclientId, Integer<uint64_t>(), "the task's subclient id"),
      Key("backupPrefix", &T::backupPrefix, Text(),
          "data-only restore of the backup with this prefix, \"<snap job id>_<word>\""),
      Key("internalBackupId", &T::internalBackupId, Text(),
          "data-only restore of the backup with this HANA internal backup id"),
      // The option the coordinator reads is 32-bit.
      Key("snapRevert", &T::snapRevert, Integer<int64_t>(INT32_MIN, INT32_MAX),
          "non-zero: revert the snapshots in place instead of copying data (a revert to another "
          "instance is refused)"),
      Key("snapJob", &T::snapJob, Integer<int64_t>(), "the snapshot backup job"),
      Key("failSetOption", &T::failSetOption, Set(Enum(SettableOptions())),
          "options whose setter returns non-zero"),
  });
}

Kind<sandbox::PlatformSpec> Platform() {
  using P = sandbox::PlatformSpec;
  return Object<P>({
      Key("physicalMachine", &P::physicalMachine, ClientName(),
          "the client name of the coordinator's machine"),
      Key("settings", &P::settings,
          Map(AnyKey("section"), Map(AnyKey("setting"), Integer<int64_t>())),
          "settings by section and name (FileSystemAgent.nDefaultStreamsPerNode); absent = not "
          "found"),
      Key("jobResultsDirectory", &P::jobResultsDirectory, Optional(ResultsFolder()),
          "the job results area, a folder below <sandbox>/jobresults; null = "
          "<sandbox>/jobresults"),
      Key("failCreateDirectory", &P::failCreateDirectory, Bool(),
          "creating the job results directory fails"),
      Key("failOpen", &P::failOpen, Bool(), "opening the marker file fails (both modes)"),
  });
}

Kind<sandbox::ClientSpec> Client() {
  using C = sandbox::ClientSpec;
  return Object<C>({
      Key("name", &C::name, ClientName(), "the client name"),
      Key("id", &C::id, Integer<uint64_t>(), "the client id"),
      Key("hostname", &C::hostname, Text(), "its network host name"),
      Key("shortName", &C::shortName, Text(), "its short name"),
      Key("resolvesWith", &C::resolvesWith, Set(Flag()),
          "the lookup flags under which its host name and short name can be read"),
  });
}

Kind<sandbox::HanaSpec> Hana() {
  using H = sandbox::HanaSpec;
  using I = sandbox::InstanceSpec;
  return Object<H>({
      Key("instances", &H::instances,
          Map(InstanceKey(), Object<I>({
                                 Key("scaleOut", &I::scaleOut, Bool(), "the instance is scale-out"),
                                 Key("scaleOutUnknown", &I::scaleOutUnknown, Bool(),
                                     "asking whether it is scale-out fails"),
                                 Key("topology", &I::topology, Topology(false),
                                     "the topology stored with the backup"),
                                 Key("topologyText", &I::topologyText, Optional(Text()),
                                     "raw stored topology text, used instead of topology"),
                                 Key("topologyStatus", &I::topologyStatus, Integer<int32_t>(),
                                     "what reading the stored topology returns"),
                             })),
          "instance records; an instance not listed is unknown"),
      Key("live", &H::live, Map(InstanceKey(), Topology(true)),
          "the live topology of an instance; absent = no nodes (then an in-place restore uses "
          "the stored one)"),
      Key("hosts", &H::hosts, Map(InstanceKey(), Map(AnyKey("HANA host"), ClientName())),
          "the client of a HANA host; unlisted: a listed client of that name, else the lookup "
          "fails"),
      Key("sids", &H::sids, Map(InstanceKey(), CheckedText("a SID", "^[^/]+$", ReadSid, false)),
          "the SID of an instance, the directory under each base path that holds its volumes "
          "(/hana/data/<SID>/mnt00001); unlisted = read from its mount paths. The restore check "
          "needs it only where the mount paths show more than one"),
      Key("snapBackupJobs", &H::snapBackupJobs,
          Map(AnyKey("internal backup id"), Integer<int32_t>()),
          "the snapshot backup job of an internal backup id; unlisted = 0"),
      Group<H>("fail",
               {Key("validate", &H::failValidate, Fail(), "pre-restore validation fails"),
                Key("topology", &H::failTopology, Fail(), "reading the live topology fails"),
                Key("stop", &H::failStop, Fail(), "stopping the database fails"),
                Key("recover", &H::failRecover, Fail(), "recovering the database fails")},
               "failures of the HANA agent"),
  });
}

Kind<sandbox::IndexSpec> Index() {
  using X = sandbox::IndexSpec;
  using F = sandbox::IndexFileSpec;
  using E = sandbox::IndexEntrySpec;
  return Object<X>({
      Key("files", &X::files,
          List(Object<F>(
              {Key("path", &F::path, FilePath(), "where the file was").Required(),
               Key("archiveFileId", &F::archiveFileId, Integer<int64_t>(),
                   "the archive file that holds it"),
               Key("size", &F::size, Integer<uint64_t>(0, kMaxFileSize), "its size in bytes")},
              [](const Value& f, const F& file) {
                if (file.path.empty()) f.Fail("a file needs a \"path\"");
              })),
          "the backed-up files; every directory above a file becomes an entry too")
          .Default(json::parse(R"([
            {"path": "/hana/data/H00/mnt00001/hdb00001/datavolume_0000.dat",
             "archiveFileId": 1, "size": 65536},
            {"path": "/hana/data/H00/mnt00001/hdb00002.00003/datavolume_0000.dat",
             "archiveFileId": 1, "size": 32768}])")),
      Key("entries", &X::entries,
          List(Object<E>({Key("name", &E::name, Text(), "the entry's name"),
                          Key("path", &E::path, Text(), "its path"),
                          Key("dataPath", &E::dataPath, Text(), "its data path"),
                          Key("flag", &E::flag, Integer<int64_t>(), "1 = directory, 0 = file"),
                          Key("archiveFileId", &E::archiveFileId, Optional(Integer<int64_t>()),
                              "its archive file; null = no archive-file record")})),
          "raw index entries, added as written"),
      Key("pageSize", &X::pageSize, Integer<uint32_t>(), "entries per browse response"),
      Group<X>(
          "fail",
          {Key("initialize", &X::failInitialize, Set(Text()),
               "base paths for which Initialize returns non-zero"),
           Key("initFailed", &X::failInitFailed, Set(Text()),
               "base paths for which isInitFailed is true"),
           Key("notV2", &X::failNotV2, Set(Text()), "base paths whose request is not indexing v2"),
           Key("browse", &X::failBrowse, Set(Text()),
               "base paths for which Browse returns non-zero")},
          "failures of the browse client"),
  });
}

Kind<sandbox::ArchivesSpec> Archives() {
  using A = sandbox::ArchivesSpec;
  using J = sandbox::ArchiveJobSpec;
  using F = sandbox::ArchiveFileSpec;
  using C = sandbox::CopyPrecedenceSpec;
  const auto int32 = [](const char* name, int32_t F::*slot, const char* meaning) {
    return Key(name, slot, Integer<int32_t>(), meaning);
  };
  return Object<A>({
      Key("jobs", &A::jobs,
          Map(JobKey(),
              Object<J>({Key("result", &J::result, Integer<int32_t>(), "what the lookup returns"),
                         Key("creationTimes", &J::creationTimes, List(Integer<uint64_t>()),
                             "creation times of the job's archive files")})),
          "archive files of a job; an unlisted job returns 1"),
      Group<A>(
          "byTime",
          {Key("result", &A::byTimeResult, Integer<int32_t>(), "what the lookup returns"),
           Key("files", &A::byTimeFiles,
               List(Object<F>(
                   {int32("id", &F::id, "archive file id"),
                    Key("name", &F::name, Text(), "its name"),
                    int32("groupId", &F::groupId, "its archive group"),
                    int32("copyId", &F::copyId, "its copy"), int32("jobId", &F::jobId, "its job"),
                    int32("snapData", &F::snapData, "snapshot data flag"),
                    int32("snapCopy", &F::snapCopy, "snapshot copy flag"),
                    int32("originalSnapJob", &F::originalSnapJob, "the original snapshot job")})),
               "the files, the first available of the cycle first")},
          "archive files by time"),
      Key("copyPrecedence", &A::copyPrecedence,
          List(Object<C>(
              {Key("groupId", &C::groupId, Integer<int64_t>(), "archive group"),
               Key("copyId", &C::copyId, Integer<int64_t>(), "copy"),
               Key("precedence", &C::precedence, Integer<uint64_t>(), "its copy precedence")})),
          "copy id to copy precedence; an unlisted pair does not convert"),
  });
}

Kind<sandbox::RecordSpec> Record() {
  using R = sandbox::RecordSpec;
  return Object<R>({
      Key("afileId", &R::afileId, Integer<uint64_t>(), "the archive file to restore"),
      Key("vantorId", &R::vantorId, Integer<uint64_t>(), "its vantor id"),
      Key("type", &R::type, RecordType(), "the archive file type"),
      Key("clientName", &R::clientName, ClientName(true),
          "the source client: the node whose backup this is"),
  });
}

// "snapshot" or "streamed".
Kind<bool> BackupKind() {
  const Kind<std::string> names = Enum({"snapshot", "streamed"});
  return {names.shape,
          [read = names.read](const Value& v, bool& out) {
            std::string text;
            read(v, text);
            out = text == "snapshot";
          },
          [](const bool& snapshot) { return json(snapshot ? "snapshot" : "streamed"); }};
}

Kind<sandbox::BackupSpec> Backup() {
  using B = sandbox::BackupSpec;
  using A = sandbox::BackupArchiveSpec;
  using F = sandbox::BackupFileSpec;
  return Object<B>(
      {Key("jobId", &B::jobId, Integer<int64_t>(1), "the backup job id").Required(),
       Key("time", &B::time, Integer<int64_t>(0), "when it was taken (seconds since 1970)"),
       Key("kind", &B::snapshot, BackupKind(),
           "\"snapshot\" (records of type SNAP) or \"streamed\" (type TAPE)"),
       Key("archiveFiles", &B::archiveFiles,
           List(Object<A>(
               {Key("id", &A::id, Integer<uint64_t>(), "the archive file id"),
                Key("clientName", &A::clientName, ClientName(true),
                    "the source client it was backed up from"),
                Key("files", &A::files,
                    List(Object<F>(
                        {Key("path", &F::path, FilePath(), "where the file was").Required(),
                         Key("size", &F::size, Integer<uint64_t>(0, kMaxFileSize),
                             "its size in bytes")})),
                    "the files it holds; added to the backup index")})),
           "its archive files, one restore record each"),
       Key("copies", &B::copies, List(Integer<uint64_t>(1, UINT32_MAX)),
           "the copy precedences that hold it; the lowest is its primary copy")
           .Default(json::array({1}))},
      [](const Value& v, const B& backup) {
        if (backup.jobId <= 0) v.Fail("a backup needs \"jobId\", a job id from 1");
      });
}

// A call by its journal name; a name the sandbox's call table does not hold could never fire.
std::string ReadCallName(const Value& v, bool) {
  std::string name = v.String();
  if (!sandbox::FindCall(name)) v.Fail(sandbox::UnknownCallMessage(name));
  return name;
}

Kind<std::string> CallName() {
  json names = json::array();
  for (const sandbox::CallInfo& call : sandbox::kCalls) names.push_back(std::string(call.name));
  return {MakeShape("platform call name (the schema lists them)",
                    {{"type", "string"}, {"enum", names}}),
          [](const Value& v, std::string& out) { out = ReadCallName(v, false); },
          [](const std::string& s) { return json(s); }};
}

Kind<sandbox::FaultRule> Fault() {
  using F = sandbox::FaultRule;
  using E = sandbox::Failure;
  return Object<F>(
      {
          Key("call", &F::call, CallName(), "the platform call, as the report's calls name it")
              .Required(),
          Key("nth", &F::nth, Integer<uint32_t>(),
              "the nth call fails, counted from 1; 0 = every call"),
          Key("times", &F::times, Integer<uint32_t>(), "at most this many times; 0 = no limit"),
          Key("code", &F::error, &E::code, Integer<uint32_t>(1, UINT32_MAX), "the error code"),
          Key("message", &F::error, &E::message, Text(), "the error text")
              .Default("injected failure"),
      },
      [](const Value& v, const F& fault) {
        if (fault.call.empty()) v.Fail("a fault needs \"call\", a platform call name");
      });
}

Kind<sandbox::SnapshotsSpec> Snapshots() {
  using S = sandbox::SnapshotsSpec;
  return Object<S>({
      Key("mountSN", &S::mountSN, Text(), "what the restore-start object's getMountSN returns"),
      Key("load", &S::load, Fail(), "loading the snapshot manager fails"),
      Key("failMount", &S::failMount, Set(Integer<uint64_t>()),
          "archive file ids whose MountSnap fails"),
      Key("failRevert", &S::failRevert, Set(Text()), "client names whose RevertSnaps fails"),
      // A revert that takes minutes would only make the job look hung.
      Key("revertMillis", &S::revertMillis, Integer<int64_t>(0, 60000),
          "milliseconds one RevertSnaps call takes"),
  });
}

Kind<sandbox::Scenario> ScenarioKind() {
  using S = sandbox::Scenario;
  using C = sandbox::CopySpec;
  using N = sandbox::NodesSpec;
  return Object<S>({
      Custom<S>("$schema", MakeShape("string", {{"type", "string"}}), kNone,
                "the JSON Schema this file follows, for editors; ignored",
                [](const Value& v, S&) { v.String(); }),
      Key("name", &S::name, Text(), "free text, shown on the console and in the report"),
      Key("job", &S::job, Job(), "the framework's restore client configuration and job state"),
      Key("framework", &S::framework, Framework(), "the framework's own steps"),
      Key("task", &S::task, Task(), "the restore task (option store)"),
      Key("platform", &S::platform, Platform(), "the coordinator's machine and its settings"),
      Key("clients", &S::clients, Optional(List(Client())),
          "client lookup; null = the physical machine alone; a name not listed does not look up"),
      Key("hana", &S::hana, Hana(), "the HANA agent and instance records"),
      Key("index", &S::index, Index(), "the backup index behind the browse client"),
      Key("archives", &S::archives, Archives(), "the archive manager"),
      Key("records", &S::records, List(Record()),
          "the restore records getRestoreParameters returns")
          .Default(json::parse(R"([
            {"afileId": 1, "vantorId": 2, "type": "TAPE", "clientName": "coordhost"}])")),
      Key("backups", &S::backups, List(Backup()),
          "the backup history the framework restores from: the backup and copy that the task's "
          "snap job, to-time and copy precedence name give the restore records, and the archive "
          "manager answers from it; empty = one implicit backup of records, index and "
          "archives. Not together with records or archives"),
      Key("snapshots", &S::snapshots, Snapshots(), "the snapshot manager"),
      Key("faults", &S::faults, List(Fault()),
          "platform calls made to fail by name, beside the services' own failure keys"),
      Key("copy", &S::copy,
          Object<C>({Key("failConnect", &C::failConnect, Set(Text()),
                         "network host names the copy cannot connect to"),
                     Key("failCopy", &C::failCopy, Set(Text()),
                         "network host names a file copy to fails")}),
          "the file copy service"),
      Key("nodes", &S::nodes,
          Object<N>({Key("failTasks", &N::failTasks, Set(Text()),
                         "clients whose restore tasks end failed (status 6)")}),
          "the simulated node controllers"),
  });
}

const Kind<sandbox::Scenario>& TheScenario() {
  static const Kind<sandbox::Scenario> kind = ScenarioKind();
  return kind;
}

}  // namespace

const Shape& ScenarioFormat() { return *TheScenario().shape; }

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
    m_frames.pop_back();
    return m_dom.end_object();
  }
  bool start_array(std::size_t n) {
    Enter(true);
    return m_dom.start_array(n);
  }
  bool end_array() {
    m_frames.pop_back();
    return m_dom.end_array();
  }
  bool key(json::string_t& k) {
    Frame& top = m_frames.back();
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
    if (!m_frames.empty() && m_frames.back().array) ++m_frames.back().count;
  }
  void Enter(bool array) {
    Frame frame;
    frame.array = array;
    if (!m_frames.empty()) {
      Frame& parent = m_frames.back();
      frame.segment =
          parent.array ? "[" + std::to_string(parent.count++) + "]" : PathSegment(parent.key);
    }
    if (m_frames.size() >= kMaxDepth) throw TooDeep{Path() + frame.segment};
    m_frames.push_back(std::move(frame));
  }
  std::string Path() const {
    std::string path = "$";
    for (const Frame& frame : m_frames) path += frame.segment;
    return path;
  }

  nlohmann::detail::json_sax_dom_parser<json> m_dom;
  std::vector<Frame> m_frames;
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

sandbox::Scenario ParseScenario(const std::string& text, const std::string& source) {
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

  sandbox::Scenario scenario;
  Value root(document, "$", source);
  if (!document.is_object()) root.Expected("a JSON object");
  TheScenario().read(root, scenario);
  if (!scenario.backups.empty()) {
    // A history replaces the records and the archive manager's answers; its archive files'
    // files are the index (beside any the index lists itself).
    for (const char* key : {"records", "archives"})
      if (document.contains(key))
        throw ScenarioError(source + ": $." + key + ": not together with \"backups\", which " +
                            "gives the restore records and the archive manager's answers");
    const json* index = document.contains("index") ? &document.at("index") : nullptr;
    if (!index || !index->is_object() || !index->contains("files")) scenario.index.files.clear();
    scenario.records.clear();
    sandbox::AddBackupFilesToIndex(scenario);
  }
  return scenario;
}

sandbox::Scenario LoadScenarioFile(const std::string& path) {
  // Not blocking, so that a fifo or device given by mistake is refused rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw ScenarioError(path + ": cannot open the scenario file: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw ScenarioError(path + ": cannot read the scenario file: " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw ScenarioError(path + ": is a directory, not a scenario file");
  if (!S_ISREG(info.st_mode))
    throw ScenarioError(path + ": is not a regular file (a device, fifo or socket), not a " +
                        "scenario file");
  const auto tooLarge = [&](uint64_t size) {
    return ScenarioError(path + ": the scenario file has " + std::to_string(size) +
                         " bytes, more than the " + std::to_string(kMaxScenarioBytes) +
                         " a scenario may have");
  };
  if (static_cast<uint64_t>(info.st_size) > kMaxScenarioBytes) throw tooLarge(info.st_size);
  std::string content(static_cast<size_t>(info.st_size), '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {  // the file grew while read: read on up to the cap
      if (content.size() > kMaxScenarioBytes) throw tooLarge(content.size());
      content.resize(content.size() + 65536);
    }
    const ssize_t got = ::read(fd, &content[filled], content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw ScenarioError(path + ": cannot read the scenario file: " + std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  content.resize(filled);
  if (content.size() > kMaxScenarioBytes) throw tooLarge(content.size());
  return ParseScenario(content, path);
}

}  // namespace host

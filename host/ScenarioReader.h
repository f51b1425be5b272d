// The typed reader of the scenario file: a JSON value with its place (for messages naming the
// file and the JSON path), and kinds that read a value into a C++ member and describe it for the
// JSON Schema and the reference. The table of the scenario's keys (ScenarioKeys.cpp) is written
// with these.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/CheckedJson.h"
#include "host/ScenarioLoader.h"
#include "sandbox/EditDistance.h"

namespace host::reader {

using nlohmann::json;

// How an error message names a value: "null", "the string \"x\"", "an object", ...
std::string Describe(const json& value);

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

inline const json kEmptyObject = json::object();
inline const json kNone = json(json::value_t::discarded);  // a key without a default to show

template <typename V>
struct Kind {
  ShapePtr shape;
  std::function<void(const Value&, V&)> read;
  std::function<json(const V&)> show;  // a default as JSON, for the schema and the reference
  bool fillsAbsent = false;  // an object with a key whose default differs from the struct's
};

ShapePtr MakeShape(std::string words, json schema);
ShapePtr AnyOf(std::string words, std::vector<ShapePtr> choices);
// The same shape, its keys not listed in the reference.
ShapePtr Opaque(ShapePtr shape);

Kind<bool> Bool();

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

Kind<std::string> Text();

// A string checked by `read`, with the pattern that says the same to a schema validator.
Kind<std::string> CheckedText(std::string words, const char* pattern,
                              std::string (*read)(const Value&, bool), bool flag);

// One of a few fixed strings.
Kind<std::string> Enum(std::vector<std::string> names);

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

// How the reference names several values of a shape.
std::string Plural(const Shape& shape);

ShapePtr ArrayOf(const ShapePtr& items);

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

MapKey<std::string> AnyKey(std::string words);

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

// The whole scenario file read into `scenario`, through the table of keys (ScenarioKeys.cpp).
void ReadScenario(const Value& root, sandbox::Scenario& scenario);
// The scenario file's shape, from the same table.
const Shape& ScenarioShape();

}  // namespace host::reader

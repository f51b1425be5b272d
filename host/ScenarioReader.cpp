/*
 * Builds the parts of the reader that need no templates. Describe names a value for the error
 * messages that Value::Expected writes. The factories pair a Shape, which holds the reference's
 * words and the JSON Schema keywords, with a read function that checks through Value and a show
 * function that turns a default into JSON. The header's templates then combine these kinds into
 * the table of keys.
 */
#include "host/ScenarioReader.h"

#include <algorithm>

namespace host::reader {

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
      // A string over 40 characters is cut to its first 37 plus "...", so a 50-character string
      // shows 40 characters in the message.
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
  // The shape is copied, so the original keeps expand set for any other holder of the same
  // pointer.
  auto copy = std::make_shared<Shape>(*shape);
  copy->expand = false;
  return copy;
}

Kind<bool> Bool() {
  return {MakeShape("boolean", {{"type", "boolean"}}),
          [](const Value& v, bool& out) { out = v.Bool(); }, [](const bool& b) { return json(b); }};
}

Kind<std::string> Text() {
  return {MakeShape("string", {{"type", "string"}}),
          [](const Value& v, std::string& out) { out = v.String(); },
          [](const std::string& s) { return json(s); }};
}

Kind<std::string> CheckedText(std::string words, const char* pattern,
                              std::string (*read)(const Value&, bool), bool flag) {
  return {MakeShape(std::move(words), {{"type", "string"}, {"pattern", pattern}}),
          [read, flag](const Value& v, std::string& out) { out = read(v, flag); },
          [](const std::string& s) { return json(s); }};
}

Kind<std::string> Enum(std::vector<std::string> names) {
  std::string expected;
  for (const std::string& name : names)
    expected += (expected.empty() ? "one of " : ", ") + json(name).dump();
  return {MakeShape(expected, {{"type", "string"}, {"enum", names}}),
          [names, expected](const Value& v, std::string& out) {
            // A non-string is not read through String(), so its message lists the choices instead
            // of asking for a string.
            const std::string text = v.Raw().is_string() ? v.String() : std::string();
            if (std::find(names.begin(), names.end(), text) == names.end()) v.Expected(expected);
            out = text;
          },
          [](const std::string& s) { return json(s); }};
}

// An object's words are only "object", so its plural is "objects"; other shapes reuse their words,
// giving "array of string" for strings.
std::string Plural(const Shape& shape) { return shape.members.empty() ? shape.words : "objects"; }

ShapePtr ArrayOf(const ShapePtr& items) {
  auto shape = std::make_shared<Shape>();
  shape->words = "array of " + Plural(*items);
  shape->schema = {{"type", "array"}};
  shape->items = items;
  return shape;
}

MapKey<std::string> AnyKey(std::string words) {
  // The empty pattern means any key is accepted, and the key is returned as written.
  return {std::move(words), "",
          [](const Value&, const std::string& key, const Value&) { return key; }};
}

}  // namespace host::reader

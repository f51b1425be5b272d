// Schema message layer: the text form of a message, a small XML dialect, written by hand (no
// DOM, so huge messages cost only their text) and read with pugixml.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/CNMessageBase.h"
#include "sandbox/CNMessageFields.h"

namespace {

// Order matches the kinds (CNMessageFields.h).
const char* const kElementName[kKindCount] = {"i", "s", "r", "il", "sl", "rl"};

constexpr int kMaxDepth = 64;  // hostile text must not exhaust the stack

// Non-zero results of serialize/unserialize.
enum Result : int {
  kOk = 0,
  kBadXml = 1,      // not well-formed, or no single <msg> root
  kForeign = 2,     // root of another class
  kBadContent = 3,  // unknown element, bad attribute or value, duplicate field
  kTooDeep = 4,
  kNoMemory = 5,
};

// ---- text helpers ----

// Where serialize writes: into the text, or only counting its bytes. A message is measured
// first and written into one allocation of its size: grown by doubling, a text of tens of
// megabytes is copied and faulted in several times over.
class TextOut {
 public:
  explicit TextOut(std::string* text) : m_text(text) {}
  void append(const char* s, size_t n) {
    if (m_text)
      m_text->append(s, n);
    else
      m_size += n;
  }
  TextOut& operator+=(char c) {
    append(&c, 1);
    return *this;
  }
  TextOut& operator+=(const char* s) {
    append(s, std::strlen(s));
    return *this;
  }
  TextOut& operator+=(const std::string& s) {
    append(s.data(), s.size());
    return *this;
  }
  size_t size() const { return m_size; }

 private:
  std::string* m_text;
  size_t m_size = 0;
};

template <typename T>
void appendNumber(TextOut& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

template <typename T>
bool parseNumber(const char* s, T& v) {
  const char* end = s + std::strlen(s);
  if (s == end) return false;
  auto r = std::from_chars(s, end, v);
  return r.ec == std::errc() && r.ptr == end;
}

// True when the bytes are well-formed UTF-8 made of characters XML can carry as text.
bool isXmlText(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned d = p[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF)
      return false;
    i += len;
  }
  return true;
}

// Writes the tail of an open start tag plus the string as content. Strings XML cannot carry
// (NUL, control bytes, broken UTF-8) go as hex, marked e="x", so any bytes round-trip.
void appendStringContent(TextOut& out, const std::string& s) {
  if (s.empty()) {
    out += "/>";
    return;
  }
  // Most strings are plain printable ASCII: one look at each byte, then one copy.
  if (std::all_of(s.begin(), s.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>';
      })) {
    out += '>';
    out += s;
    return;
  }
  if (!isXmlText(s)) {
    static const char kHex[] = "0123456789abcdef";
    out += " e=\"x\">";
    for (unsigned char c : s) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return;
  }
  out += '>';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '\r':  // a raw CR would be folded into LF by conforming readers
        rep = "&#13;";
        break;
      default:
        continue;
    }
    out.append(s.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

bool decodeHex(const char* s, std::string& out) {
  size_t n = std::strlen(s);
  if (n % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(n / 2);
  for (size_t i = 0; i < n; i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

bool isBlank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

// Calls f on each element child; blank text between elements (indentation) is allowed,
// anything else is not.
template <typename F>
bool forEachElement(pugi::xml_node node, F&& f) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      if (!f(c)) return false;
    } else if (c.type() != pugi::node_pcdata || !isBlank(c.value())) {
      return false;
    }
  }
  return true;
}

size_t countElements(pugi::xml_node node) {
  size_t n = 0;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++n;
  return n;
}

// Content of a leaf element: nothing, or a single text (or CDATA) child.
bool leafText(pugi::xml_node node, const char*& text) {
  pugi::xml_node c = node.first_child();
  if (!c) {
    text = "";
    return true;
  }
  if (c.next_sibling() || (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata))
    return false;
  text = c.value();
  return true;
}

bool readString(pugi::xml_node node, bool hex, std::string& out) {
  const char* text;
  if (!leafText(node, text)) return false;
  if (hex) return decodeHex(text, out);
  out = text;
  return true;
}

bool readInt(pugi::xml_node node, int64_t& out) {
  const char* text;
  return leafText(node, text) && parseNumber(text, out);
}

// Attributes of <msg>: mod and typ required, h optional.
bool readMsgAttrs(pugi::xml_node node, uint32_t& module, uint32_t& type, uint32_t& hash) {
  bool haveMod = false, haveTyp = false, haveH = false;
  hash = 0;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    bool* seen;
    uint32_t* dst;
    if (!std::strcmp(name, "mod")) {
      seen = &haveMod;
      dst = &module;
    } else if (!std::strcmp(name, "typ")) {
      seen = &haveTyp;
      dst = &type;
    } else if (!std::strcmp(name, "h")) {
      seen = &haveH;
      dst = &hash;
    } else {
      return false;
    }
    if (*seen || !parseNumber(a.value(), *dst)) return false;
    *seen = true;
  }
  return haveMod && haveTyp;
}

// Attributes of a field element (x, t required) or list item (none); e="x" marks hex strings
// where allowed.
bool readItemAttrs(pugi::xml_node node, bool isField, bool hexAllowed, uint32_t& index,
                   uint32_t& tag, bool& hex) {
  bool haveX = false, haveT = false;
  hex = false;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    if (isField && !std::strcmp(name, "x")) {
      if (haveX || !parseNumber(a.value(), index)) return false;
      haveX = true;
    } else if (isField && !std::strcmp(name, "t")) {
      if (haveT || !parseNumber(a.value(), tag)) return false;
      haveT = true;
    } else if (hexAllowed && !std::strcmp(name, "e")) {
      if (hex || std::strcmp(a.value(), "x") != 0) return false;
      hex = true;
    } else {
      return false;
    }
  }
  return !isField || (haveX && haveT);
}

int kindOf(const char* name) {
  for (size_t k = 0; k < kKindCount; ++k)
    if (!std::strcmp(name, kElementName[k])) return static_cast<int>(k);
  return -1;
}

// The text of one tag gathered in a small buffer and appended at once: a large message has
// millions of tags, and every append into the text is a call.
class TagText {
 public:
  void add(const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(m_text + m_size, s, n);
    m_size += n;
  }
  template <typename T>
  void number(T v) {
    m_size =
        static_cast<size_t>(std::to_chars(m_text + m_size, m_text + sizeof m_text, v).ptr - m_text);
  }
  void appendTo(TextOut& out) { out.append(m_text, m_size); }

 private:
  char m_text[128];  // the longest tag, with every number at its widest, is under 100 bytes
  size_t m_size = 0;
};

}  // namespace

// ---- text form ----
// <msg mod="M" typ="T" [h="H"]> holds one element per field, each with x="INDEX" t="TAG":
//   <i>123</i>  <s>text</s>  <r><msg .../></r>  <il><v>1</v>..</il>  <sl><v>a</v>..</sl>
//   <rl><msg .../>..</rl>
// Strings XML cannot carry are hex with e="x" on their element.

int CNMessageBase::serialize(std::string& text) const {
  // A local class shares this member's access, so it can walk nested records' fields.
  struct Writer {
    static bool message(TextOut& out, const CNMessageBase& m, int depth) {
      if (depth > kMaxDepth) return false;
      TagText tag;
      tag.add("<msg mod=\"");
      tag.number(m.m_module);
      tag.add("\" typ=\"");
      tag.number(m.m_type);
      if (m.m_classHash) {
        tag.add("\" h=\"");
        tag.number(m.m_classHash);
      }
      const bool empty = Access::count(m) == 0;
      tag.add(empty ? "\"/>" : "\">");
      tag.appendTo(out);
      if (empty) return true;
      if (!Access::forEach(m, [&](uint32_t index, uint32_t tag, uint8_t kind, const void* value) {
            return field(out, index, tag, kind, value, depth);
          }))
        return false;
      out += "</msg>";
      return true;
    }

    static bool field(TextOut& out, uint32_t index, uint32_t tag, uint8_t kind, const void* value,
                      int depth) {
      const char* name = kElementName[kind];
      TagText text;
      text.add("<");
      text.add(name);
      text.add(" x=\"");
      text.number(index);
      text.add("\" t=\"");
      text.number(tag);
      text.add("\"");
      if (kind == kInt) {  // the whole element at once
        text.add(">");
        text.number(valueAs<int64_t>(value));
        text.add("</i>");
        text.appendTo(out);
        return true;
      }
      text.appendTo(out);
      bool empty = false;
      switch (kind) {
        case kString: {
          const std::string& s = valueAs<std::string>(value);
          appendStringContent(out, s);
          empty = s.empty();
          break;
        }
        case kRecord:
          out += '>';
          if (!message(out, valueAs<CNMessageBase>(value), depth + 1)) return false;
          break;
        case kIntList: {
          const auto& list = valueAs<IntList>(value);
          empty = list.empty();
          out += empty ? "/>" : ">";
          for (int64_t v : list) {
            out += "<v>";
            appendNumber(out, v);
            out += "</v>";
          }
          break;
        }
        case kStringList: {
          const auto& list = valueAs<StringList>(value);
          empty = list.empty();
          out += empty ? "/>" : ">";
          for (const std::string& s : list) {
            out += "<v";
            appendStringContent(out, s);
            if (!s.empty()) out += "</v>";
          }
          break;
        }
        case kRecordList: {
          const auto& list = valueAs<RecordList>(value);
          empty = list.empty();
          out += empty ? "/>" : ">";
          for (const CNMessageBase& r : list)
            if (!message(out, r, depth + 1)) return false;
          break;
        }
        default:
          return false;
      }
      if (!empty) {
        out += "</";
        out += name;
        out += '>';
      }
      return true;
    }
  };

  try {
    TextOut measure(nullptr);
    if (!Writer::message(measure, *this, 0)) return kTooDeep;
    std::string out;
    out.reserve(measure.size());
    TextOut write(&out);
    Writer::message(write, *this, 0);
    text = std::move(out);
    return kOk;
  } catch (...) {  // allocation failure: report, never throw
    return kNoMemory;
  }
}

int CNMessageBase::unserialize(const std::string& text) {
  struct Reader {
    int status = kOk;

    bool fail(int s) {
      status = s;
      return false;
    }

    // The fields of a <msg> element into the empty message `m`, sorted by index. The field
    // elements are gathered in one pass, so the block is sized before any field is read.
    bool fields(pugi::xml_node msg, CNMessageBase& m, int depth) {
      if (depth > kMaxDepth) return fail(kTooDeep);
      constexpr size_t kFew = 8;
      pugi::xml_node few[kFew];
      std::vector<pugi::xml_node> many;
      size_t count = 0;
      if (!forEachElement(msg, [&](pugi::xml_node e) {
            if (count < kFew) {
              few[count] = e;
            } else {
              if (count == kFew) many.assign(few, few + kFew);
              many.push_back(e);
            }
            ++count;
            return true;
          }))
        return fail(kBadContent);
      if (count == 0) return true;
      const pugi::xml_node* elements = count <= kFew ? few : many.data();
      if (count == 1 && !std::strcmp(elements[0].name(), kElementName[kInt])) {
        uint32_t index = 0, tag = 0;  // a sole integer: no block
        bool hex;
        int64_t n;
        if (!readItemAttrs(elements[0], true, false, index, tag, hex) || !readInt(elements[0], n))
          return fail(kBadContent);
        Access::setSoleInt(m, index, tag, n);
        return true;
      }
      if (count > UINT32_MAX) return fail(kBadContent);
      m.m_fields = Access::allocate(static_cast<uint32_t>(count));
      for (size_t i = 0; i < count; ++i)
        if (!field(elements[i], m.m_fields, depth))
          return status == kOk ? fail(kBadContent) : false;
      return Access::order(m.m_fields) || fail(kBadContent);
    }

    // A nested <msg> element: its class (kept as the text names it), then its fields.
    bool header(pugi::xml_node msg, uint32_t& module, uint32_t& type, uint32_t& hash) {
      return (!std::strcmp(msg.name(), "msg") && readMsgAttrs(msg, module, type, hash)) ||
             fail(kBadContent);
    }

    // Reads one field element into the next free field of `block`; the field counts only once
    // its value is in place, so a failure leaves nothing half-built to release.
    bool field(pugi::xml_node e, CNFieldBlock* block, int depth) {
      int kind = kindOf(e.name());
      if (kind < 0) return fail(kBadContent);
      uint32_t index = 0, tag = 0;
      bool hex;
      if (!readItemAttrs(e, true, kind == kString, index, tag, hex)) return fail(kBadContent);
      if (block->size == block->capacity) return fail(kBadContent);
      CNField& f = Access::append(block, index, tag, static_cast<uint8_t>(kind));
      switch (kind) {
        case kInt: {
          int64_t n;
          if (!readInt(e, n)) return fail(kBadContent);
          new (f.value) int64_t(n);
          break;
        }
        case kString: {
          std::string s;
          if (!readString(e, hex, s)) return fail(kBadContent);
          new (f.value) std::string(std::move(s));
          break;
        }
        case kRecord: {
          pugi::xml_node m;
          uint32_t module, type, hash;
          size_t found = 0;
          if (!forEachElement(e,
                              [&](pugi::xml_node c) {
                                m = c;
                                return ++found == 1;
                              }) ||
              found != 1)
            return fail(kBadContent);
          if (!header(m, module, type, hash)) return false;
          CNMessageBase rec(module, type, hash);
          if (!fields(m, rec, depth + 1)) return false;
          new (f.value) CNMessageBase(std::move(rec));
          break;
        }
        case kIntList: {
          IntList list;
          list.reserve(countElements(e));
          if (!forEachElement(e, [&](pugi::xml_node v) {
                bool vhex;
                int64_t n;
                if (std::strcmp(v.name(), "v") != 0 ||
                    !readItemAttrs(v, false, false, index, tag, vhex) || !readInt(v, n))
                  return fail(kBadContent);
                list.push_back(n);
                return true;
              }))
            return false;
          new (f.value) IntList(std::move(list));
          break;
        }
        case kStringList: {
          StringList list;
          list.reserve(countElements(e));
          if (!forEachElement(e, [&](pugi::xml_node v) {
                bool vhex;
                if (std::strcmp(v.name(), "v") != 0 ||
                    !readItemAttrs(v, false, true, index, tag, vhex))
                  return fail(kBadContent);
                list.emplace_back();
                return readString(v, vhex, list.back()) || fail(kBadContent);
              }))
            return false;
          new (f.value) StringList(std::move(list));
          break;
        }
        case kRecordList: {
          RecordList list;
          list.reserve(countElements(e));
          if (!forEachElement(e, [&](pugi::xml_node m) {
                uint32_t module, type, hash;
                if (!header(m, module, type, hash)) return false;
                list.emplace_back(module, type, hash);
                return fields(m, list.back(), depth + 1);
              }))
            return false;
          new (f.value) RecordList(std::move(list));
          break;
        }
        default:
          return fail(kBadContent);
      }
      ++block->size;
      return true;
    }
  };

  try {
    pugi::xml_document doc;
    // No EOL folding or trimming: string content must come back byte for byte. Fragment mode
    // keeps text outside the root, so stray text there is seen and refused.
    const unsigned flags =
        pugi::parse_escapes | pugi::parse_ws_pcdata | pugi::parse_cdata | pugi::parse_fragment;
    if (text.empty() || !doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8))
      return kBadXml;
    pugi::xml_node root;
    if (!forEachElement(doc,
                        [&](pugi::xml_node e) {
                          if (root) return false;
                          root = e;
                          return true;
                        }) ||
        !root || std::strcmp(root.name(), "msg") != 0)
      return kBadXml;
    uint32_t module, type, hash;
    if (!readMsgAttrs(root, module, type, hash)) return kBadContent;
    if (module != m_module || type != m_type) return kForeign;
    Reader reader;
    CNMessageBase parsed(module, type, hash);
    if (!reader.fields(root, parsed, 0)) return reader.status;
    CNMessageBase old(m_module, m_type, m_classHash);
    Access::take(old, *this);
    Access::take(*this, parsed);
    return kOk;
  } catch (...) {  // allocation failure: report, never throw
    return kNoMemory;
  }
}

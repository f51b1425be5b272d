// Schema message layer: fields kept in a vector sorted by index; text form is a small XML
// dialect, written by hand (no DOM, so huge messages cost only their text) and read with pugixml.
#include "platform/CNMessageBase.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <type_traits>
#include <utility>
#include <variant>

// Named, not anonymous: CNField has external linkage and holds this type.
namespace cn_message_layer {

// Owns a nested record; copying it copies the record, so messages copy deeply.
struct RecordBox {
  std::unique_ptr<CNMessageBase> ptr;  // never null

  explicit RecordBox(std::unique_ptr<CNMessageBase> p) noexcept : ptr(std::move(p)) {}
  RecordBox(const RecordBox& o) : ptr(std::make_unique<CNMessageBase>(*o.ptr)) {}
  RecordBox(RecordBox&&) noexcept = default;
  RecordBox& operator=(const RecordBox& o) {
    if (this != &o) ptr = std::make_unique<CNMessageBase>(*o.ptr);
    return *this;
  }
  RecordBox& operator=(RecordBox&&) noexcept = default;
  ~RecordBox() = default;
};

}  // namespace cn_message_layer

namespace {

using cn_message_layer::RecordBox;

// Order matches the variant alternatives below.
enum Kind : size_t { kInt, kString, kRecord, kIntList, kStringList, kRecordList, kKindCount };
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

}  // namespace

struct CNField {
  uint32_t index;
  uint32_t tag;
  std::variant<int64_t, std::string, RecordBox, std::vector<int64_t>, std::vector<std::string>,
               std::vector<CNMessageBase>>
      value;
};

static_assert(std::is_nothrow_move_constructible_v<CNField>,
              "field vectors must relocate without copying");

namespace {

using Fields = std::vector<CNField>;

Fields::const_iterator lowerBound(const Fields& fields, uint32_t index) {
  return std::lower_bound(fields.begin(), fields.end(), index,
                          [](const CNField& f, uint32_t i) { return f.index < i; });
}

const CNField* findField(const Fields& fields, const CNFieldId& id) {
  auto it = lowerBound(fields, id.index);
  if (it == fields.end() || it->index != id.index || it->tag != id.tag) return nullptr;
  return &*it;
}

CNField* findField(Fields& fields, const CNFieldId& id) {
  return const_cast<CNField*>(findField(static_cast<const Fields&>(fields), id));
}

template <typename T>
const T* findAs(const Fields& fields, const CNFieldId& id) {
  const CNField* f = findField(fields, id);
  return f ? std::get_if<T>(&f->value) : nullptr;
}

// The field at id.index, taking id's tag; inserted (holding 0) when absent. Messages have few
// fields, so growth is by one up to a handful: a million small records must not carry slack.
CNField& slot(Fields& fields, const CNFieldId& id) {
  auto pos = static_cast<size_t>(lowerBound(fields, id.index) - fields.begin());
  if (pos < fields.size() && fields[pos].index == id.index) {
    fields[pos].tag = id.tag;
    return fields[pos];
  }
  if (fields.size() == fields.capacity()) {
    size_t n = fields.size();
    fields.reserve(n < 8 ? n + 1 : n + n / 2);
  }
  return *fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(pos),
                        CNField{id.index, id.tag, int64_t{0}});
}

// ---- text helpers ----

template <typename T>
void appendNumber(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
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
void appendStringContent(std::string& out, const std::string& s) {
  if (s.empty()) {
    out += "/>";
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
    out.append(s, run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(s, run, std::string::npos);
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

}  // namespace

// ---- construction ----

CNMessageBase::CNMessageBase(uint32_t module, uint32_t type, uint32_t classHash)
    : m_module(module), m_type(type), m_classHash(classHash) {}

CNMessageBase::~CNMessageBase() = default;

CNMessageBase::CNMessageBase(const CNMessageBase& other)
    : m_module(other.m_module),
      m_type(other.m_type),
      m_classHash(other.m_classHash),
      m_fields(other.m_fields) {}

CNMessageBase::CNMessageBase(CNMessageBase&& other) noexcept
    : m_module(other.m_module),
      m_type(other.m_type),
      m_classHash(other.m_classHash),
      m_fields(std::move(other.m_fields)) {}

CNMessageBase& CNMessageBase::operator=(const CNMessageBase& other) {
  if (this != &other) {
    Fields copy(other.m_fields);  // copy first: other may live inside this message
    m_module = other.m_module;
    m_type = other.m_type;
    m_classHash = other.m_classHash;
    m_fields.swap(copy);
  }
  return *this;
}

CNMessageBase& CNMessageBase::operator=(CNMessageBase&& other) noexcept {
  if (this != &other) {
    Fields taken(std::move(other.m_fields));  // other may live inside this message
    m_module = other.m_module;
    m_type = other.m_type;
    m_classHash = other.m_classHash;
    m_fields.swap(taken);
  }
  return *this;
}

// ---- field access ----

bool CNMessageBase::isSet(const CNFieldId& id) const { return findField(m_fields, id) != nullptr; }

void CNMessageBase::clearField(const CNFieldId& id) {
  if (CNField* f = findField(m_fields, id)) {
    m_fields.erase(m_fields.begin() + (f - m_fields.data()));
  }
}

void CNMessageBase::clear() { Fields().swap(m_fields); }

size_t CNMessageBase::fieldCount() const { return m_fields.size(); }

int64_t CNMessageBase::getInt(const CNFieldId& id) const {
  const int64_t* v = findAs<int64_t>(m_fields, id);
  return v ? *v : 0;
}

void CNMessageBase::setInt(const CNFieldId& id, int64_t value) {
  slot(m_fields, id).value.emplace<kInt>(value);
}

const std::string& CNMessageBase::getString(const CNFieldId& id) const {
  static const std::string kEmpty;
  const std::string* v = findAs<std::string>(m_fields, id);
  return v ? *v : kEmpty;
}

void CNMessageBase::setString(const CNFieldId& id, std::string value) {
  slot(m_fields, id).value.emplace<kString>(std::move(value));
}

const CNMessageBase* CNMessageBase::getRecord(const CNFieldId& id) const {
  const RecordBox* v = findAs<RecordBox>(m_fields, id);
  return v ? v->ptr.get() : nullptr;
}

CNMessageBase& CNMessageBase::mutableRecord(const CNFieldId& id, uint32_t module, uint32_t type) {
  if (CNField* f = findField(m_fields, id))
    if (auto* box = std::get_if<RecordBox>(&f->value)) return *box->ptr;
  auto rec = std::make_unique<CNMessageBase>(module, type);
  CNMessageBase& ref = *rec;
  slot(m_fields, id).value.emplace<kRecord>(std::move(rec));
  return ref;
}

void CNMessageBase::setRecord(const CNFieldId& id, const CNMessageBase& record) {
  RecordBox box(std::make_unique<CNMessageBase>(record));  // before touching the slot: aliasing
  slot(m_fields, id).value.emplace<kRecord>(std::move(box));
}

const std::vector<int64_t>& CNMessageBase::getIntList(const CNFieldId& id) const {
  static const std::vector<int64_t> kEmpty;
  const auto* v = findAs<std::vector<int64_t>>(m_fields, id);
  return v ? *v : kEmpty;
}

std::vector<int64_t>& CNMessageBase::mutableIntList(const CNFieldId& id) {
  if (CNField* f = findField(m_fields, id))
    if (auto* v = std::get_if<kIntList>(&f->value)) return *v;
  return slot(m_fields, id).value.emplace<kIntList>();
}

const std::vector<std::string>& CNMessageBase::getStringList(const CNFieldId& id) const {
  static const std::vector<std::string> kEmpty;
  const auto* v = findAs<std::vector<std::string>>(m_fields, id);
  return v ? *v : kEmpty;
}

std::vector<std::string>& CNMessageBase::mutableStringList(const CNFieldId& id) {
  if (CNField* f = findField(m_fields, id))
    if (auto* v = std::get_if<kStringList>(&f->value)) return *v;
  return slot(m_fields, id).value.emplace<kStringList>();
}

const std::vector<CNMessageBase>& CNMessageBase::getRecordList(const CNFieldId& id) const {
  static const std::vector<CNMessageBase> kEmpty;
  const auto* v = findAs<std::vector<CNMessageBase>>(m_fields, id);
  return v ? *v : kEmpty;
}

std::vector<CNMessageBase>& CNMessageBase::mutableRecordList(const CNFieldId& id) {
  if (CNField* f = findField(m_fields, id))
    if (auto* v = std::get_if<kRecordList>(&f->value)) return *v;
  return slot(m_fields, id).value.emplace<kRecordList>();
}

// ---- text form ----
// <msg mod="M" typ="T" [h="H"]> holds one element per field, each with x="INDEX" t="TAG":
//   <i>123</i>  <s>text</s>  <r><msg .../></r>  <il><v>1</v>..</il>  <sl><v>a</v>..</sl>
//   <rl><msg .../>..</rl>
// Strings XML cannot carry are hex with e="x" on their element.

int CNMessageBase::serialize(std::string& text) const {
  // A local class shares this member's access, so it can walk nested records' fields.
  struct Writer {
    static bool message(std::string& out, const CNMessageBase& m, int depth) {
      if (depth > kMaxDepth) return false;
      out += "<msg mod=\"";
      appendNumber(out, m.m_module);
      out += "\" typ=\"";
      appendNumber(out, m.m_type);
      if (m.m_classHash) {
        out += "\" h=\"";
        appendNumber(out, m.m_classHash);
      }
      if (m.m_fields.empty()) {
        out += "\"/>";
        return true;
      }
      out += "\">";
      for (const CNField& f : m.m_fields)
        if (!field(out, f, depth)) return false;
      out += "</msg>";
      return true;
    }

    static bool field(std::string& out, const CNField& f, int depth) {
      const char* name = kElementName[f.value.index()];
      out += '<';
      out += name;
      out += " x=\"";
      appendNumber(out, f.index);
      out += "\" t=\"";
      appendNumber(out, f.tag);
      out += '"';
      bool empty = false;
      switch (f.value.index()) {
        case kInt:
          out += '>';
          appendNumber(out, std::get<kInt>(f.value));
          break;
        case kString: {
          const std::string& s = std::get<kString>(f.value);
          appendStringContent(out, s);
          empty = s.empty();
          break;
        }
        case kRecord:
          out += '>';
          if (!message(out, *std::get<kRecord>(f.value).ptr, depth + 1)) return false;
          break;
        case kIntList: {
          const auto& list = std::get<kIntList>(f.value);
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
          const auto& list = std::get<kStringList>(f.value);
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
          const auto& list = std::get<kRecordList>(f.value);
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
    std::string out;
    if (!Writer::message(out, *this, 0)) return kTooDeep;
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

    // The fields of a <msg> element into `fields`, sorted by index.
    bool fields(pugi::xml_node msg, Fields& out, int depth) {
      if (depth > kMaxDepth) return fail(kTooDeep);
      out.reserve(countElements(msg));
      bool ok = forEachElement(msg, [&](pugi::xml_node e) { return field(e, out, depth); });
      if (!ok) return status == kOk ? fail(kBadContent) : false;
      auto byIndex = [](const CNField& a, const CNField& b) { return a.index < b.index; };
      if (!std::is_sorted(out.begin(), out.end(), byIndex))
        std::sort(out.begin(), out.end(), byIndex);
      auto sameIndex = [](const CNField& a, const CNField& b) { return a.index == b.index; };
      if (std::adjacent_find(out.begin(), out.end(), sameIndex) != out.end())
        return fail(kBadContent);
      return true;
    }

    // A nested <msg> element: its class (kept as the text names it), then its fields.
    bool header(pugi::xml_node msg, uint32_t& module, uint32_t& type, uint32_t& hash) {
      return (!std::strcmp(msg.name(), "msg") && readMsgAttrs(msg, module, type, hash)) ||
             fail(kBadContent);
    }

    bool field(pugi::xml_node e, Fields& out, int depth) {
      int kind = kindOf(e.name());
      if (kind < 0) return fail(kBadContent);
      uint32_t index = 0, tag = 0;
      bool hex;
      if (!readItemAttrs(e, true, kind == kString, index, tag, hex)) return fail(kBadContent);
      out.push_back(CNField{index, tag, int64_t{0}});
      auto& value = out.back().value;
      switch (kind) {
        case kInt:
          return readInt(e, value.emplace<kInt>()) || fail(kBadContent);
        case kString:
          return readString(e, hex, value.emplace<kString>()) || fail(kBadContent);
        case kRecord: {
          pugi::xml_node m;
          uint32_t module, type, hash;
          if (countElements(e) != 1 || !forEachElement(e, [&](pugi::xml_node c) {
                m = c;
                return true;
              }))
            return fail(kBadContent);
          if (!header(m, module, type, hash)) return false;
          auto rec = std::make_unique<CNMessageBase>(module, type, hash);
          if (!fields(m, rec->m_fields, depth + 1)) return false;
          value.emplace<kRecord>(std::move(rec));
          return true;
        }
        case kIntList: {
          auto& list = value.emplace<kIntList>();
          list.reserve(countElements(e));
          return forEachElement(e, [&](pugi::xml_node v) {
            bool vhex;
            int64_t n;
            if (std::strcmp(v.name(), "v") != 0 ||
                !readItemAttrs(v, false, false, index, tag, vhex) || !readInt(v, n))
              return fail(kBadContent);
            list.push_back(n);
            return true;
          });
        }
        case kStringList: {
          auto& list = value.emplace<kStringList>();
          list.reserve(countElements(e));
          return forEachElement(e, [&](pugi::xml_node v) {
            bool vhex;
            if (std::strcmp(v.name(), "v") != 0 || !readItemAttrs(v, false, true, index, tag, vhex))
              return fail(kBadContent);
            list.emplace_back();
            return readString(v, vhex, list.back()) || fail(kBadContent);
          });
        }
        case kRecordList: {
          auto& list = value.emplace<kRecordList>();
          list.reserve(countElements(e));
          return forEachElement(e, [&](pugi::xml_node m) {
            uint32_t module, type, hash;
            if (!header(m, module, type, hash)) return false;
            list.emplace_back(module, type, hash);
            return fields(m, list.back().m_fields, depth + 1);
          });
        }
      }
      return fail(kBadContent);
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
    Fields parsed;
    if (!reader.fields(root, parsed, 0)) return reader.status;
    m_fields.swap(parsed);
    return kOk;
  } catch (...) {  // allocation failure: report, never throw
    return kNoMemory;
  }
}

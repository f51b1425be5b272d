// The message layer's storage, shared by the message's fields (CNMessageBase.cpp) and its text
// form (CNMessageText.cpp). All fields of a message live in one block, sorted by index: a header,
// the fields' kinds, then the fields, 48 bytes each. Records are held in place, not boxed, and a
// record whose only field is an integer needs no block at all, so a large browse response costs
// a few allocations per entry. Internal to these two files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/CNMessageBase.h"

// The kinds of value a field holds; the text form names them in this order.
enum Kind : uint8_t { kInt, kString, kRecord, kIntList, kStringList, kRecordList, kKindCount };

using IntList = std::vector<int64_t>;
using StringList = std::vector<std::string>;
using RecordList = std::vector<CNMessageBase>;

// One field: its id and its value, whose kind the block keeps beside it.
struct CNField {
  uint32_t index;
  uint32_t tag;
  alignas(8) unsigned char value[40];
};

static_assert(sizeof(std::string) <= 40 && sizeof(CNMessageBase) <= 40 && sizeof(IntList) <= 40 &&
                  sizeof(StringList) <= 40 && sizeof(RecordList) <= 40,
              "every kind of value fits a field");
static_assert(sizeof(CNField) == 48, "a field is its id and 40 bytes of value");

// A header, `capacity` kind bytes (padded to 8), then `capacity` fields: the kinds share the
// first cache line with the header and the first fields, which is all a lookup usually reads.
struct CNFieldBlock {
  uint32_t size;
  uint32_t capacity;

  static size_t kindBytes(uint32_t capacity) { return (size_t{capacity} + 7) & ~size_t{7}; }
  static size_t bytesFor(uint32_t capacity) {
    return sizeof(CNFieldBlock) + kindBytes(capacity) + capacity * sizeof(CNField);
  }
  uint8_t* kinds() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* kinds() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  CNField* fields() { return reinterpret_cast<CNField*>(kinds() + kindBytes(capacity)); }
  const CNField* fields() const {
    return reinterpret_cast<const CNField*>(kinds() + kindBytes(capacity));
  }
};

static_assert(sizeof(CNFieldBlock) == 8 && alignof(CNField) == 8, "fields follow the header");

// Everything that knows where a message keeps its fields.
struct CNFieldAccess {
  template <typename T>
  static T& as(CNField& f) {
    return *std::launder(reinterpret_cast<T*>(f.value));
  }

  static CNFieldBlock* allocate(uint32_t capacity) {
    void* raw = ::operator new(CNFieldBlock::bytesFor(capacity));
    CNFieldBlock* block = static_cast<CNFieldBlock*>(raw);
    block->size = 0;
    block->capacity = capacity;
    return block;
  }

  static void destroyValue(CNField& f, uint8_t kind) {
    switch (kind) {
      case kInt:
        break;
      case kString:
        as<std::string>(f).~basic_string();
        break;
      case kRecord:
        as<CNMessageBase>(f).~CNMessageBase();
        break;
      case kIntList:
        as<IntList>(f).~IntList();
        break;
      case kStringList:
        as<StringList>(f).~StringList();
        break;
      case kRecordList:
        as<RecordList>(f).~RecordList();
        break;
    }
  }

  // Moves the value of `from` into the raw storage of `to`, leaving `from` destroyed. Every kind
  // moves without throwing.
  static void relocateValue(CNField& to, CNField& from, uint8_t kind) {
    to.index = from.index;
    to.tag = from.tag;
    switch (kind) {
      case kInt:
        std::memcpy(to.value, from.value, sizeof(int64_t));
        return;
      case kString:
        new (to.value) std::string(std::move(as<std::string>(from)));
        break;
      case kRecord:
        new (to.value) CNMessageBase(std::move(as<CNMessageBase>(from)));
        break;
      case kIntList:
        new (to.value) IntList(std::move(as<IntList>(from)));
        break;
      case kStringList:
        new (to.value) StringList(std::move(as<StringList>(from)));
        break;
      case kRecordList:
        new (to.value) RecordList(std::move(as<RecordList>(from)));
        break;
    }
    destroyValue(from, kind);
  }

  // Copies the value of `from` into the raw storage of `to`; may throw.
  static void copyValue(CNField& to, const CNField& from, uint8_t kind) {
    to.index = from.index;
    to.tag = from.tag;
    const void* v = from.value;
    switch (kind) {
      case kInt:
        std::memcpy(to.value, from.value, sizeof(int64_t));
        break;
      case kString:
        new (to.value) std::string(*static_cast<const std::string*>(v));
        break;
      case kRecord:
        new (to.value) CNMessageBase(*static_cast<const CNMessageBase*>(v));
        break;
      case kIntList:
        new (to.value) IntList(*static_cast<const IntList*>(v));
        break;
      case kStringList:
        new (to.value) StringList(*static_cast<const StringList*>(v));
        break;
      case kRecordList:
        new (to.value) RecordList(*static_cast<const RecordList*>(v));
        break;
    }
  }

  static void releaseBlock(CNFieldBlock* block) {
    if (block == nullptr) return;
    CNField* f = block->fields();
    const uint8_t* k = block->kinds();
    for (uint32_t i = 0; i < block->size; ++i) destroyValue(f[i], k[i]);
    ::operator delete(block);
  }

  // Leaves the message without fields.
  static void release(CNMessageBase& m) {
    if (m.m_hasSoleInt)
      m.m_hasSoleInt = false;
    else
      releaseBlock(m.m_fields);
    m.m_fields = nullptr;
  }

  // Moves every field of `from` into `to`, which has none; `from` is left without fields.
  static void take(CNMessageBase& to, CNMessageBase& from) noexcept {
    if (from.m_hasSoleInt) {
      to.m_hasSoleInt = true;
      to.m_soleIndex = from.m_soleIndex;
      to.m_soleTag = from.m_soleTag;
      to.m_soleValue = from.m_soleValue;
      from.m_hasSoleInt = false;
    } else {
      to.m_fields = from.m_fields;
    }
    from.m_fields = nullptr;
  }

  // Copies every field of `from` into `to`, which has none; may throw, leaving `to` without.
  static void copy(CNMessageBase& to, const CNMessageBase& from) {
    if (from.m_hasSoleInt) {
      to.m_hasSoleInt = true;
      to.m_soleIndex = from.m_soleIndex;
      to.m_soleTag = from.m_soleTag;
      to.m_soleValue = from.m_soleValue;
      return;
    }
    const CNFieldBlock* source = from.m_fields;
    if (source == nullptr || source->size == 0) return;
    CNFieldBlock* block = allocate(source->size);
    try {
      for (uint32_t i = 0; i < source->size; ++i) {
        copyValue(block->fields()[i], source->fields()[i], source->kinds()[i]);
        block->kinds()[i] = source->kinds()[i];
        block->size = i + 1;
      }
    } catch (...) {
      releaseBlock(block);
      throw;
    }
    to.m_fields = block;
  }

  // Moves the fields into a block of the given capacity.
  static CNFieldBlock* regrow(CNFieldBlock* block, uint32_t capacity) {
    CNFieldBlock* grown = allocate(capacity);
    if (block != nullptr) {
      for (uint32_t i = 0; i < block->size; ++i) {
        relocateValue(grown->fields()[i], block->fields()[i], block->kinds()[i]);
        grown->kinds()[i] = block->kinds()[i];
      }
      grown->size = block->size;
      ::operator delete(block);
    }
    return grown;
  }

  static uint32_t lowerBound(const CNFieldBlock* block, uint32_t index) {
    if (block == nullptr) return 0;
    const CNField* f = block->fields();
    if (block->size <= 8) {  // most messages: a forward scan reads memory in order
      uint32_t pos = 0;
      while (pos < block->size && f[pos].index < index) ++pos;
      return pos;
    }
    uint32_t lo = 0, hi = block->size;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (f[mid].index < index)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // The value of the field with this index and tag, or null; `kind` receives its kind.
  static const void* find(const CNMessageBase& m, const CNFieldId& id, uint8_t& kind) {
    if (m.m_hasSoleInt) {
      if (id.index != m.m_soleIndex || id.tag != m.m_soleTag) return nullptr;
      kind = kInt;
      return &m.m_soleValue;
    }
    const CNFieldBlock* block = m.m_fields;
    uint32_t pos = lowerBound(block, id.index);
    if (block == nullptr || pos == block->size) return nullptr;
    const CNField& f = block->fields()[pos];
    if (f.index != id.index || f.tag != id.tag) return nullptr;
    kind = block->kinds()[pos];
    return f.value;
  }

  template <typename T, uint8_t K>
  static const T* findAs(const CNMessageBase& m, const CNFieldId& id) {
    uint8_t kind;
    const void* v = find(m, id, kind);
    return v != nullptr && kind == K ? std::launder(static_cast<const T*>(v)) : nullptr;
  }

  template <typename T, uint8_t K>
  static T* findAs(CNMessageBase& m, const CNFieldId& id) {
    return const_cast<T*>(findAs<T, K>(static_cast<const CNMessageBase&>(m), id));
  }

  // Storage for a value of a new kind at id.index, taking id's tag; the old value is gone and
  // the caller constructs the new one. Inserted when absent. Messages have few fields, so
  // growth is by one up to a handful: a million small records must not carry slack.
  static void* slotFor(CNMessageBase& m, const CNFieldId& id, uint8_t kind) {
    if (m.m_hasSoleInt) {
      if (id.index == m.m_soleIndex && kind == kInt) {
        m.m_soleTag = id.tag;
        return &m.m_soleValue;
      }
      // A second field, or another kind: the sole integer moves into a block.
      CNFieldBlock* block = allocate(2);
      CNField& f = block->fields()[0];
      f.index = m.m_soleIndex;
      f.tag = m.m_soleTag;
      std::memcpy(f.value, &m.m_soleValue, sizeof(int64_t));
      block->kinds()[0] = kInt;
      block->size = 1;
      m.m_hasSoleInt = false;
      m.m_fields = block;
    } else if (m.m_fields == nullptr && kind == kInt) {
      m.m_hasSoleInt = true;
      m.m_soleIndex = id.index;
      m.m_soleTag = id.tag;
      return &m.m_soleValue;
    }
    uint32_t pos = lowerBound(m.m_fields, id.index);
    CNFieldBlock* block = m.m_fields;
    if (block != nullptr && pos < block->size && block->fields()[pos].index == id.index) {
      CNField& f = block->fields()[pos];
      destroyValue(f, block->kinds()[pos]);
      f.tag = id.tag;
      block->kinds()[pos] = kind;
      return f.value;
    }
    const uint32_t size = block ? block->size : 0;
    if (block == nullptr || size == block->capacity)
      m.m_fields = block = regrow(block, size < 8 ? size + 1 : size + size / 2);
    CNField* f = block->fields();
    uint8_t* k = block->kinds();
    for (uint32_t i = size; i > pos; --i) {
      relocateValue(f[i], f[i - 1], k[i - 1]);
      k[i] = k[i - 1];
    }
    f[pos].index = id.index;
    f[pos].tag = id.tag;
    k[pos] = kind;
    block->size = size + 1;
    return f[pos].value;
  }

  // Puts a value of kind K, built from args, at id; the value is built before the message is
  // touched, so args may refer into the message itself.
  template <uint8_t K, typename T, typename... Args>
  static T& put(CNMessageBase& m, const CNFieldId& id, Args&&... args) {
    T value(std::forward<Args>(args)...);
    return *new (slotFor(m, id, K)) T(std::move(value));
  }

  // The existing value of kind K at id, or a new empty one.
  template <uint8_t K, typename T, typename... Args>
  static T& existingOrPut(CNMessageBase& m, const CNFieldId& id, Args&&... args) {
    if (T* v = findAs<T, K>(m, id)) return *v;
    return put<K, T>(m, id, std::forward<Args>(args)...);
  }

  static void removeAt(CNMessageBase& m, const void* value, uint8_t kind) {
    if (m.m_hasSoleInt) {
      m.m_hasSoleInt = false;
      m.m_fields = nullptr;
      return;
    }
    CNFieldBlock* block = m.m_fields;
    CNField* f = block->fields();
    uint8_t* k = block->kinds();
    uint32_t pos = 0;
    while (f[pos].value != value) ++pos;
    destroyValue(f[pos], kind);
    for (uint32_t i = pos + 1; i < block->size; ++i) {
      relocateValue(f[i - 1], f[i], k[i]);
      k[i - 1] = k[i];
    }
    if (--block->size == 0) {
      ::operator delete(block);
      m.m_fields = nullptr;
    }
  }

  static size_t count(const CNMessageBase& m) {
    return m.m_hasSoleInt ? 1 : m.m_fields ? m.m_fields->size : 0;
  }

  // Calls f(index, tag, kind, value) for every field in index order; stops at the first false.
  template <typename F>
  static bool forEach(const CNMessageBase& m, F&& f) {
    if (m.m_hasSoleInt) return f(m.m_soleIndex, m.m_soleTag, uint8_t{kInt}, &m.m_soleValue);
    if (m.m_fields == nullptr) return true;
    const CNField* fields = m.m_fields->fields();
    for (uint32_t i = 0; i < m.m_fields->size; ++i)
      if (!f(fields[i].index, fields[i].tag, m.m_fields->kinds()[i],
             static_cast<const void*>(fields[i].value)))
        return false;
    return true;
  }

  // Text reading: fields are appended in document order into a block sized for all of them,
  // then put in index order; false when two share an index.
  static CNField& append(CNFieldBlock* block, uint32_t index, uint32_t tag, uint8_t kind) {
    CNField& f = block->fields()[block->size];
    f.index = index;
    f.tag = tag;
    block->kinds()[block->size] = kind;
    return f;
  }

  static void setSoleInt(CNMessageBase& m, uint32_t index, uint32_t tag, int64_t value) {
    m.m_hasSoleInt = true;
    m.m_soleIndex = index;
    m.m_soleTag = tag;
    m.m_soleValue = value;
  }

  static bool order(CNFieldBlock*& block) {
    if (block == nullptr || block->size < 2) return true;
    CNField* f = block->fields();
    const uint32_t n = block->size;
    bool sorted = true;
    for (uint32_t i = 1; i < n; ++i) {
      if (f[i - 1].index == f[i].index) return false;
      if (f[i - 1].index > f[i].index) sorted = false;
    }
    if (sorted) return true;
    std::vector<uint32_t> byIndex(n);
    std::iota(byIndex.begin(), byIndex.end(), 0u);
    std::sort(byIndex.begin(), byIndex.end(),
              [f](uint32_t a, uint32_t b) { return f[a].index < f[b].index; });
    for (uint32_t i = 1; i < n; ++i)
      if (f[byIndex[i - 1]].index == f[byIndex[i]].index) return false;
    CNFieldBlock* sortedBlock = allocate(n);
    for (uint32_t i = 0; i < n; ++i) {
      relocateValue(sortedBlock->fields()[i], f[byIndex[i]], block->kinds()[byIndex[i]]);
      sortedBlock->kinds()[i] = block->kinds()[byIndex[i]];
    }
    sortedBlock->size = n;
    ::operator delete(block);
    block = sortedBlock;
    return true;
  }
};

using Access = CNFieldAccess;

template <typename T>
inline const T& valueAs(const void* value) {
  return *std::launder(static_cast<const T*>(value));
}

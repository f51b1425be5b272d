// Schema message layer: a message's fields, stored as CNMessageFields.h describes. The text form
// is CNMessageText.cpp.
#include "platform/CNMessageBase.h"

#include <string>
#include <utility>
#include <vector>

#include "sandbox/CNMessageFields.h"

// ---- construction ----

CNMessageBase::CNMessageBase(uint32_t module, uint32_t type, uint32_t classHash)
    : m_module(module), m_type(type), m_classHash(classHash) {}

// Releasing covers both storage forms: a lone integer kept inline in the message, and the heap
// block of fields.
CNMessageBase::~CNMessageBase() { Access::release(*this); }

CNMessageBase::CNMessageBase(const CNMessageBase& other)
    : m_module(other.m_module), m_type(other.m_type), m_classHash(other.m_classHash) {
  // The new message starts with no fields; if a copy throws, the fields copied so far are released
  // and the exception propagates.
  Access::copy(*this, other);
}

CNMessageBase::CNMessageBase(CNMessageBase&& other) noexcept
    : m_module(other.m_module), m_type(other.m_type), m_classHash(other.m_classHash) {
  Access::take(*this, other);
}

CNMessageBase& CNMessageBase::operator=(const CNMessageBase& other) {
  if (this != &other) {
    // Copying into a temporary and then moving it in leaves this message unchanged if the copy
    // throws.
    CNMessageBase copy(other);  // copy first: other may live inside this message
    *this = std::move(copy);
  }
  return *this;
}

CNMessageBase& CNMessageBase::operator=(CNMessageBase&& other) noexcept {
  if (this != &other) {
    // other may live inside this message: take everything from it before releasing ours.
    CNMessageBase taken(other.m_module, other.m_type, other.m_classHash);
    Access::take(taken, other);
    // Releasing only after the take matters because `other` may be a record nested in this
    // message: releasing first would destroy it before its fields were moved.
    Access::release(*this);
    m_module = taken.m_module;
    m_type = taken.m_type;
    m_classHash = taken.m_classHash;
    Access::take(*this, taken);
  }
  return *this;
}

// ---- field access ----

bool CNMessageBase::isSet(const CNFieldId& id) const {
  uint8_t kind;
  return Access::find(*this, id, kind) != nullptr;
}

void CNMessageBase::clearField(const CNFieldId& id) {
  uint8_t kind;
  // removeAt finds the field by the address of its value, and frees the block when its last field
  // goes.
  if (const void* value = Access::find(*this, id, kind)) Access::removeAt(*this, value, kind);
}

void CNMessageBase::clear() { Access::release(*this); }

size_t CNMessageBase::fieldCount() const { return Access::count(*this); }

int64_t CNMessageBase::getInt(const CNFieldId& id) const {
  const int64_t* v = Access::findAs<int64_t, kInt>(*this, id);
  // Returns 0 both when the field is absent and when it holds another kind, so 0 alone does not
  // mean the field is set.
  return v ? *v : 0;
}

void CNMessageBase::setInt(const CNFieldId& id, int64_t value) {
  // Any value already at id.index is replaced, whatever its kind, and takes id's tag. For example,
  // the first setInt on an empty message is stored inline with no allocation; a second field moves
  // it into a block of capacity 2.
  Access::put<kInt, int64_t>(*this, id, value);
}

const std::string& CNMessageBase::getString(const CNFieldId& id) const {
  // A static empty string lets the reference outlive the call when the field is missing.
  static const std::string kEmpty;
  const std::string* v = Access::findAs<std::string, kString>(*this, id);
  return v ? *v : kEmpty;
}

void CNMessageBase::setString(const CNFieldId& id, std::string value) {
  Access::put<kString, std::string>(*this, id, std::move(value));
}

const CNMessageBase* CNMessageBase::getRecord(const CNFieldId& id) const {
  return Access::findAs<CNMessageBase, kRecord>(*this, id);
}

CNMessageBase& CNMessageBase::mutableRecord(const CNFieldId& id, uint32_t module, uint32_t type) {
  // module and type are used only when a new record is created; an existing record keeps its own
  // class.
  return Access::existingOrPut<kRecord, CNMessageBase>(*this, id, module, type);
}

void CNMessageBase::setRecord(const CNFieldId& id, const CNMessageBase& record) {
  Access::put<kRecord, CNMessageBase>(*this, id, record);  // copied before the slot: aliasing
}

const std::vector<int64_t>& CNMessageBase::getIntList(const CNFieldId& id) const {
  static const IntList kEmpty;
  const IntList* v = Access::findAs<IntList, kIntList>(*this, id);
  return v ? *v : kEmpty;
}

std::vector<int64_t>& CNMessageBase::mutableIntList(const CNFieldId& id) {
  // The returned reference points into the field block, so adding fields to this message can move
  // the list and leave the reference dangling.
  return Access::existingOrPut<kIntList, IntList>(*this, id);
}

const std::vector<std::string>& CNMessageBase::getStringList(const CNFieldId& id) const {
  static const StringList kEmpty;
  const StringList* v = Access::findAs<StringList, kStringList>(*this, id);
  return v ? *v : kEmpty;
}

std::vector<std::string>& CNMessageBase::mutableStringList(const CNFieldId& id) {
  return Access::existingOrPut<kStringList, StringList>(*this, id);
}

const std::vector<CNMessageBase>& CNMessageBase::getRecordList(const CNFieldId& id) const {
  static const RecordList kEmpty;
  const RecordList* v = Access::findAs<RecordList, kRecordList>(*this, id);
  return v ? *v : kEmpty;
}

std::vector<CNMessageBase>& CNMessageBase::mutableRecordList(const CNFieldId& id) {
  return Access::existingOrPut<kRecordList, RecordList>(*this, id);
}

// The platform's schema message layer. A message class is identified by a module and a type
// number; its fields by index and tag (plus class and field hashes, which travel with the
// accessors). Fields hold integers, strings, records or lists of those. Reading a field that is
// absent never creates it. Messages convert to and from an XML text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

struct CNFieldId {
  uint32_t index;
  uint32_t tag;
  uint32_t classHash = 0;
  uint32_t fieldHash = 0;
};

struct CNField;       // storage of one field; its layout belongs to the message layer
struct CNFieldBlock;  // all fields of one message, in one allocation

class CNMessageBase {
 public:
  CNMessageBase(uint32_t module, uint32_t type, uint32_t classHash = 0);
  virtual ~CNMessageBase();
  CNMessageBase(const CNMessageBase& other);
  CNMessageBase(CNMessageBase&& other) noexcept;
  CNMessageBase& operator=(const CNMessageBase& other);
  CNMessageBase& operator=(CNMessageBase&& other) noexcept;

  uint32_t getModule() const { return m_module; }
  uint32_t getType() const { return m_type; }
  uint32_t getClassHash() const { return m_classHash; }

  bool isSet(const CNFieldId& id) const;
  void clearField(const CNFieldId& id);
  void clear();  // every field
  size_t fieldCount() const;

  // Scalars. Absent (or of another kind) reads as 0 or "".
  int64_t getInt(const CNFieldId& id) const;
  void setInt(const CNFieldId& id, int64_t value);
  const std::string& getString(const CNFieldId& id) const;
  void setString(const CNFieldId& id, std::string value);

  // Records. getRecord gives null when absent; mutableRecord creates an empty record of the
  // given class when absent.
  const CNMessageBase* getRecord(const CNFieldId& id) const;
  CNMessageBase& mutableRecord(const CNFieldId& id, uint32_t module, uint32_t type);
  void setRecord(const CNFieldId& id, const CNMessageBase& record);

  // Lists. The const getters give an empty list when absent; the mutable ones create it.
  const std::vector<int64_t>& getIntList(const CNFieldId& id) const;
  std::vector<int64_t>& mutableIntList(const CNFieldId& id);
  const std::vector<std::string>& getStringList(const CNFieldId& id) const;
  std::vector<std::string>& mutableStringList(const CNFieldId& id);
  const std::vector<CNMessageBase>& getRecordList(const CNFieldId& id) const;
  std::vector<CNMessageBase>& mutableRecordList(const CNFieldId& id);

  // Text form. Both return 0 on success. unserialize accepts only text of this message's class
  // and leaves the message unchanged when it fails.
  int serialize(std::string& text) const;
  int unserialize(const std::string& text);

 private:
  friend struct CNFieldAccess;  // the message layer's own helpers
  uint32_t m_module;
  uint32_t m_type;
  uint32_t m_classHash;
  // A message whose only field is an integer keeps it here, without a block: small records
  // (flags, ids) then cost nothing beyond their parent.
  uint32_t m_soleIndex = 0;
  uint32_t m_soleTag = 0;
  bool m_hasSoleInt = false;
  union {
    CNFieldBlock* m_fields = nullptr;  // null while the message has no field in a block
    int64_t m_soleValue;
  };
};

#pragma GCC visibility pop

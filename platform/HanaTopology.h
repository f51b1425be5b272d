// SAP HANA topology messages: a system as a list of nodes, each with its host name and the
// mount paths under which it keeps its data.
#pragma once

#include "platform/CNMessageBase.h"

#pragma GCC visibility push(default)

namespace JobManager {

class SapHanaSnapMetadata : public CNMessageBase {
 public:
  static constexpr uint32_t kModule = 21;
  static constexpr uint32_t kType = 314;
  static constexpr CNFieldId kHostName{3, 6};    // string: HANA host name of the node
  static constexpr CNFieldId kDataPaths{4, 10};  // list of strings: mount paths, in order
  SapHanaSnapMetadata() : CNMessageBase(kModule, kType) {}
};

class SapHanaBkp : public CNMessageBase {
 public:
  static constexpr uint32_t kModule = 21;
  static constexpr uint32_t kType = 243;
  static constexpr CNFieldId kField1{1, 1};     // unsigned integer
  static constexpr CNFieldId kNodeList{7, 19};  // list of SapHanaSnapMetadata
  SapHanaBkp() : CNMessageBase(kModule, kType) {}
};

}  // namespace JobManager

#pragma GCC visibility pop

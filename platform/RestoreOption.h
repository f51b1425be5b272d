// Restore options of a job, as the job platform hands them to the client configuration.
#pragma once

#include "platform/CNMessageBase.h"

#pragma GCC visibility push(default)

namespace TMMsg {

class RestoreOption : public CNMessageBase {
 public:
  static constexpr uint32_t kModule = 12;
  static constexpr uint32_t kType = 96;
  static constexpr CNFieldId kStreams{2, 2};  // record 12/97
  static constexpr uint32_t kStreamsType = 97;
  static constexpr CNFieldId kRequestedStreams{20, 20};  // 64-bit, in the 12/97 record
  RestoreOption() : CNMessageBase(kModule, kType) {}
};

class FileSystemCloneOptions : public CNMessageBase {
 public:
  FileSystemCloneOptions() : CNMessageBase(12, 150) {}
};

}  // namespace TMMsg

#pragma GCC visibility pop

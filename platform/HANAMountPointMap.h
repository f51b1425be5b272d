// One source/destination mount point pair of a HANA restore.
#pragma once

#include "platform/CNMessageBase.h"

#pragma GCC visibility push(default)

namespace App {

// Each field id carries kClassHash beside its own two numbers, which run 1 to 5 and 1, 5, 9, 13,
// 17, so every field is tied to this message class.
class HANAMountPointMap : public CNMessageBase {
 public:
  static constexpr uint32_t kModule = 30;
  static constexpr uint32_t kType = 2355;
  static constexpr uint32_t kClassHash = 0x1e232bd9;
  static constexpr CNFieldId kSrcMountPath{1, 1, kClassHash, 0x905dfb};
  static constexpr CNFieldId kDestMountPath{2, 5, kClassHash, 0xea4939};
  static constexpr CNFieldId kSrcClientName{3, 9, kClassHash, 0xa84ce8};
  static constexpr CNFieldId kDestClientName{4, 13, kClassHash, 0x676c6f};
  static constexpr CNFieldId kAfileIds{5, 17, kClassHash, 0x7bc16};  // list of unsigned 64-bit
  // The base is built from the same module, type and hash as the field ids, so every instance
  // carries all three.
  HANAMountPointMap() : CNMessageBase(kModule, kType, kClassHash) {}
};

}  // namespace App

#pragma GCC visibility pop

// The archive file types of restore records by the names scenarios and reports use.
#pragma once

#include <cstdint>

#include "platform/RestoreRecord.h"

namespace host {

struct RecordTypeName {
  const char* name;
  int32_t type;
};

inline constexpr RecordTypeName kRecordTypes[] = {
    {"SNAP", I2::RESTORE_AFILE_TYPES::SNAP},
    {"TAPE", I2::RESTORE_AFILE_TYPES::TAPE},
    {"BLOCKLEVELVOL_SNAP", I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP},
};

}  // namespace host

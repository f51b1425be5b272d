// The names scenarios, the journal and reports give the archive file types of restore records.
// The task's options are named in their own table, beside the scenario's task section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RestoreRecord.h"
#include "sandbox/Scenario.h"

namespace sandbox {

struct RecordTypeName {
  const char* name;
  int32_t type;
};

inline constexpr RecordTypeName kRecordTypes[] = {
    {"SNAP", I2::RESTORE_AFILE_TYPES::SNAP},
    {"TAPE", I2::RESTORE_AFILE_TYPES::TAPE},
    {"BLOCKLEVELVOL_SNAP", I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP},
};

// The type's name, or "" for a type the table does not hold.
inline const char* NameOfRecordType(int32_t type) {
  for (const RecordTypeName& known : kRecordTypes)
    if (known.type == type) return known.name;
  return "";
}

}  // namespace sandbox

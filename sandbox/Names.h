// The names scenarios, the journal and reports give the task options and the archive file types
// of restore records: one table each.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/EvRstTask.h"
#include "platform/RestoreRecord.h"

namespace sandbox {

struct OptionName {
  const char* name;
  uint32_t id;
  bool setByCoordinator;  // a setter a scenario can make fail (task.failSetOption)
};

inline constexpr OptionName kOptionNames[] = {
    {"backupPrefix", EvOption::backupPrefix, false},
    {"internalBackupId", EvOption::internalBackupId, false},
    {"snapJob", EvOption::snapJob, false},
    {"snapRevert", EvOption::snapRevert, false},
    {"RESTOREMAPFILES_MAP_FILE_PATH", EvOption::RESTOREMAPFILES_MAP_FILE_PATH, true},
    {"RESTOREMAPFILES_USE_MAP_FILE", EvOption::RESTOREMAPFILES_USE_MAP_FILE, true},
    {"RESTOREMAPFILES_RESTORE_UNMAPPED_FILES", EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES,
     true},
};

// The option's name, or "" for an id the table does not hold.
inline const char* NameOfOption(uint32_t id) {
  for (const OptionName& option : kOptionNames)
    if (option.id == id) return option.name;
  return "";
}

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

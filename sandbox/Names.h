// The task options the sandbox's restore task serves, with the names scenarios, the journal and
// reports give them, and the names of the archive file types of restore records: one table each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/EvRstTask.h"
#include "platform/RestoreRecord.h"
#include "sandbox/Scenario.h"

namespace sandbox {

// How the task holds an option: the getter or setter that serves it.
enum class OptionType {
  kString,      // getOptionString
  kInt32,       // getOptionInt
  kInt64,       // getOptionInt64, setOptionInt64
  kBool,        // setOptionBool
  kStringList,  // setOptionString
};

// One option the sandbox's task serves. Its value is what the coordinator last set, else the
// scenario's (task section) through the row's member, else the type's zero. An option with a
// member is a key of the scenario's task section, of the row's name and meaning, and takes the
// values its type holds.
struct OptionName {
  const char* name;
  uint32_t id;
  OptionType type;
  bool setByCoordinator;  // a setter a scenario can make fail (task.failSetOption)
  std::string TaskOptionsSpec::*text = nullptr;  // the scenario's value of a string option
  int64_t TaskOptionsSpec::*number = nullptr;    // the scenario's value of a number option
  const char* meaning = "";                      // of the scenario's key
};

inline const OptionName kOptionNames[] = {
    {"backupPrefix", EvOption::backupPrefix, OptionType::kString, false,
     &TaskOptionsSpec::backupPrefix, nullptr,
     "data-only restore of the backup with this prefix, \"<snap job id>_<word>\""},
    {"internalBackupId", EvOption::internalBackupId, OptionType::kString, false,
     &TaskOptionsSpec::internalBackupId, nullptr,
     "data-only restore of the backup with this HANA internal backup id"},
    {"snapRevert", EvOption::snapRevert, OptionType::kInt32, false, nullptr,
     &TaskOptionsSpec::snapRevert,
     "non-zero: revert the snapshots in place instead of copying data (a revert to another "
     "instance is refused)"},
    {"snapJob", EvOption::snapJob, OptionType::kInt64, false, nullptr, &TaskOptionsSpec::snapJob,
     "the snapshot backup job"},
    {"RESTOREMAPFILES_MAP_FILE_PATH", EvOption::RESTOREMAPFILES_MAP_FILE_PATH,
     OptionType::kStringList, true},
    {"RESTOREMAPFILES_USE_MAP_FILE", EvOption::RESTOREMAPFILES_USE_MAP_FILE, OptionType::kBool,
     true},
    {"RESTOREMAPFILES_RESTORE_UNMAPPED_FILES", EvOption::RESTOREMAPFILES_RESTORE_UNMAPPED_FILES,
     OptionType::kBool, true},
};

// The option's row, or nullptr for an id the table does not hold.
inline const OptionName* FindOption(uint32_t id) {
  for (const OptionName& option : kOptionNames)
    if (option.id == id) return &option;
  return nullptr;
}

// The option's name, or "" for an id the table does not hold.
inline const char* NameOfOption(uint32_t id) {
  const OptionName* option = FindOption(id);
  return option ? option->name : "";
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

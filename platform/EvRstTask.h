// The job's restore task: an option store read and written by option id, and its properties.
// Every access takes a trailing reserved pointer (null). Getters and setters return 0 on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace EvOption {
constexpr uint32_t backupPrefix = 0x6492ae1d;                            // string
constexpr uint32_t internalBackupId = 0x1137c173;                        // string
constexpr uint32_t snapJob = 0x35b9a427;                                 // signed 64-bit
constexpr uint32_t snapRevert = 0x3b206dc4;                              // integer
constexpr uint32_t RESTOREMAPFILES_MAP_FILE_PATH = 0x32179489;           // list of strings
constexpr uint32_t RESTOREMAPFILES_USE_MAP_FILE = 0x0c245ff7;            // bool
constexpr uint32_t RESTOREMAPFILES_RESTORE_UNMAPPED_FILES = 0x5092fd1d;  // bool
}  // namespace EvOption

// Used by the coordinator's operations only, one at a time: never from a node or revert thread.
class EvRstTask {
 public:
  EvRstTask(int64_t jobId, int32_t flags, void* reserved, bool readOnly, bool refresh);
  virtual ~EvRstTask();

  int64_t getJobId() const { return m_jobId; }

  int getOptionString(uint32_t id, std::string& value, void* reserved);
  int getOptionInt(uint32_t id, int32_t& value, void* reserved);
  int getOptionInt64(uint32_t id, int64_t& value, void* reserved);
  int setOptionInt64(uint32_t id, int64_t value, void* reserved);
  int setOptionString(uint32_t id, const std::vector<std::string>& values, void* reserved);
  int setOptionBool(uint32_t id, bool value, void* reserved);

  int getSourceInstanceId(uint64_t& id, void* reserved);
  int getDestinationInstanceId(uint64_t& id, void* reserved);
  int getCopyPrecedence(uint64_t& copyPrecedence, void* reserved);
  int setCopyPrecedence(uint64_t copyPrecedence, void* reserved);
  int getToTime(int64_t& time, void* reserved);
  int setToTime(int64_t time, void* reserved);
  int getFromTime(int64_t& time, void* reserved);
  int getClientId(uint64_t& id, void* reserved);
  int getAppTypeId(uint64_t& id, void* reserved);
  int getBackupsetId(uint64_t& id, void* reserved);
  int getSubclientId(uint64_t& id, void* reserved);

 private:
  int64_t m_jobId;
};

// The job's task record.
class EvTask {
 public:
  EvTask(int64_t jobId, int32_t flags, void* reserved, bool refresh);
  virtual ~EvTask();
  int getAppTypeId(uint64_t& id);
  int getInstanceId(uint64_t& id);

 private:
  int64_t m_jobId;
};

#pragma GCC visibility pop

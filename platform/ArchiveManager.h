// Archive manager queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

// Request of getArchFileListForJob: the archive files of one job.
struct ArMgrArchFileListForJobReq {
  uint64_t vantorId = 0;
  uint64_t jobId = 0;
  std::vector<uint32_t> fileTypes;
  uint64_t last = 0;
};

// One element of the list getArchFileListForJob fills; its ids are 64-bit, while the by-time query
// below reports them as int32_t.
struct ArMgrArchFileInfo {
  uint64_t archFileId = 0;
  uint64_t creationTime = 0;
};

// Request of getArchFileListByTime: the archive files of the backup cycle at a time.
struct ArMgrArchFileListByTimeReq {
  // The trailing numbers count the members in declaration order, and members with no known role
  // are named after that position, so adding or moving a member shifts every later number.
  int32_t jobId = 0;           // 1
  int32_t field2 = 0;          // 2
  int32_t appTypeId = 0;       // 3
  int32_t instanceId = 0;      // 4
  int32_t backupsetId = 0;     // 5
  int32_t subclientId = 0;     // 6
  int32_t field7 = 0;          // 7
  int64_t toTime = 0;          // 8
  int64_t field9 = 0;          // 9
  // field10 and field12 start at -1 and every other member at 0, so a request that sets only the
  // named members still carries -1 in those two.
  int32_t field10 = -1;        // 10
  int32_t copyPrecedence = 0;  // 11
  int32_t field12 = -1;        // 12
  int32_t field13 = 0;         // 13
  int32_t field14 = 0;         // 14
  int32_t field15 = 0;         // 15
};

struct ArMgrArchFileByTimeInfo {
  int32_t archFileId = 0;
  std::string name;
  int32_t archGroupId = 0;
  int32_t copyId = 0;
  int32_t jobId = 0;
  int32_t snapData = 0;
  int32_t snapCopy = 0;
  int32_t originalSnapJob = 0;
};

class ArMgrClientAPI {
 public:
  ArMgrClientAPI();
  virtual ~ArMgrClientAPI();
  // 0 success, 1 no archive files, anything else failure.
  int getArchFileListForJob(const ArMgrArchFileListForJobReq& request,
                            std::vector<ArMgrArchFileInfo>& files);
  // The request is taken by non-const reference, unlike in getArchFileListForJob, so a caller
  // cannot count on it being unchanged after the call.
  int getArchFileListByTime(ArMgrArchFileListByTimeReq& request,
                            std::vector<ArMgrArchFileByTimeInfo>& files);
  int convertCopyIdToCopyPrecedence(int64_t archGroupId, int64_t copyId, uint64_t& copyPrecedence);
};

#pragma GCC visibility pop

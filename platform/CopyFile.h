// Remote file copy service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#pragma GCC visibility push(default)

// Names go in fixed 1024-byte arrays, so a name must be at most 1023 bytes to keep its terminating
// zero.
struct tarnsFilexferRequest {
  char fileName[1024];
  char destDirectory[1024];
  uint64_t value1;
  uint8_t bytes1[4];
  uint8_t bytes2[4];
  int32_t setting;
  uint8_t byteArray[1024];
  uint32_t unset1;
  uint64_t value2;
  uint64_t value3;
  uint32_t value4;
  // Zeroing the whole object with memset works because every member is an array or an integer and
  // the type has no virtual functions.
  tarnsFilexferRequest() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

struct _TARNS_FILE_COPY_INFO {
  char sourceDirectory[1024];
  int32_t setting;
  uint32_t unset1;
  tarnsFilexferRequest request;
  _TARNS_FILE_COPY_INFO() : setting(0), unset1(0) {
    std::memset(sourceDirectory, 0, sizeof(sourceDirectory));
  }
};

// These pin the byte layout: fileName fills 0 to 1023, value1 at 2048 ends at 2056, the two 4-byte
// arrays end at 2064 where setting starts, byteArray runs 2068 to 3091, unset1 takes 4 bytes, and
// value2 then lands on 3096 with no padding.
static_assert(offsetof(tarnsFilexferRequest, destDirectory) == 1024, "layout");
static_assert(offsetof(tarnsFilexferRequest, value1) == 2048, "layout");
static_assert(offsetof(tarnsFilexferRequest, setting) == 2064, "layout");
static_assert(offsetof(tarnsFilexferRequest, byteArray) == 2068, "layout");
static_assert(offsetof(tarnsFilexferRequest, value2) == 3096, "layout");
static_assert(offsetof(tarnsFilexferRequest, value4) == 3112, "layout");
static_assert(offsetof(_TARNS_FILE_COPY_INFO, setting) == 1024, "layout");
// request follows sourceDirectory and the two 4-byte members: 1024 + 4 + 4 = 1032.
static_assert(offsetof(_TARNS_FILE_COPY_INFO, request) == 1032, "layout");

class TarnCopyFile {
 public:
  TarnCopyFile();
  virtual ~TarnCopyFile();
  // Each returns 0 on success.
  int GetConnection(const std::string& host, const std::string& localClientName, bool flag);
  int CopySingleFile(_TARNS_FILE_COPY_INFO* info, bool flag);
  int Disconnect();

 private:
  std::string m_host;  // connected host, empty when not connected
};

#pragma GCC visibility pop

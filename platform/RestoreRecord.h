// Restore records and the restore-start object that yields them.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CZuError.h"
#include "platform/JobClient.h"

#pragma GCC visibility push(default)

namespace I2 {
// The type is only 16 bits wide, while RestoreRecord keeps afileType as a 32-bit signed field.
enum RESTORE_AFILE_TYPES : uint16_t {
  TAPE = 1,
  SNAP = 2,
  BLOCKLEVELVOL_SNAP = 7,
};
}  // namespace I2

// The fields default to zero and an empty client name, so a record that was never filled reads as
// vantor 0, afile 0, type 0.
struct RestoreRecord {
  uint64_t vantorId = 0;
  uint64_t afileId = 0;
  int32_t afileType = 0;
  std::string clientName;
  std::string AsString() const;
};

struct FSRFIRInitData {
  int64_t jobId = 0;
};

struct FSRSrcPath {
  std::string path;
};

class CStartClientRestore {
 public:
  CStartClientRestore();
  virtual ~CStartClientRestore();
  CZuError Initialize(int32_t setting, uint64_t jobId, std::string clientName,
                      CProgramArgumentsPtr arguments);
  // All four outputs are filled in one call: the init data, the source paths, the records and a
  // single value.
  CZuError getRestoreParameters(FSRFIRInitData& initData, std::vector<FSRSrcPath>& srcPaths,
                                std::vector<RestoreRecord>& records, uint64_t& value);
  // The StoreNode on which snapshots are to be mounted, or empty.
  std::string getMountSN();
};

// CreateStartClientRestoreObj returns an empty pointer of this type when it cannot make the
// object, so callers must check it before use.
typedef boost::shared_ptr<CStartClientRestore> CStartClientRestorePtr;

#pragma GCC visibility pop

// Where the coordinator puts a job's files that others must find too: the restore map file (the
// host clears a stale one and reads it back) and the copy precedence marker in the job results.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FXString.h"

namespace HANAVELA {

inline std::string RestoreMapFilePath(uint64_t jobId) {
  return FXString::Format("/tmp/.hanaTARNRstMapFile_%lld", static_cast<long long>(jobId));
}

// The job's folder under a client's job results area.
inline std::string JobResultsDir(const std::string& area, uint32_t vantorId, uint64_t jobId) {
  return FXString::Format("%s/TARN_JobResults/%u/0/%lld", area.c_str(), vantorId,
                          static_cast<long long>(jobId));
}

// Present when the job must not follow the copy precedence.
inline std::string CopyPrecedenceMarkerPath(const std::string& jobResultsDir) {
  return jobResultsDir + "/DO_NOT_USE_COPY_PRECEDENCE";
}

}  // namespace HANAVELA

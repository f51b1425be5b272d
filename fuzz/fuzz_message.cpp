// Topology text as an instance record stores it: whatever comes in, unserialize either refuses
// it and leaves the message alone, or accepts it and the message's own text reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/HanaTopology.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  JobManager::SapHanaBkp topology;
  topology.setInt(JobManager::SapHanaBkp::kField1, 42);
  std::string before;
  if (topology.serialize(before) != 0) std::abort();
  if (topology.unserialize(text) != 0) {
    std::string after;
    if (topology.serialize(after) != 0 || after != before) std::abort();
    return 0;
  }
  std::string first;
  if (topology.serialize(first) != 0) std::abort();
  JobManager::SapHanaBkp again;
  if (again.unserialize(first) != 0) std::abort();
  std::string second;
  if (again.serialize(second) != 0 || second != first) std::abort();
  // Walking the node list must be safe whatever the text held.
  for (const auto& node : topology.getRecordList(JobManager::SapHanaBkp::kNodeList)) {
    (void)node.getString(JobManager::SapHanaSnapMetadata::kHostName);
    (void)node.getStringList(JobManager::SapHanaSnapMetadata::kDataPaths);
  }
  return 0;
}

// What the sandbox framework tells its simulated node controllers about the running job, and
// the bytes a restored file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sandbox/World.h"

namespace sandbox {

struct NodeJob {
  // The restore records as preparation left them, and the index files, grouped so a task
  // finds its files without walking the whole index.
  std::unordered_map<std::string, std::vector<uint64_t>> archivesByClient;  // distinct, in order
  std::unordered_map<int64_t, std::vector<const IndexFileSpec*>> filesByArchive;
  std::vector<IndexFileSpec> files;
  // Adds a task's item counts to the job's restore client configuration.
  std::function<void(const ItemCounts&)> addItems;

  static std::shared_ptr<const NodeJob> Make(const std::vector<RecordSpec>& records,
                                             std::vector<IndexFileSpec> files,
                                             std::function<void(const ItemCounts&)> addItems);
  // The index files that a task for this client restores, in record order.
  std::vector<const IndexFileSpec*> FilesOf(const std::string& client) const;
};

// Content of a restored file, derived from its source path and size alone: fills `count`
// bytes starting at `offset`.
void RestoredContent(const std::string& source, uint64_t size, uint64_t offset, char* buffer,
                     size_t count);
// Writes a restored file (creating its folders); false with the reason.
bool WriteRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                       std::string& error);
// True when the file on disk holds exactly the content it should; otherwise the problem.
bool VerifyRestoredFile(const std::string& path, const std::string& source, uint64_t size,
                        std::string& problem);

}  // namespace sandbox

// A whole file read into memory, as the scenario loader and the import read their inputs.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {

class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The content of the regular file at `path`, of at most `cap` bytes. A directory, device, fifo
// or socket is refused, and so is a larger file, even one that grows while it is read. `noun`
// names the file in messages ("scenario file"), `holder` what the cap is for ("a scenario").
// Throws FileReadError with a message that starts with the path.
std::string ReadWholeFile(const std::string& path, const std::string& noun, uint64_t cap,
                          const std::string& holder);

}  // namespace host

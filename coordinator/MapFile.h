// Writer of the restore map file: checks each pair against the line grammar and writes the file
// in private beside its final path, renaming it there only when complete.
#pragma once

#include <string>
#include <vector>

namespace HANAVELA {

// Whether a pair can be written as one line that reads back as that same pair.
enum class MapLineCheck {
  kFits,
  kSourceHoldsLineBreak,       // the line would split
  kDestinationHoldsLineBreak,  // the line would split
  kAmbiguous,                  // the separator would occur more than once
};
MapLineCheck CheckMapLine(const std::string& src, const std::string& dest);

// Nothing is seen at the path until Commit succeeds; whatever is not committed is removed.
class MapFileWriter {
 public:
  explicit MapFileWriter(const std::string& path);
  ~MapFileWriter();
  MapFileWriter(const MapFileWriter&) = delete;
  MapFileWriter& operator=(const MapFileWriter&) = delete;

  // 0 or the system error number of the first failure so far; after one, lines are dropped.
  int error() const { return m_error; }

  // One line, unchecked: CheckMapLine decides whether it may be written.
  void Add(const std::string& src, const std::string& dest);

  // Writes what is buffered, closes and renames; 0 or the system error number.
  int Commit();

 private:
  void Write(const char* data, size_t size);
  void Flush();

  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
  bool m_created = false;  // a temporary file of ours exists
  int m_error = 0;
  // Lines go out in chunks that stay in the cache: a large map costs little more than reading
  // its paths and one write of its bytes.
  std::vector<char> m_chunk;
  size_t m_used = 0;
};

}  // namespace HANAVELA

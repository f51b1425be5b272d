// Reader of the restore map file the coordinator writes, in the line grammar of
// platform/MapFileFormat.h. The node controllers restore through it and the host reports it, so
// the format is read by a party other than its writer.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sandbox {

struct MapPair {
  std::string source;
  std::string destination;
};

class RestoreMap {
 public:
  // False with a message naming the line when the text is not a well-formed map file. The
  // format has no escape, so a line in which the separator "," occurs twice is refused as
  // ambiguous rather than guessed.
  static bool Parse(const std::string& text, RestoreMap& map, std::string& error);
  static bool Read(const std::string& path, RestoreMap& map, std::string& error);
  // The file's bytes; false with the reason.
  static bool ReadText(const std::string& path, std::string& text, std::string& error);

  const std::vector<MapPair>& Pairs() const { return m_pairs; }

  // Where a file of the backup lands: the longest source mount path that contains it (whole
  // path components only) replaced by its destination; nothing when no pair covers it.
  std::optional<std::string> Map(const std::string& path) const;

 private:
  std::vector<MapPair> m_pairs;
  std::unordered_map<std::string, size_t> m_bySource;  // first pair of each source path
};

}  // namespace sandbox

// What the restore check knows of SAP HANA and of restore records, stated here in its own words.
// The check exists to catch the coordinator placing a volume or reverting a snapshot wrongly, so
// it does not borrow the coordinator's rules: were one of those wrong, the check would agree with
// it. A test holds both readings against each other on the same paths and record types.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/RestoreRecord.h"

namespace host::oracle {

// Where a HANA volume lives: under /hana/data/<SID>/mnt0000N (data volume partitions under
// /hana/data2/<SID>/..., /hana/data3/...) or under /hana/log/<SID>/mnt0000N. A data volume never
// belongs in a log area, nor the reverse.
enum class VolumeArea { kNeither, kData, kLog };

// The area named by a path's folders: the one nearest the volume's own folder (the last
// component, which names the volume, not its area) among "data" or "log", each with or without
// a partition number after it.
inline VolumeArea AreaOfVolume(std::string_view path) {
  std::vector<std::string_view> folders;
  for (size_t begin = 0; begin <= path.size();) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    if (end > begin) folders.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (!folders.empty()) folders.pop_back();  // the volume itself
  auto numbered = [](std::string_view folder, std::string_view word) {
    if (folder.size() < word.size() || folder.compare(0, word.size(), word) != 0) return false;
    for (char c : folder.substr(word.size()))
      if (c < '0' || c > '9') return false;
    return true;
  };
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (numbered(*it, "data")) return VolumeArea::kData;
    if (numbered(*it, "log")) return VolumeArea::kLog;
  }
  return VolumeArea::kNeither;
}

inline const char* VolumeAreaWord(VolumeArea area) {
  return area == VolumeArea::kData ? "data" : area == VolumeArea::kLog ? "log" : "unknown";
}

// Two known areas that differ: a volume must not move from one to the other.
inline bool AcrossAreas(VolumeArea from, VolumeArea to) {
  return from != VolumeArea::kNeither && to != VolumeArea::kNeither && from != to;
}

// A restore record of a snapshot (of a file system or of a block-level volume) is reverted or
// mounted; every other record type is read from a backup copy.
inline bool IsSnapshotRecord(int32_t afileType) {
  switch (afileType) {
    case I2::RESTORE_AFILE_TYPES::SNAP:
    case I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP:
      return true;
    default:
      return false;
  }
}

}  // namespace host::oracle

// The areas of an SAP HANA system's mount paths, shared by the pairing and the preparation.
#pragma once

#include <cstddef>
#include <string_view>

namespace HANAVELA {

// SAP HANA keeps its data and its log in separate areas whose mount directories share their
// names (/hana/data/<SID>/mnt00001, /hana/log/<SID>/mnt00001). A path's area is its component
// nearest the end, the last one aside, that names one: "data" or "log", each perhaps followed
// by digits (a data volume partition lies in "data2"). A volume never goes into the other area.
enum class Area { kUnknown, kData, kLog };

inline bool NamesArea(std::string_view component, std::string_view word) {
  if (component.substr(0, word.size()) != word) return false;
  return component.find_first_not_of("0123456789", word.size()) == std::string_view::npos;
}

inline Area AreaOf(std::string_view path) {
  bool last = true;
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (begin < end) {
      const std::string_view component = path.substr(begin, end - begin);
      if (!last && NamesArea(component, "data")) return Area::kData;
      if (!last && NamesArea(component, "log")) return Area::kLog;
      last = false;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return Area::kUnknown;
}

inline const char* AreaName(Area area) {
  switch (area) {
    case Area::kData:
      return "data";
    case Area::kLog:
      return "log";
    case Area::kUnknown:
      break;
  }
  return "unknown";
}

inline bool OtherArea(Area src, Area dest) {
  return src != Area::kUnknown && dest != Area::kUnknown && src != dest;
}

}  // namespace HANAVELA

// Writer of the restore map file: checks each pair against the line grammar of
// platform/MapFileFormat.h and writes the file in private beside its final path, renaming it
// there only when complete. Whatever is not complete is removed.
#pragma once

#include <string>
#include <vector>

#include "platform/HANAMountPointMap.h"

namespace HANAVELA {

struct MapFileOutcome {
  enum Kind {
    kWritten,
    kNotCreated,  // `error` holds the system error number
    kLineBreak,   // `path` holds a line break, which would split its line
    kAmbiguous,   // `src` and `dest` would put the separator in their line more than once
  };
  Kind kind = kWritten;
  int error = 0;
  const std::string* path = nullptr;
  const std::string* src = nullptr;
  const std::string* dest = nullptr;
};

// One line per pair, in order. A refused pair leaves nothing written.
MapFileOutcome WriteMapFile(const std::string& path,
                            const std::vector<App::HANAMountPointMap>& pairs);

}  // namespace HANAVELA

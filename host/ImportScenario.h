// The scenario of an imported system, written as a scenario file with comments that say where
// each value comes from and which values the exports cannot tell and were invented.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/Import.h"
#include "host/ImportModel.h"

namespace host {

// What the rehearsal asks for, read from the options.
struct ImportRequest {
  std::optional<int64_t> toTime;        // none: the latest backup, to the end of the log
  std::optional<std::string> backupId;  // a data-only restore of this BACKUP_ID
  std::optional<uint64_t> scale;        // none: chosen so the restored backup stays small
};

// Where the exports were read, for the comments and the summary.
struct ImportOrigin {
  std::string source;       // a folder or the files
  std::string destination;  // empty: in place
};

Imported WriteImportedScenario(const SystemLayout& source, const Catalog& catalog,
                               const SystemLayout* destination, const ImportRequest& request,
                               const ImportOrigin& origin);

}  // namespace host

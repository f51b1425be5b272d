// hana-restore import: a scenario of the administrator's own SAP HANA system, written from the
// exports of its monitoring views (M_BACKUP_CATALOG, M_BACKUP_CATALOG_FILES, M_VOLUME_FILES,
// M_LANDSCAPE_HOST_CONFIGURATION), that `plan` and `run` take as it is.
#pragma once

#include <string>
#include <vector>

namespace host {

struct ImportOptions {
  std::string source;                    // a folder of the source system's exports
  std::vector<std::string> sourceViews;  // "VIEW=FILE": an export named by hand
  std::string destination;               // a folder of the destination's; none: in place
  std::vector<std::string> destinationViews;
  std::string output;                // the scenario file; "-" = standard output
  std::string toTime;                // the point in time to restore to
  std::string backup;                // the BACKUP_ID to restore, data only
  std::vector<std::string> hostMap;  // "OLD=NEW": a host renamed since its backups
  std::string scale = "auto";        // real sizes divided by this
};

struct Imported {
  std::string scenario;              // the scenario file's text
  std::vector<std::string> summary;  // what was imported and what was invented, line by line
};

// Throws ImportError (host/ImportCsv.h) for an export or an option it cannot take.
Imported ImportScenario(const ImportOptions& options);

// The command: writes the scenario and says what it holds. Exit status 0 when written, 2 when
// refused (nothing is written).
int RunImport(const ImportOptions& options);

}  // namespace host

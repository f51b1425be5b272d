// SAP HANA's own monitoring views, read from their exports into what a rehearsal of a restore
// needs: the system's hosts and their mount paths, its volumes and their files, and its
// successful data backups and data snapshots with the volumes each holds, on which host and of
// what size.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/ImportCsv.h"

namespace host {

// The views an import reads, by the names SAP HANA gives them.
enum class View { kBackupCatalog, kBackupCatalogFiles, kVolumeFiles, kLandscape };
inline constexpr View kViews[] = {View::kBackupCatalog, View::kBackupCatalogFiles,
                                  View::kVolumeFiles, View::kLandscape};
const char* ViewName(View view);

struct HanaHostInfo {
  std::string name;
  bool standby = false;
  bool active = true;
  std::vector<std::string> mountPaths;  // data, data partition and log mount paths, sorted
};

// A volume is numbered within its database (hdb00002.00003 is volume 2 of database 3): the
// database names it where the views were exported through SYS_DATABASES.
struct VolumeKey {
  std::string database;  // empty without DATABASE_NAME
  uint64_t id = 0;
  bool operator<(const VolumeKey& other) const {
    return database != other.database ? database < other.database : id < other.id;
  }
};

struct VolumeFileInfo {
  std::string path;
  uint64_t totalSize = 0;
};

struct VolumeInfo {
  std::string host;                       // the host that serves it now
  std::vector<VolumeFileInfo> dataFiles;  // in path order; a partitioned volume has several
};

struct SystemLayout {
  std::string sid;
  std::vector<HanaHostInfo> hosts;  // in the landscape's order
  std::map<VolumeKey, VolumeInfo> volumes;
  bool byDatabase = false;          // exported through SYS_DATABASES (DATABASE_NAME)
  std::set<std::string> databases;  // the databases whose volumes the export shows
  std::string volumeFilesSource;    // the export the volumes come from

  const HanaHostInfo* FindHost(std::string_view name) const;
};

SystemLayout ReadLayout(const CsvTable& landscape, const CsvTable& volumeFiles);

// One volume of one backup.
struct BackupPiece {
  std::string host;         // the host that backed it up
  uint64_t size = 0;        // bytes, its pieces added up (multistreamed backups write several)
  bool fromVolume = false;  // a snapshot piece without a size: the volume's files as they are
};

// One backup: the entries of one BACKUP_ID, in every database that holds it successfully (a
// backup or snapshot of the full system is one BACKUP_ID in each database).
struct CatalogBackup {
  std::string backupId;
  std::string type;  // "complete data backup" or "data snapshot"
  bool snapshot = false;
  int64_t time = 0;      // its UTC start, seconds since 1970
  std::string timeText;  // as the catalog writes it
  std::set<std::string> databases;
  std::map<VolumeKey, BackupPiece> pieces;
  uint64_t size = 0;  // every piece
  std::string where;  // "FILE: line 4": its first catalog entry
};

struct Catalog {
  std::vector<CatalogBackup> backups;  // by time, then BACKUP_ID
  // Entries left out, by why: "log backup", "complete data backup, failed", ...
  std::map<std::string, uint64_t> leftOut;
  // Why a BACKUP_ID is not among the backups.
  std::map<std::string, std::string> leftOutIds;
  uint64_t piecesOfOtherEntries = 0;  // pieces of entries the catalog export does not hold
};

// `hostMap`: a host as the backups name it, to the landscape's host that stands for it now (a
// renamed host). Each must be used.
Catalog ReadCatalog(const CsvTable& catalog, const CsvTable& files, const SystemLayout& layout,
                    const std::map<std::string, std::string>& hostMap);

// "2026-11-30 22:00:01.123000000", as SAP HANA writes a timestamp (a "T" for the blank and a
// closing "Z" are taken too), as seconds since 1970 in UTC; nothing when it is not that form.
std::optional<int64_t> ParseHanaTime(std::string_view text);

}  // namespace host

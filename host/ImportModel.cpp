/*
 * Reads the parsed exports of four monitoring views into the model a restore rehearsal works from.
 * ReadLayout has to run first: it takes the landscape's hosts, one per name however often a row
 * repeats it, and from the volume-file rows of type data or log the system's SID, each host's
 * mount paths and every volume with its host and sorted data files. ReadCatalog then checks the
 * backup catalog and its file export against that layout. It keeps successful complete data
 * backups and data snapshots as one backup per BACKUP_ID, with their pieces summed per volume. A
 * row that contradicts an earlier one stops the import through CsvTable::Fail or an ImportError
 * naming file and line.
 */
#include "host/ImportModel.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace host {

namespace {

// Folds ASCII letters only; every other byte, UTF-8 ones included, stays as it is, which is all
// the case-blind comparisons of types, roles, states and HOST_ACTIVE below need.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Accepts a plain run of decimal digits only: no sign, blank, point or exponent. Twenty characters
// is the most a uint64_t can take, so longer text is refused before the loop. Inside it, the test
// before each multiply refuses overflow: for 18446744073709551616 the last step finds
// 1844674407370955161 above (max - 6) / 10 = 1844674407370955160, while 18446744073709551615 still
// passes. Leading zeros are taken, so 007 reads as 7.
std::optional<uint64_t> Digits(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// NULL is tested first so the message tells a NULL apart from text that is not a number; Fail does
// not return, so *value is only read once Digits succeeded.
uint64_t Number(const CsvTable& table, size_t row, size_t column) {
  if (table.Null(row, column)) table.Fail(row, column, "empty (NULL) where a number belongs");
  const std::optional<uint64_t> value = Digits(table.Text(row, column));
  if (!value)
    table.Fail(row, column, "\"" + std::string(table.Text(row, column)) + "\" is not a number");
  return *value;
}

// A text that names something: not NULL, not empty.
std::string Name(const CsvTable& table, size_t row, size_t column) {
  // A quoted empty field fails here as well as an unquoted ?, so every name returned has at least
  // one byte.
  if (table.Null(row, column) || table.Text(row, column).empty())
    table.Fail(row, column, "empty where a name belongs");
  return std::string(table.Text(row, column));
}

// A host name becomes a client name, and so a folder of the sandbox.
std::string HostName(const CsvTable& table, size_t row, size_t column) {
  std::string host = Name(table, row, column);
  // The name must work as a single folder: not . or .., at most 255 bytes, no slash, no control
  // byte below 0x20 and no DEL; bytes from 0x80 up pass, so UTF-8 names are kept.
  bool plain = host != "." && host != ".." && host.size() <= 255;
  for (char c : host)
    plain = plain && c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  if (!plain) table.Fail(row, column, "\"" + host + "\" is not a host name");
  return host;
}

// Where a volume file lies: <base>/<SID>/mnt<digits>/<service>/<file>.
struct VolumePath {
  // The path up to and including the mnt folder, e.g. /hana/data/ABC/mnt00001 for
  // /hana/data/ABC/mnt00001/hdb00002/datavolume_0000.dat, whose sid is ABC.
  std::string mountPath;
  std::string sid;
};

// Splits the path at each slash and refuses it whole when it is relative, ends in a slash, or has
// an empty (double slash), ., .. or longer-than-255-byte component. The loop runs while start <=
// size so the part after the last slash is taken: find returns npos there and min turns it into
// the end.
std::optional<VolumePath> SplitVolumePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.back() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  for (size_t start = 1; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return std::nullopt;
    parts.push_back(part);
    start = end + 1;
  }
  // The last mnt<digits> with the SID before it and the service's folder and file after it.
  for (size_t i = parts.size(); i-- > 0;) {
    const std::string_view part = parts[i];
    // mnt alone does not count: at least one character must follow, and only digits.
    const bool mount = part.size() > 3 && part.substr(0, 3) == "mnt" &&
                       part.find_first_not_of("0123456789", 3) == std::string_view::npos;
    if (!mount) continue;
    // The last mount folder decides: without a SID before it or with fewer than two parts after
    // it, the path is refused rather than searched further. /x/ABC/mnt1/f has one part after mnt1
    // and fails; /ABC/mnt1/s/f passes with mount path /ABC/mnt1.
    if (i == 0 || i + 2 >= parts.size()) return std::nullopt;
    VolumePath split;
    split.sid = std::string(parts[i - 1]);
    for (size_t j = 0; j <= i; ++j) split.mountPath += "/" + std::string(parts[j]);
    return split;
  }
  return std::nullopt;
}

// The landscape tells roles in several columns: the actual ones first.
const char* const kRoleColumns[] = {"HOST_ACTUAL_ROLES", "INDEXSERVER_ACTUAL_ROLE",
                                    "HOST_CONFIG_ROLES", "INDEXSERVER_CONFIG_ROLE"};

}  // namespace

// The switch covers each View; the empty string after it only answers a value outside the
// enumerators.
const char* ViewName(View view) {
  switch (view) {
    case View::kBackupCatalog:
      return "M_BACKUP_CATALOG";
    case View::kBackupCatalogFiles:
      return "M_BACKUP_CATALOG_FILES";
    case View::kVolumeFiles:
      return "M_VOLUME_FILES";
    case View::kLandscape:
      return "M_LANDSCAPE_HOST_CONFIGURATION";
  }
  return "";
}

// Linear search by exact, case-sensitive name; the pointer points into hosts and stays valid only
// while that vector is not changed.
const HanaHostInfo* SystemLayout::FindHost(std::string_view name) const {
  for (const HanaHostInfo& host : hosts)
    if (host.name == name) return &host;
  return nullptr;
}

SystemLayout ReadLayout(const CsvTable& landscape, const CsvTable& volumeFiles) {
  SystemLayout layout;
  layout.volumeFilesSource = volumeFiles.source();

  const size_t hostColumn = landscape.Require("HOST");
  std::optional<size_t> role;
  // The first of kRoleColumns the header holds is used for every row, so an actual role wins over
  // a configured one when both are exported.
  for (const char* name : kRoleColumns)
    if (!role) role = landscape.Find(name);
  if (!role) {
    std::string names;
    for (const char* name : kRoleColumns) names += (names.empty() ? "" : ", ") + std::string(name);
    throw ImportError(landscape.source() + ": line 1: no column of the hosts' roles (one of " +
                      names + ")");
  }
  // Optional: without HOST_ACTIVE every host counts as active.
  const std::optional<size_t> active = landscape.Find("HOST_ACTIVE");
  // Queried through SYS_DATABASES the landscape repeats each host once per database.
  std::unordered_map<std::string, size_t> hostIndex;
  for (size_t row = 0; row < landscape.rows(); ++row) {
    HanaHostInfo host;
    host.name = HostName(landscape, row, hostColumn);
    // A role counts as standby when its text contains standby in any case, e.g. STANDBY or
    // Standby; any other text makes a worker.
    host.standby = Lower(landscape.Text(row, *role)).find("standby") != std::string::npos;
    // Only the text no, in any case, makes a host inactive; any other value, yes or empty
    // included, leaves it active.
    host.active = !active || Lower(landscape.Text(row, *active)) != "no";
    // The first row of a host keeps its place in hosts and its active flag; a repeated row is only
    // checked for the same standby role.
    auto [it, added] = hostIndex.emplace(host.name, layout.hosts.size());
    if (added) {
      layout.hosts.push_back(std::move(host));
    } else if (layout.hosts[it->second].standby != host.standby) {
      landscape.Fail(row, *role,
                     "host " + host.name + " is a " + (host.standby ? "standby" : "worker") +
                         " here and a " + (host.standby ? "worker" : "standby") + " before");
    }
  }
  // An export with a header and no rows gives no host to restore onto.
  if (layout.hosts.empty())
    throw ImportError(landscape.source() + ": no host: the landscape export has no rows");

  const size_t fileHost = volumeFiles.Require("HOST");
  const size_t volumeId = volumeFiles.Require("VOLUME_ID");
  const size_t fileType = volumeFiles.Require("FILE_TYPE");
  const size_t fileName = volumeFiles.Require("FILE_NAME");
  const size_t totalSize = volumeFiles.Require("TOTAL_SIZE");
  const std::optional<size_t> database = volumeFiles.Find("DATABASE_NAME");
  layout.byDatabase = database.has_value();
  // mountOwner holds the first host seen for each mount path; mountPaths collects each host's
  // paths in a std::set so they end up sorted and without duplicates.
  std::unordered_map<std::string, std::string> mountOwner;
  std::map<std::string, std::set<std::string>> mountPaths;
  for (size_t row = 0; row < volumeFiles.rows(); ++row) {
    const std::string type = Lower(volumeFiles.Text(row, fileType));
    // Rows of other file types are skipped before any check, so their host and path are never
    // validated.
    if (type != "data" && type != "log") continue;  // what a restore writes: data and log
    const std::string host = HostName(volumeFiles, row, fileHost);
    // Each volume file's host must come from the landscape read above, which is why the landscape
    // is read first.
    if (!layout.FindHost(host))
      volumeFiles.Fail(row, fileHost,
                       "host " + host + " is not in the landscape (" + landscape.source() + ")");
    const std::string path = Name(volumeFiles, row, fileName);
    const std::optional<VolumePath> split = SplitVolumePath(path);
    if (!split)
      volumeFiles.Fail(row, fileName,
                       "\"" + path +
                           "\" is not a volume file's path (<base>/<SID>/mnt<digits>/"
                           "<service>/<file>, absolute, without \".\" or \"..\")");
    // The first data or log row sets the SID; SplitVolumePath never returns an empty sid, so an
    // empty layout.sid after the loop means no such row was seen.
    if (layout.sid.empty()) layout.sid = split->sid;
    if (split->sid != layout.sid)
      volumeFiles.Fail(row, fileName,
                       "SID " + split->sid + " where the lines before show " + layout.sid +
                           ": one export holds one system");
    // emplace keeps the first host of a mount path, so a later row giving it another host fails.
    const auto [owner, added] = mountOwner.emplace(split->mountPath, host);
    if (owner->second != host)
      volumeFiles.Fail(row, fileHost,
                       split->mountPath + " is " + host + "'s here and " + owner->second +
                           "'s before: a mount path belongs to one host");
    mountPaths[host].insert(split->mountPath);

    VolumeKey key;
    key.id = Number(volumeFiles, row, volumeId);
    // With DATABASE_NAME the database is part of the key, as volume ids repeat across databases;
    // without it the key's database stays empty.
    if (database) {
      key.database = Name(volumeFiles, row, *database);
      layout.databases.insert(key.database);
    }
    // operator[] creates the volume on its first row. Data and log rows both fix its host but only
    // data rows add files, so a volume seen only in log rows has no data file and ReadCatalog
    // rejects any backup piece of it.
    VolumeInfo& volume = layout.volumes[key];
    if (volume.host.empty()) volume.host = host;
    if (volume.host != host)
      volumeFiles.Fail(row, fileHost,
                       "volume " + std::to_string(key.id) + " is on " + host + " here and on " +
                           volume.host + " before");
    // TOTAL_SIZE is read only on data rows, so a log row may leave it empty.
    if (type == "data")
      volume.dataFiles.push_back(VolumeFileInfo{path, Number(volumeFiles, row, totalSize)});
  }
  if (layout.sid.empty())
    throw ImportError(volumeFiles.source() + ": no data or log volume file: the export has no " +
                      "row of FILE_TYPE DATA or LOG");
  // Data files are sorted by path so their order does not depend on the export's row order; the
  // scenario writer splits backup bytes over them in this order.
  for (auto& [key, volume] : layout.volumes)
    std::sort(volume.dataFiles.begin(), volume.dataFiles.end(),
              [](const VolumeFileInfo& a, const VolumeFileInfo& b) { return a.path < b.path; });
  // mountPaths[host.name] inserts an empty set for a host without volume files, so such a host
  // ends with no mount path rather than an error.
  for (HanaHostInfo& host : layout.hosts) {
    const std::set<std::string>& paths = mountPaths[host.name];
    host.mountPaths.assign(paths.begin(), paths.end());
  }
  return layout;
}

// Checks the fixed-width shape by position, then the calendar, then converts; the fraction is only
// checked and dropped, so 22:00:01.999 gives the same second as 22:00:01.
std::optional<int64_t> ParseHanaTime(std::string_view text) {
  // YYYY-MM-DD HH:MM:SS, then a fraction and a "Z" that may each be there.
  if (text.size() < 19) return std::nullopt;
  // The text is at least 19 characters, so every field lies inside it; Digits refuses a sign or
  // blank within a field, e.g. +5 as a month.
  auto field = [&](size_t at, size_t length) -> std::optional<int64_t> {
    const std::optional<uint64_t> value = Digits(text.substr(at, length));
    if (!value || text.substr(at, length).size() != length) return std::nullopt;
    return static_cast<int64_t>(*value);
  };
  // The separator between date and time may be a blank or T; the others are fixed.
  if (text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2),
             minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  size_t at = 19;
  // A point must be followed by at least one digit; any number of digits may follow, e.g. the nine
  // SAP HANA writes.
  if (at < text.size() && text[at] == '.') {
    const size_t digits = text.find_first_not_of("0123456789", at + 1);
    const size_t end = digits == std::string_view::npos ? text.size() : digits;
    if (end == at + 1) return std::nullopt;
    at = end;
  }
  // At most one Z, and nothing may follow it, so an offset such as +01:00 is refused.
  if (at < text.size() && text[at] == 'Z') ++at;
  if (at != text.size()) return std::nullopt;
  // Gregorian leap years: 2000 and 2024 are leap, 1900 and 2100 are not.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years before 1970 are refused, so the result is never negative; four digits cap the year at
  // 9999, and February 29 passes only in a leap year.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 ||
      *day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0) || *hour > 23 || *minute > 59 ||
      *second > 59)
    return std::nullopt;
  // Days since 1970 of the civil date (Howard Hinnant's days_from_civil).
  const int64_t y = *year - (*month <= 2 ? 1 : 0);
  // Counting the year from March puts the leap day at its end. For 1970-01-01: y = 1969, era = 4,
  // yearOfEra = 369, dayOfYear = 306, dayOfEra = 135080, and 4 * 146097 + 135080 - 719468 = 0; for
  // 2000-03-01 days comes out as 11017.
  const int64_t era = y / 400;
  const int64_t yearOfEra = y - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31 for April,
  // 306 for January.
  const int64_t dayOfYear = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const int64_t days = era * 146097 + dayOfEra - 719468;
  // Seconds since 1970 in UTC with no leap second, since second is at most 59.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// Needs the layout ReadLayout built for the same system, as pieces are checked against its hosts
// and volumes. The whole catalog is read before the files, since a piece can only be placed once
// its entry's backup is known.
Catalog ReadCatalog(const CsvTable& catalog, const CsvTable& files, const SystemLayout& layout,
                    const std::map<std::string, std::string>& hostMap) {
  // Both exports through SYS_DATABASES or neither: a volume number alone is ambiguous once the
  // volumes are the tenants' too.
  const std::optional<size_t> catalogDatabase = catalog.Find("DATABASE_NAME");
  const std::optional<size_t> filesDatabase = files.Find("DATABASE_NAME");
  // Each export is checked on its own, so the message names the one that differs from the
  // volume-file export.
  for (const CsvTable* table : {&catalog, &files}) {
    const bool has = table->Find("DATABASE_NAME").has_value();
    if (has != layout.byDatabase)
      throw ImportError(
          table->source() + ": line 1: " +
          (has ? "a column DATABASE_NAME, which " + layout.volumeFilesSource + " has not"
               : "no column DATABASE_NAME, which " + layout.volumeFilesSource + " has") +
          ": export every view through SYS_DATABASES. or none");
  }
  const size_t type = catalog.Require("ENTRY_TYPE_NAME");
  const size_t backupId = catalog.Require("BACKUP_ID");
  const size_t start = catalog.Require("UTC_START_TIME");
  const size_t state = catalog.Require("STATE_NAME");
  // Entries are joined by ENTRY_ID where both exports have it, else by BACKUP_ID.
  const std::optional<size_t> catalogEntry = catalog.Find("ENTRY_ID");
  const std::optional<size_t> filesEntry = files.Find("ENTRY_ID");
  // ENTRY_ID joins only when both exports have it; otherwise BACKUP_ID joins, which is why the
  // files export needs BACKUP_ID only in that case.
  const bool byEntry = catalogEntry && filesEntry;
  const size_t catalogJoin = byEntry ? *catalogEntry : backupId;
  const size_t filesJoin = byEntry ? *filesEntry : files.Require("BACKUP_ID");

  Catalog result;
  std::map<std::string, size_t> backupIndex;  // BACKUP_ID -> result.backups
  // Database and join id of each catalog entry -> its backup, or none for an entry left out.
  std::map<std::pair<std::string, std::string>, std::optional<size_t>> entries;
  for (size_t row = 0; row < catalog.rows(); ++row) {
    // Without DATABASE_NAME every entry's database is empty, matching the volume keys ReadLayout
    // built.
    const std::string database = catalogDatabase ? Name(catalog, row, *catalogDatabase) : "";
    // BACKUP_ID goes through Number and back to text, so it is always digits without leading
    // zeros: 0042 and 42 are the same backup.
    const std::string id = std::to_string(Number(catalog, row, backupId));
    const std::string join = byEntry ? std::to_string(Number(catalog, row, catalogJoin)) : id;
    const std::string entryType = Lower(catalog.Text(row, type));
    const std::string entryState = Lower(catalog.Text(row, state));
    std::optional<size_t> backup;
    // Only these two types are kept; type and state are compared in lower case.
    const bool data = entryType == "complete data backup" || entryType == "data snapshot";
    if (!data) {
      // Left-out entries are counted by type, or by type and state below, for the summary;
      // leftOutIds keeps the first reason given for a BACKUP_ID, for the message when that id is
      // asked for.
      ++result.leftOut[entryType.empty() ? "entry without a type" : entryType];
      result.leftOutIds.emplace(id, "a " + entryType);
    } else if (entryState != "successful") {
      const std::string why = entryState.empty() ? "without a state" : entryState;
      ++result.leftOut[entryType + " (" + why + ")"];
      result.leftOutIds.emplace(id, "a " + entryType + " in state " + why);
    } else {
      const std::string_view startText = catalog.Text(row, start);
      const std::optional<int64_t> time = ParseHanaTime(startText);
      if (!time)
        catalog.Fail(row, start,
                     "\"" + std::string(startText) +
                         "\" is not a time (SAP HANA writes 2026-11-30 22:00:01.123000000)");
      // Entries of one BACKUP_ID in several databases become one backup; the first entry's row is
      // kept as the place messages name.
      auto [it, added] = backupIndex.emplace(id, result.backups.size());
      if (added) {
        CatalogBackup made;
        made.backupId = id;
        made.type = entryType;
        made.snapshot = entryType == "data snapshot";
        made.time = *time;
        made.timeText = std::string(startText);
        made.where = catalog.At(row);
        result.backups.push_back(std::move(made));
      }
      CatalogBackup& made = result.backups[it->second];
      if (made.type != entryType)
        catalog.Fail(
            row, type,
            "BACKUP_ID " + id + " is a " + entryType + " here and a " + made.type + " before");
      // The earliest start over its entries stands for the backup: 22:00:05 in one database and
      // 22:00:01 in another give 22:00:01.
      if (*time < made.time) {
        made.time = *time;
        made.timeText = std::string(startText);
      }
      if (catalogDatabase) made.databases.insert(database);
      backup = it->second;
      // A successful entry clears the reason earlier entries of the same BACKUP_ID left in
      // leftOutIds.
      result.leftOutIds.erase(id);
    }
    // Left-out entries are stored too, with no backup, so their pieces are skipped quietly below
    // instead of being counted as pieces of entries the export lacks. A join id listed twice for
    // one database fails.
    if (!entries.emplace(std::make_pair(database, join), backup).second)
      catalog.Fail(row, catalogJoin,
                   (byEntry ? "ENTRY_ID " : "BACKUP_ID ") + join + " is listed twice" +
                       (catalogDatabase ? " in " + database : ""));
  }

  // These columns are required only after the catalog has been read, so a catalog error is
  // reported before a missing files column.
  const size_t host = files.Require("HOST");
  const size_t sourceId = files.Require("SOURCE_ID");
  const size_t sourceType = files.Require("SOURCE_TYPE_NAME");
  const size_t size = files.Require("BACKUP_SIZE");
  std::set<std::string> mapped;
  for (size_t row = 0; row < files.rows(); ++row) {
    const std::string database = filesDatabase ? Name(files, row, *filesDatabase) : "";
    const std::string join = std::to_string(Number(files, row, filesJoin));
    const auto entry = entries.find(std::make_pair(database, join));
    // A piece whose entry is not in the catalog export is counted, not fatal.
    if (entry == entries.end()) {
      ++result.piecesOfOtherEntries;
      continue;
    }
    if (!entry->second) continue;  // a piece of a log backup, a failed one, ...
    // Only volumes hold files a restore writes; the topology and catalog pieces do not.
    if (Lower(files.Text(row, sourceType)) != "volume") continue;
    CatalogBackup& backup = result.backups[*entry->second];
    // The host map is applied before the landscape check, so a renamed host passes under its new
    // name; mapped records which map entries were used.
    std::string pieceHost = HostName(files, row, host);
    if (auto renamed = hostMap.find(pieceHost); renamed != hostMap.end()) {
      mapped.insert(pieceHost);
      pieceHost = renamed->second;
    }
    if (!layout.FindHost(pieceHost))
      files.Fail(row, host,
                 "host " + pieceHost + " of BACKUP_ID " + backup.backupId +
                     " is not in the landscape; a host renamed since is named with --host-map " +
                     pieceHost + "=HOST");
    // SOURCE_ID is the volume number; with the database it forms the key ReadLayout used, and that
    // volume must have a data file for its bytes to go to.
    VolumeKey key{database, Number(files, row, sourceId)};
    const auto volume = layout.volumes.find(key);
    if (volume == layout.volumes.end() || volume->second.dataFiles.empty())
      files.Fail(row, sourceId,
                 "volume " + std::to_string(key.id) + (database.empty() ? "" : " of " + database) +
                     " of BACKUP_ID " + backup.backupId + " has no data file in " +
                     layout.volumeFilesSource);
    // Several rows of one volume, as a multistreamed backup writes, add up in one piece and must
    // all name the same host.
    BackupPiece& piece = backup.pieces[key];
    if (piece.host.empty()) piece.host = pieceHost;
    if (piece.host != pieceHost)
      files.Fail(row, host,
                 "volume " + std::to_string(key.id) + " of BACKUP_ID " + backup.backupId +
                     " is backed up on " + pieceHost + " here and on " + piece.host + " before");
    // An empty or NULL BACKUP_SIZE is taken only for a snapshot, whose size is filled in from the
    // volume's files after the loop.
    if (files.Null(row, size) || files.Text(row, size).empty()) {
      if (!backup.snapshot) files.Fail(row, size, "empty (NULL) where a number belongs");
      piece.fromVolume = true;
    } else {
      const uint64_t bytes = Number(files, row, size);
      // Checked before adding, so the sum cannot wrap.
      if (bytes > std::numeric_limits<uint64_t>::max() - piece.size)
        files.Fail(row, size, "the volume's pieces add up to more than 2^64 bytes");
      piece.size += bytes;
    }
  }
  // Each --host-map entry must have renamed at least one piece, so a mistyped host name is
  // reported instead of ignored.
  for (const auto& [from, to] : hostMap)
    if (!mapped.count(from))
      throw ImportError("--host-map " + from + "=" + to + ": no backup piece in " + files.source() +
                        " names host " + from);

  // Every kept backup needs at least one volume piece.
  for (CatalogBackup& backup : result.backups) {
    if (backup.pieces.empty())
      throw ImportError(backup.where + ": BACKUP_ID " + backup.backupId + " (" + backup.type +
                        ") has no volume in " + files.source() + ": the export misses its pieces");
    for (auto& [key, piece] : backup.pieces) {
      // A snapshot holds the volume's files as they are.
      if (backup.snapshot && piece.size == 0) {
        piece.fromVolume = true;
        for (const VolumeFileInfo& file : layout.volumes.at(key).dataFiles)
          piece.size += file.totalSize;
      }
      backup.size += piece.size;
    }
  }
  // By start time, then by BACKUP_ID as a number: comparing length first orders digit strings
  // without leading zeros numerically, so 9 comes before 10. The ids are unique here, so the order
  // is fully fixed.
  std::sort(result.backups.begin(), result.backups.end(),
            [](const CatalogBackup& a, const CatalogBackup& b) {
              return a.time != b.time ? a.time < b.time
                                      : std::make_pair(a.backupId.size(), a.backupId) <
                                            std::make_pair(b.backupId.size(), b.backupId);
            });
  return result;
}

}  // namespace host

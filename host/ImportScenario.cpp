/*
 * Writes the rehearsal scenario for an import: a JSON document with // comments, plus summary
 * lines. WriteImportedScenario picks the backup to restore and a size scale, then turns every
 * backup's volume pieces into one archive per host whose files are the volume's data files, each
 * given its share of the piece's bytes by Split. It fills in the task, clients, HANA topology and
 * backup history, marks each invented value with a comment, and hands the document to
 * CommentedJson, which places the comments by JSON pointer as it prints.
 */
#include "host/ImportScenario.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "host/Console.h"
#include "host/Count.h"
#include "host/DryRun.h"
#include "host/ScenarioLoader.h"
#include "host/Timing.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// The framework's instance ids, which no view of SAP HANA tells.
constexpr uint64_t kSourceInstance = 11;
// In place the destination uses the source's id, so this one appears only for a system copy.
constexpr uint64_t kDestinationInstance = 22;
// The client the coordinator runs on, beside the HANA hosts' own.
constexpr char kCoordinator[] = "coordhost";
// What an automatic scale brings the largest backup down to: written and checked in well under
// a second, while every file keeps a size of its own.
constexpr uint64_t kAutoScaleTarget = uint64_t{16} << 20;

// A JSON document written with // comments before the values they describe: the loader takes
// comments, and they are how the file says where its values come from.
class CommentedJson {
 public:
  // Comments are kept by JSON pointer, the empty pointer standing for the whole document; lines
  // for one pointer are written in the order added, just before the value they name.
  void Comment(const std::string& pointer, const std::string& line) {
    // Text from the exports stays on its comment's line.
    m_comments[pointer].push_back(Printable(line, 1000));
  }
  // m_out is cleared on each call while the comments stay, so Write can run again; the root's
  // comments come first, at column 0.
  std::string Write(const Json& document) {
    m_out.clear();
    WriteComments("", 0);
    WriteValue(document, "", 0, 0);
    m_out += "\n";
    return m_out;
  }

 private:
  // The whole value on one line, members in the order ordered_json keeps, keys quoted by dump;
  // WriteValue uses its length to decide whether a value fits inline.
  static std::string Compact(const Json& value) {
    std::string text;
    if (value.is_object()) {
      for (const auto& [key, member] : value.items())
        text += (text.empty() ? "" : ", ") + Json(key).dump() + ": " + Compact(member);
      return "{" + text + "}";
    }
    if (value.is_array()) {
      for (const Json& item : value) text += (text.empty() ? "" : ", ") + Compact(item);
      return "[" + text + "]";
    }
    return value.dump();
  }
  // Escapes a key as a JSON pointer does, ~ to ~0 and / to ~1, e.g. key a/b under /hana gives
  // /hana/a~1b; array items have their index as key, so the fourth backup is /backups/3.
  static std::string Child(const std::string& pointer, const std::string& key) {
    std::string escaped;
    for (char c : key) escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    return pointer + "/" + escaped;
  }
  // Whether any comment lies strictly below pointer. The map is sorted, so the first key after
  // pointer/ is the only one to test for that prefix, and count covers a child with an empty key,
  // which equals pointer/ itself. A comment on pointer itself does not count, as its parent writes
  // it.
  bool CommentsWithin(const std::string& pointer) const {
    const auto next = m_comments.upper_bound(pointer + "/");
    return m_comments.count(pointer + "/") > 0 ||
           (next != m_comments.end() &&
            next->first.compare(0, pointer.size() + 1, pointer + "/") == 0);
  }
  // Every line gets the value's indent and its own // prefix.
  void WriteComments(const std::string& pointer, size_t indent) {
    const auto found = m_comments.find(pointer);
    if (found == m_comments.end()) return;
    for (const std::string& line : found->second)
      m_out += std::string(indent, ' ') + "// " + line + "\n";
  }
  // `column`: where the value starts on its line. A value that fits on the rest of the line
  // stands on it.
  void WriteValue(const Json& value, const std::string& pointer, size_t indent, size_t column) {
    // A scalar is always written inline. A structured value stays on one line only when no comment
    // lies within it, it fits in 100 columns from where it starts, and it is not the root, which
    // is always spread out so its comments have lines to stand on. A comment whose pointer names
    // no value is never written.
    const std::string compact = Compact(value);
    if (!value.is_structured() ||
        (!CommentsWithin(pointer) && column + compact.size() <= 100 && !pointer.empty())) {
      m_out += compact;
      return;
    }
    // Spread out, each member gets its own line with its comments above, two more blanks of
    // indent, and a comma unless it is last; the column passed down counts the key, so a nested
    // value's fit is measured from where it really starts.
    const bool object = value.is_object();
    m_out += object ? "{\n" : "[\n";
    size_t index = 0;
    for (const auto& [key, member] : value.items()) {
      const std::string child = Child(pointer, key);
      WriteComments(child, indent + 2);
      const std::string name = object ? Json(key).dump() + ": " : "";
      m_out += std::string(indent + 2, ' ') + name;
      WriteValue(member, child, indent + 2, indent + 2 + name.size());
      m_out += ++index < value.size() ? ",\n" : "\n";
    }
    m_out += std::string(indent, ' ') + (object ? "}" : "]");
  }

  // Must stay an ordered map: CommentsWithin finds descendants by the sort order of pointers.
  std::map<std::string, std::vector<std::string>> m_comments;
  std::string m_out;
};

// A volume's bytes over its files by their sizes on disk, each file its whole share and the
// bytes that do not divide evenly to the files with the largest remainders.
std::vector<uint64_t> Split(uint64_t bytes, const std::vector<VolumeFileInfo>& files) {
  // The shares always add up to bytes: each file first gets bytes * weight / whole rounded down,
  // which leaves fewer units than there are files, and those go one each to the largest
  // remainders. For 10 bytes over three equal files each gets 3 with remainder 1, and the stable
  // sort gives the extra byte to the first: 4, 3, 3.
  std::vector<uint64_t> shares(files.size(), 0);
  // 128-bit arithmetic so the sum of sizes and bytes times a size cannot overflow.
  unsigned __int128 total = 0;
  for (const VolumeFileInfo& file : files) total += file.totalSize;
  std::vector<std::pair<unsigned __int128, size_t>> remainders;
  uint64_t given = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // Files of no size on disk share the bytes evenly.
    const unsigned __int128 weight = total == 0 ? 1 : files[i].totalSize;
    // With every file at size 0, weight 1 over whole = count splits evenly: 7 bytes over two empty
    // files give 4 and 3.
    const unsigned __int128 whole = total == 0 ? files.size() : total;
    const unsigned __int128 product = static_cast<unsigned __int128>(bytes) * weight;
    shares[i] = static_cast<uint64_t>(product / whole);
    given += shares[i];
    remainders.emplace_back(product % whole, i);
  }
  // stable_sort keeps files of equal remainder in path order, so the result is the same on every
  // run.
  std::stable_sort(remainders.begin(), remainders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; given < bytes && i < remainders.size(); ++i, ++given)
    ++shares[remainders[i].second];
  return shares;
}

// ByteText's readable size followed by the exact count, for messages and comments.
std::string Bytes(uint64_t bytes) {
  return ByteText(static_cast<double>(bytes)) + " (" + std::to_string(bytes) + " bytes)";
}

// Takes any range of strings; a std::set gives its sorted order, a vector its own.
template <typename Words>
std::string Joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// "prdw1, prdw2 (workers); prds1 (standby)"
std::string HostsText(const SystemLayout& layout) {
  // Workers then standbys, each in landscape order, inactive hosts marked; with no hosts the text
  // is empty.
  std::vector<std::string> workers, standbys;
  for (const HanaHostInfo& host : layout.hosts)
    (host.standby ? standbys : workers).push_back(host.name + (host.active ? "" : " (inactive)"));
  std::string text;
  if (!workers.empty())
    text += Joined(workers) + (workers.size() == 1 ? " (worker)" : " (workers)");
  if (!standbys.empty()) text += (text.empty() ? "" : "; ") + Joined(standbys) + " (standby)";
  return text;
}

// Mount paths counted over every host, then the volumes, and their databases only when the export
// named them.
std::string PathsText(const SystemLayout& layout) {
  size_t paths = 0;
  for (const HanaHostInfo& host : layout.hosts) paths += host.mountPaths.size();
  std::string text = Count(paths, "mount path", "mount paths") + ", " +
                     Count(layout.volumes.size(), "volume", "volumes");
  if (layout.byDatabase) text += " of " + Joined(layout.databases);
  return text;
}

// One node per host in landscape order with its sorted mount paths; used for the backed-up system
// and for the live destination.
Json Topology(const SystemLayout& layout) {
  Json nodes = Json::array();
  for (const HanaHostInfo& host : layout.hosts)
    nodes.push_back({{"host", host.name}, {"paths", host.mountPaths}});
  return {{"nodes", nodes}};
}

// One backup as the scenario holds it.
struct ScenarioBackup {
  // Points into catalog.backups, which must outlive this function's use of it.
  const CatalogBackup* backup = nullptr;
  // 1 for the earliest backup, counting up in catalog order.
  int64_t jobId = 0;
  // Every data file written for the backup, over all its volumes.
  uint64_t files = 0;
  uint64_t bytes = 0;  // scaled
  Json json;
};

}  // namespace

Imported WriteImportedScenario(const SystemLayout& source, const Catalog& catalog,
                               const SystemLayout* destination, const ImportRequest& request,
                               const ImportOrigin& origin) {
  // With no kept backup there is neither one to pick nor an earliest one to name in the messages
  // below.
  if (catalog.backups.empty())
    throw ImportError(
        "no successful complete data backup or data snapshot in the backup "
        "catalog: nothing to rehearse a restore of");
  // No destination layout means restoring in place: the destination takes the source's instance id
  // and layout.
  const bool inPlace = destination == nullptr;
  const uint64_t destinationInstance = inPlace ? kSourceInstance : kDestinationInstance;
  const SystemLayout& target = inPlace ? source : *destination;

  // The backup the task picks, by the framework's rule: the one named, else the latest at or
  // before the time asked (of equal times the later job), else the latest.
  const CatalogBackup* chosen = nullptr;
  // Catalog backups are sorted by time then BACKUP_ID, so the last one that passes is the latest:
  // with backups at 10, 20, 20 and 30 and a time of 25, the second 20 is chosen. A named BACKUP_ID
  // matches only itself; with neither request, every backup passes and the last is taken.
  for (const CatalogBackup& backup : catalog.backups) {
    if (request.backupId ? backup.backupId != *request.backupId
                         : request.toTime && backup.time > *request.toTime)
      continue;
    chosen = &backup;
  }
  // A named id that was not kept is explained from leftOutIds when the catalog held it as
  // something else.
  if (!chosen && request.backupId) {
    const auto why = catalog.leftOutIds.find(*request.backupId);
    throw ImportError(
        "--backup " + *request.backupId + ": " +
        (why != catalog.leftOutIds.end()
             ? "BACKUP_ID " + *request.backupId + " is " + why->second +
                   ": a restore starts from a successful complete data backup "
                   "or data snapshot"
             : std::string("the backup catalog has no BACKUP_ID ") + *request.backupId));
  }
  // Reached only with a time asked, since with no request the last backup is always chosen;
  // front() exists, as the catalog is not empty.
  if (!chosen)
    throw ImportError("--to-time " + ToTimeUtc(*request.toTime) +
                      ": no backup was taken at or before it; the earliest is BACKUP_ID " +
                      catalog.backups.front().backupId + " of " +
                      ToTimeUtc(catalog.backups.front().time));

  // One scale for the whole history, taken from the largest backup rather than the one restored,
  // so every backup is written at the same ratio.
  uint64_t largest = 0;
  for (const CatalogBackup& backup : catalog.backups) largest = std::max(largest, backup.size);
  uint64_t scale = 1;
  // An explicit --scale is used as given; otherwise powers of ten are tried until the largest
  // backup is at most 16 MiB: 5,000,000,000 bytes give 1000, as 5,000,000 is the first quotient
  // within the target. The bound on scale keeps the multiply from overflowing.
  if (request.scale) {
    scale = *request.scale;
  } else {
    while (largest / scale > kAutoScaleTarget && scale <= UINT64_MAX / 10) scale *= 10;
  }

  // Each source host's index in landscape order; byHost and the archives follow that order.
  std::map<std::string, size_t> hostOrder;
  for (const HanaHostInfo& host : source.hosts) hostOrder.emplace(host.name, hostOrder.size());
  std::vector<ScenarioBackup> backups;
  uint64_t archiveId = 0;
  for (const CatalogBackup& backup : catalog.backups) {
    ScenarioBackup made;
    made.backup = &backup;
    made.jobId = static_cast<int64_t>(backups.size() + 1);
    std::vector<Json> files(source.hosts.size(), Json::array());
    // Per source host, the path and scaled size of each file it backed up in this backup.
    std::vector<std::vector<std::pair<std::string, uint64_t>>> byHost(source.hosts.size());
    for (const auto& [key, piece] : backup.pieces) {
      // at() finds the volume as long as ReadCatalog was given this same source layout, since it
      // placed pieces only on volumes with data files.
      const std::vector<VolumeFileInfo>& volumeFiles = source.volumes.at(key).dataFiles;
      const std::vector<uint64_t> shares = Split(piece.size, volumeFiles);
      for (size_t i = 0; i < volumeFiles.size(); ++i) {
        // Rounds up, so a share that is not zero never scales down to an empty file: 1500 bytes at
        // scale 1000 give 2, while 0 stays 0.
        const uint64_t size = shares[i] / scale + (shares[i] % scale != 0 ? 1 : 0);
        // A file still larger than kMaxFileSize after scaling stops the import, naming the scale
        // to raise.
        if (size > kMaxFileSize)
          throw ImportError("--scale " + std::to_string(scale) + " leaves " + volumeFiles[i].path +
                            " of BACKUP_ID " + backup.backupId + " " + Bytes(size) +
                            " large, more than the " + Bytes(kMaxFileSize) +
                            " a rehearsal writes of one file: take a larger --scale");
        // piece.host is a landscape host, as ReadCatalog checked after applying the host map, so
        // at() finds its index.
        byHost[hostOrder.at(piece.host)].emplace_back(volumeFiles[i].path, size);
        made.bytes += size;
        ++made.files;
      }
    }
    Json archives = Json::array();
    // One archive per host that backed up any volume of this backup, its files sorted by path;
    // archive ids count up across all backups.
    for (size_t h = 0; h < byHost.size(); ++h) {
      if (byHost[h].empty()) continue;
      std::sort(byHost[h].begin(), byHost[h].end());
      Json list = Json::array();
      for (const auto& [path, size] : byHost[h]) list.push_back({{"path", path}, {"size", size}});
      archives.push_back(
          {{"id", ++archiveId}, {"clientName", source.hosts[h].name}, {"files", list}});
    }
    // Every backup is written with one copy of precedence 1, matching the task's copyPrecedence.
    made.json = {{"jobId", made.jobId},
                 {"time", backup.time},
                 {"kind", backup.snapshot ? "snapshot" : "streamed"},
                 {"copies", Json::array({1})},
                 {"archiveFiles", archives}};
    backups.push_back(std::move(made));
  }
  // backups was built in catalog order, so the chosen backup's index in catalog.backups is its
  // index here.
  const ScenarioBackup& restored = backups[static_cast<size_t>(chosen - catalog.backups.data())];

  // What the exports cannot tell, with the key that holds it.
  const std::vector<std::pair<std::string, std::string>> invented = {
      {"task.sourceInstanceId, task.destinationInstanceId",
       "the framework's instance ids: " + std::to_string(kSourceInstance) + " for " + source.sid +
           (inPlace ? ", restored in place"
                    : ", " + std::to_string(kDestinationInstance) + " for " + target.sid)},
      {"clients, hana.hosts",
       "a client per HANA host, named after the host; the coordinator runs on " +
           std::string(kCoordinator)},
      {"backups[].jobId, hana.snapBackupJobs", "the framework's backup job ids, 1 to " +
                                                   std::to_string(backups.size()) +
                                                   " in the order the backups were taken"},
      {"backups[].archiveFiles[].id",
       "one archive file per backup and host, ids 1 to " + std::to_string(archiveId)},
      {"backups[].copies", "one copy of each backup, copy precedence 1"},
      {"backups[].archiveFiles[].files[].size",
       "a volume's BACKUP_SIZE split over its data files by their TOTAL_SIZE, divided by " +
           std::to_string(scale)},
  };

  // Describes the restore target for the name, the task comment and the summary.
  const std::string what =
      request.backupId ? "BACKUP_ID " + *request.backupId + " alone (data only, no log replayed)"
      : request.toTime ? "the point in time " + ToTimeUtc(*request.toTime)
                       : "the latest backup and the end of the log";
  const std::string where = inPlace ? "in place" : "to " + target.sid + " (a system copy)";
  Json scenario;
  scenario["name"] =
      source.sid + " restored " + where + " to " + what +
      ", from SAP HANA's own backup catalog; the backup restored is " +
      ByteText(static_cast<double>(chosen->size)) + " in the real system, " +
      (scale == 1 ? std::string("written at its real size") : "written 1:" + std::to_string(scale));
  // Streams requested: the larger of the source and destination host counts.
  const uint64_t hosts = std::max(source.hosts.size(), target.hosts.size());
  scenario["job"] = {{"requestedStreams", hosts}};
  Json task = {{"sourceInstanceId", kSourceInstance},
               {"destinationInstanceId", destinationInstance},
               {"copyPrecedence", 1}};
  // toTime and internalBackupId appear in the task only when asked for; with neither, the task
  // names no target.
  if (request.toTime) task["toTime"] = *request.toTime;
  if (request.backupId) task["internalBackupId"] = *request.backupId;
  scenario["task"] = task;

  // The coordinator is always client 1; HANA hosts get ids from 101 on for the source and from 201
  // on for the destination.
  Json clients = Json::array({{{"name", kCoordinator},
                               {"id", 1},
                               {"hostname", kCoordinator},
                               {"shortName", kCoordinator}}});
  // Names already made clients, the coordinator included, so a host in both systems or named like
  // the coordinator gets a single client.
  std::map<std::string, bool> listed{{kCoordinator, true}};
  // Returns every host of the layout mapped to the client of its name; the id counter advances
  // only for hosts added as new clients, so a destination host also in the source keeps the
  // source's client and takes no id from 201 on.
  auto addClients = [&](const SystemLayout& layout, uint64_t firstId) {
    Json hostsToClients = Json::object();
    uint64_t id = firstId;
    for (const HanaHostInfo& host : layout.hosts) {
      hostsToClients[host.name] = host.name;
      if (listed.emplace(host.name, true).second)
        clients.push_back(
            {{"name", host.name}, {"id", id++}, {"hostname", host.name}, {"shortName", host.name}});
    }
    return hostsToClients;
  };
  Json hana;
  // Scale-out means more than one host in the source landscape.
  hana["instances"][std::to_string(kSourceInstance)] = {{"scaleOut", source.hosts.size() > 1},
                                                        {"topology", Topology(source)}};
  // The live system the restore goes to; in place this is the source's own topology.
  hana["live"][std::to_string(destinationInstance)] = Topology(target);
  hana["hosts"][std::to_string(kSourceInstance)] = addClients(source, 101);
  if (!inPlace) hana["hosts"][std::to_string(destinationInstance)] = addClients(target, 201);
  hana["sids"][std::to_string(kSourceInstance)] = source.sid;
  if (!inPlace) hana["sids"][std::to_string(destinationInstance)] = target.sid;
  Json snapJobs = Json::object();
  // Maps each BACKUP_ID to its invented job id, the earliest backup to 1.
  for (const ScenarioBackup& backup : backups) snapJobs[backup.backup->backupId] = backup.jobId;
  hana["snapBackupJobs"] = snapJobs;
  scenario["clients"] = clients;
  scenario["hana"] = hana;
  Json history = Json::array();
  for (const ScenarioBackup& backup : backups) history.push_back(backup.json);
  scenario["backups"] = history;

  CommentedJson file;
  // Root comments, in the order added, open the file above the document's first brace.
  file.Comment("", "A rehearsal of a restore of " + source.sid + " " + where +
                       ", imported by hana-restore import from SAP HANA's own views.");
  file.Comment("", "Source: " + origin.source +
                       (inPlace ? "" : "; destination: " + origin.destination) + ".");
  file.Comment("", "Sizes are the real ones divided by " + std::to_string(scale) +
                       " (--scale); each backup's comment gives its real size.");
  file.Comment("",
               "The exports cannot tell these values; they are invented, and each is marked "
               "where it stands:");
  for (const auto& [key, why] : invented) file.Comment("", "  " + key + ": " + why);
  file.Comment("/task", "invented: the instance ids. Restores " + what + ".");
  file.Comment("/clients", "invented: a client per HANA host, named after the host");
  // These pointers must match the document built above; a comment whose pointer names no value is
  // silently left out.
  file.Comment("/hana/instances/" + std::to_string(kSourceInstance),
               source.sid + " as " + origin.source + " shows it now: " + HostsText(source) + "; " +
                   PathsText(source));
  file.Comment("/hana/live/" + std::to_string(destinationInstance),
               inPlace ? "in place: the same hosts and paths"
                       : target.sid + " as " + origin.destination +
                             " shows it: " + HostsText(target) + "; " + PathsText(target));
  file.Comment("/hana/hosts", "invented: each HANA host's client is named after it");
  file.Comment("/hana/snapBackupJobs",
               "BACKUP_ID to the framework's backup job (invented job ids)");
  file.Comment("/backups",
               "Invented in every backup: the job id, the archive file ids, one copy, and the "
               "file sizes inside a volume.");
  // Each backup's comments go on its array item, whose pointer Child builds from its index.
  for (size_t i = 0; i < backups.size(); ++i) {
    const CatalogBackup& backup = *backups[i].backup;
    const std::string pointer = "/backups/" + std::to_string(i);
    file.Comment(pointer,
                 "BACKUP_ID " + backup.backupId + ", " + backup.type + " of " + backup.timeText +
                     " UTC" +
                     (backup.databases.empty() ? "" : " (" + Joined(backup.databases) + ")") +
                     "; " + backup.where);
    bool fromVolume = false;
    // Noted when any piece of the backup took its size from its volume's files.
    for (const auto& [key, piece] : backup.pieces) fromVolume = fromVolume || piece.fromVolume;
    file.Comment(pointer, "real size " + Bytes(backup.size) + " in " +
                              Count(backup.pieces.size(), "volume", "volumes") + ", here " +
                              Bytes(backups[i].bytes) +
                              (fromVolume ? "; a snapshot's volumes at their size on disk" : ""));
  }

  Imported imported;
  // The commented scenario text; the summary lines are returned beside it.
  imported.scenario = file.Write(scenario);
  std::vector<std::string>& out = imported.summary;
  out.push_back("imported " + source.sid + " from " + origin.source);
  out.push_back("  hosts          " + HostsText(source) + "; " + PathsText(source));
  out.push_back("  destination    " + (inPlace ? std::string("in place")
                                               : target.sid + " from " + origin.destination + ": " +
                                                     HostsText(target) + "; " + PathsText(target)));
  // Left-out entries totalled over all reasons, with each reason and its count listed.
  uint64_t entries = 0;
  std::vector<std::string> leftOut;
  for (const auto& [why, count] : catalog.leftOut) {
    entries += count;
    leftOut.push_back(why + " " + std::to_string(count));
  }
  out.push_back("  backups        " + std::to_string(backups.size()) + " imported; " +
                std::to_string(entries) + " catalog " + (entries == 1 ? "entry" : "entries") +
                " left out" + (leftOut.empty() ? "" : ": " + Joined(leftOut)));
  // Shown only when some pieces had no catalog entry.
  if (catalog.piecesOfOtherEntries > 0)
    out.push_back("                 " + Count(catalog.piecesOfOtherEntries, "piece", "pieces") +
                  " of entries the catalog export does not hold, left out");
  for (const ScenarioBackup& backup : backups) {
    const CatalogBackup& entry = *backup.backup;
    out.push_back("    job " + std::to_string(backup.jobId) + "  BACKUP_ID " + entry.backupId +
                  "  " + entry.type + "  " + ToTimeUtc(entry.time) +
                  (entry.databases.empty() ? "" : "  " + Joined(entry.databases)) + "  " +
                  ByteText(static_cast<double>(entry.size)) + " (here " +
                  ByteText(static_cast<double>(backup.bytes)) + ")");
  }
  // Job, file count and real size of the backup restored; restored.files counts every data file
  // written for it.
  out.push_back("  restores       " + what + ": job " + std::to_string(restored.jobId) +
                " (BACKUP_ID " + chosen->backupId +
                (chosen->databases.empty() ? std::string() : ", " + Joined(chosen->databases)) +
                "), " + Count(restored.files, "file", "files") + ", " +
                ByteText(static_cast<double>(chosen->size)) + " in the real system");
  // Marks an automatic scale so it can be told from one given with --scale.
  out.push_back("  sizes          " +
                (scale == 1
                     ? std::string("real")
                     : "1:" + std::to_string(scale) + (request.scale ? "" : " (--scale auto)")) +
                "; the largest backup is " + ByteText(static_cast<double>(largest)));
  out.push_back(
      "  invented       the exports cannot tell these; the scenario's comments mark them:");
  for (const auto& [key, why] : invented) out.push_back("    " + key + ": " + why);
  return imported;
}

}  // namespace host

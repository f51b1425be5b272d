/*
 * Draws SAP HANA systems for properties and turns each draft into a sandbox scenario together with
 * the place every backed-up file must land. HanaDrafts draws the shape first: kind, copy or in
 * place, host counts, a failover, and per volume its areas, services and unique archive ids.
 * HanaSystemOf then derives everything from that draft alone: clients, stored and live topologies,
 * the index and records or a backup history, and the expected HanaPlace list. Because the
 * expectations are built in the same loop over volumes as the scenario, they do not depend on how
 * the plug-in pairs paths.
 */
#include "support/HanaSystems.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <utility>

#include "sandbox/NodeJob.h"

namespace testsupport {

using Json = nlohmann::ordered_json;

// Any value outside the four enumerators falls through the switch to "?".
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kStreamed:
      return "streamed";
    case Kind::kSnapshotMount:
      return "snapshot mount";
    case Kind::kSnapshotRevert:
      return "snapshot revert";
    case Kind::kDataOnly:
      return "data-only";
  }
  return "?";
}

rc::Gen<uint32_t> ArchiveId() {
  // Small ids, ids with the top bit set, and the whole range; inRange excludes its upper bound, so
  // 0 is never drawn.
  return rc::gen::oneOf(rc::gen::inRange<uint32_t>(1, 1000),
                        rc::gen::inRange<uint32_t>(0x80000000u, 0xFFFFFFFFu),
                        rc::gen::inRange<uint32_t>(1, 0xFFFFFFFFu));
}

bool Sometimes(int n) {
  // At full size: a range drawn at the run's small sizes would hardly ever reach its top.
  return *rc::gen::resize(rc::kNominalSize, rc::gen::inRange(0, n)) == n - 1;
}

std::string Number(size_t n) {
  char text[8];
  std::snprintf(text, sizeof(text), "%05zu", n);
  return text;
}

Json Client(const std::string& name, uint64_t id) {
  return {{"name", name}, {"id", id}, {"hostname", name + ".lab"}, {"shortName", name}};
}

rc::Gen<HanaDraft> HanaDrafts() {
  return rc::gen::exec([] {
    HanaDraft draft;
    // kSnapshotRevert is never drawn here.
    draft.kind = *rc::gen::element(Kind::kStreamed, Kind::kSnapshotMount, Kind::kDataOnly);
    draft.copy = *rc::gen::arbitrary<bool>();
    draft.sourceSid = *rc::gen::element<std::string>("H01", "PRD");
    // In place the destination keeps the source SID, so only a copy draws another.
    draft.destSid = draft.copy ? *rc::gen::element<std::string>("H02", "QAS") : draft.sourceSid;
    draft.workers = *rc::gen::inRange<size_t>(1, 5);
    draft.standbys = *rc::gen::inRange<size_t>(0, 2);
    // A system copy may land on fewer hosts, each holding several volumes.
    draft.destWorkers =
        draft.copy ? *rc::gen::inRange<size_t>(1, draft.workers + 1) : draft.workers;
    draft.destStandbys = draft.copy ? *rc::gen::inRange<size_t>(0, 2) : draft.standbys;
    // An empty live topology is only drawn in place.
    draft.liveEmpty = !draft.copy && Sometimes(4);
    draft.otherSystemThere = Sometimes(4);
    // SIDs are always named when another system shares the hosts, since only the SID tells the two
    // apart.
    draft.sidsNamed = draft.otherSystemThere || Sometimes(4);
    // Data-only fields are drawn only for that kind; other kinds keep the defaults kInternalId,
    // kNone and false.
    if (draft.kind == Kind::kDataOnly) {
      draft.namedBy =
          *rc::gen::element(NamedBy::kInternalId, NamedBy::kSnapWord, NamedBy::kOtherWord);
      draft.twin = *rc::gen::element(Twin::kNone, Twin::kEarlier, Twin::kLater);
      draft.snapshotBackups = *rc::gen::arbitrary<bool>();
    }
    // After a failover in place, one worker's volumes are served by another host (a standby if
    // there is one).
    std::optional<std::pair<size_t, size_t>> failover;
    // A failover needs at least two hosts; `from` is a worker, `to` any other host. A repeated
    // draw moves one on, wrapping: with 2 workers, no standby and from = to = 1, to becomes 0.
    if (!draft.copy && !draft.liveEmpty && draft.workers + draft.standbys > 1 && Sometimes(3)) {
      const size_t from = *rc::gen::inRange<size_t>(0, draft.workers);
      size_t to = *rc::gen::inRange<size_t>(0, draft.workers + draft.standbys);
      if (to == from) to = (to + 1) % (draft.workers + draft.standbys);
      failover.emplace(from, to);
    }
    // Archive ids are unique across the whole draft, twins included; a taken id is probed upward,
    // wrapping from UINT32_MAX to 1 so 0 stays unused.
    std::unordered_set<uint32_t> used;
    for (size_t worker = 0; worker < draft.workers; ++worker) {
      // A copy puts each worker's volumes on any destination worker; in place they stay on their
      // own host unless this worker failed over.
      const size_t holder = draft.copy ? *rc::gen::inRange<size_t>(0, draft.destWorkers)
                            : failover && failover->first == worker ? failover->second
                                                                    : worker;
      // Every worker has data; log is drawn half the time and a second data partition one time in
      // three.
      std::vector<std::string> areas = {"data"};
      if (*rc::gen::arbitrary<bool>()) areas.push_back("log");
      if (Sometimes(3)) areas.push_back("data2");
      for (const std::string& area : areas) {
        HanaVolume volume;
        volume.area = area;
        volume.worker = worker;
        volume.holder = holder;
        volume.services = *rc::gen::inRange<size_t>(1, 3);
        // Only a second data partition is ever left out of the stored topology.
        volume.leftOut = area == "data2" && Sometimes(6);
        volume.doubleSlash = Sometimes(10);
        const size_t archives = *rc::gen::inRange<size_t>(1, 3);
        // Every archive file belongs to one backup: the twin's are others.
        for (auto* list : {&volume.archives, &volume.twinArchives}) {
          // The twin list comes second, so breaking here skips it when there is no twin; otherwise
          // it gets as many ids as the named list.
          if (list == &volume.twinArchives && draft.twin == Twin::kNone) break;
          while (list->size() < archives) {
            uint32_t id = *ArchiveId();
            while (!used.insert(id).second) id = id == UINT32_MAX ? 1 : id + 1;
            list->push_back(id);
          }
        }
        draft.volumes.push_back(std::move(volume));
        // One sort key per volume, at the same index as the volume.
        draft.destOrder.push_back(*rc::gen::arbitrary<uint32_t>());
      }
    }
    return draft;
  });
}

std::string HanaHost(const std::string& sid, size_t n, size_t workers) {
  std::string lower = sid;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "hana" + lower +
         (n < workers ? "w" + std::to_string(n + 1) : "s" + std::to_string(n - workers + 1));
}

HanaSystem HanaSystemOf(const HanaDraft& draft, int64_t jobId) {
  // The source instance is 11; a copy restores to 22, in place to 11 again.
  const uint64_t srcInstance = 11, destInstance = draft.copy ? 22 : 11;
  const auto host = HanaHost;
  // Standbys keep counting after the workers: with 2 workers, host 2 is "stb3".
  auto srcClient = [&](size_t n) {
    return (n < draft.workers ? "src" : "stb") + std::to_string(n + 1);
  };
  auto destClient = [&](size_t n) {
    if (!draft.copy) return srcClient(n);
    return (n < draft.destWorkers ? "dst" : "dstb") + std::to_string(n + 1);
  };
  auto mnt = [](size_t worker) { return "mnt" + Number(worker + 1); };

  HanaSystem system;
  // Client ids: 1 for the coordinator, 100 + n for source hosts, 200 + n for destination hosts,
  // which exist only in a copy.
  Json clients = Json::array({Client("coordhost", 1)});
  Json srcHosts = Json::object(), destHosts = Json::object();
  const size_t srcHostCount = draft.workers + draft.standbys;
  const size_t destHostCount = draft.destWorkers + draft.destStandbys;
  for (size_t n = 0; n < srcHostCount; ++n) {
    clients.push_back(Client(srcClient(n), 100 + n));
    srcHosts[host(draft.sourceSid, n, draft.workers)] = srcClient(n);
  }
  for (size_t n = 0; n < destHostCount && draft.copy; ++n) {
    clients.push_back(Client(destClient(n), 200 + n));
    destHosts[host(draft.destSid, n, draft.destWorkers)] = destClient(n);
  }

  // In place destHostCount equals srcHostCount, so a holder that is a failover target still
  // indexes destPaths in range.
  std::vector<Json> srcPaths(srcHostCount, Json::array());
  std::vector<std::vector<std::pair<uint32_t, std::string>>> destPaths(destHostCount);
  Json files = Json::array(), records = Json::array();
  // A data-only restore's backups: the one named and its twin, each with the same files.
  const bool history = draft.kind == Kind::kDataOnly;
  Json namedArchives = Json::array(), twinArchives = Json::array();
  for (size_t v = 0; v < draft.volumes.size(); ++v) {
    const HanaVolume& volume = draft.volumes[v];
    // With area data, SID H01 and worker 0 the source is "/hana/data/H01/mnt00001"; the
    // counterpart swaps in the destination SID.
    const std::string source =
        "/hana/" + volume.area + "/" + draft.sourceSid + "/" + mnt(volume.worker);
    const std::string counterpart =
        "/hana/" + volume.area + "/" + draft.destSid + "/" + mnt(volume.worker);
    // A left-out volume is missing from the stored paths, yet its files still go into the index
    // and expectations; the double-slash spelling appears only in the stored topology, while file
    // paths use the plain one.
    if (!volume.leftOut)
      srcPaths[volume.worker].push_back(volume.doubleSlash
                                            ? "/hana/" + volume.area + "//" + draft.sourceSid +
                                                  "/" + mnt(volume.worker)
                                            : source);
    // The destination lists every volume, left out or not, on the host that holds it.
    destPaths[volume.holder].emplace_back(draft.destOrder[v], counterpart);
    // Another system on the same hosts keeps its volume in the same mount directory.
    if (draft.otherSystemThere)
      destPaths[volume.holder].emplace_back(draft.destOrder[v],
                                            "/hana/" + volume.area + "/DEV/" + mnt(volume.worker));
    std::vector<Json> archiveFiles(volume.archives.size(), Json::array());
    for (size_t s = 0; s < volume.services; ++s) {
      // Only worker 0's first service is hdb00001; the rest are tenants, e.g. worker 1 with s = 0
      // gives "hdb00002.00004".
      const std::string service = volume.worker == 0 && s == 0
                                      ? "hdb00001"
                                      : "hdb" + Number(2 + s) + "." + Number(3 + volume.worker);
      std::vector<std::string> names;
      if (volume.area == "log")
        names = {"logsegment_000_directory.dat", "logsegment_000_00000000.dat"};
      else
        names = {volume.area == "data" ? "datavolume_0000.dat" : "datavolume_0001.dat"};
      for (size_t f = 0; f < names.size(); ++f) {
        const std::string below = "/" + service + "/" + names[f];
        // Sizes cycle from 512 to 4096 bytes: v = 2, s = 1, f = 0 gives 512 × 4 = 2048.
        const uint64_t size = 512 * (1 + (v + s + f) % 8);
        // Files are spread over the volume's archives by s + f, so with two archives a log
        // service's two files go to different archives.
        const size_t archive = (s + f) % volume.archives.size();
        files.push_back({{"path", source + below},
                         {"archiveFileId", volume.archives[archive]},
                         {"size", size}});
        archiveFiles[archive].push_back({{"path", source + below}, {"size", size}});
        // The expectation: the holder's client, the counterpart path below the same service
        // folder, the source path and the size.
        system.files.push_back(
            HanaPlace{destClient(volume.holder), counterpart + below, source + below, size});
      }
    }
    for (size_t a = 0; a < volume.archives.size(); ++a) {
      // One record per archive; its type is SNAP only for a snapshot mount.
      records.push_back({{"afileId", volume.archives[a]},
                         {"vantorId", 2},
                         {"type", draft.kind == Kind::kSnapshotMount ? "SNAP" : "TAPE"},
                         {"clientName", srcClient(volume.worker)}});
      namedArchives.push_back({{"id", volume.archives[a]},
                               {"clientName", srcClient(volume.worker)},
                               {"files", archiveFiles[a]}});
      // Twin archives reuse the named archive's file list: the same files in another backup.
      if (a < volume.twinArchives.size())
        twinArchives.push_back({{"id", volume.twinArchives[a]},
                                {"clientName", srcClient(volume.worker)},
                                {"files", archiveFiles[a]}});
    }
  }
  Json srcNodes = Json::array(), destNodes = Json::array();
  for (size_t n = 0; n < srcHostCount; ++n)
    srcNodes.push_back({{"host", host(draft.sourceSid, n, draft.workers)}, {"paths", srcPaths[n]}});
  for (size_t n = 0; n < destHostCount; ++n) {
    // Sorting the pairs orders each host's paths by the drawn key, with the path breaking ties,
    // instead of by volume order.
    std::sort(destPaths[n].begin(), destPaths[n].end());
    Json paths = Json::array();
    for (const auto& [key, path] : destPaths[n]) paths.push_back(path);
    destNodes.push_back({{"host", host(draft.destSid, n, draft.destWorkers)}, {"paths", paths}});
  }

  Json& scenario = system.scenario;
  scenario["name"] = std::string("generated HANA ") + KindName(draft.kind) + " restore " +
                     (draft.copy ? "as a system copy" : "in place");
  // One stream per host on the larger side.
  scenario["job"] = {{"id", jobId}, {"requestedStreams", std::max(srcHostCount, destHostCount)}};
  scenario["task"] = {{"sourceInstanceId", srcInstance},
                      {"destinationInstanceId", destInstance},
                      {"copyPrecedence", draft.kind == Kind::kDataOnly ? 0 : 1}};
  if (history) {
    // The internal id resolves through snapBackupJobs to kNamedJob; the prefixes spell the job as
    // "42_SNAP" or "42_FULL".
    switch (draft.namedBy) {
      case NamedBy::kInternalId:
        scenario["task"]["internalBackupId"] = "1700000000123";
        break;
      case NamedBy::kSnapWord:
        scenario["task"]["backupPrefix"] = std::to_string(kNamedJob) + "_SNAP";
        break;
      case NamedBy::kOtherWord:
        scenario["task"]["backupPrefix"] = std::to_string(kNamedJob) + "_FULL";
        break;
    }
  }
  scenario["clients"] = clients;
  // scaleOut whenever the source has more than one host, standbys included.
  scenario["hana"]["instances"][std::to_string(srcInstance)] = {
      {"scaleOut", srcHostCount > 1}, {"topology", {{"nodes", srcNodes}}}};
  if (!draft.liveEmpty)
    scenario["hana"]["live"][std::to_string(destInstance)] = {{"nodes", destNodes}};
  Json hosts = {{std::to_string(srcInstance), srcHosts}};
  // In place the destination id is the source's, so only a copy adds a second host map.
  if (draft.copy) hosts[std::to_string(destInstance)] = destHosts;
  scenario["hana"]["hosts"] = hosts;
  if (draft.sidsNamed) {
    scenario["hana"]["sids"][std::to_string(srcInstance)] = draft.sourceSid;
    scenario["hana"]["sids"][std::to_string(destInstance)] = draft.destSid;
  }
  // Other kinds restore from the index and records and leave variant at 0.
  if (!history) {
    scenario["index"] = {{"files", files}};
    scenario["records"] = records;
    return system;
  }
  scenario["hana"]["snapBackupJobs"] = {{"1700000000123", kNamedJob}};
  const char* kind = draft.snapshotBackups ? "snapshot" : "streamed";
  Json backups = Json::array({{{"jobId", kNamedJob},
                               {"time", kNamedTime},
                               {"kind", kind},
                               {"archiveFiles", namedArchives}}});
  // The twin is job 43 or 41, taken at the same kNamedTime and of the same kind.
  if (draft.twin != Twin::kNone)
    backups.push_back({{"jobId", draft.twin == Twin::kLater ? kNamedJob + 1 : kNamedJob - 1},
                       {"time", kNamedTime},
                       {"kind", kind},
                       {"archiveFiles", twinArchives}});
  scenario["backups"] = backups;
  system.variant = sandbox::BackupVariant(kNamedJob, 1);
  return system;
}

// A failing draft prints as its scenario, built with job id 0.
void showValue(const HanaDraft& draft, std::ostream& out) {
  out << HanaSystemOf(draft, 0).scenario.dump();
}

}  // namespace testsupport

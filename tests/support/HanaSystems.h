// SAP HANA systems drawn as they lay out their volumes, for properties: worker and standby
// hosts, data and log areas that both hold mnt0000N, data partitions, tenant service folders,
// failovers, system copies to other hosts and SIDs; and the scenario of such a system with where
// each of its files belongs, known when the system is drawn.
#pragma once

#include <rapidcheck.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

enum class Kind { kStreamed, kSnapshotMount, kSnapshotRevert, kDataOnly };
const char* KindName(Kind kind);

// Archive file ids across the 32-bit range.
rc::Gen<uint32_t> ArchiveId();
// True about one time in `n`, shrinking to false; drawn inside a generator.
bool Sometimes(int n);
// "00042"
std::string Number(size_t n);
nlohmann::ordered_json Client(const std::string& name, uint64_t id);

// A SAP HANA system as it lays out its volumes, restored in place or as a system copy. Where every
// file must land is known when the system is drawn, independent of any pairing rule.
struct HanaVolume {
  std::string area;   // "data", "log" or "data2" (a second data partition)
  size_t worker = 0;  // the worker host whose mount directory it is: mnt0000<worker + 1>
  size_t holder = 0;  // the destination host that holds its counterpart
  std::vector<uint32_t> archives;
  size_t services = 1;   // service folders: hdb00001 on the first worker, tenants hdb0000X.0000Y
  bool leftOut = false;  // in the backup, not in the stored topology
  bool doubleSlash = false;            // the stored path spells its basepath with a "/" at the end
  std::vector<uint32_t> twinArchives;  // a data-only restore's: the same files in the twin backup
};

// How a data-only restore names its backup (job 42).
enum class NamedBy { kInternalId, kSnapWord, kOtherWord };

// Another backup taken in the same second as the one named: none, an earlier job or a later one.
enum class Twin { kNone, kEarlier, kLater };

struct HanaDraft {
  Kind kind = Kind::kStreamed;
  bool copy = false;  // to another system, else in place
  std::string sourceSid, destSid;
  size_t workers = 1, standbys = 0;  // source hosts; a standby holds no volume
  size_t destWorkers = 1, destStandbys = 0;
  bool liveEmpty = false;  // in place, no live topology: the stored one stands for it
  // The destination hosts also hold another system's volumes, in the same mount directories
  // as the destination's own: only the SID tells them apart.
  bool otherSystemThere = false;
  bool sidsNamed = false;  // the scenario names both SIDs
  // A data-only restore: from a backup history, the backup named one way or another, perhaps
  // beside another backup of the same second.
  NamedBy namedBy = NamedBy::kInternalId;
  Twin twin = Twin::kNone;
  bool snapshotBackups = false;
  std::vector<HanaVolume> volumes;
  std::vector<uint32_t> destOrder;  // a sort key per volume: the destination lists paths by it
};

rc::Gen<HanaDraft> HanaDrafts();

struct HanaPlace {
  std::string client, path, source;
  uint64_t size = 0;
};

struct HanaSystem {
  nlohmann::ordered_json scenario;
  std::vector<HanaPlace> files;  // every file of the backup, where it must land
  uint64_t variant = 0;          // the bytes they must hold: of the backup and copy asked
};

// The backup a data-only restore names, and when it was taken.
constexpr int64_t kNamedJob = 42;
constexpr int64_t kNamedTime = 500;

// Hosts are named after their system; standbys follow the workers: hanaprdw1, hanaprds1.
std::string HanaHost(const std::string& sid, size_t n, size_t workers);
// The scenario of a drawn system and, by construction, where each of its files belongs.
HanaSystem HanaSystemOf(const HanaDraft& draft, int64_t jobId);
// How a case shows when it fails: the scenario it runs.
void showValue(const HanaDraft& draft, std::ostream& out);

}  // namespace testsupport

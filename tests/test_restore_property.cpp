// Success means the whole database came back. Generated restore jobs (1-16 source and
// destination nodes, 1-8 volumes each, every restore kind, with or without one platform failure)
// run in process through the plug-in; a job that ends with job status 1 must have restored every
// file where the restore oracle says it belongs, intact, and recovered the database; any other
// end must leave the database unrecovered and say why. SAP HANA systems drawn as they lay out
// their volumes are judged against where their files belong by construction, not by the restore
// oracle alone. A failing case is shrunk and written out as a scenario file that
// `hana-restore run` reproduces.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/ScenarioLoader.h"
#include "sandbox/NodeJob.h"
#include "support/HanaSystems.h"
#include "support/HostRun.h"
#include "support/JobRunner.h"

namespace {

using Json = nlohmann::ordered_json;
using testsupport::ArchiveId;
using testsupport::Client;
using testsupport::HanaDraft;
using testsupport::HanaDrafts;
using testsupport::HanaPlace;
using testsupport::HanaSystem;
using testsupport::HanaSystemOf;
using testsupport::HanaVolume;
using testsupport::Kind;
using testsupport::KindName;
using testsupport::Number;
using testsupport::Sometimes;

// One failure the scenario makes a platform service return.
enum class Fault {
  kNone,
  kValidate,
  kStop,
  kRecover,
  kRestoreParameters,
  kMount,
  kRevert,
  kCopy,
  kConnect,
  kTask,
  kBrowse,
  kBrowseInitialize,
};

struct Volume {
  size_t destNode = 0;             // the destination node that holds it (to another instance)
  bool sourceSlash = false;        // its source mount path ends in "/"
  bool destSlash = false;          // its destination mount path ends in "/"
  bool unpaired = false;           // no destination path holds it
  bool duplicate = false;          // its source node lists it twice
  std::vector<uint32_t> archives;  // archive files holding its files
  int files = 1;
};

struct Draft {
  Kind kind = Kind::kStreamed;
  bool otherInstance = false;  // to another instance, or in place
  bool rebuilt = false;        // in place on one host, no stored topology: read from the index
  bool liveEmpty = false;      // in place, no live topology: the source topology is copied
  size_t destNodes = 1;
  std::vector<std::vector<Volume>> sourceNodes;
  Fault fault = Fault::kNone;
  size_t faultTarget = 0;  // which node, volume or archive file the failure hits
};

rc::Gen<Draft> Drafts() {
  return rc::gen::exec([] {
    Draft draft;
    draft.kind = *rc::gen::element(Kind::kStreamed, Kind::kSnapshotMount, Kind::kSnapshotRevert,
                                   Kind::kDataOnly);
    // A revert to another instance must be refused; drawn now and then to show it is.
    draft.otherInstance =
        draft.kind == Kind::kSnapshotRevert ? Sometimes(6) : *rc::gen::arbitrary<bool>();
    const size_t sourceNodes = *rc::gen::inRange<size_t>(1, 17);
    draft.destNodes = draft.otherInstance ? *rc::gen::inRange<size_t>(1, 17) : sourceNodes;
    draft.rebuilt = !draft.otherInstance && sourceNodes == 1 && Sometimes(3);
    draft.liveEmpty = !draft.otherInstance && !draft.rebuilt && Sometimes(3);
    // One volume without a destination fails the whole job: drawn in some jobs, not in most.
    const bool unpairedVolumes = !draft.rebuilt && !draft.liveEmpty && Sometimes(4);
    std::unordered_set<uint32_t> used;
    for (size_t node = 0; node < sourceNodes; ++node) {
      std::vector<Volume> volumes(*rc::gen::inRange<size_t>(1, 9));
      for (Volume& volume : volumes) {
        volume.destNode =
            draft.otherInstance ? *rc::gen::inRange<size_t>(0, draft.destNodes) : node;
        volume.sourceSlash = !draft.rebuilt && Sometimes(4);
        volume.destSlash = !draft.rebuilt && !draft.liveEmpty && Sometimes(4);
        volume.unpaired = unpairedVolumes && Sometimes(8);
        volume.duplicate = !draft.rebuilt && Sometimes(8);
        const size_t archives = *rc::gen::inRange<size_t>(1, 3);
        while (volume.archives.size() < archives) {
          // Each archive file belongs to one volume, as HANA writes them: an id taken moves on
          // to the next free one (never 0).
          uint32_t id = *ArchiveId();
          while (!used.insert(id).second) id = id == UINT32_MAX ? 1 : id + 1;
          volume.archives.push_back(id);
        }
        volume.files = *rc::gen::inRange(1, 4);
      }
      draft.sourceNodes.push_back(std::move(volumes));
    }
    std::vector<Fault> faults = {Fault::kValidate,
                                 Fault::kStop,
                                 Fault::kRecover,
                                 Fault::kRestoreParameters,
                                 Fault::kMount,
                                 Fault::kRevert,
                                 Fault::kCopy,
                                 Fault::kConnect,
                                 Fault::kTask,
                                 Fault::kBrowse,
                                 Fault::kBrowseInitialize};
    if (Sometimes(2)) {
      draft.fault = *rc::gen::elementOf(faults);
      draft.faultTarget = *rc::gen::inRange<size_t>(0, 64);
    }
    return draft;
  });
}

// The scenario file of a draft, in the form `hana-restore run` reads.
Json ScenarioOf(const Draft& draft, int64_t jobId) {
  const bool inPlace = !draft.otherInstance;
  const uint64_t srcInstance = 11, destInstance = inPlace ? 11 : 22;
  auto srcClient = [&](size_t n) {
    return draft.rebuilt ? std::string("coordhost") : "src" + std::to_string(n + 1);
  };
  auto destClient = [&](size_t n) {
    return inPlace ? srcClient(n) : "dst" + std::to_string(n + 1);
  };
  auto hostOf = [](const std::string& client) { return "hana" + client; };

  Json clients = Json::array({Client("coordhost", 1)});
  Json srcHosts = Json::object(), destHosts = Json::object();
  for (size_t n = 0; n < draft.sourceNodes.size() && !draft.rebuilt; ++n) {
    clients.push_back(Client(srcClient(n), 100 + n));
    srcHosts[hostOf(srcClient(n))] = srcClient(n);
  }
  for (size_t n = 0; n < draft.destNodes && !inPlace; ++n) {
    clients.push_back(Client(destClient(n), 200 + n));
    destHosts[hostOf(destClient(n))] = destClient(n);
  }

  Json srcNodes = Json::array();
  std::vector<Json> destPaths(draft.destNodes, Json::array());
  Json files = Json::array(), records = Json::array();
  std::vector<std::string> srcPaths, destClients;
  std::vector<uint32_t> archives;
  size_t volumeNumber = 0;
  for (size_t n = 0; n < draft.sourceNodes.size(); ++n) {
    Json paths = Json::array();
    for (const Volume& volume : draft.sourceNodes[n]) {
      const std::string mnt = "mnt" + Number(++volumeNumber);
      const std::string srcPath = "/hana/data/H01/" + mnt;
      paths.push_back(srcPath + (volume.sourceSlash ? "/" : ""));
      if (volume.duplicate) paths.push_back(srcPath);
      srcPaths.push_back(srcPath + (volume.sourceSlash ? "/" : ""));
      const std::string destPath = std::string(inPlace ? "/hana/data/H01/" : "/hana/data/H02/") +
                                   (volume.unpaired ? "lost" + Number(volumeNumber) : mnt) +
                                   (volume.destSlash ? "/" : "");
      destPaths[volume.destNode].push_back(destPath);
      destClients.push_back(destClient(volume.destNode));
      for (int f = 0; f < volume.files; ++f) {
        const uint32_t archive = volume.archives[static_cast<size_t>(f) % volume.archives.size()];
        files.push_back({{"path", srcPath + "/hdb" + Number(volumeNumber) + ".0000" +
                                      std::to_string(f) + "/datavolume_0000.dat"},
                         {"archiveFileId", archive},
                         {"size", 512 * (1 + (volumeNumber + f) % 8)}});
      }
      for (uint32_t archive : volume.archives) {
        archives.push_back(archive);
        records.push_back(
            {{"afileId", archive},
             {"vantorId", 2},
             {"type", draft.kind == Kind::kSnapshotMount || draft.kind == Kind::kSnapshotRevert
                          ? "SNAP"
                          : "TAPE"},
             {"clientName", srcClient(n)}});
      }
    }
    srcNodes.push_back({{"host", hostOf(srcClient(n))}, {"paths", paths}});
  }
  Json destNodes = Json::array();
  for (size_t n = 0; n < draft.destNodes; ++n)
    destNodes.push_back({{"host", hostOf(destClient(n))}, {"paths", destPaths[n]}});

  Json scenario;
  scenario["name"] = std::string("generated ") + KindName(draft.kind) + " restore " +
                     (inPlace ? "in place" : "to another instance");
  // A scale-out restore needs a requested stream count.
  scenario["job"] = {{"id", jobId},
                     {"requestedStreams", std::max(draft.destNodes, draft.sourceNodes.size())}};
  scenario["task"] = {{"sourceInstanceId", srcInstance},
                      {"destinationInstanceId", destInstance},
                      {"copyPrecedence", draft.kind == Kind::kDataOnly ? 0 : 1}};
  if (draft.kind == Kind::kSnapshotRevert) scenario["task"]["snapRevert"] = 1;
  if (draft.kind == Kind::kDataOnly) scenario["task"]["internalBackupId"] = "1700000000123";
  scenario["clients"] = clients;
  Json instance = {{"scaleOut", draft.sourceNodes.size() > 1}};
  if (!draft.rebuilt) instance["topology"] = {{"nodes", srcNodes}};
  scenario["hana"]["instances"][std::to_string(srcInstance)] = instance;
  if (!draft.liveEmpty && !draft.rebuilt)
    scenario["hana"]["live"][std::to_string(destInstance)] = {{"nodes", destNodes}};
  Json hosts = {{std::to_string(srcInstance), srcHosts}};
  if (!inPlace) hosts[std::to_string(destInstance)] = destHosts;
  scenario["hana"]["hosts"] = hosts;
  if (draft.kind == Kind::kDataOnly) {
    scenario["hana"]["snapBackupJobs"] = {{"1700000000123", 42}};
    scenario["archives"] = Json::parse(R"({
      "jobs": {"42": {"result": 0, "creationTimes": [500, 700]}},
      "byTime": {"result": 0, "files": [{"id": 3, "name": "af3", "groupId": 1, "copyId": 3,
                 "jobId": 42, "snapData": 0, "snapCopy": 0, "originalSnapJob": 42}]},
      "copyPrecedence": [{"groupId": 1, "copyId": 3, "precedence": 2}]})");
  }
  scenario["index"] = {{"files", files}};
  scenario["records"] = records;

  const size_t t = draft.faultTarget;
  const Json fail = "injected failure";
  switch (draft.fault) {
    case Fault::kNone:
      break;
    case Fault::kValidate:
      scenario["hana"]["fail"]["validate"] = fail;
      break;
    case Fault::kStop:
      scenario["hana"]["fail"]["stop"] = fail;
      break;
    case Fault::kRecover:
      scenario["hana"]["fail"]["recover"] = fail;
      break;
    case Fault::kRestoreParameters:
      scenario["framework"]["getRestoreParameters"] = fail;
      break;
    case Fault::kMount:
      scenario["snapshots"]["failMount"] = {archives[t % archives.size()]};
      break;
    case Fault::kRevert:
      scenario["snapshots"]["failRevert"] = {destClients[t % destClients.size()]};
      break;
    case Fault::kCopy:
      scenario["copy"]["failCopy"] = {destClients[t % destClients.size()] + ".lab"};
      break;
    case Fault::kConnect:
      scenario["copy"]["failConnect"] = {destClients[t % destClients.size()] + ".lab"};
      break;
    case Fault::kTask:
      scenario["nodes"]["failTasks"] = {destClients[t % destClients.size()]};
      break;
    case Fault::kBrowse:
      scenario["index"]["fail"]["browse"] = {srcPaths[t % srcPaths.size()]};
      break;
    case Fault::kBrowseInitialize:
      scenario["index"]["fail"]["initialize"] = {srcPaths[t % srcPaths.size()]};
      break;
  }
  return scenario;
}

// How a case shows when it fails: the scenario it runs.
void showValue(const Draft& draft, std::ostream& out) { out << ScenarioOf(draft, 0).dump(); }

// Holds one runner for every case of the property.
class Runs : public ::testing::Environment {
 public:
  static testsupport::JobRunner& Runner() {
    if (!s_runner) s_runner = std::make_unique<testsupport::JobRunner>("hana-property", 830000000);
    return *s_runner;
  }
  void TearDown() override { s_runner.reset(); }

 private:
  static inline std::unique_ptr<testsupport::JobRunner> s_runner;
};
[[maybe_unused]] ::testing::Environment* const kRuns =
    ::testing::AddGlobalTestEnvironment(new Runs);

// What is wrong with the end of this job; empty when nothing is.
std::string Violation(const testsupport::JobRun& run) {
  const host::JobResult& job = run.job;
  if (job.jobStatus == 1) {
    if (!run.outcome.databaseRecovered) return "job status 1 without the database recovered";
    if (!job.verifyProblems.empty()) return "job status 1, byte check: " + job.verifyProblems[0];
    if (!job.layout) return "job status 1 without a layout check";
    if (!job.layout->Clean())
      return "job status 1, yet of " + std::to_string(job.layout->expected) + " expected " +
             job.layout->Counts() + "; the first: " + job.layout->FirstProblems(1).front();
    return {};
  }
  if (run.outcome.databaseRecovered)
    return "job status " + std::to_string(job.jobStatus) + " with the database recovered";
  if (testsupport::FailureMessage(run).empty())
    return "job status " + std::to_string(job.jobStatus) + " without a failure message";
  return {};
}

std::string WriteCase(const Json& scenario,
                      const std::string& name = "restore-property-failure.json") {
  const std::filesystem::path path = std::filesystem::absolute(name);
  std::ofstream(path) << scenario.dump(2) << "\n";
  return path.string();
}

// Fails the property on a violation, with the case written out to `file`.
void Judge(const std::string& violation, const Json& scenario, const std::string& file) {
  if (violation.empty()) return;
  // Written at every failure, so the file holds the last, most shrunk, case.
  const std::string path = WriteCase(scenario, file);
  RC_FAIL(violation + "\n  scenario written to " + path + "\n  reproduce: hana-restore run " +
          path);
}

}  // namespace

RC_GTEST_PROP(RestoreProperty, SuccessMeansTheWholeDatabaseCameBack, ()) {
  const Draft draft = *Drafts();
  testsupport::JobRunner& runner = Runs::Runner();
  const Json scenario = ScenarioOf(draft, runner.JobId());
  // The loader must take the scenario as written, or the file would not reproduce the case.
  const testsupport::JobRun run =
      runner.Run(host::ParseScenario(scenario.dump(), "generated scenario"));
  RC_TAG(KindName(draft.kind), draft.fault == Fault::kNone ? "no failure" : "one failure",
         "job status " + std::to_string(run.job.jobStatus));
  Judge(Violation(run), scenario, "restore-property-failure.json");
}

// A written case is what the host program runs: the file of a generated job ends the same way in
// `hana-restore run` as the job did in process, for jobs that succeed and jobs that fail.
TEST(RestoreProperty, WrittenCaseEndsTheSameInTheHostProgram) {
#ifndef HANA_HOST_PATH
  GTEST_SKIP() << "hana-restore is not built";
#else
  testsupport::TempFolder folder("hana-property-case");
  ASSERT_FALSE(folder.path().empty());
  testsupport::JobRunner& runner = Runs::Runner();
  std::set<int32_t> ends;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    const Draft draft = Drafts()(rc::Random(seed), 50).value();
    const Json scenario = ScenarioOf(draft, runner.JobId());
    const testsupport::JobRun run =
        runner.Run(host::ParseScenario(scenario.dump(), "generated scenario"));
    ASSERT_TRUE(run.job.layout);
    ends.insert(run.job.jobStatus);

    const std::string file = WriteCase(scenario, folder.path() + "/case.json");
    const std::string report = folder.path() + "/report.json";
    const int status =
        testsupport::Shell(testsupport::Quote(HANA_HOST_PATH) + " run " + testsupport::Quote(file) +
                           " --quiet --sandbox " + testsupport::Quote(folder.path() + "/sandbox") +
                           " --report " + testsupport::Quote(report) + " >/dev/null 2>&1");
    const Json host = Json::parse(testsupport::ReadFile(report), nullptr, false);
    ASSERT_TRUE(host.is_object()) << "seed " << seed << ": no report, exit status " << status;
    const std::string where = "seed " + std::to_string(seed) + " (" + KindName(draft.kind) + ")";
    EXPECT_EQ(status, run.job.jobStatus == 1 ? 0 : 1) << where;
    EXPECT_EQ(host["jobStatus"], run.job.jobStatus) << where;
    EXPECT_EQ(host["databaseRecovered"], run.outcome.databaseRecovered) << where;
    EXPECT_EQ(host["layout"]["expected"], run.job.layout->expected) << where;
    EXPECT_EQ(host["layout"]["restored"], run.job.layout->restored) << where;
    EXPECT_EQ(host["layout"]["missing"].size(), run.job.layout->missing.size()) << where;
  }
  // The seeds give both ends, so the file is shown to carry failures as well as successes.
  EXPECT_GE(ends.size(), 2u);
#endif
}

namespace {

// Every regular file in the nodes' file systems of the last run: client and path within it.
std::set<std::pair<std::string, std::string>> FilesOnNodes(const std::string& sandbox) {
  namespace fs = std::filesystem;
  std::set<std::pair<std::string, std::string>> found;
  std::error_code error;
  for (auto node = fs::directory_iterator(sandbox + "/nodes", error);
       !error && node != fs::directory_iterator(); node.increment(error)) {
    const fs::path root = node->path() / "fs";
    std::error_code walk;
    for (auto it = fs::recursive_directory_iterator(root, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk))
      if (!it->is_directory(walk))
        found.emplace(node->path().filename().string(),
                      "/" + it->path().lexically_relative(root).string());
  }
  return found;
}

// What is wrong with the end of a HANA system's restore, judged against the places the system
// was drawn with; empty when nothing is.
std::string HanaViolation(const HanaDraft& draft, const HanaSystem& system,
                          const testsupport::JobRun& run, const std::string& sandbox) {
  const host::JobResult& job = run.job;
  const auto found = FilesOnNodes(sandbox);
  const bool leftOut = std::any_of(draft.volumes.begin(), draft.volumes.end(),
                                   [](const HanaVolume& v) { return v.leftOut; });
  if (job.jobStatus != 1) {
    if (run.outcome.databaseRecovered)
      return "job status " + std::to_string(job.jobStatus) + " with the database recovered";
    if (testsupport::FailureMessage(run).empty())
      return "job status " + std::to_string(job.jobStatus) + " without a failure message";
    // A refusal before the database is stopped must leave it running and write nothing.
    const host::StepResult* failed = job.FailedStep();
    if (failed &&
        (failed->op == "loadNodeConfiguration" || failed->op == "PrepareRestoreParameters")) {
      if (run.outcome.databaseStopped) return failed->op + " refused, yet the database is stopped";
      if (!found.empty())
        return failed->op + " refused, yet " + found.begin()->first + ":" + found.begin()->second +
               " was written";
    }
    return {};
  }
  if (!job.layout) return "job status 1 without a layout check";
  // A partition the topology leaves out cannot be seen by the coordinator: the restore check
  // must at least call such a success incomplete.
  if (leftOut)
    return job.layout->Clean() ? "job status 1 with a partition left out of the topology, and "
                                 "the restore check found nothing missing"
                               : "";
  if (!run.outcome.databaseRecovered) return "job status 1 without the database recovered";
  std::set<std::pair<std::string, std::string>> places;
  for (const HanaPlace& file : system.files) {
    places.emplace(file.client, file.path);
    if (!found.count({file.client, file.path}))
      return "job status 1, yet " + file.source + " is not at " + file.client + ":" + file.path;
    std::string problem;
    if (!sandbox::VerifyRestoredFile(sandbox + "/nodes/" + file.client + "/fs" + file.path,
                                     file.source, file.size, problem, {}, system.variant))
      return "job status 1, yet " + file.client + ":" + file.path + " is damaged: " + problem;
  }
  for (const auto& [client, path] : found)
    if (!places.count({client, path}))
      return "job status 1, yet " + client + ":" + path + " is not a file of the backup's place";
  // The restore check must agree with the places the system was drawn with.
  if (!job.layout->Clean() || !job.layout->unjudged.empty())
    return "the restore check disagrees with the drawn system: " + job.layout->Counts() + ", " +
           std::to_string(job.layout->unjudged.size()) + " unjudged";
  return {};
}

}  // namespace

// SAP HANA systems as they lay out their volumes (data and log both mnt0000N, data partitions,
// tenant service folders, standby hosts, failovers, system copies to other hosts and SIDs): a
// success has every volume's files in its counterpart and nothing elsewhere; a refusal in
// planning or preparation leaves the database running and nothing written.
RC_GTEST_PROP(RestoreProperty, HanaSystemComesBackVolumeByVolume, ()) {
  const HanaDraft draft = *HanaDrafts();
  testsupport::JobRunner& runner = Runs::Runner();
  const HanaSystem system = HanaSystemOf(draft, runner.JobId());
  const testsupport::JobRun run =
      runner.Run(host::ParseScenario(system.scenario.dump(), "generated HANA scenario"));
  RC_TAG(KindName(draft.kind), draft.copy ? "system copy" : "in place",
         "job status " + std::to_string(run.job.jobStatus));
  Judge(HanaViolation(draft, system, run, runner.SandboxDir()), system.scenario,
        "restore-property-hana-failure.json");
}

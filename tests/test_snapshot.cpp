// Snapshot restore: archive files behind the source mount paths, restore record preparation,
// stopping the database, snapshot mounts and the per-client revert threads.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>

#include "support/CoordinatorSeam.h"
#include "support/TestSupport.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::CoordinatorSeam;
using testsupport::RecordOperation;
using testsupport::SandboxTest;

namespace {

// Record types of the restore records the tests build; any other value, such as 5 in the decision
// table, is an unknown type.
constexpr int32_t kSnap = I2::RESTORE_AFILE_TYPES::SNAP;
constexpr int32_t kTape = I2::RESTORE_AFILE_TYPES::TAPE;
constexpr int32_t kBlockLevelSnap = I2::RESTORE_AFILE_TYPES::BLOCKLEVELVOL_SNAP;

// Cases of the tables print as their names.
template <typename Case, typename = decltype(Case::name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
  // The default template argument removes this overload for any type without a name member, so
  // each case struct of the tables prints as its name in failure output.
  return os << c.name;
}

// A mount-point pair whose source and destination paths are the same, from source client hanasrc
// to destClient; the refusal messages below name that source client.
App::HANAMountPointMap Pair(const std::string& srcMountPath, const std::string& destClient) {
  App::HANAMountPointMap pair;
  pair.setString(App::HANAMountPointMap::kSrcMountPath, srcMountPath);
  pair.setString(App::HANAMountPointMap::kDestMountPath, srcMountPath);
  pair.setString(App::HANAMountPointMap::kSrcClientName, "hanasrc");
  pair.setString(App::HANAMountPointMap::kDestClientName, destClient);
  return pair;
}

// The archive file ids the lookup stored in the pair, in the order it found them.
std::vector<int64_t> Ids(const App::HANAMountPointMap& pair) {
  return pair.getIntList(App::HANAMountPointMap::kAfileIds);
}

// Empty when the error carries no location, so a HasSubstr check fails instead of reading from an
// empty list.
std::string LastSignature(const CZuError& error) {
  return error.GetLocations().empty() ? std::string() : error.GetLocations().back().signature;
}

// The client of each restore record, in order; it shows whether preparation pointed a record at a
// pair's destination client or left it where it was.
std::vector<std::string> RecordClients(const HANAVELA::HANARestoreCoordinator& coordinator) {
  std::vector<std::string> clients;
  for (const RestoreRecord& record : coordinator.m_restoreRecords)
    clients.push_back(record.clientName);
  return clients;
}

class SnapshotTest : public SandboxTest {
 protected:
  // A coordinator as planning leaves it: restore task loaded, instances known.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> Coordinator() {
    auto coordinator = MakePlannedCoordinator(11, 11);
    return coordinator;
  }

  // A coordinator whose restore parameters are prepared.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> Prepared(bool snapRevert = false) {
    auto coordinator = Coordinator();
    // Set before preparing, because the preparation decides the kind of restore from it.
    CoordinatorSeam::SnapRevert(*coordinator, snapRevert);
    CZuError result = Prepare(*coordinator);
    // EXPECT rather than ASSERT, since the helper must still return the coordinator.
    EXPECT_FALSE(result.IsError()) << result.AsString();
    return coordinator;
  }

  // Runs the preparation with the coordinator's own client configuration, job client and job
  // control, and a fresh, empty argument set.
  CZuError Prepare(HANAVELA::HANARestoreCoordinator& coordinator) {
    DistributedVELA::CClientConfigPtr config = coordinator.m_clientConfig;
    CProgramArgumentsPtr arguments(new CProgramArguments());
    return coordinator.PrepareRestoreParameters(config, arguments, coordinator.m_jobClient,
                                                coordinator.m_jobControl);
  }

  void AddRecord(uint64_t afileId, int32_t type, const std::string& client) {
    // The 2 is the record's vantorId, which the mount and revert log lines print as vantorId [2].
    scenario().records.push_back(sandbox::RecordSpec{afileId, 2, type, client});
  }

  void AddFile(const std::string& path, int64_t afileId) {
    // Every index file is 4096 bytes; only its path and archive file matter to these tests.
    scenario().index.files.push_back(sandbox::IndexFileSpec{path, afileId, 4096});
  }

  // Number of journaled calls with this service.op name.
  size_t Count(const std::string& call) { return world().CountCalls(call); }

  // The arguments of every journaled call of service.op, in order.
  std::vector<std::vector<std::string>> ArgsOf(const std::string& call) {
    std::vector<std::vector<std::string>> args;
    // Journal records match on service and operation joined with a dot, e.g.
    // "thread.createThread".
    for (const auto& record : world().Journal())
      if (record.service + "." + record.op == call) args.push_back(record.args);
    return args;
  }

  // The client each thread call names.
  std::vector<std::string> ThreadsOf(const std::string& call) {
    std::vector<std::string> names;
    // A call with no arguments gives an empty name, so the list keeps one entry per call.
    for (const auto& args : ArgsOf(call)) names.push_back(args.empty() ? "" : args.front());
    return names;
  }

  size_t CountLogged(const std::string& text) const {
    size_t count = 0;
    // Counts exact matches at any level, whereas Logged checks one text at one level.
    for (const auto& logged : LogTexts()) count += logged == text;
    return count;
  }

  // Sorted by client: revert threads finish in any order.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> Reverts() {
    std::vector<std::pair<std::string, std::vector<uint64_t>>> reverts;
    for (const auto& revert : world().OutcomeCopy().reverts)
      reverts.emplace_back(revert.clientName, revert.afileIds);
    // Pairs sort by client and then by ids, so the result does not depend on which thread finished
    // first.
    std::sort(reverts.begin(), reverts.end());
    return reverts;
  }

  std::vector<std::pair<uint64_t, std::string>> Mounts() {
    std::vector<std::pair<uint64_t, std::string>> mounts;
    // Kept in the order the sandbox recorded the mounts; the tests expect the order of the
    // records.
    for (const auto& mount : world().OutcomeCopy().mounts)
      mounts.emplace_back(mount.afileId, mount.clientName);
    return mounts;
  }
};

// ---- Archive files behind the source mount paths ----

TEST_F(SnapshotTest, LookupListsTheArchiveFileOfEveryFileBelowEachMountPath) {
  AddFile("/hana/data/H01/mnt00001/hdb00002/datavolume_0000.dat", 3);
  AddFile("/hana/data/H01/mnt00001/hdb00002/datavolume_0001.dat", 3);
  AddFile("/hana/data/H01/mnt00001/hdb00003/datavolume_0000.dat", 3);
  AddFile("/hana/data/H01/mnt00002/hdb00002/datavolume_0000.dat", 4);
  AddFile("/hana/data/H01/mnt000020/other.dat", 8);  // a sibling, not below mnt00002
  scenario().index.entries.push_back(
      sandbox::IndexEntrySpec{"big.dat", "/hana/data/H01/mnt00002/big.dat",
                              "/hana/data/H01/mnt00002/big.dat", 0, int64_t{3000000000}});
  auto coordinator = Coordinator();
  // The second pair's path ends in a slash; the log lines below show it searched once, without a
  // doubled slash.
  CoordinatorSeam::Pairs(*coordinator, {Pair("/hana/data/H01/mnt00001", "n1"),
                                        Pair("/hana/data/H01/mnt00002/", "n2")});

  ASSERT_FALSE(coordinator->LookupAFileIdsForMountPaths().IsError());

  // One id per file, duplicates kept: the three files of archive file 3 give 3, 3, 3.
  EXPECT_THAT(Ids(coordinator->m_mountPointsMap[0]), ElementsAre(3, 3, 3));
  // An id above the signed 32-bit range keeps its value.
  EXPECT_THAT(Ids(coordinator->m_mountPointsMap[1]), ElementsAre(4, int64_t{3000000000}));
  EXPECT_TRUE(Logged("Find all files under mountpoint [/hana/data/H01/mnt00001/**/*] ...", 0));
  EXPECT_TRUE(Logged("Find all files under mountpoint [/hana/data/H01/mnt00002/**/*] ...", 0));
  EXPECT_TRUE(Logged(
      "Archive file [3] data path [/hana/data/H01/mnt00001/hdb00002/datavolume_0001.dat]", 0));
  EXPECT_TRUE(Logged("Archive file [3000000000] data path [/hana/data/H01/mnt00002/big.dat]", 0));
  // Directory entries carry no archive file: they add nothing and log nothing.
  size_t archiveLines = 0;
  for (const auto& text : LogTexts()) archiveLines += text.rfind("Archive file [", 0) == 0;
  // Three files below mnt00001, one below mnt00002, and the big entry; the sibling's file is not
  // counted.
  EXPECT_EQ(archiveLines, 5u);
  // One browse per pair.
  EXPECT_EQ(Count("index.Browse"), 2u);
}

TEST_F(SnapshotTest, LookupWithoutMountPointsBrowsesNothing) {
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  auto coordinator = Coordinator();
  EXPECT_FALSE(coordinator->LookupAFileIdsForMountPaths().IsError());
  // Without pairs no index call of any kind happens.
  for (const auto& call : CallNames()) EXPECT_NE(call.rfind("index.", 0), 0u) << call;
  EXPECT_THAT(LogTexts(), IsEmpty());
}

struct LookupFaultCase {
  const char* name;
  // Pointer to the member of the index spec that holds this failure kind; the test puts the second
  // mount path into that set.
  std::set<std::string> sandbox::IndexSpec::*faults;
  uint32_t code;
  const char* message;
  // The third pair's ids after the failure. They are empty in every row, so the lookup stops at
  // the failing pair and never browses the third.
  std::vector<int64_t> thirdIds;
};

class LookupFaultTest : public SnapshotTest, public testing::WithParamInterface<LookupFaultCase> {};

TEST_P(LookupFaultTest, SecondOfThreeMountPathsFails) {
  const LookupFaultCase& c = GetParam();
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  AddFile("/hana/data/H01/mnt00002/b.dat", 4);
  AddFile("/hana/data/H01/mnt00003/c.dat", 5);
  (scenario().index.*c.faults).insert("/hana/data/H01/mnt00002");
  auto coordinator = Coordinator();
  CoordinatorSeam::Pairs(
      *coordinator, {Pair("/hana/data/H01/mnt00001", "n1"), Pair("/hana/data/H01/mnt00002", "n2"),
                     Pair("/hana/data/H01/mnt00003", "n3")});

  CZuError result = coordinator->LookupAFileIdsForMountPaths();

  EXPECT_EQ(result.GetCode(), c.code);
  EXPECT_EQ(result.GetMessage(), c.message);
  // One location: the error is raised inside the lookup itself.
  ASSERT_EQ(result.GetLocations().size(), 1u);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("LookupAFileIdsForMountPaths"));
  // The first pair keeps the ids found before the failure; the failing pair gets none.
  EXPECT_THAT(Ids(coordinator->m_mountPointsMap[0]), ElementsAre(3));
  EXPECT_THAT(Ids(coordinator->m_mountPointsMap[1]), IsEmpty());
  EXPECT_EQ(Ids(coordinator->m_mountPointsMap[2]), c.thirdIds);
}

// A pair without its archive files would leave its records on their source client.
const char kNotInitialized[] =
    "Failed to initialize browse client for mountpoint [/hana/data/H01/mnt00002].";
// The two initialization failures share one message. Every row fails with the same code, so the
// rows differ only in which step of the browse fails and in the text.
const LookupFaultCase kLookupFaultCases[] = {
    {"InitializeFailsStops", &sandbox::IndexSpec::failInitialize, 1627, kNotInitialized, {}},
    {"InitFailedStops", &sandbox::IndexSpec::failInitFailed, 1627, kNotInitialized, {}},
    {"NotIndexingV2Stops",
     &sandbox::IndexSpec::failNotV2,
     1627,
     "Unable to do browse request: unsupported indexing version",
     {}},
    {"BrowseFailureStops",
     &sandbox::IndexSpec::failBrowse,
     1627,
     "Error doing browse operation: check Browse.log on StoreNode",
     {}},
};
INSTANTIATE_TEST_SUITE_P(Faults, LookupFaultTest, testing::ValuesIn(kLookupFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Restore parameter preparation ----

struct DecisionCase {
  const char* name;
  // Record types in order; each becomes a record of client hananode1 with archive files 10, 11,
  // and so on.
  std::vector<int32_t> types;
  bool snapRevert;
  uint32_t code;  // 0: success
  const char* message;
  bool fromSnap;
  bool managerLoaded;
};

class DecisionTest : public SnapshotTest, public testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, RecordTypesAndRevertDecideTheKindOfRestore) {
  const DecisionCase& c = GetParam();
  uint64_t afileId = 10;
  size_t snapRecords = 0;  // up to the first record of a type not accepted
  bool accepted = true;
  for (int32_t type : c.types) {
    AddRecord(afileId++, type, "hananode1");
    // accepted turns false at the first type that is neither snapshot, block-level snapshot nor
    // tape, and stays false; only snapshot kinds before that point count. For {kSnap, 5, kSnap}
    // this counts 1, since preparation stops at the unknown type.
    accepted = accepted && (type == kSnap || type == kBlockLevelSnap || type == kTape);
    snapRecords += accepted && type != kTape;
  }
  auto coordinator = Coordinator();
  CoordinatorSeam::SnapRevert(*coordinator, c.snapRevert);

  CZuError result = Prepare(*coordinator);

  EXPECT_EQ(result.GetCode(), c.code);
  EXPECT_EQ(result.GetMessage(), c.message);
  EXPECT_EQ(coordinator->m_isRestoreFromSnap, c.fromSnap);
  EXPECT_EQ(static_cast<bool>(coordinator->m_snapManager), c.managerLoaded);
  EXPECT_EQ(Count("snapshot.getInstance"), c.managerLoaded ? 1u : 0u);
  EXPECT_EQ(Logged("SnapManager library loaded successfully", 0), c.managerLoaded);
  EXPECT_EQ(CountLogged("Detected restore from snap"), snapRecords);
  // Every record is kept whatever the result.
  EXPECT_EQ(coordinator->m_restoreRecords.size(), c.types.size());

  // The cases where a revert was asked for, no snapshot was found and the job failed. Only these
  // set a pending cause, move both job statuses from 1 to 2, and raise the job failure notice.
  const bool noSnapshotsToRevert = c.code == ERROR_INTERNAL_ERROR && c.snapRevert && !c.fromSnap;
  EXPECT_EQ(world().OutcomeCopy().pendingCauses,
            noSnapshotsToRevert
                ? std::vector<std::string>{"No snapshots found to perform revert operation"}
                : std::vector<std::string>{});
  EXPECT_EQ(coordinator->m_jobStatus, noSnapshotsToRevert ? 2 : 1);
  EXPECT_EQ(coordinator->m_secondJobStatus, noSnapshotsToRevert ? 2 : 1);
  EXPECT_EQ(ArgsOf("jobclient.setPendingCauseAndEvent"),
            noSnapshotsToRevert
                ? std::vector<std::vector<std::string>>{testsupport::JobFailureNoticeArgs()}
                : std::vector<std::vector<std::string>>{});
  if (noSnapshotsToRevert) {
    EXPECT_THAT(coordinator->m_jobClient->getEvent().getArguments(),
                ElementsAre(std::make_pair(
                    std::string("No snapshots found to perform revert operation"), 11)));
  }
}

// Any snapshot or block-level snapshot record, even among tape records, makes a snapshot restore
// and loads the snapshot manager. A revert without such a record fails the job. UnknownTypeStops
// keeps fromSnap true because its first record, a snapshot, was seen before the unknown type
// stopped the preparation.
const DecisionCase kDecisionCases[] = {
    {"SnapAmongTapeMounts", {kTape, kSnap, kTape}, false, 0, "", true, true},
    {"SnapRecordsRevert", {kSnap, kSnap}, true, 0, "", true, true},
    {"BlockLevelSnapIsASnapshot", {kBlockLevelSnap, kTape}, false, 0, "", true, true},
    {"BlockLevelSnapRevert", {kBlockLevelSnap}, true, 0, "", true, true},
    {"TapeOnlyIsNonSnapRestore", {kTape, kTape}, false, 0, "", false, false},
    {"NoRecordsIsNonSnapRestore", {}, false, 0, "", false, false},
    {"TapeOnlyRevertFailsTheJob",
     {kTape},
     true,
     1359,
     "Detected NO snapshots to perform revert operation. Failing the revert operation",
     false,
     false},
    {"NoRecordsRevertFailsTheJob",
     {},
     true,
     1359,
     "Detected NO snapshots to perform revert operation. Failing the revert operation",
     false,
     false},
    {"UnknownTypeStops",
     {kSnap, 5, kSnap},
     false,
     1359,
     "unknown Restore Record Type=5 ",
     true,
     false},
};
INSTANTIATE_TEST_SUITE_P(Table, DecisionTest, testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotTest, PreparationStartsTheRestoreWithTheJobsConfiguration) {
  // The job's setting, id and client name reach the restore object's Initialize in that order, as
  // strings.
  scenario().job.setting = 7;
  scenario().job.clientName = "coordclient";
  AddRecord(3, kSnap, "hananode1");
  auto coordinator = Prepared();

  ASSERT_TRUE(coordinator->m_startClientRestore);
  // Each step of the preparation happens; the order of the steps is shown by the fault table
  // below.
  EXPECT_THAT(CallNames(),
              testing::IsSupersetOf({"framework.CreateStartClientRestoreObj",
                                     "framework.CStartClientRestore.Initialize",
                                     "framework.getRestoreParameters", "snapshot.getInstance"}));
  EXPECT_THAT(ArgsOf("framework.CStartClientRestore.Initialize"),
              ElementsAre(ElementsAre("7", std::to_string(scenario().job.id), "coordclient")));
  EXPECT_TRUE(Logged("Preparing the restore nodes", 1));
  EXPECT_TRUE(Logged(RestoreRecord{2, 3, kSnap, "hananode1"}.AsString(), 0));
}

struct PrepareFaultCase {
  const char* name;
  // Changes the scenario so that one step fails.
  std::function<void(sandbox::Scenario&)> setup;
  uint32_t code;
  const char* message;
  CZuError::Kind kind;
  size_t locations;         // 1: raised here; 2: a callee's error with this location pushed
  const char* stopsBefore;  // the call that never happens
};

class PrepareFaultTest : public SnapshotTest,
                         public testing::WithParamInterface<PrepareFaultCase> {};

TEST_P(PrepareFaultTest, FailureEndsPreparation) {
  const PrepareFaultCase& c = GetParam();
  // One snapshot record with its file and one pair, so every step is reached when nothing fails.
  AddRecord(3, kSnap, "hananode1");
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  c.setup(scenario());
  auto coordinator = Coordinator();
  CoordinatorSeam::Pairs(*coordinator, {Pair("/hana/data/H01/mnt00001", "n1")});

  CZuError result = Prepare(*coordinator);

  EXPECT_EQ(result.GetCode(), c.code);
  EXPECT_EQ(result.GetMessage(), c.message);
  EXPECT_EQ(result.GetKind(), c.kind);
  ASSERT_EQ(result.GetLocations().size(), c.locations);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("PrepareRestoreParameters"));
  // The step after the failing one is never called.
  EXPECT_EQ(Count(c.stopsBefore), 0u);
  // No failing case leaves a snapshot manager loaded or a pending cause set.
  EXPECT_FALSE(coordinator->m_snapManager);
  EXPECT_THAT(world().OutcomeCopy().pendingCauses, IsEmpty());
}

// Read top to bottom, each row's stopsBefore is the next row's failing step. The restore object is
// created, initialized, and asked for the restore parameters; then the index is browsed and the
// snapshot manager loaded. Only the missing restore object is raised here, as a kErrNo error with
// one location. The others pass a callee's Win32 error up with a second location.
const PrepareFaultCase kPrepareFaultCases[] = {
    {"NoRestoreStartObject", [](sandbox::Scenario& s) { s.framework.startObject = false; }, 12,
     "Failed to allocate memory for CStartClientRestoreDistributed", CZuError::kErrNo, 1,
     "framework.CStartClientRestore.Initialize"},
    {"InitializeFails",
     [](sandbox::Scenario& s) {
       s.framework.startInitialize = sandbox::Failure{1627, "init refused"};
     },
     1627, "init refused", CZuError::kWin32, 2, "framework.getRestoreParameters"},
    {"RestoreParametersFail",
     [](sandbox::Scenario& s) {
       s.framework.getRestoreParameters = sandbox::Failure{87, "no records"};
     },
     87, "no records", CZuError::kWin32, 2, "index.Browse"},
    {"LookupFails",
     [](sandbox::Scenario& s) { s.index.failBrowse.insert("/hana/data/H01/mnt00001"); }, 1627,
     "Error doing browse operation: check Browse.log on StoreNode", CZuError::kWin32, 2,
     "snapshot.getInstance"},
    {"LookupCannotStartItsBrowseClient",
     [](sandbox::Scenario& s) { s.index.failInitialize.insert("/hana/data/H01/mnt00001"); }, 1627,
     "Failed to initialize browse client for mountpoint [/hana/data/H01/mnt00001].",
     CZuError::kWin32, 2, "snapshot.getInstance"},
    {"SnapManagerDoesNotLoad",
     [](sandbox::Scenario& s) {
       s.snapshots.load = sandbox::Failure{1627, "library missing"};
     },
     1627, "library missing", CZuError::kWin32, 2, "snapshot.MountSnap"},
};
INSTANTIATE_TEST_SUITE_P(Table, PrepareFaultTest, testing::ValuesIn(kPrepareFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A data-only restore names one backup; the framework hands out the records of the backup at
// its time, which another backup of the same second may be. Planned and prepared from the task,
// a record of another backup is refused before any record is pointed at a client.
struct NamedBackupCase {
  const char* name;
  const char* backupPrefix;
  const char* internalBackupId;
  uint64_t copyPrecedence;  // 0: the coordinator chooses the copy from the cycle at the time
  // Whether every backup of the set-up is a snapshot backup.
  bool snapshot;
  // Whether the task asks for a snapshot revert.
  bool revert;
  uint64_t restores;    // the archive file of the record prepared; 0: refused
  const char* belongs;  // what the refusal says of backup 83's record
};

class NamedBackupTest : public SnapshotTest, public testing::WithParamInterface<NamedBackupCase> {
 protected:
  // Backups 82 and 83 taken in the same second, 81 before them; one archive file each (the job
  // id plus 100), of one volume of one host restored in place.
  void SetUp() override {
    SnapshotTest::SetUp();
    sandbox::Scenario& s = scenario();
    s.task.sourceInstanceId = 11;
    s.task.destinationInstanceId = 11;
    s.hana.instances[11].topology.nodes = {{"hanahost1", {"/hana/data/H01/mnt00001"}}};
    // Host hanahost1 of instance 11 answers to client coordhost, the client the refusal message
    // names.
    s.hana.hosts[11]["hanahost1"] = "coordhost";
    // The internal backup id HANA-82 names job 82; InternalBackupIdNamesTheSnapJob restores
    // through it.
    s.hana.snapBackupJobs = {{"HANA-82", 82}};
    // Jobs 81, 82 and 83 at times 900, 1000 and 1000. Each holds archive file 100 plus its job id
    // (181, 182 and 183) of the one data file on coordhost.
    for (const auto& [job, time] : {std::pair{81, 900}, {82, 1000}, {83, 1000}})
      s.backups.push_back(
          sandbox::BackupSpec{job,
                              time,
                              false,
                              {{static_cast<uint64_t>(100 + job),
                                "coordhost",
                                {{"/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat", 4096}}}},
                              {1}});
  }
};

TEST_P(NamedBackupTest, RecordsOfAnotherBackupAreRefusedBeforeAnyIsPointedAtAClient) {
  const NamedBackupCase& c = GetParam();
  sandbox::Scenario& s = scenario();
  s.task.backupPrefix = c.backupPrefix;
  s.task.internalBackupId = c.internalBackupId;
  s.task.copyPrecedence = c.copyPrecedence;
  s.task.snapRevert = c.revert ? 1 : 0;
  // All three backups become snapshot backups, or none do.
  for (sandbox::BackupSpec& backup : s.backups) backup.snapshot = c.snapshot;
  sandbox::AddBackupFilesToIndex(s);
  // Planned by loadNodeConfiguration from the task rather than by the planned helper, so the
  // planning itself decides which backup the prefix names.
  auto coordinator = MakeCoordinator();
  const CZuError planned = coordinator->loadNodeConfiguration();
  ASSERT_FALSE(planned.IsError()) << planned.AsString();

  const CZuError result = Prepare(*coordinator);

  // A taken row must give exactly one record, of the named backup's archive file.
  if (c.restores != 0) {
    ASSERT_FALSE(result.IsError()) << result.AsString();
    ASSERT_EQ(coordinator->m_restoreRecords.size(), 1u);
    EXPECT_EQ(coordinator->m_restoreRecords[0].afileId, c.restores);
    return;
  }
  EXPECT_EQ(result.GetCode(), 1627u);
  // Every refusal names job 82 and archive file 183, job 83's record; the row's belongs text gives
  // why that record is not job 82's.
  EXPECT_EQ(result.GetMessage(), std::string("The data-only restore by backup prefix [") +
                                     c.backupPrefix +
                                     "] names backup job [82], but the restore record of archive "
                                     "file [183] of client [coordhost] " +
                                     c.belongs + ": another backup would be restored");
  ASSERT_EQ(result.GetLocations().size(), 1u);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("PrepareRestoreParameters"));
  // Refused before the lookup that points records at clients, and before any snapshot is touched.
  EXPECT_EQ(Count("index.Browse"), 0u);
  for (const auto& text : LogTexts()) EXPECT_EQ(text.rfind("Mapped node", 0), std::string::npos);
  EXPECT_FALSE(coordinator->m_isRestoreFromSnap);
  EXPECT_EQ(Count("snapshot.getInstance"), 0u);
  EXPECT_THAT(world().OutcomeCopy().pendingCauses, IsEmpty());
}

const char kOfTheTwin[] = "belongs to backup job [83]";

// Naming job 82 by its internal id or by 82_SNAP restores 182, and naming 83 restores 183. Every
// other row that names job 82 is refused, whether mounted, reverted, or with the copy given.
const NamedBackupCase kNamedBackupCases[] = {
    {"SnapWordNamesTheSnapJob", "82_SNAP", "", 0, false, false, 182, ""},
    {"InternalBackupIdNamesTheSnapJob", "", "HANA-82", 1, true, false, 182, ""},
    // Of two backups of one second the time picks the later job; naming it is no refusal.
    {"LaterOfTheSameSecondByAnyWord", "83_FULL", "", 0, false, false, 183, ""},
    {"OtherWordRestoresTheBackupOfTheSameSecond", "82_FULL", "", 0, false, false, 0, kOfTheTwin},
    // With the copy requested, the cycle at the time is not asked for: its job is not known.
    {"OtherWordWithTheCopyRequested", "82_snap", "", 1, false, false, 0,
     "is not one of that job's archive files"},
    {"SnapshotMountOfTheBackupOfTheSameSecond", "82_snap", "", 0, true, false, 0, kOfTheTwin},
    {"SnapshotRevertOfTheBackupOfTheSameSecond", "82_FULL", "", 0, true, true, 0, kOfTheTwin},
};
INSTANTIATE_TEST_SUITE_P(Table, NamedBackupTest, testing::ValuesIn(kNamedBackupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the planning knows which backup a data-only restore names: prepared without it, such a
// restore cannot tell its records right and is refused.
TEST_F(SnapshotTest, DataOnlyRestoreWhoseBackupThePlanningDidNotNameIsRefused) {
  AddRecord(3, kTape, "hananode1");
  auto coordinator = Coordinator();
  // Marks the restore as data-only by prefix 82_FULL without planning, so no backup job is known
  // for it.
  CoordinatorSeam::DataOnly(*coordinator, "82_FULL");
  CZuError result = Prepare(*coordinator);
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(),
            "The data-only restore by backup prefix [82_FULL] names no backup job whose archive "
            "files are known: its restore records cannot be told to be of the backup asked for");
  // Refused before any mapping: the record keeps its source client.
  EXPECT_THAT(RecordClients(*coordinator), ElementsAre("hananode1"));
}

TEST_F(SnapshotTest, RecordsTakeTheDestinationNodeOfTheFirstPairListingThem) {
  // Archive file 3 has files under both paths, 4 only under the second, and 9 none at all.
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  AddFile("/hana/data/H01/mnt00002/b.dat", 3);
  AddFile("/hana/data/H01/mnt00002/c.dat", 4);
  AddRecord(3, kSnap, "src3");
  AddRecord(4, kTape, "src4");
  AddRecord(9, kSnap, "src9");
  auto coordinator = Coordinator();
  CoordinatorSeam::Pairs(
      *coordinator, {Pair("/hana/data/H01/mnt00001", "n1"), Pair("/hana/data/H01/mnt00002", "n2")});

  ASSERT_FALSE(Prepare(*coordinator).IsError());

  // 3 goes to n1, the first pair listing it; 4 goes to n2; 9, in no pair, keeps its source client.
  EXPECT_THAT(RecordClients(*coordinator), ElementsAre("n1", "n2", "src9"));
  EXPECT_TRUE(Logged("Mapped node [n1] to [3] in RestoreRecord", 1));
  EXPECT_TRUE(Logged("Mapped node [n2] to [4] in RestoreRecord", 1));
  EXPECT_EQ(CountLogged("Mapped node [n2] to [3] in RestoreRecord"), 0u);
  EXPECT_EQ(Count("index.Browse"), 2u);
}

// A pair whose volume the job would leave behind is refused in the preparation, and so before
// the database is stopped; one without any record before any record is pointed at a client.
struct PairDataCase {
  const char* name;
  std::vector<std::pair<uint64_t, int32_t>> records;  // archive file id, type
  bool snapRevert;
  bool thirdIndexed;    // the third volume has a file in the index
  const char* message;  // empty: prepared
};

class PairDataTest : public SnapshotTest, public testing::WithParamInterface<PairDataCase> {};

TEST_P(PairDataTest, EveryVolumeNeedsARecordOfItsOwn) {
  const PairDataCase& c = GetParam();
  // Archive file 3 holds the first volume and 4 and 5 the second; when thirdIndexed is set, 3
  // holds the third as well.
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  AddFile("/hana/data2/H01/mnt00001/b.dat", 4);
  AddFile("/hana/data2/H01/mnt00001/c.dat", 5);
  if (c.thirdIndexed) AddFile("/hana/data3/H01/mnt00001/d.dat", 3);
  // Each record's source client is src followed by its id.
  for (const auto& [id, type] : c.records) AddRecord(id, type, "src" + std::to_string(id));
  auto coordinator = Coordinator();
  CoordinatorSeam::SnapRevert(*coordinator, c.snapRevert);
  CoordinatorSeam::Pairs(
      *coordinator, {Pair("/hana/data/H01/mnt00001", "n1"), Pair("/hana/data2/H01/mnt00001", "n2"),
                     Pair("/hana/data3/H01/mnt00001", "n3")});

  CZuError result = Prepare(*coordinator);

  // An empty message means the preparation must succeed with record 3 sent to n1.
  if (*c.message == '\0') {
    ASSERT_FALSE(result.IsError()) << result.AsString();
    EXPECT_EQ(RecordClients(*coordinator).front(), "n1");
    return;
  }
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), c.message);
  ASSERT_EQ(result.GetLocations().size(), 1u);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("PrepareRestoreParameters"));
  // The refusal comes before the snapshot manager is loaded, sets no pending cause, and leaves the
  // job status at 1.
  EXPECT_FALSE(coordinator->m_snapManager);
  EXPECT_EQ(Count("snapshot.getInstance"), 0u);
  EXPECT_THAT(world().OutcomeCopy().pendingCauses, IsEmpty());
  EXPECT_EQ(coordinator->m_jobStatus, 1);
}

// A volume is refused when none of its files is in the index or none of its archive files has a
// record. Under a revert only snapshot records count, so a volume held only by a tape record is
// refused, while a mount may read it. Block-level snapshots count as snapshots.
const PairDataCase kPairDataCases[] = {
    {"EveryVolumeHeldPrepares", {{3, kTape}, {4, kTape}}, false, true, ""},
    {"VolumeWithoutFilesInTheIndexIsRefused",
     {{3, kTape}, {4, kTape}},
     false,
     false,
     "No restore record holds data of source mount path [/hana/data3/H01/mnt00001] of client "
     "[hanasrc]"},
    {"VolumeWhoseFilesNoRecordRestoresIsRefused",
     {{3, kSnap}, {9, kSnap}},
     true,
     true,
     "No restore record holds data of source mount path [/hana/data2/H01/mnt00001] of client "
     "[hanasrc]"},
    {"MountMayReadAVolumeFromATapeRecord", {{3, kSnap}, {4, kTape}}, false, true, ""},
    {"RevertOfAVolumeHeldOnlyByATapeRecordIsRefused",
     {{3, kSnap}, {4, kTape}},
     true,
     true,
     "Source mount path [/hana/data2/H01/mnt00001] of client [hanasrc] has no snapshot to revert"},
    {"RevertOfAVolumeWithOneSnapshotAmongTapes",
     {{3, kSnap}, {4, kTape}, {5, kSnap}},
     true,
     true,
     ""},
    {"BlockLevelVolumeSnapshotCountsForARevert",
     {{3, kBlockLevelSnap}, {5, kBlockLevelSnap}},
     true,
     true,
     ""},
};
INSTANTIATE_TEST_SUITE_P(Table, PairDataTest, testing::ValuesIn(kPairDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A data backup holds no log, and a snapshot covers the data area alone: a log volume the job
// restores nothing of is not left behind, for a mount or a revert (a data volume is, above).
struct LogVolumeCase {
  const char* name;
  std::optional<int64_t> logArchiveFile;  // the archive file of the log's file in the index
  std::vector<std::pair<uint64_t, int32_t>> records;
  const char* why;  // the warning that names the volume, after its name
};

// Prints the case as its name in failure output.
void PrintTo(const LogVolumeCase& c, std::ostream* os) { *os << c.name; }

class LogVolumeTest : public SnapshotTest, public testing::WithParamInterface<LogVolumeCase> {};

TEST_P(LogVolumeTest, IsNotLeftBehindWhenTheJobRestoresNothingOfIt) {
  const LogVolumeCase& c = GetParam();
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  // Without logArchiveFile the log volume has no file in the index at all.
  if (c.logArchiveFile) AddFile("/hana/log/H01/mnt00001/b.dat", *c.logArchiveFile);
  for (const auto& [id, type] : c.records) AddRecord(id, type, "src" + std::to_string(id));
  auto coordinator = Coordinator();
  // Every case is a revert.
  CoordinatorSeam::SnapRevert(*coordinator, true);
  CoordinatorSeam::Pairs(
      *coordinator, {Pair("/hana/data/H01/mnt00001", "n1"), Pair("/hana/log/H01/mnt00001", "n2")});

  CZuError result = Prepare(*coordinator);

  ASSERT_FALSE(result.IsError()) << result.AsString();
  EXPECT_EQ(RecordClients(*coordinator).front(), "n1");
  // Said once, as a warning: the job restores nothing of that volume.
  std::vector<std::string> warnings;
  // Level -1 records are the warnings; exactly one is expected, the one naming the log volume.
  for (const CLogRecord& record : LogRecords())
    if (record.level == -1) warnings.push_back(record.text);
  EXPECT_THAT(warnings, ElementsAre(std::string("Log volume [/hana/log/H01/mnt00001] of client "
                                                "[hanasrc] is not restored: ") +
                                    c.why));
}

const char kNoRecordOfTheLog[] =
    "no restore record holds data of it; a data backup holds no log, and the recovery replays the "
    "log backups";

// In each row the data volume is held by snapshot record 3; only the reason given for the log
// volume changes.
const LogVolumeCase kLogVolumeCases[] = {
    {"NothingOfItInTheIndex", std::nullopt, {{3, kSnap}}, kNoRecordOfTheLog},
    // An older streamed backup holds the log; the snapshot restored does not.
    {"ItsFilesInAnotherBackup", 9, {{3, kSnap}}, kNoRecordOfTheLog},
    // A revert brings back nothing of a tape record.
    {"ItsFilesInATapeRecordOfARevert",
     4,
     {{3, kSnap}, {4, kTape}},
     "no snapshot record holds data of it, and a revert restores nothing else; a snapshot covers "
     "the data area alone, and the recovery replays the log backups"},
};
INSTANTIATE_TEST_SUITE_P(Table, LogVolumeTest, testing::ValuesIn(kLogVolumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing found below a log path spelt otherwise than the index spells its files may be the
// lookup missing what the backup holds: the volume is refused as before.
TEST_F(SnapshotTest, LogVolumeSpeltOtherwiseThanItsFilesIsStillRefused) {
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  AddFile("/hana/log/H01/mnt00001/b.dat", 4);
  AddRecord(3, kTape, "src3");
  AddRecord(4, kTape, "src4");
  auto coordinator = Coordinator();
  // The log pair's path holds a /./ that the index's paths do not, so the lookup finds nothing
  // below it. The volume is refused under that spelling even though record 4 holds b.dat.
  CoordinatorSeam::Pairs(*coordinator, {Pair("/hana/data/H01/mnt00001", "n1"),
                                        Pair("/hana/log/H01/./mnt00001", "n2")});

  CZuError result = Prepare(*coordinator);

  EXPECT_EQ(result.GetMessage(),
            "No restore record holds data of source mount path [/hana/log/H01/./mnt00001] of "
            "client [hanasrc]");
}

TEST_F(SnapshotTest, VolumeWithoutRecordIsRefusedBeforeAnyRecordIsPointedAtAClient) {
  AddFile("/hana/data/H01/mnt00001/a.dat", 3);
  AddRecord(3, kTape, "src3");
  auto coordinator = Coordinator();
  CoordinatorSeam::Pairs(*coordinator, {Pair("/hana/data/H01/mnt00001", "n1"),
                                        Pair("/hana/data2/H01/mnt00001", "n2")});

  CZuError result = Prepare(*coordinator);

  EXPECT_EQ(result.GetMessage(),
            "No restore record holds data of source mount path [/hana/data2/H01/mnt00001] of "
            "client [hanasrc]");
  // The refusal leaves record 3 on its source client although the first pair lists it: nothing is
  // mapped before every volume is checked.
  EXPECT_THAT(RecordClients(*coordinator), ElementsAre("src3"));
  for (const auto& text : LogTexts()) EXPECT_EQ(text.rfind("Mapped node", 0), std::string::npos);
}

TEST_F(SnapshotTest, ArchiveFileIdsAcrossTheUnsigned32BitRangeFindTheirPair) {
  // One; the largest signed 32-bit value and the value one above it; a value between; and the
  // largest unsigned 32-bit value. Each must keep its value through the index and the mapping.
  const uint64_t kIds[] = {1, 2147483647, 2147483648, 3000000000, 4294967295};
  for (uint64_t id : kIds) {
    AddFile("/hana/data/H01/mnt00001/f" + std::to_string(id), static_cast<int64_t>(id));
    AddRecord(id, kTape, "src");
  }
  auto coordinator = Coordinator();
  CoordinatorSeam::Pairs(*coordinator, {Pair("/hana/data/H01/mnt00001", "n1")});

  ASSERT_FALSE(Prepare(*coordinator).IsError());

  // All five ids map to n1, each logged with its full value.
  EXPECT_THAT(RecordClients(*coordinator), testing::Each(std::string("n1")));
  for (uint64_t id : kIds)
    EXPECT_TRUE(Logged("Mapped node [n1] to [" + std::to_string(id) + "] in RestoreRecord", 1));
}

TEST_F(SnapshotTest, WithoutMountPointsNoRecordIsMapped) {
  AddRecord(3, kSnap, "src3");
  AddRecord(4, kTape, "");
  auto coordinator = Prepared();
  // Without pairs every record keeps its client, even the empty one.
  EXPECT_THAT(RecordClients(*coordinator), ElementsAre("src3", ""));
  for (const auto& text : LogTexts()) EXPECT_EQ(text.rfind("Mapped node", 0), std::string::npos);
}

TEST_F(SnapshotTest, RecordsMatchTheFirstPairListingThemAmongLongLists) {
  // The cost at scale is measured in bench/; here the matching over long lists must be right.
  constexpr uint64_t kPairs = 10, kIdsPerPair = 10000, kRecords = 10000;
  // Records 7, 17, 27 and so on: every id ends in 7, so all of them belong to pair 7.
  for (uint64_t i = 0; i < kRecords; ++i)
    scenario().records.push_back(sandbox::RecordSpec{i * 10 + 7, 2, kTape, "src"});
  // Every other pair holds a record of its own too, listed after the ones checked.
  for (uint64_t p = 0; p < kPairs; ++p)
    if (p != 7) scenario().records.push_back(sandbox::RecordSpec{p, 2, kTape, "src"});
  auto coordinator = Coordinator();
  std::vector<App::HANAMountPointMap> pairs;
  for (uint64_t p = 0; p < kPairs; ++p) {
    pairs.push_back(Pair("/none/mnt" + std::to_string(p), "n" + std::to_string(p)));
    auto& ids = pairs.back().mutableIntList(App::HANAMountPointMap::kAfileIds);
    // Pair p lists every id whose last digit is p, the last pair's ids first.
    for (uint64_t i = kIdsPerPair; i-- > 0;) ids.push_back(static_cast<int64_t>(i * 10 + p));
  }
  // A later pair listing the same ids again does not take them over.
  pairs.push_back(Pair("/none/mnt7b", "late"));
  pairs.back().mutableIntList(App::HANAMountPointMap::kAfileIds) =
      pairs[7].getIntList(App::HANAMountPointMap::kAfileIds);
  CoordinatorSeam::Pairs(*coordinator, std::move(pairs));
  g_ptrLogWriter->SetLevel(-1);

  ASSERT_FALSE(Prepare(*coordinator).IsError());
  // Only the first kRecords records are checked, the ones ending in 7; each must go to n7, the
  // first pair listing it, not to late.
  for (size_t i = 0; i < kRecords; ++i)
    ASSERT_EQ(coordinator->m_restoreRecords[i].clientName, "n7") << i;
}

// ---- Stopping the database ----

TEST_F(SnapshotTest, NonSnapshotRestoreStopsTheDatabaseOnly) {
  // Run once with the framework holding a snapshot manager and once without; each pass prepares a
  // fresh coordinator.
  for (bool managerHeld : {false, true}) {
    SCOPED_TRACE(managerHeld);
    scenario().framework.holdsSnapManager = managerHeld;
    // Assigned rather than appended, so each pass has exactly one tape record.
    scenario().records = {sandbox::RecordSpec{3, 2, kTape, "hananode1"}};
    auto coordinator = Prepared();
    // Clears the preparation's lines, so only the log of MountSnaps is compared.
    ClearLog();

    EXPECT_FALSE(coordinator->MountSnaps().IsError());

    EXPECT_TRUE(world().OutcomeCopy().databaseStopped);
    // A snapshot manager the framework already holds silences the non-snapshot notice.
    EXPECT_EQ(LogTexts(), managerHeld
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{"Detected restores from non-snap copy."});
    // A tape-only restore mounts and reverts nothing.
    EXPECT_EQ(Count("snapshot.MountSnap") + Count("snapshot.RevertSnaps"), 0u);
  }
}

TEST_F(SnapshotTest, FailedStopRaisesTheNoticeBeforeAnythingIsMounted) {
  scenario().hana.failStop = sandbox::Failure{1627, "instance busy"};
  AddRecord(3, kSnap, "hananode1");
  auto coordinator = Prepared();

  CZuError result = coordinator->MountSnaps();

  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), "instance busy");
  // Two locations: the stop's error with the location of MountSnaps pushed onto it.
  EXPECT_EQ(result.GetLocations().size(), 2u);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("MountSnaps"));
  // The pending cause wraps the stop's message and code.
  const std::string text = "Failed to stop HANA instance. Error [instance busy (error 1627)]";
  EXPECT_THAT(world().OutcomeCopy().pendingCauses, ElementsAre(text));
  const auto journal = world().Journal();
  ASSERT_GE(journal.size(), 2u);
  // The stop and then the notice are the last two calls, so nothing is mounted after a failed
  // stop.
  EXPECT_EQ(journal[journal.size() - 2].op, "StopDatabaseServer");
  EXPECT_EQ(journal.back().op, "setPendingCauseAndEvent");
  EXPECT_EQ(journal.back().args, testsupport::JobFailureNoticeArgs());
  EXPECT_FALSE(world().OutcomeCopy().databaseStopped);
}

TEST_F(SnapshotTest, FailedStopWithoutJobClientStillFails) {
  scenario().hana.failStop = sandbox::Failure{1627, "instance busy"};
  AddRecord(3, kSnap, "hananode1");
  auto coordinator = Prepared();
  // Without a job client the notice cannot be raised; it is logged as a warning instead, and the
  // call is never made.
  coordinator->m_jobClient.reset();

  EXPECT_EQ(coordinator->MountSnaps().GetMessage(), "instance busy");
  EXPECT_TRUE(
      Logged("No job client to raise the job failure notice [Failed to stop HANA instance. "
             "Error [instance busy (error 1627)]]",
             -1));
  EXPECT_EQ(Count("jobclient.setPendingCauseAndEvent"), 0u);
  EXPECT_EQ(Count("snapshot.MountSnap"), 0u);
}

// ---- Snapshot mounts ----

struct MountHostCase {
  const char* name;
  // When set, the snapshots are mounted through the short name of this host, ahead of the record's
  // client.
  std::string mountSN;
  std::string recordClient;
  std::string expectedHost;   // the host whose short name is asked for
  std::string expectedShort;  // where the snapshot is mounted
};

class MountHostTest : public SnapshotTest, public testing::WithParamInterface<MountHostCase> {};

TEST_P(MountHostTest, EverySnapshotRecordIsMountedOnItsHost) {
  const MountHostCase& c = GetParam();
  // The job's copy id, printed as Copy Id [5] in the mount lines.
  scenario().job.copyId = 5;
  scenario().job.clientName = "coordclient";
  scenario().snapshots.mountSN = c.mountSN;
  // Hosts of instance 11 and their short client names: storenode1 is sn1, hanahost1 is hananode1,
  // coordclient is coord.
  scenario().hana.hosts[11] = {
      {"storenode1", "sn1"}, {"hanahost1", "hananode1"}, {"coordclient", "coord"}};
  AddRecord(3, kSnap, c.recordClient);
  AddRecord(4, kTape, c.recordClient);
  // Snapshot, tape and block-level snapshot records; only 3 and 6 are mounted, each after its own
  // short-name lookup.
  AddRecord(6, kBlockLevelSnap, c.recordClient);
  auto coordinator = Prepared();

  ASSERT_FALSE(coordinator->MountSnaps().IsError());

  EXPECT_THAT(Mounts(), ElementsAre(std::make_pair(uint64_t{3}, c.expectedShort),
                                    std::make_pair(uint64_t{6}, c.expectedShort)));
  EXPECT_THAT(ArgsOf("agent.GetShortClientFromHanaHost"),
              ElementsAre(ElementsAre("11", c.expectedHost), ElementsAre("11", c.expectedHost)));
  EXPECT_TRUE(
      Logged("Going to mount snap-shot for archive file [3], vantorId [2], Copy Id [5], "
             "ClientName[" +
                 c.expectedShort + "]",
             0));
  EXPECT_TRUE(
      Logged("Going to mount snap-shot for archive file [6], vantorId [2], Copy Id [5], "
             "ClientName[" +
                 c.expectedShort + "]",
             0));
}

// The mount host is mountSN when set, otherwise the record's client, otherwise the job's client
// name when the record has none.
const MountHostCase kMountHostCases[] = {
    {"StoreNodeWins", "storenode1", "hanahost1", "storenode1", "sn1"},
    {"RecordClientWithoutStoreNode", "", "hanahost1", "hanahost1", "hananode1"},
    {"ConfigurationClientLast", "", "", "coordclient", "coord"},
};
INSTANTIATE_TEST_SUITE_P(Table, MountHostTest, testing::ValuesIn(kMountHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MountFaultCase {
  const char* name;
  uint32_t failShortName;  // the nth short name look-up fails; 0: none
  // Archive files whose mount fails.
  std::set<uint64_t> failMount;
  const char* message;
  size_t locations;
};

class MountFaultTest : public SnapshotTest, public testing::WithParamInterface<MountFaultCase> {};

TEST_P(MountFaultTest, EarlierMountsStayAndLaterRecordsAreNotTried) {
  const MountFaultCase& c = GetParam();
  scenario().hana.hosts[11] = {{"hanahost1", "hananode1"}};
  // Three snapshot records of one client; in each row the second one fails.
  AddRecord(3, kSnap, "hanahost1");
  AddRecord(4, kSnap, "hanahost1");
  AddRecord(5, kSnap, "hanahost1");
  scenario().snapshots.failMount = c.failMount;
  if (c.failShortName) FailCall("agent.GetShortClientFromHanaHost", c.failShortName);
  auto coordinator = Prepared();

  CZuError result = coordinator->MountSnaps();

  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), c.message);
  // A failed short-name lookup is raised here with one location; a failed mount passes the
  // manager's error up with a second.
  EXPECT_EQ(result.GetLocations().size(), c.locations);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("MountSnaps"));
  // Record 3 stays mounted and record 5 is never looked up or mounted, so both rows make two
  // lookups.
  EXPECT_THAT(Mounts(), ElementsAre(std::make_pair(uint64_t{3}, std::string("hananode1"))));
  EXPECT_EQ(Count("agent.GetShortClientFromHanaHost"), 2u);
  EXPECT_THAT(world().OutcomeCopy().pendingCauses, IsEmpty());
}

const MountFaultCase kMountFaultCases[] = {
    {"ShortNameLookupFails",
     2,
     {},
     "Failed to get the short client name for the client [hanahost1]",
     1},
    {"MountFails", 0, {4}, "Failed to mount the snapshot of archive file [4] on [hananode1]", 2},
};
INSTANTIATE_TEST_SUITE_P(Table, MountFaultTest, testing::ValuesIn(kMountFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Snapshot revert ----

// Which operation each record of the mount and of the revert belongs to: the steps of MountSnaps
// write under it.
const RecordOperation kMountRecordOperations[] = {
    {"Going to mount snap-shot for archive file [", "::MountSnaps("},
};
// Each row pairs the start of a log line with the signature it must be written under, as
// WrittenUnder checks. The revert rows cover every kind of line a revert writes, and the set-up
// below makes each one happen.
const RecordOperation kRevertRecordOperations[] = {
    {"Found source client [", "::MountSnaps("},
    {"Insert source client [", "::MountSnaps("},
    {"Append to source client [", "::MountSnaps("},
    {"Reverting snapshots to source client [", "::MountSnaps("},
    {"Failed to start the revert thread for the client [", "::MountSnaps("},
    {"Failed to join the revert thread for the client [", "::MountSnaps("},
    {"Snapshot revert for the client [", "::MountSnaps("},
};

class MountSnapsRecordsTest : public SnapshotTest, public testing::WithParamInterface<bool> {};

TEST_P(MountSnapsRecordsTest, BelongToMountSnaps) {
  const bool revert = GetParam();
  scenario().hana.hosts[11] = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
  // Every record a revert can write: a failed revert, a thread that cannot start, a failed join.
  scenario().snapshots.failRevert = {"c"};
  // Threads are numbered as they start, in client name order, which is how these numbers pick b
  // and a.
  FailCall("thread.createThread", 2);  // b's thread
  FailCall("thread.joinThread", 1);    // a's thread
  // Client a has two records, so both its Insert and its Append lines are written.
  AddRecord(1, kSnap, "c");
  AddRecord(2, kSnap, "a");
  AddRecord(3, kSnap, "b");
  AddRecord(4, kSnap, "a");
  auto coordinator = Prepared(revert);
  ClearLog();
  // The result is not checked, only where the lines were written.
  coordinator->MountSnaps();
  if (revert)
    for (const RecordOperation& row : kRevertRecordOperations) EXPECT_TRUE(WrittenUnder(row));
  else
    for (const RecordOperation& row : kMountRecordOperations) EXPECT_TRUE(WrittenUnder(row));
}

INSTANTIATE_TEST_SUITE_P(MountAndRevert, MountSnapsRecordsTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Revert" : "Mount"; });

TEST_F(SnapshotTest, RevertGroupsRecordsByClientOneThreadEach) {
  scenario().job.copyId = 5;
  // The two clients' records alternate, with a tape record of hanaA among them.
  AddRecord(1, kSnap, "hanaB");
  AddRecord(2, kSnap, "hanaA");
  AddRecord(3, kTape, "hanaA");
  AddRecord(4, kBlockLevelSnap, "hanaB");
  AddRecord(5, kSnap, "hanaA");
  AddRecord(6, kSnap, "hanaB");
  auto coordinator = Prepared(true);
  ClearLog();

  ASSERT_FALSE(coordinator->MountSnaps().IsError());

  EXPECT_THAT(Reverts(),
              ElementsAre(std::make_pair(std::string("hanaA"), std::vector<uint64_t>{2, 5}),
                          std::make_pair(std::string("hanaB"), std::vector<uint64_t>{1, 4, 6})));
  // Records are walked in order: a client's first record is inserted, later ones are appended, and
  // the tape record writes nothing. The revert lines follow in client name order, each with its
  // client's count.
  EXPECT_THAT(LogTexts(),
              ElementsAre("Found source client [hanaB] afile id [1] vantorId [2] Copy Id [5]",
                          "Insert source client [hanaB] record for archive file [1]",
                          "Found source client [hanaA] afile id [2] vantorId [2] Copy Id [5]",
                          "Insert source client [hanaA] record for archive file [2]",
                          "Found source client [hanaB] afile id [4] vantorId [2] Copy Id [5]",
                          "Append to source client [hanaB] record for archive file [4]",
                          "Found source client [hanaA] afile id [5] vantorId [2] Copy Id [5]",
                          "Append to source client [hanaA] record for archive file [5]",
                          "Found source client [hanaB] afile id [6] vantorId [2] Copy Id [5]",
                          "Append to source client [hanaB] record for archive file [6]",
                          "Reverting snapshots to source client [hanaA] cnt[2]",
                          "Reverting snapshots to source client [hanaB] cnt[3]"));
  // Every thread is started before the first is joined, and joined in the same order (the
  // sandbox numbers them as they start).
  std::vector<std::string> threadCalls;
  for (const auto& call : world().Journal())
    if (call.service == "thread") threadCalls.push_back(call.op + " " + call.args.front());
  EXPECT_THAT(threadCalls,
              ElementsAre("createThread 1", "createThread 2", "joinThread 1", "joinThread 2"));
  // A revert asks for no short names and mounts nothing.
  EXPECT_EQ(Count("agent.GetShortClientFromHanaHost"), 0u);
  EXPECT_TRUE(world().OutcomeCopy().mounts.empty());
}

// Lets `count` callers through together. A caller that waits 10 s in vain breaks it for all, so
// callers that come one after the other fail instead of hanging.
class Rendezvous {
 public:
  // count callers must arrive before any of them leaves.
  explicit Rendezvous(int count) : m_missing(count) {}
  bool ArriveAndWait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The last to arrive wakes the others.
    if (--m_missing == 0) m_arrived.notify_all();
    // wait_for with a predicate returns false only when 10 s pass with the predicate still false.
    // That caller marks the rendezvous broken and wakes the others, who then return false at once.
    if (!m_arrived.wait_for(lock, std::chrono::seconds(10),
                            [this] { return m_missing <= 0 || m_broken; })) {
      m_broken = true;
      m_arrived.notify_all();
    }
    // A caller returns false whenever the rendezvous is broken, even one whose own wait ended in
    // time.
    return !m_broken;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  // Callers still to come; it goes below zero if more than count arrive, which the predicate's <=
  // 0 allows for.
  int m_missing;
  bool m_broken = false;
};

TEST_F(SnapshotTest, RevertThreadsRunAtTheSameTime) {
  // Names that differ only in case are different clients.
  AddRecord(1, kSnap, "node1");
  AddRecord(2, kSnap, "Node1");
  AddRecord(3, kSnap, "node2");
  AddRecord(4, kSnap, "node1");
  // Three clients, so three reverts must be in flight at once. If they ran one by one, the first
  // would wait 10 s in vain and together would stay below 3.
  Rendezvous allInFlight(3);
  std::mutex mutex;
  int together = 0;
  world().SetHook("snapshot.RevertSnaps", [&] {
    const bool ok = allInFlight.ArriveAndWait();
    std::lock_guard<std::mutex> lock(mutex);
    // Each revert that met the others adds one, under the mutex since the reverts run on separate
    // threads.
    together += ok;
  });
  auto coordinator = Prepared(true);

  EXPECT_FALSE(coordinator->MountSnaps().IsError());

  EXPECT_EQ(together, 3);
  // Node1 sorts before node1 because upper case comes first in byte order; node1's two records go
  // into one revert.
  EXPECT_THAT(Reverts(),
              ElementsAre(std::make_pair(std::string("Node1"), std::vector<uint64_t>{2}),
                          std::make_pair(std::string("node1"), std::vector<uint64_t>{1, 4}),
                          std::make_pair(std::string("node2"), std::vector<uint64_t>{3})));
}

struct RevertFaultCase {
  const char* name;
  // Clients whose revert fails.
  std::set<std::string> failRevert;
  std::set<std::string> failThreadStart;  // clients whose revert thread cannot start
  uint32_t failJoin;                      // the nth join fails; 0: none
  const char* message;
  size_t locations;  // 2: the snapshot manager's error passed up; 1: raised by the coordinator
  std::vector<std::string> reverted;
  std::vector<std::string> joined;
  std::vector<std::string> warned;  // level -1 records, in order
};

class RevertFaultTest : public SnapshotTest, public testing::WithParamInterface<RevertFaultCase> {};

// The result is the failure of the last client in name order among failed starts, reverts and
// joins. With both a and c failing their reverts, c's error is returned with two locations; a
// failed start or join is raised by the coordinator with one. Start failures are warned as the
// thread starts and revert failures as it is joined, so a start warning can precede an earlier
// client's revert warning.
TEST_P(RevertFaultTest, LastFailingClientInNameOrderDecides) {
  const RevertFaultCase& c = GetParam();
  scenario().snapshots.failRevert = c.failRevert;
  // Threads start in client name order and are known by their number in that order.
  const std::vector<std::string> clients = {"a", "b", "c"};
  // Threads start in name order a, b, c, so failing the nth thread start fails that client's.
  for (uint32_t n = 1; n <= clients.size(); ++n)
    if (c.failThreadStart.count(clients[n - 1])) FailCall("thread.createThread", n);
  if (c.failJoin) FailCall("thread.joinThread", c.failJoin);
  // Maps a thread number from the journal back to its client; e.g. "2" becomes b.
  const auto clientsOf = [&clients](const std::vector<std::string>& threads) {
    std::vector<std::string> named;
    for (const std::string& thread : threads) named.push_back(clients.at(std::stoul(thread) - 1));
    return named;
  };
  // Records are listed c, a, b so that name order differs from record order.
  AddRecord(1, kSnap, "c");
  AddRecord(2, kSnap, "a");
  AddRecord(3, kSnap, "b");
  auto coordinator = Prepared(true);

  CZuError result = coordinator->MountSnaps();

  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), c.message);
  EXPECT_EQ(result.GetLocations().size(), c.locations);
  EXPECT_THAT(LastSignature(result), testing::HasSubstr("MountSnaps"));
  // Every thread that started ran to its end; the others' reverts are not undone.
  std::vector<std::string> reverted;
  for (const auto& revert : Reverts()) reverted.push_back(revert.first);
  EXPECT_EQ(reverted, c.reverted);
  // Every thread is asked to start, even after one has failed.
  EXPECT_THAT(clientsOf(ThreadsOf("thread.createThread")), ElementsAre("a", "b", "c"));
  EXPECT_EQ(clientsOf(ThreadsOf("thread.joinThread")), c.joined);
  // Every failure is logged once as a warning, whichever decides the result.
  std::vector<std::string> warned;
  for (const auto& record : LogRecords())
    if (record.level == -1) warned.push_back(record.text);
  EXPECT_EQ(warned, c.warned);
  EXPECT_THAT(world().OutcomeCopy().pendingCauses, IsEmpty());
}

// clang-format off
const RevertFaultCase kRevertFaultCases[] = {
    // name, revert fails, thread cannot start, failing join, message, locations, reverted, joined,
    // warned
    {"TwoClientsFail", {"a", "c"}, {}, 0, "Failed to revert the snapshots of client [c]", 2,
     {"b"}, {"a", "b", "c"},
     {"Snapshot revert for the client [a] failed: Failed to revert the snapshots of client [a] "
      "(error 1627)",
      "Snapshot revert for the client [c] failed: Failed to revert the snapshots of client [c] "
      "(error 1627)"}},
    {"ThreadCannotStart", {}, {"b"}, 0, "Failed to start the revert thread for the client [b]", 1,
     {"a", "c"}, {"a", "c"}, {"Failed to start the revert thread for the client [b]"}},
    {"LaterRevertFailureWinsOverStart", {"b"}, {"a"}, 0,
     "Failed to revert the snapshots of client [b]", 2, {"c"}, {"b", "c"},
     {"Failed to start the revert thread for the client [a]",
      "Snapshot revert for the client [b] failed: Failed to revert the snapshots of client [b] "
      "(error 1627)"}},
    {"LaterStartFailureWinsOverRevert", {"a"}, {"c"}, 0,
     "Failed to start the revert thread for the client [c]", 1, {"b"}, {"a", "b"},
     {"Failed to start the revert thread for the client [c]",
      "Snapshot revert for the client [a] failed: Failed to revert the snapshots of client [a] "
      "(error 1627)"}},
    {"JoinFails", {}, {}, 2, "Failed to join the revert thread for the client [b]", 1,
     {"a", "b", "c"}, {"a", "b", "c"}, {"Failed to join the revert thread for the client [b]"}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, RevertFaultTest, testing::ValuesIn(kRevertFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A gate the test opens; waiting on it is bounded so that a fault fails instead of hanging.
class Gate {
 public:
  // Sets the flag under the lock before notifying, so a waiter cannot miss the opening.
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false when 60 s pass with the gate still closed.
    return m_opened.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

TEST_F(SnapshotTest, RevertThreadLeftRunningAfterAFailedJoinKeepsItsArguments) {
  // A thread class that neither joins on a failed join nor waits when it is released: the
  // revert goes on after MountSnaps has returned and let go of everything it holds.
  scenario().snapshots.leaveThreadsRunning = true;
  // The join of hanaA's thread, the only one, fails.
  FailCall("thread.joinThread", 1);
  AddRecord(7, kSnap, "hanaA");
  AddRecord(8, kSnap, "hanaA");
  Gate released;
  bool waited = false;
  // Each revert waits at the gate; waited records whether it got through.
  world().SetHook("snapshot.RevertSnaps", [&] { waited = released.Wait(); });
  auto coordinator = Prepared(true);

  CZuError result = coordinator->MountSnaps();
  EXPECT_EQ(result.GetMessage(), "Failed to join the revert thread for the client [hanaA]");
  EXPECT_TRUE(Reverts().empty());  // still held at the gate
  // The coordinator is destroyed while its revert thread is still held at the gate.
  coordinator.reset();

  released.Open();
  // Waits for the thread the coordinator left behind before the checks below.
  world().JoinLeftThreads();
  EXPECT_TRUE(waited);
  EXPECT_THAT(Reverts(),
              ElementsAre(std::make_pair(std::string("hanaA"), std::vector<uint64_t>{7, 8})));
  // The revert still saw hanaA and archive files 7 and 8 after the coordinator was gone.
  EXPECT_THAT(ArgsOf("snapshot.RevertSnaps"), ElementsAre(ElementsAre("hanaA", "7,8")));
}

TEST_F(SnapshotTest, RevertWithoutSnapshotRecordsStartsNoThread) {
  AddRecord(3, kTape, "hananode1");
  // Prepared without a revert, so the tape-only preparation succeeds; the revert and the snapshot
  // restore are forced afterwards.
  auto coordinator = Prepared();
  // A revert over records that hold no snapshot, with the manager loaded by other means.
  CoordinatorSeam::SnapRevert(*coordinator, true);
  CoordinatorSeam::RestoreFromSnapshot(*coordinator, true);
  // Loads the snapshot manager directly, so the failure below comes from the grouping alone.
  ASSERT_FALSE(CoordinatorSeam::LoadSnapManager(*coordinator).IsError());

  CZuError result = coordinator->MountSnaps();

  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), "Failed to group the volumes based on source client ids");
  EXPECT_EQ(Count("thread.createThread"), 0u);
  EXPECT_EQ(Count("snapshot.RevertSnaps"), 0u);
}

TEST_F(SnapshotTest, SnapshotRestoreWithoutSnapshotManagerFailsInsteadOfCrashing) {
  AddRecord(3, kTape, "hananode1");
  auto coordinator = Prepared();
  // Forced to a snapshot restore although the tape-only preparation loaded no manager.
  CoordinatorSeam::RestoreFromSnapshot(*coordinator, true);

  CZuError result = coordinator->MountSnaps();

  EXPECT_EQ(result.GetCode(), 1359u);
  EXPECT_EQ(result.GetMessage(), "No snapshot manager is loaded to mount or revert the snapshots");
  // The database is stopped before the missing manager is found, and nothing is mounted.
  EXPECT_TRUE(world().OutcomeCopy().databaseStopped);
  EXPECT_EQ(Count("snapshot.MountSnap"), 0u);
}

}  // namespace

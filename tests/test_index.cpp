// The backup index browse exchange, the sandbox index behind it, and the topology rebuild.
#include <gmock/gmock.h>

#include <optional>

#include "support/TestSupport.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::SandboxTest;

namespace {

using databrowse::BrowseData;
using databrowse::BrowseRequest;

// What the per-entry step saw of one entry.
struct Seen {
  // Name, path and data path are copied from the entry as strings, so an absent string field
  // compares as whatever getString yields for it.
  std::string name, path, dataPath;
  // The attributes record's flag, or -1 when the entry carries no attributes record. Volume
  // folders show 1 and files 0 in the walks below.
  int64_t flag;
  // Empty when the entry has no archive-file record. A value such as 2147483648 shows that the id
  // is kept at 64 bits and not narrowed.
  std::optional<int64_t> archiveFileId;
  // Member-wise equality lets ElementsAre compare whole entries, with the optional id matching
  // only when both are empty or both hold the same number.
  bool operator==(const Seen& o) const {
    return name == o.name && path == o.path && dataPath == o.dataPath && flag == o.flag &&
           archiveFileId == o.archiveFileId;
  }
  // Gives gmock a readable form of each entry in failure messages, with "-" standing for an empty
  // archive id.
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.name << " " << s.path << " " << s.dataPath << " " << s.flag << " "
              << (s.archiveFileId ? std::to_string(*s.archiveFileId) : "-") << "}";
  }
};

// Reads the two sub-records through pointers, so a missing record yields the fallback value and
// never a dereference of null.
Seen Describe(const CNMessageBase& entry) {
  const CNMessageBase* attributes = entry.getRecord(BrowseData::kAttributes);
  const CNMessageBase* archive = entry.getRecord(BrowseData::kArchiveFile);
  return Seen{
      entry.getString(BrowseData::kName), entry.getString(BrowseData::kPath),
      entry.getString(BrowseData::kDataPath),
      attributes ? attributes->getInt(BrowseData::kFlag) : -1,
      archive ? std::optional<int64_t>(archive->getInt(BrowseData::kArchiveFileId)) : std::nullopt};
}

// The choices the topology rebuild browses with. The tests show that they leave out the extended
// options and the copy record's third field, and that they turn init failures into errors.
const HANAVELA::BrowseChoices kTopologyChoices{false, false, true, nullptr, 0};
// The mount path lookup's choices. Compared with kTopologyChoices they add "UseIndexingV2=1" to
// the extended options and set the copy record's third field. Init failures then end with code 0
// and only the flag the caller passes in.
const HANAVELA::BrowseChoices kLookupChoices{true, true, false, nullptr, 1};

class IndexTest : public SandboxTest {
 protected:
  // The journal length is taken after the coordinator is built, so NewCalls leaves out every call
  // made while planning it. Instance 11 matches the instance id that the standard request carries.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> Coordinator() {
    auto coordinator = MakePlannedCoordinator(11, 0);
    m_mark = world().Journal().size();
    return coordinator;
  }

  // With no vector given, the per-entry step drops each entry, for tests that only check the
  // request, the log or the calls.
  CZuError Browse(HANAVELA::HANARestoreCoordinator& coordinator, const std::string& base,
                  HANAVELA::BrowseChoices choices, std::vector<Seen>* seen = nullptr) {
    return coordinator.BrowseIndex(
        base, choices,
        [seen](const CNMessageBase& entry) {
          if (seen) seen->push_back(Describe(entry));
        },
        FX_CODE_LOCATION);
  }

  // The request the browse client was given, read back from its trace record.
  BrowseRequest TracedRequest(size_t nth = 0) {
    // Each traced request is logged as this prefix, the serialized request and a closing "]". The
    // substr below removes both, so the length is size minus prefix minus one.
    const std::string prefix = "Browse request xml [";
    for (const auto& text : LogTexts()) {
      if (text.rfind(prefix, 0) != 0) continue;
      // Post-decrement skips the first nth matching traces. With nth 1, the first match brings nth
      // to 0 and is skipped, and the second is parsed.
      if (nth-- > 0) continue;
      BrowseRequest request;
      EXPECT_EQ(request.unserialize(text.substr(prefix.size(), text.size() - prefix.size() - 1)),
                0);
      return request;
    }
    // Reaching here means fewer than nth+1 traces were logged, so the test fails and gets back an
    // empty request instead of crashing.
    ADD_FAILURE() << "no request trace";
    return BrowseRequest();
  }

  // "service.op" of the calls made since the coordinator was made.
  std::vector<std::string> NewCalls() const {
    // Slicing CallNames at a journal offset takes for granted that both list the same calls one
    // for one.
    std::vector<std::string> names = CallNames();
    // If m_mark exceeded the list length this iterator would run past the end. Coordinator only
    // sets it from the current journal length, so it stays in range.
    return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(m_mark),
                                    names.end());
  }

  // Zero until Coordinator is called, so NewCalls before then returns every call.
  size_t m_mark = 0;
};

// Fields both users set, with ids and times narrowed to 32 bits and the copy precedence
// truncated to its low 32 bits.
void ExpectStandardFields(const BrowseRequest& request, const std::string& browsePath) {
  // Each 64-bit task value set in RequestTest reaches the request as a 32-bit value. The client id
  // 0x100000005 keeps only its low word, 5.
  EXPECT_EQ(request.getInt(BrowseRequest::kField1), 1);
  const CNMessageBase* entity = request.getRecord(BrowseRequest::kEntity);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->getModule(), 18u);
  EXPECT_EQ(entity->getType(), 46u);
  EXPECT_EQ(entity->getInt(databrowse::Entity::kClientId), 5);
  EXPECT_EQ(entity->getInt(databrowse::Entity::kAppTypeId), 135);
  EXPECT_EQ(entity->getInt(databrowse::Entity::kInstanceId), 11);
  // 0x80000000 read as a signed 32-bit value is -2147483648. In the same way, 0xFFFFFFFF for the
  // subclient becomes -1 below.
  EXPECT_EQ(entity->getInt(databrowse::Entity::kBackupsetId), -2147483648LL);
  EXPECT_EQ(entity->getInt(databrowse::Entity::kSubclientId), -1);

  const auto& paths = request.getRecordList(BrowseRequest::kPaths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].getString(databrowse::BrowsePath::kPath), browsePath);

  const CNMessageBase* time = request.getRecord(BrowseRequest::kTime);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->getType(), 64u);
  // The to-time 0x100000009 keeps its low word, 9. The from-time -7 fits in 32 bits and passes
  // through unchanged.
  EXPECT_EQ(time->getInt(databrowse::TimeRange::kToTime), 9);
  EXPECT_EQ(time->getInt(databrowse::TimeRange::kFromTime), -7);

  const CNMessageBase* options = request.getRecord(BrowseRequest::kOptions);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->getType(), 4u);
  EXPECT_EQ(options->getInt(databrowse::BrowseOptions::kField1), 1);
  EXPECT_EQ(options->getInt(databrowse::BrowseOptions::kField2), 1);
  // isSet is checked before the value so that a zero that was set is told apart from a field left
  // at its default.
  EXPECT_TRUE(options->isSet(databrowse::BrowseOptions::kField24));
  EXPECT_EQ(options->getInt(databrowse::BrowseOptions::kField24), 0);
  EXPECT_TRUE(options->isSet(databrowse::BrowseOptions::kField42));
  EXPECT_EQ(options->getInt(databrowse::BrowseOptions::kField42), 0);

  const CNMessageBase* record8 = request.getRecord(BrowseRequest::kField8);
  ASSERT_NE(record8, nullptr);
  EXPECT_EQ(record8->getType(), 5u);
  EXPECT_EQ(record8->getInt(databrowse::Record5::kField1), 2);

  const CNMessageBase* copy = request.getRecord(BrowseRequest::kCopy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getType(), 63u);
  // The copy precedence 0x1FFFFFFFF keeps its low 32 bits as an unsigned value, 4294967295, unlike
  // the ids above, which become signed.
  EXPECT_EQ(copy->getInt(databrowse::CopyRecord::kCopyPrecedence), 4294967295LL);

  const auto& queries = request.getRecordList(BrowseRequest::kQueries);
  ASSERT_EQ(queries.size(), 1u);
  using databrowse::Query;
  EXPECT_TRUE(queries[0].isSet(Query::kField1));
  EXPECT_EQ(queries[0].getInt(Query::kField1), 0);
  const CNMessageBase* field5 = queries[0].getRecord(Query::kField5);
  ASSERT_NE(field5, nullptr);
  EXPECT_EQ(field5->getType(), 71u);
  const CNMessageBase* range = field5->getRecord(Query::kField5Field2);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->getType(), 6u);
  EXPECT_TRUE(range->isSet(Query::kRangeField2));
  EXPECT_EQ(range->getInt(Query::kRangeField2), 0);
  // The range runs from 0 to 2147483647, the largest signed 32-bit value.
  EXPECT_EQ(range->getInt(Query::kRangeField3), 2147483647);
  const auto& criteria = queries[0].getRecordList(Query::kCriteria);
  ASSERT_EQ(criteria.size(), 1u);
  using databrowse::Criteria;
  const CNMessageBase* match = criteria[0].getRecord(Criteria::kField1);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->getType(), 113u);
  EXPECT_TRUE(match->isSet(Criteria::kInnerField1));
  EXPECT_EQ(match->getInt(Criteria::kInnerField1), 0);
  // A single "*" value makes the one criterion match every name under the browse path.
  EXPECT_THAT(match->getStringList(Criteria::kInnerValues), ElementsAre("*"));
  EXPECT_TRUE(criteria[0].isSet(Criteria::kField2));
  EXPECT_EQ(criteria[0].getInt(Criteria::kField2), 0);
}

class RequestTest : public IndexTest {
 protected:
  // Every task value here is wider than 32 bits or sits on the sign boundary, so
  // ExpectStandardFields can see how each one is narrowed.
  void SetUp() override {
    IndexTest::SetUp();
    scenario().task.clientId = 0x100000005ULL;
    scenario().task.appTypeId = 135;
    scenario().task.backupsetId = 0x80000000ULL;
    scenario().task.subclientId = 0xFFFFFFFFULL;
    scenario().task.toTime = 0x100000009LL;
    scenario().task.fromTime = -7;
    scenario().task.copyPrecedence = 0x1FFFFFFFFULL;
  }
};

TEST_F(RequestTest, TopologyRebuildSendsTheStandardRequestAlone) {
  auto coordinator = Coordinator();
  // A topology rebuild from "/" must send exactly the standard fields, with no extended record and
  // no third copy field.
  ASSERT_FALSE(Browse(*coordinator, "/", kTopologyChoices).IsError());
  BrowseRequest request = TracedRequest();
  ExpectStandardFields(request, "/**/*");
  EXPECT_FALSE(request.isSet(BrowseRequest::kExtended));
  EXPECT_FALSE(request.getRecord(BrowseRequest::kCopy)->isSet(databrowse::CopyRecord::kField3));
  // The rebuild never touches the extended options, so no setOption call is made at all.
  EXPECT_EQ(world().CountCalls("index.setOption"), 0u);
  for (const auto& record : LogRecords()) {
    // For the rebuild, the request and response traces are written at level 0. The lookup writes
    // the same traces at level 1.
    if (record.text.rfind("Browse request xml [", 0) == 0 ||
        record.text.rfind("Received response [", 0) == 0) {
      EXPECT_EQ(record.level, 0) << record.text;
    }
  }
}

TEST_F(RequestTest, MountPathLookupAddsExtendedOptionsAndCopyRecordField3) {
  auto coordinator = Coordinator();
  // A lookup for a mount path sends the same standard fields, and two more parts are checked after
  // them.
  ASSERT_FALSE(Browse(*coordinator, "/hana/data/H01/mnt00001", kLookupChoices).IsError());
  BrowseRequest request = TracedRequest();
  ExpectStandardFields(request, "/hana/data/H01/mnt00001/**/*");
  const CNMessageBase* field3 =
      request.getRecord(BrowseRequest::kCopy)->getRecord(databrowse::CopyRecord::kField3);
  ASSERT_NE(field3, nullptr);
  EXPECT_EQ(field3->getType(), 61u);
  // The copy record gains a typed third record whose inner field is 2.
  EXPECT_EQ(field3->getInt(databrowse::CopyRecord::kField3Field14), 2);
  const CNMessageBase* extended = request.getRecord(BrowseRequest::kExtended);
  ASSERT_NE(extended, nullptr);
  EXPECT_EQ(extended->getType(), 91u);
  const CNMessageBase* inner = extended->getRecord(databrowse::ExtendedOptionsRecord::kField2);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->getType(), 89u);
  // The extended options are carried as one text of "name=value" pairs.
  EXPECT_EQ(inner->getString(databrowse::ExtendedOptionsRecord::kText), "UseIndexingV2=1");
  const auto records = LogRecords();
  // Exactly four records are logged, in a fixed order. The option is set first, then the v2
  // request is initialized, then the request is traced and the reply is received.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "Setting extended options - 'UseIndexingV2=1'");
  EXPECT_EQ(records[1].text, "Initialized indexing v2 request");
  EXPECT_THAT(records[2].text, testing::StartsWith("Browse request xml ["));
  EXPECT_THAT(records[3].text, testing::StartsWith("Received response ["));
  // The first two records are logged at level 0 and the two traces at level 1, so a writer at
  // level 0 leaves the bulky texts out.
  EXPECT_THAT(
      (std::vector<int>{records[0].level, records[1].level, records[2].level, records[3].level}),
      ElementsAre(0, 0, 1, 1));
}

TEST_F(IndexTest, ExtendedOptionsOutliveTheExchangeThatSetThem) {
  auto coordinator = Coordinator();
  // The option is set straight on the coordinator's shared extended options before any exchange,
  // so both browses start with "Earlier=4" already present.
  coordinator->m_extendedOptions->setOption("Earlier", 4);
  FailCall("index.setOption", 2);  // the first exchange cannot set its option
  ASSERT_FALSE(Browse(*coordinator, "/a", kLookupChoices).IsError());
  ASSERT_FALSE(Browse(*coordinator, "/b", kLookupChoices).IsError());
  // A failed setOption is logged as a warning and does not end the exchange.
  EXPECT_TRUE(Logged("WARNING: Failed to set UseIndexingV2 to the extended options.", -1));
  auto text = [](const BrowseRequest& r) {
    const CNMessageBase* extended = r.getRecord(BrowseRequest::kExtended);
    return extended ? extended->getRecord(databrowse::ExtendedOptionsRecord::kField2)
                          ->getString(databrowse::ExtendedOptionsRecord::kText)
                    : std::string("<none>");
  };
  // The first exchange could not add its option, so only the earlier pair went out.
  EXPECT_EQ(text(TracedRequest(0)), "Earlier=4");
  // The second exchange adds its option to the same object, joined with ";". The options live on
  // the coordinator across exchanges and are not rebuilt for each browse.
  EXPECT_EQ(text(TracedRequest(1)), "Earlier=4;UseIndexingV2=1");
  // A failed setting still sends the browse.
  EXPECT_EQ(world().CountCalls("index.Browse"), 2u);
}

TEST_F(IndexTest, BrowsePathAppendsBothComponentsOnce) {
  const std::pair<std::string, std::string> kCases[] = {
      {"/", "/**/*"},
      {"/hana/data/H01/mnt00001", "/hana/data/H01/mnt00001/**/*"},
      {"/hana/data/H01/mnt00001/", "/hana/data/H01/mnt00001/**/*"},
  };
  auto coordinator = Coordinator();
  for (const auto& [base, expected] : kCases) {
    SCOPED_TRACE(base);
    // The faults are cleared on each pass so that no case inherits a failure from an earlier one.
    world().ClearFaults();
    // Only the journal entries made by this case's browse are inspected.
    size_t before = world().Journal().size();
    ASSERT_FALSE(Browse(*coordinator, base, kTopologyChoices).IsError());
    auto journal = world().Journal();
    std::vector<std::string> ops;
    for (size_t i = before; i < journal.size(); ++i) {
      if (journal[i].service == "index") {
        // Each index call made during the exchange receives the expanded browse path as its only
        // argument.
        EXPECT_THAT(journal[i].args, ElementsAre(expected)) << journal[i].op;
      }
      ops.push_back(journal[i].service + "." + journal[i].op);
    }
    // Each exchange reads the seven task values first, then initializes the client, checks its
    // state and version, serializes and browses. The order is fixed.
    EXPECT_THAT(ops, ElementsAre("task.getClientId", "task.getAppTypeId", "task.getBackupsetId",
                                 "task.getSubclientId", "task.getToTime", "task.getFromTime",
                                 "task.getCopyPrecedence", "index.Initialize", "index.isInitFailed",
                                 "index.isIndexingV2BrowseRequest", "index.serializeRequest",
                                 "index.Browse"));
  }
}

TEST_F(IndexTest, WalksEveryEntryOfEveryResponseInOrder) {
  // Each file spec gives a path, the archive-file id that its entry carries, and a third number.
  scenario().index.files = {{"/hana/data/H01/mnt00001/hdb00002/datavolume_0000.dat", 3, 4096},
                            {"/hana/data/H01/mnt00001/hdb00002/datavolume_0001.dat", 3, 4096},
                            {"/hana/data/H01/mnt00002/hdb00003/datavolume_0000.dat", 4, 10},
                            {"/other/file", 9, 1}};
  // Raw entries are handed over as they stand, with their own flag and archive id, and are not
  // derived from a file path.
  scenario().index.entries = {{"mnt7", "/hana/data/x/mnt7", "/data/mnt7", 1, std::nullopt},
                              {"odd", "/hana/odd", "", 0, 2147483648LL}};
  // With three entries per response, the six entries found under "/hana/data" arrive as two
  // responses of three.
  scenario().index.pageSize = 3;
  auto coordinator = Coordinator();
  std::vector<Seen> seen;
  // Only what lies under "/hana/data" is listed. "/other/file" and the raw "/hana/odd" fall
  // outside it.
  ASSERT_FALSE(Browse(*coordinator, "/hana/data", kTopologyChoices, &seen).IsError());
  const std::string m1 = "/hana/data/H01/mnt00001", m2 = "/hana/data/H01/mnt00002";
  // Of the folders, only the volumes (mnt and digits), each once before its first file.
  EXPECT_THAT(seen, ElementsAre(Seen{"mnt00001", m1, m1, 1, {}},
                                Seen{"datavolume_0000.dat", m1 + "/hdb00002/datavolume_0000.dat",
                                     m1 + "/hdb00002/datavolume_0000.dat", 0, 3},
                                Seen{"datavolume_0001.dat", m1 + "/hdb00002/datavolume_0001.dat",
                                     m1 + "/hdb00002/datavolume_0001.dat", 0, 3},
                                Seen{"mnt00002", m2, m2, 1, {}},
                                Seen{"datavolume_0000.dat", m2 + "/hdb00003/datavolume_0000.dat",
                                     m2 + "/hdb00003/datavolume_0000.dat", 0, 4},
                                Seen{"mnt7", "/hana/data/x/mnt7", "/data/mnt7", 1, {}}));

  // Six entries of three per response.
  std::string response;
  for (const auto& text : LogTexts())
    if (text.rfind("Received response [", 0) == 0) response = text.substr(19, text.size() - 20);
  databrowse::BrowseResponseList list;
  ASSERT_EQ(list.unserialize(response), 0);
  const auto& responses = list.getRecordList(databrowse::BrowseResponseList::kResponses);
  ASSERT_EQ(responses.size(), 2u);
  for (const auto& r : responses)
    EXPECT_EQ(r.getRecord(databrowse::BrowseResponse::kBrowseResult)
                  ->getRecordList(databrowse::BrowseResponse::kEntries)
                  .size(),
              3u);

  seen.clear();
  // Browsing from "/" lists the six entries above and adds "/other/file" and the raw "/hana/odd".
  ASSERT_FALSE(Browse(*coordinator, "/", kTopologyChoices, &seen).IsError());
  EXPECT_EQ(seen.size(), 8u);  // also /other/file and the raw /hana/odd
  // The raw entry keeps an empty data path and an archive id of 2147483648, one more than the
  // largest signed 32-bit value, which shows it is not narrowed.
  EXPECT_EQ(seen.back(), (Seen{"odd", "/hana/odd", "", 0, 2147483648LL}));
}

TEST_F(IndexTest, EmptyResponsesHandNothingOver) {
  scenario().index.files = {{"/hana/data/f", 1, 1}};
  auto coordinator = Coordinator();
  std::vector<Seen> seen;
  for (const char* base : {"/nothing/here", "/hana/data/f"}) {
    EXPECT_FALSE(Browse(*coordinator, base, kTopologyChoices, &seen).IsError());
  }
  EXPECT_THAT(seen, IsEmpty());
  // An empty result still completes both browses without an error.
  EXPECT_EQ(world().CountCalls("index.Browse"), 2u);
}

TEST_F(IndexTest, ResponseTextIsBuiltOnlyForItsRecord) {
  scenario().index.files = {{"/hana/data/f", 1, 1}};
  // With the writer at level 0, the level-1 request and response traces are not written, while the
  // two level-0 records of the lookup still are.
  g_ptrLogWriter->SetLevel(0);
  auto coordinator = Coordinator();
  std::vector<Seen> seen;
  ASSERT_FALSE(Browse(*coordinator, "/", kLookupChoices, &seen).IsError());
  // The single file is still handed over. It has no mnt folder above it, so no volume entry is
  // added.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_THAT(LogTexts(), ElementsAre("Setting extended options - 'UseIndexingV2=1'",
                                      "Initialized indexing v2 request"));
}

// Each file 400 folders deep in a chain of its own: only the files and their volume are listed,
// so the entries and the response grow with the paths' length, not with its square (every folder
// above every file, each with its whole path, took gigabytes).
TEST_F(IndexTest, DeepPathsListTheirFilesAndVolumesAlone) {
  const std::string volume = "/hana/data/H01/mnt00001";
  size_t pathBytes = 0;
  // Each path is about 1940 bytes long: 23 for the volume, 7 or 8 for the chain, 1890 for "/d0"
  // through "/d399", and 20 for the file name. Across 24 files this sums to 46574 bytes.
  for (int file = 0; file < 24; ++file) {
    std::string path = volume + "/chain" + std::to_string(file);
    for (int depth = 0; depth < 400; ++depth) path += "/d" + std::to_string(depth);
    scenario().index.files.push_back({path + "/datavolume_0000.dat", 3, 1});
    pathBytes += scenario().index.files.back().path.size();
  }
  auto coordinator = Coordinator();
  std::vector<Seen> seen;
  ASSERT_FALSE(Browse(*coordinator, "/", kTopologyChoices, &seen).IsError());
  // The 24 files and their one shared volume folder. None of the 400 chain folders above each file
  // is listed.
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen.front(), (Seen{"mnt00001", volume, volume, 1, {}}));
  size_t responseBytes = 0;
  for (const auto& text : LogTexts())
    if (text.rfind("Received response [", 0) == 0) responseBytes = text.size();
  // A file's entry holds its path twice (path and data path) and a few fields.
  EXPECT_LT(responseBytes, 3 * pathBytes);
}

// Of a backup history, the browse answers at the point in time the restore reads: with the files
// of the backup the framework hands out for the task's values, and those the index lists itself.
TEST_F(IndexTest, HistoryBrowseFindsTheFilesOfTheBackupTheRestoreReads) {
  const std::string m1 = "/hana/data/H01/mnt00001", m2 = "/hana/data/H01/mnt00002";
  // Builds one backup with a job id, a time, one archive on "coordhost" holding the given paths,
  // and the copies it exists on.
  auto backup = [](int64_t job, int64_t time, uint64_t archive, std::vector<std::string> paths,
                   std::vector<uint64_t> copies) {
    sandbox::BackupSpec made{job, time, false, {{archive, "coordhost", {}}}, copies};
    for (const std::string& path : paths) made.archiveFiles[0].files.push_back({path, 1});
    return made;
  };
  // The oldest backup also holds a second volume, since dropped.
  scenario().backups = {backup(81, 100, 41, {m1 + "/a", m2 + "/b"}, {1, 2}),
                        backup(82, 200, 42, {m1 + "/a"}, {1}),
                        backup(83, 300, 43, {m1 + "/c"}, {1})};
  // A file the index holds itself, outside any backup, so it is found whichever backup is chosen.
  scenario().index.files = {{"/hana/data/H01/own", 9, 1}};
  // Adds each backup's archived files to the sandbox index, which lets the browse find them by
  // backup.
  sandbox::AddBackupFilesToIndex(scenario());
  struct Case {
    const char* name;
    int64_t toTime, snapJob;
    uint64_t copy;
    std::vector<std::string> found;  // paths, the volume folders among them
  };
  const std::string own = "/hana/data/H01/own";
  // Reading the cases: a to-time of 0 picks the latest backup. Otherwise the newest backup at or
  // before the to-time is used, so 299 picks job 82 at time 200 and 99 picks none. A snap job
  // names a backup directly and overrides the to-time. A job the history lacks finds no backup
  // files, and copy 2 narrows the choice to job 81, the only backup on it.
  const Case kCases[] = {
      {"the latest", 0, 0, 0, {own, m1, m1 + "/c"}},
      {"at the middle one's time", 200, 0, 0, {own, m1, m1 + "/a"}},
      {"between two backups", 299, 0, 0, {own, m1, m1 + "/a"}},
      {"the oldest, with its second volume", 150, 0, 0, {own, m1, m1 + "/a", m2, m2 + "/b"}},
      {"before every backup", 99, 0, 0, {own}},
      {"a named backup, whatever the to-time", 300, 81, 0, {own, m1, m1 + "/a", m2, m2 + "/b"}},
      {"a named backup the history does not hold", 0, 99, 0, {own}},
      {"the latest on copy 2", 0, 0, 2, {own, m1, m1 + "/a", m2, m2 + "/b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The task values are set before the coordinator is built, so each case's coordinator reads
    // its own point in time.
    scenario().task.toTime = c.toTime;
    scenario().task.snapJob = c.snapJob;
    scenario().task.copyPrecedence = c.copy;
    auto coordinator = Coordinator();
    std::vector<Seen> seen;
    ASSERT_FALSE(Browse(*coordinator, "/", kTopologyChoices, &seen).IsError());
    std::vector<std::string> paths;
    // Only the paths are compared. The own file comes first, and each volume folder comes before
    // its files.
    for (const Seen& entry : seen) paths.push_back(entry.path);
    EXPECT_EQ(paths, c.found);
  }
}

struct FailureCase {
  const char* name;
  bool lookup;  // the mount path lookup's choices, else the topology rebuild's
  // Points to one of the index spec's per-path fault sets. The base is added to it so that that
  // step fails for this browse.
  std::set<std::string> sandbox::IndexSpec::*faultSet;
  // A call name that FailCall makes fail once, for the cases where no fault set is used.
  const char* injected;  // or a call made to fail
  uint32_t code;
  const char* message;
  // The value the caller's flag must end with. The test starts the flag at the opposite value, so
  // a write that is missing is caught.
  bool notInitialized;
  // The index calls expected in order. setOption is left out, since only the lookup makes it.
  std::vector<std::string> indexCalls;
};

// Prints only the case name, so that failure messages do not dump the whole struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BrowseFailureTest : public IndexTest, public testing::WithParamInterface<FailureCase> {};

const std::vector<std::string> kUntilInit = {"index.Initialize"};
const std::vector<std::string> kUntilInitFailed = {"index.Initialize", "index.isInitFailed"};
const std::vector<std::string> kUntilV2 = {"index.Initialize", "index.isInitFailed",
                                           "index.isIndexingV2BrowseRequest"};
const std::vector<std::string> kAll = {"index.Initialize", "index.isInitFailed",
                                       "index.isIndexingV2BrowseRequest", "index.serializeRequest",
                                       "index.Browse"};
const char kNotInit[] = "Failed to initialize browse client.";
const char kNotV2[] = "Unable to do browse request: unsupported indexing version";
const char kBrowseFailed[] = "Error doing browse operation: check Browse.log on StoreNode";

TEST_P(BrowseFailureTest, EndsTheExchangeAsTheUserChose) {
  const FailureCase& c = GetParam();
  // The lookup and the rebuild browse different bases, so a fault set keyed by path hits only the
  // intended exchange.
  const std::string base = c.lookup ? "/hana/data/mnt00001" : "/";
  if (c.faultSet) (scenario().index.*c.faultSet).insert(base);
  if (c.injected) FailCall(c.injected, 1);
  // A file lies under both bases, so any entry handed over is detected when the exchange should
  // have ended first.
  scenario().index.files = {{"/hana/data/mnt00001/f", 1, 1}};
  auto coordinator = Coordinator();
  bool notInitialized = !c.notInitialized;
  HANAVELA::BrowseChoices choices = c.lookup ? kLookupChoices : kTopologyChoices;
  // The flag is attached to a copy of the shared choices, so the constants stay unchanged for the
  // other tests.
  choices.notInitialized = &notInitialized;
  std::vector<Seen> seen;
  const FXCodeLocation where = FX_CODE_LOCATION;
  CZuError result = coordinator->BrowseIndex(
      base, choices, [&seen](const CNMessageBase& e) { seen.push_back(Describe(e)); }, where);

  EXPECT_EQ(result.GetCode(), c.code);
  EXPECT_EQ(result.GetMessage(), c.message);
  EXPECT_EQ(notInitialized, c.notInitialized);
  // Only an error is checked for its location and for the callback. The quiet init failures and
  // the serialize failure end with code 0 and still make their calls.
  if (c.code != 0) {
    ASSERT_EQ(result.GetLocations().size(), 1u);
    // The error carries the caller's location alone, with no location added from inside
    // BrowseIndex.
    EXPECT_EQ(result.GetLocations()[0].line, where.line);  // the user's location
    EXPECT_THAT(seen, IsEmpty());
  }
  std::vector<std::string> indexCalls;
  // The full call list is used, not NewCalls, since the faults are set before the coordinator
  // exists.
  for (const auto& name : CallNames())
    if (name.rfind("index.", 0) == 0 && name != "index.setOption") indexCalls.push_back(name);
  EXPECT_EQ(indexCalls, c.indexCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseFailureTest,
    testing::Values(
        FailureCase{"RebuildInitializeFails", false, &sandbox::IndexSpec::failInitialize, nullptr,
                    1627, kNotInit, true, kUntilInit},
        FailureCase{"RebuildInitFailedAfterZero", false, &sandbox::IndexSpec::failInitFailed,
                    nullptr, 1627, kNotInit, true, kUntilInitFailed},
        FailureCase{"LookupInitializeFailsQuietly", true, &sandbox::IndexSpec::failInitialize,
                    nullptr, 0, "", true, kUntilInit},
        FailureCase{"LookupInitFailedQuietly", true, &sandbox::IndexSpec::failInitFailed, nullptr,
                    0, "", true, kUntilInitFailed},
        FailureCase{"RebuildNotV2", false, &sandbox::IndexSpec::failNotV2, nullptr, 1627, kNotV2,
                    false, kUntilV2},
        FailureCase{"LookupNotV2", true, &sandbox::IndexSpec::failNotV2, nullptr, 1627, kNotV2,
                    false, kUntilV2},
        FailureCase{"RebuildBrowseFails", false, &sandbox::IndexSpec::failBrowse, nullptr, 1627,
                    kBrowseFailed, false, kAll},
        FailureCase{"LookupBrowseFails", true, &sandbox::IndexSpec::failBrowse, nullptr, 1627,
                    kBrowseFailed, false, kAll},
        FailureCase{"SerializeFailureIsOnlyTrace", true, nullptr, "index.serializeRequest", 0, "",
                    false, kAll},
        FailureCase{"InjectedBrowseFailure", false, nullptr, "index.Browse", 1627, kBrowseFailed,
                    false, kAll}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The topology rebuild.
class TopologyTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // Touches instance 11 so that the scenario holds it with its default settings, which the
    // rebuild for instance 11 then reads.
    scenario().hana.instances[11];
    // One client whose name and host name differ, so the node's host can be told to come from the
    // client name.
    scenario().clients = std::vector<sandbox::ClientSpec>{
        {"coordhost", 1, "coordhost.lab", "coordhost", {false, true}}};
  }
  static std::vector<std::string> NodeHosts(const JobManager::SapHanaBkp& topology) {
    std::vector<std::string> hosts;
    for (const auto& node : topology.getRecordList(JobManager::SapHanaBkp::kNodeList))
      hosts.push_back(node.getString(JobManager::SapHanaSnapMetadata::kHostName));
    return hosts;
  }
  static std::vector<std::string> DataPaths(const JobManager::SapHanaBkp& topology) {
    const auto& nodes = topology.getRecordList(JobManager::SapHanaBkp::kNodeList);
    // Returns "<no node>" when the topology has no node at all, so that this failure reads
    // differently from a node with no data paths.
    return nodes.empty() ? std::vector<std::string>{"<no node>"}
                         : nodes[0].getStringList(JobManager::SapHanaSnapMetadata::kDataPaths);
  }
  // A topology filled in beforehand with field 77 and a node named "old". A successful rebuild
  // replaces both, and a failed one must leave them as they are.
  static JobManager::SapHanaBkp Existing() {
    JobManager::SapHanaBkp topology;
    topology.setInt(JobManager::SapHanaBkp::kField1, 77);
    JobManager::SapHanaSnapMetadata node;
    node.setString(JobManager::SapHanaSnapMetadata::kHostName, "old");
    topology.mutableRecordList(JobManager::SapHanaBkp::kNodeList).push_back(node);
    return topology;
  }
};

TEST_F(TopologyTest, OnlyFlaggedMountDirectoriesBecomeDataPaths) {
  // Only the first two names are a bare "mnt" followed by digits on a flagged folder. An empty
  // digit run, capitals, a suffix, a prefix, an underscore or a trailing space each exclude a
  // name. The file entry is excluded by its flag of 0, and the last entry repeats an earlier data
  // path.
  scenario().index.entries = {
      {"mnt00001", "/p/mnt00001", "/hana/data/H01/mnt00001", 1, std::nullopt},
      {"mnt7", "/p/mnt7", "/hana/data/H01/mnt7", 1, std::nullopt},
      {"mnt", "/p/mnt", "/d/mnt", 1, std::nullopt},
      {"MNT00001", "/p/MNT00001", "/d/MNT00001", 1, std::nullopt},
      {"mnt00001.bak", "/p/mnt00001.bak", "/d/mnt00001.bak", 1, std::nullopt},
      {"xmnt1", "/p/xmnt1", "/d/xmnt1", 1, std::nullopt},
      {"mnt_1", "/p/mnt_1", "/d/mnt_1", 1, std::nullopt},
      {"mnt1 ", "/p/mnt1 ", "/d/mnt1 ", 1, std::nullopt},
      {"mnt00009", "/p/file/mnt00009", "/d/file/mnt00009", 0, 5},  // a file, flag 0
      {"mnt00001", "/q/mnt00001", "/hana/data/H01/mnt00001", 2, std::nullopt},
  };
  auto coordinator = Coordinator();
  JobManager::SapHanaBkp topology = Existing();
  CZuError result = coordinator->buildHanaTopologyObject(11, topology);
  ASSERT_FALSE(result.IsError()) << result.AsString();
  // The existing field 77 is overwritten by the rebuild, and the old node is replaced.
  EXPECT_EQ(topology.getInt(JobManager::SapHanaBkp::kField1), 0);
  EXPECT_THAT(NodeHosts(topology), ElementsAre("coordhost"));  // the client name, not the host
  // A path found twice is kept once: it would otherwise pair, and be restored, twice.
  EXPECT_THAT(DataPaths(topology), ElementsAre("/hana/data/H01/mnt00001", "/hana/data/H01/mnt7"));
  std::string text;
  // The last log line is checked against this serialization, so the logged topology must match the
  // stored one exactly.
  ASSERT_EQ(topology.serialize(text), 0);
  EXPECT_THAT(
      LogTexts(),
      ElementsAre("localClientName [coordhost]. localHostName [coordhost.lab]",
                  "Initialized indexing v2 request", testing::StartsWith("Browse request xml ["),
                  testing::StartsWith("Received response ["),
                  "Found a matching data path [/hana/data/H01/mnt00001]. Adding it for processing.",
                  "Found a matching data path [/hana/data/H01/mnt7]. Adding it for processing.",
                  "Hana topology created is [" + text + "]"));
  // Every record of the rebuild is logged at level 0, the traces included.
  for (const auto& record : LogRecords()) EXPECT_EQ(record.level, 0) << record.text;
}

TEST_F(TopologyTest, IndexFilesGiveTheirMountDirectories) {
  // Files under the same mount directory produce it once, in order of first appearance. Two files
  // under mnt00001 give a single path.
  scenario().index.files = {{"/hana/data/H01/mnt00001/hdb00002/datavolume_0000.dat", 3, 4096},
                            {"/hana/data/H01/mnt00002/hdb00003/datavolume_0000.dat", 4, 4096},
                            {"/hana/data/H01/mnt00001/hdb00004/datavolume_0000.dat", 3, 4096}};
  auto coordinator = Coordinator();
  JobManager::SapHanaBkp topology;
  // A fresh, empty topology is filled in the same way as one that already holds data.
  ASSERT_FALSE(coordinator->buildHanaTopologyObject(11, topology).IsError());
  EXPECT_THAT(DataPaths(topology),
              ElementsAre("/hana/data/H01/mnt00001", "/hana/data/H01/mnt00002"));
}

TEST_F(TopologyTest, EmptyIndexGivesOneNodeWithoutPaths) {
  scenario().hana.instances[11].scaleOutUnknown = true;  // counts as not scale-out
  auto coordinator = Coordinator();
  JobManager::SapHanaBkp topology = Existing();
  ASSERT_FALSE(coordinator->buildHanaTopologyObject(11, topology).IsError());
  EXPECT_THAT(NodeHosts(topology), ElementsAre("coordhost"));
  // With nothing in the index, the old node is still replaced by a single client node that has no
  // data paths.
  EXPECT_THAT(DataPaths(topology), IsEmpty());
}

TEST_F(TopologyTest, ScaleOutIsRefusedBeforeAnyBrowse) {
  scenario().hana.instances[11].scaleOut = true;
  auto coordinator = Coordinator();
  JobManager::SapHanaBkp topology = Existing();
  // The topology is serialized before the call so the whole object can be compared afterwards, not
  // just selected fields.
  const std::string before = [&] {
    std::string t;
    topology.serialize(t);
    return t;
  }();
  CZuError result = coordinator->buildHanaTopologyObject(11, topology);
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), "Can not build topology for Scale out HANA configuration.");
  // Only the scale-out check runs after the coordinator is built, with no browse, no option and no
  // log line before the refusal.
  EXPECT_THAT(NewCalls(), ElementsAre("instance.isHanaScaleOut"));
  EXPECT_THAT(LogTexts(), IsEmpty());
  std::string after;
  topology.serialize(after);
  EXPECT_EQ(after, before);
}

TEST_F(TopologyTest, ExchangeErrorLeavesTheTopologyAsItWas) {
  scenario().index.entries = {{"mnt00001", "/p/mnt00001", "/d/mnt00001", 1, std::nullopt}};
  // Fails the browse of "/", the base the rebuild uses, so the exchange ends after its init and
  // version checks.
  scenario().index.failBrowse = {"/"};
  auto coordinator = Coordinator();
  JobManager::SapHanaBkp topology = Existing();
  CZuError result = coordinator->buildHanaTopologyObject(11, topology);
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), kBrowseFailed);
  ASSERT_EQ(result.GetLocations().size(), 1u);
  // The error's one location is the one the rebuild passed to the exchange, not a location inside
  // the exchange.
  EXPECT_THAT(result.GetLocations()[0].signature, testing::HasSubstr("buildHanaTopologyObject"));
  // On error the existing field and node remain, so the topology is filled in only after a
  // successful browse.
  EXPECT_EQ(topology.getInt(JobManager::SapHanaBkp::kField1), 77);
  EXPECT_THAT(NodeHosts(topology), ElementsAre("old"));
}

}  // namespace

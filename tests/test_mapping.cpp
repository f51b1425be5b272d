// Mount point pairs, the restore map file with the mapped-restore options, and its copies.
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/FXString.h"
#include "support/CoordinatorSeam.h"
#include "support/TestSupport.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::CoordinatorSeam;
using testsupport::RecordOperation;
using testsupport::SandboxTest;

namespace {

namespace fs = std::filesystem;
using App::HANAMountPointMap;

// One topology node as the cases write it: a HANA host name and the data paths listed for it, in
// listing order.
struct Node {
  std::string host;
  std::vector<std::string> paths;
};

// Builds a backup topology whose node list holds one metadata record per Node, in the order given,
// each with its host name and the full list of data paths. The order matters: pairing walks source
// nodes and paths in this order, and ties and shared destinations are reported in destination
// listing order.
JobManager::SapHanaBkp Topology(const std::vector<Node>& nodes) {
  JobManager::SapHanaBkp topology;
  auto& list = topology.mutableRecordList(JobManager::SapHanaBkp::kNodeList);
  for (const auto& node : nodes) {
    JobManager::SapHanaSnapMetadata entry;
    entry.setString(JobManager::SapHanaSnapMetadata::kHostName, node.host);
    entry.mutableStringList(JobManager::SapHanaSnapMetadata::kDataPaths) = node.paths;
    list.push_back(entry);
  }
  return topology;
}

// "srcClient srcPath -> destClient destPath" of one record.
std::string PairText(const HANAMountPointMap& r) {
  // This is the form PairCase::pairs and the other pair expectations are written in, so a record's
  // four strings are compared exactly as stored.
  return r.getString(HANAMountPointMap::kSrcClientName) + " " +
         r.getString(HANAMountPointMap::kSrcMountPath) + " -> " +
         r.getString(HANAMountPointMap::kDestClientName) + " " +
         r.getString(HANAMountPointMap::kDestMountPath);
}

// Reads the whole file byte for byte, so trailing newlines and quotes are compared exactly; a file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Fixture for the mount point pairing: it gives the sandbox two HANA host tables, builds a
// coordinator planned from instance 11 to instance 22, and reads back the agent calls, log records
// and pairs the coordinator produced after it was made.
class MappingTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // Instance 11 is the source (hanaA1 is client srcA, hanaA2 is srcB). Instance 22 is the
    // destination and also knows hanaA1 as srcA, so a destination topology copied from the source
    // still resolves.
    scenario().hana.hosts[11] = {{"hanaA1", "srcA"}, {"hanaA2", "srcB"}};
    scenario().hana.hosts[22] = {{"hanaB1", "destA"}, {"hanaB2", "destB"}, {"hanaA1", "srcA"}};
  }

  // The journal mark is taken after the coordinator is planned, so calls made while planning never
  // show up in NewCalls or Translations.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> Coordinator() {
    auto coordinator = MakePlannedCoordinator(11, 22);
    m_mark = world().Journal().size();
    return coordinator;
  }

  // The calls since the coordinator was made, "service.op(arg,...)", of the given services.
  std::vector<std::string> NewCalls(const std::set<std::string>& services) const {
    // Walks the journal from the mark, keeps only the listed services and joins the arguments with
    // commas. A failed call ends in ") failed", so callers that cut at ')' still count it.
    std::vector<std::string> calls;
    auto journal = m_world->Journal();
    for (size_t i = m_mark; i < journal.size(); ++i) {
      if (!services.count(journal[i].service)) continue;
      std::string text = journal[i].service + "." + journal[i].op + "(";
      for (size_t a = 0; a < journal[i].args.size(); ++a)
        text += (a ? "," : "") + journal[i].args[a];
      // The " failed" suffix is what lets expectations tell an injected failure from a call that
      // succeeded.
      calls.push_back(text + (journal[i].ok ? ")" : ") failed"));
    }
    return calls;
  }

  // Every agent call counts, failed ones too, because the cut at the first ')' drops any " failed"
  // suffix. That is why the number of translations equals the index of the failing call in the
  // translation failure cases.
  std::vector<std::string> Translations() const {
    std::vector<std::string> calls;
    for (const auto& call : NewCalls({"agent"})) {
      // "agent.GetShortClientFromHanaHost(11,hanaA1)" -> "11:hanaA1"
      std::string args = call.substr(call.find('(') + 1);
      args = args.substr(0, args.find(')'));
      // Only the first comma becomes ':', turning "instance,host" into the "instance:host" form
      // the cases list.
      calls.push_back(args.replace(args.find(','), 1, ":"));
    }
    return calls;
  }

  // rfind(prefix, 0) == 0 tests whether the text starts with prefix; an empty prefix keeps every
  // record at the level. In these tests level -1 holds the warnings, level 1 the per-choice
  // details and level 0 the plain progress lines.
  std::vector<std::string> TextsAt(int level, const std::string& prefix) const {
    std::vector<std::string> texts;
    for (const auto& record : LogRecords())
      if (record.level == level && record.text.rfind(prefix, 0) == 0) texts.push_back(record.text);
    return texts;
  }

  // Reads the coordinator's map directly, in stored order, which is the order pairs were found.
  static std::vector<std::string> Pairs(const HANAVELA::HANARestoreCoordinator& coordinator) {
    std::vector<std::string> pairs;
    for (const auto& record : coordinator.m_mountPointsMap) pairs.push_back(PairText(record));
    return pairs;
  }

  // Journal index from which NewCalls starts. Tests that call the coordinator twice move it
  // forward to look at the second call alone.
  size_t m_mark = 0;
};

// One pairing scenario. It is filled by aggregate initialisation, so the field order is the order
// of the values in each case: translations are "instance:host" in call order, destNodes are
// destination client names in the order first paired, and unpaired are source paths warned about
// in source order. The three defaulted fields can be left out by cases that expect no choice,
// shared or tied record.
struct PairCase {
  const char* name;
  std::vector<Node> src, dest;
  std::vector<std::string> pairs, destNodes, translations, unpaired;
  // An empty error means the call must succeed. Any other value must be the returned message, word
  // for word.
  std::string error;  // the 1627 message, when the source holds a path that cannot be restored
  // "src -> destClient dest identical|closest N among M", each choice among several paths.
  std::vector<std::string> choices = {};
  // Destination paths that two source paths would share, as warned: "src1 + src2 -> dest".
  std::vector<std::string> shared = {};
  // Source paths with several destination paths equally close, as warned.
  std::vector<std::string> tied = {};
};

// The warning and refusal of a source path that several destination paths are equally close to.
std::string TiedText(const std::string& src, const std::string& client, const std::string& paths,
                     size_t alike) {
  // The same text serves both as the warning and, for the first refusal in source order, as the
  // returned error message, which is why the cases build it twice.
  return "Source mount path [" + src + "] of client [" + client +
         "] has no one closest destination mount path: [" + paths + "] are equally close, [" +
         std::to_string(alike) +
         "] path components alike from the end, and none is identical to it";
}

// Printing only the name keeps gtest failure output to the case name and spares dumping every
// vector.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// Runs the same body for every PairCase.
class PairingTest : public MappingTest, public testing::WithParamInterface<PairCase> {};

// The level 1 record of a choice among several destination paths, from its short form.
std::string ChoiceText(const std::string& choice) {
  // Parses the short form word by word. For example, "/a/m1 -> destB /a/m1 identical among 2"
  // gives src /a/m1, client destB, dest /a/m1, how "identical" and among "2". "closest 3 among 3"
  // first reads 3 into alike.
  std::istringstream in(choice);
  std::string src, arrow, client, dest, how, among;
  size_t alike = 0;
  in >> src >> arrow >> client >> dest >> how;
  // Only the closest form carries a count of alike components; the identical form goes straight to
  // "among".
  if (how == "closest") in >> alike;
  in >> among >> among;
  std::string text = "Source mount path [" + src + "] goes to destination mount path [" + dest +
                     "] of client [" + client + "]: the ";
  if (how == "closest")
    text += "closest path, [" + std::to_string(alike) + "] path components alike from the end, ";
  else
    text += "identical path, ";
  return text + "among [" + among + "] destination mount paths with its last component";
}

// Even when the call returns an error, the pairs, destination nodes, translations and log records
// made up to and after the refusal are checked. A refusal does not stop pairing of the remaining
// source paths, as the FirstRefusalInSourceOrderIsReturned case shows.
TEST_P(PairingTest, PairsByLastComponentIdenticalThenClosestThenFirst) {
  const PairCase& c = GetParam();
  auto coordinator = Coordinator();
  CZuError result = coordinator->ConstructMountPointsMap(Topology(c.src), Topology(c.dest));
  if (c.error.empty()) {
    ASSERT_FALSE(result.IsError()) << result.AsString();
  } else {
    // Refusals carry code 1627 and exactly one location, the pairing method itself.
    EXPECT_EQ(result.GetCode(), 1627u);
    EXPECT_EQ(result.GetMessage(), c.error);
    ASSERT_EQ(result.GetLocations().size(), 1u);
    EXPECT_THAT(result.GetLocations()[0].signature, testing::HasSubstr("ConstructMountPointsMap"));
  }
  EXPECT_EQ(Pairs(*coordinator), c.pairs);
  EXPECT_EQ(coordinator->m_destNodes, c.destNodes);
  EXPECT_EQ(Translations(), c.translations);
  std::vector<std::string> added, warnings, choices, shared;
  // Each destination client is announced once at level 1, in the order it first took a pair.
  for (const auto& name : c.destNodes) added.push_back("Added dest nodename [" + name + "]");
  // Each unpaired source path is warned about in source order, whether or not it is the one whose
  // refusal is returned.
  for (const auto& path : c.unpaired)
    warnings.push_back("No destination mount path pairs with source mount path [" + path +
                       "]; its data will not be restored");
  for (const auto& choice : c.choices) choices.push_back(ChoiceText(choice));
  // Shared cases are written "first + second -> dest" and turned into the full warning text here.
  for (const auto& text : c.shared) {
    std::istringstream in(text);
    std::string first, plus, second, arrow, dest;
    in >> first >> plus >> second >> arrow >> dest;
    shared.push_back("Source mount paths [" + first + "] and [" + second +
                     "] would both be restored into destination mount path [" + dest + "]");
  }
  EXPECT_EQ(TextsAt(1, "Added dest nodename"), added);
  EXPECT_EQ(TextsAt(-1, "No destination mount path"), warnings);
  // The prefix "Source mount paths" (plural) picks the shared-destination warnings, while "Source
  // mount path [" with the bracket matches only the singular tie warnings and the level 1 choice
  // records.
  EXPECT_EQ(TextsAt(-1, "Source mount paths"), shared);
  EXPECT_EQ(TextsAt(-1, "Source mount path ["), c.tied);
  // The total bound ensures no warning of any other kind is written.
  EXPECT_EQ(TextsAt(-1, "").size(), warnings.size() + shared.size() + c.tied.size());
  EXPECT_EQ(TextsAt(1, "Source mount path ["), choices);
  // The size line is written exactly once, counting every pair kept, even when a refusal is
  // returned.
  EXPECT_THAT(TextsAt(0, "Size of mountPoints Map"),
              ElementsAre("Size of mountPoints Map [" + std::to_string(c.pairs.size()) + "]"));
  // Pairing never fills in file ids; every record leaves that list empty.
  for (const auto& record : coordinator->m_mountPointsMap)
    EXPECT_THAT(record.getIntList(HANAMountPointMap::kAfileIds), IsEmpty());
}

// The cases expect these rules. A source path pairs only with destination paths whose last
// component is the same, letter case included. Among several candidates an identical path wins;
// otherwise the one with the most components equal position by position from the end wins. For
// /hana/data/H01/mnt00001, /hana/data/H02/mnt00001 scores 3 (mnt00001, data, hana) against 2 for
// /hana/log/H02/mnt00001. A tie is refused. Runs of "/" and a trailing "/" do not matter for
// comparison, and the source host is translated for each path before any destination host.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingTest,
    testing::Values(
        // Nothing tells which of two paths equally close is meant: the first listed would
        // take another system's volume as readily as the right one.
        PairCase{"EquallyCloseOtherPathsAreRefused",
                 {{"hanaA1", {"/data/A/mnt00001", "/data/A/mnt00002"}}},
                 {{"hanaB1", {"/x/mnt00002", "/x2/mnt00001"}}, {"hanaB2", {"/y/mnt00001"}}},
                 {"srcA /data/A/mnt00002 -> destA /x/mnt00002"},
                 {"destA"},
                 {"11:hanaA1", "11:hanaA1", "22:hanaB1"},
                 {},
                 TiedText("/data/A/mnt00001", "srcA", "/x2/mnt00001, /y/mnt00001", 1),
                 {},
                 {},
                 {TiedText("/data/A/mnt00001", "srcA", "/x2/mnt00001, /y/mnt00001", 1)}},
        // PRD restored into QAS on a host that carries DEV too: only the SID tells the two
        // volumes apart, and the source's SID is neither.
        PairCase{"VolumesOfTwoSystemsOnOneHostAreRefused",
                 {{"hanaA1", {"/hana/data/PRD/mnt00001", "/hana/log/PRD/mnt00001"}}},
                 {{"hanaB1",
                   {"/hana/data/DEV/mnt00001", "/hana/log/DEV/mnt00001", "/hana/data/QAS/mnt00001",
                    "/hana/log/QAS/mnt00001"}}},
                 {},
                 {},
                 {"11:hanaA1", "11:hanaA1"},
                 {},
                 TiedText("/hana/data/PRD/mnt00001", "srcA",
                          "/hana/data/DEV/mnt00001, /hana/data/QAS/mnt00001", 3),
                 {},
                 {},
                 {TiedText("/hana/data/PRD/mnt00001", "srcA",
                           "/hana/data/DEV/mnt00001, /hana/data/QAS/mnt00001", 3),
                  TiedText("/hana/log/PRD/mnt00001", "srcA",
                           "/hana/log/DEV/mnt00001, /hana/log/QAS/mnt00001", 3)}},
        // One path on two nodes, or spelt twice, is no choice between paths: the first listed.
        PairCase{"OnePathOnTwoNodesGoesToTheFirst",
                 {{"hanaA1", {"/data/A/mnt00001"}}},
                 {{"hanaB1", {"/y/mnt00001/"}}, {"hanaB2", {"/y//mnt00001"}}},
                 {"srcA /data/A/mnt00001 -> destA /y/mnt00001/"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1"},
                 {},
                 "",
                 {"/data/A/mnt00001 -> destA /y/mnt00001/ closest 1 among 2"}},
        PairCase{"ManyTiedPathsAreNamedByTheFirstFew",
                 {{"hanaA1", {"/s/m"}}},
                 {{"hanaB1", {"/a/m", "/b/m", "/c/m", "/d/m", "/e/m"}},
                  {"hanaB2", {"/f/m", "/g/m", "/h/m", "/i/m", "/j/m"}}},
                 {},
                 {},
                 {"11:hanaA1"},
                 {},
                 TiedText("/s/m", "srcA",
                          "/a/m, /b/m, /c/m, /d/m, /e/m, /f/m, /g/m, /h/m and 2 more", 1),
                 {},
                 {},
                 {TiedText("/s/m", "srcA",
                           "/a/m, /b/m, /c/m, /d/m, /e/m, /f/m, /g/m, /h/m and 2 more", 1)}},
        PairCase{"IdenticalPathWins",
                 {{"hanaA1", {"/hana/data/H01/mnt00001", "/a/m1"}}},
                 {{"hanaB1", {"/hana/data/H01/mnt00001/", "/a//m1"}},
                  {"hanaB2", {"/hana/data/H01/mnt00001", "/a/m1"}}},
                 {"srcA /hana/data/H01/mnt00001 -> destB /hana/data/H01/mnt00001",
                  "srcA /a/m1 -> destB /a/m1"},
                 {"destB"},
                 {"11:hanaA1", "22:hanaB2", "11:hanaA1", "22:hanaB2"},
                 {},
                 "",
                 {"/hana/data/H01/mnt00001 -> destB /hana/data/H01/mnt00001 identical among 2",
                  "/a/m1 -> destB /a/m1 identical among 2"}},
        // Data and log of one host share their last component, a data partition too; the
        // destination lists its log first.
        PairCase{
            "EachVolumeToTheClosestPath",
            {{"hanaA1",
              {"/hana/data/H01/mnt00001", "/hana/log/H01/mnt00001", "/hana/data2/H01/mnt00001"}}},
            {{"hanaB1",
              {"/hana/log/H02/mnt00001", "/hana/data/H02/mnt00001", "/hana/data2/H02/mnt00001"}}},
            {"srcA /hana/data/H01/mnt00001 -> destA /hana/data/H02/mnt00001",
             "srcA /hana/log/H01/mnt00001 -> destA /hana/log/H02/mnt00001",
             "srcA /hana/data2/H01/mnt00001 -> destA /hana/data2/H02/mnt00001"},
            {"destA"},
            {"11:hanaA1", "22:hanaB1", "11:hanaA1", "22:hanaB1", "11:hanaA1", "22:hanaB1"},
            {},
            "",
            {"/hana/data/H01/mnt00001 -> destA /hana/data/H02/mnt00001 closest 3 among 3",
             "/hana/log/H01/mnt00001 -> destA /hana/log/H02/mnt00001 closest 3 among 3",
             "/hana/data2/H01/mnt00001 -> destA /hana/data2/H02/mnt00001 closest 3 among "
             "3"}},
        // A data volume partition whose destination has none ties between the data and the
        // log path, the log listed first: it never goes into the log area.
        PairCase{"NeverIntoTheOtherArea",
                 {{"hanaA1", {"/hana/data2/H01/mnt00001"}}},
                 {{"hanaB1", {"/hana/log/H02/mnt00001", "/hana/data/H02/mnt00001"}}},
                 {"srcA /hana/data2/H01/mnt00001 -> destA /hana/data/H02/mnt00001"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1"},
                 {},
                 "",
                 {"/hana/data2/H01/mnt00001 -> destA /hana/data/H02/mnt00001 closest 2 among 2"}},
        // Alike components count wherever they stand, not only as a common ending.
        PairCase{"ComponentsCountPositionByPosition",
                 {{"hanaA1", {"/hana/log/H01/mnt00001"}}},
                 {{"hanaB1", {"/srv/H01/mnt00001"}}, {"hanaB2", {"/hana/log/H02/mnt00001"}}},
                 {"srcA /hana/log/H01/mnt00001 -> destB /hana/log/H02/mnt00001"},
                 {"destB"},
                 {"11:hanaA1", "22:hanaB2"},
                 {},
                 "",
                 {"/hana/log/H01/mnt00001 -> destB /hana/log/H02/mnt00001 closest 3 among 2"}},
        PairCase{"TwoSourcePathsIntoOneDestinationFail",
                 {{"hanaA1", {"/a/mnt00001", "/a/mnt00002"}},
                  {"hanaA2", {"/b/mnt00001", "/b/mnt00002"}}},
                 {{"hanaB2", {"/d/mnt00001", "/d/mnt00002"}}},
                 {"srcA /a/mnt00001 -> destB /d/mnt00001", "srcA /a/mnt00002 -> destB /d/mnt00002",
                  "srcB /b/mnt00001 -> destB /d/mnt00001", "srcB /b/mnt00002 -> destB /d/mnt00002"},
                 {"destB"},
                 {"11:hanaA1", "22:hanaB2", "11:hanaA1", "22:hanaB2", "11:hanaA2", "22:hanaB2",
                  "11:hanaA2", "22:hanaB2"},
                 {},
                 "Source mount paths [/a/mnt00001] and [/b/mnt00001] would both be restored into "
                 "destination mount path [/d/mnt00001]",
                 {},
                 {"/a/mnt00001 + /b/mnt00001 -> /d/mnt00001",
                  "/a/mnt00002 + /b/mnt00002 -> /d/mnt00002"}},
        // One path listed twice is one volume: one pair, one line of the map file.
        PairCase{"SamePathListedTwiceIsOnePair",
                 {{"hanaA1", {"/a/mnt00001", "/a/mnt00001"}}},
                 {{"hanaB1", {"/d/mnt00001"}}},
                 {"srcA /a/mnt00001 -> destA /d/mnt00001"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA1"},
                 {},
                 ""},
        PairCase{"TwoSpellingsOfOneSourceVolumeAreOnePair",
                 {{"hanaA1", {"/a/mnt1/", "/a//mnt1"}}},
                 {{"hanaB1", {"/d/mnt1"}}},
                 {"srcA /a/mnt1 -> destA /d/mnt1"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA1"},
                 {},
                 ""},
        PairCase{"TwoVolumesIntoTwoSpellingsOfOneDestinationFail",
                 {{"hanaA1", {"/d/mnt1/", "/q/mnt1"}}},
                 {{"hanaB1", {"/d/mnt1", "/d/mnt1/"}}},
                 {"srcA /d/mnt1 -> destA /d/mnt1/", "srcA /q/mnt1 -> destA /d/mnt1"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA1", "22:hanaB1"},
                 {},
                 "Source mount paths [/d/mnt1/] and [/q/mnt1] would both be restored into "
                 "destination mount path [/d/mnt1]",
                 {"/d/mnt1/ -> destA /d/mnt1/ identical among 2",
                  "/q/mnt1 -> destA /d/mnt1 closest 1 among 2"},
                 {"/d/mnt1/ + /q/mnt1 -> /d/mnt1"}},
        // The same path on two hosts is two volumes, and one destination takes only one.
        PairCase{"SamePathOnTwoSourceNodesIsTwoVolumes",
                 {{"hanaA1", {"/a/mnt1"}}, {"hanaA2", {"/a/mnt1"}}},
                 {{"hanaB1", {"/a/mnt1"}}},
                 {"srcA /a/mnt1 -> destA /a/mnt1", "srcB /a/mnt1 -> destA /a/mnt1"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA2", "22:hanaB1"},
                 {},
                 "Source mount paths [/a/mnt1] and [/a/mnt1] would both be restored into "
                 "destination mount path [/a/mnt1]",
                 {},
                 {"/a/mnt1 + /a/mnt1 -> /a/mnt1"}},
        PairCase{"FirstRefusalInSourceOrderIsReturned",
                 {{"hanaA1", {"/a/m1", "/b/m1", "/a/m2"}}},
                 {{"hanaB1", {"/d/m1"}}},
                 {"srcA /a/m1 -> destA /d/m1", "srcA /b/m1 -> destA /d/m1"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA1", "22:hanaB1", "11:hanaA1"},
                 {"/a/m2"},
                 "Source mount paths [/a/m1] and [/b/m1] would both be restored into destination "
                 "mount path [/d/m1]",
                 {},
                 {"/a/m1 + /b/m1 -> /d/m1"}},
        PairCase{
            "DestinationsInOrderOfFirstPair",
            {{"hanaA1", {"/a/m1", "/a/m2", "/a/m3"}}},
            {{"hanaB1", {"/d/m1", "/d/m3"}}, {"hanaB2", {"/e/m2"}}},
            {"srcA /a/m1 -> destA /d/m1", "srcA /a/m2 -> destB /e/m2", "srcA /a/m3 -> destA /d/m3"},
            {"destA", "destB"},
            {"11:hanaA1", "22:hanaB1", "11:hanaA1", "22:hanaB2", "11:hanaA1", "22:hanaB1"},
            {},
            ""},
        PairCase{"LetterCaseCounts",
                 {{"hanaA1", {"/a/MNT00001", "/a/mnt00002"}}},
                 {{"hanaB1", {"/d/mnt00001", "/d/Mnt00002"}}},
                 {},
                 {},
                 {"11:hanaA1", "11:hanaA1"},
                 {"/a/MNT00001", "/a/mnt00002"},
                 "Source mount path [/a/MNT00001] of client [srcA] has no destination mount path: "
                 "a source mount path pairs with a destination mount path whose last path "
                 "component is the same, and no destination mount path ends in [MNT00001]; the "
                 "destination has [/d/mnt00001, /d/Mnt00002]"},
        // A pair spells its source path as the index does, without "/" runs or a trailing "/".
        PairCase{
            "TrailingSlashesAreIgnored",
            {{"hanaA1", {"/hana/data/H01/mnt00001/", "/a/mnt2//"}}},
            {{"hanaB1", {"/d/other/", "/d/mnt2", "/d/mnt00001/"}}},
            {"srcA /hana/data/H01/mnt00001 -> destA /d/mnt00001/", "srcA /a/mnt2 -> destA /d/mnt2"},
            {"destA"},
            {"11:hanaA1", "22:hanaB1", "11:hanaA1", "22:hanaB1"},
            {},
            ""},
        PairCase{"PathMadeOnlyOfSlashesHasNoKey",
                 {{"hanaA1", {"/a/m1", "//"}}},
                 {{"hanaB1", {"/", "/d/m1", "//"}}},
                 {"srcA /a/m1 -> destA /d/m1"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA1"},
                 {"//"},
                 "Source mount path [//] of client [srcA] has no destination mount path: a source "
                 "mount path pairs with a destination mount path whose last path component is "
                 "the same, and this path has none; the destination has [/, /d/m1, //]"},
        PairCase{"UnpairedPathsAreWarnedAndTheFirstFails",
                 {{"hanaA1", {"/a/m1", "/a/m2", "/a/m3"}}, {"hanaA2", {"/b/m4"}}},
                 {{"hanaB1", {"/d/m1", "/d/m3"}}},
                 {"srcA /a/m1 -> destA /d/m1", "srcA /a/m3 -> destA /d/m3"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1", "11:hanaA1", "11:hanaA1", "22:hanaB1", "11:hanaA2"},
                 {"/a/m2", "/b/m4"},
                 "Source mount path [/a/m2] of client [srcA] has no destination mount path: a "
                 "source mount path pairs with a destination mount path whose last path component "
                 "is the same, and no destination mount path ends in [m2]; the destination has "
                 "[/d/m1, /d/m3]"},
        PairCase{"UnpairedPathWithoutAnyDestinationPath",
                 {{"hanaA1", {"/a/m1"}}},
                 {{"hanaB1", {}}},
                 {},
                 {},
                 {"11:hanaA1"},
                 {"/a/m1"},
                 "Source mount path [/a/m1] of client [srcA] has no destination mount path: a "
                 "source mount path pairs with a destination mount path whose last path component "
                 "is the same, and no destination mount path ends in [m1]; the destination has no "
                 "mount path"},
        PairCase{"UnpairedPathNamesTheFirstDestinationPaths",
                 {{"hanaA1", {"/a/x"}}},
                 {{"hanaB1", {"/d/m1", "/d/m2", "/d/m3", "/d/m4", "/d/m5"}},
                  {"hanaB2", {"/e/m6", "/e/m7", "/e/m8", "/e/m9", "/e/m10"}}},
                 {},
                 {},
                 {"11:hanaA1"},
                 {"/a/x"},
                 "Source mount path [/a/x] of client [srcA] has no destination mount path: a "
                 "source mount path pairs with a destination mount path whose last path component "
                 "is the same, and no destination mount path ends in [x]; the destination has "
                 "[/d/m1, /d/m2, /d/m3, /d/m4, /d/m5, /e/m6, /e/m7, /e/m8] and 2 more"},
        PairCase{"SourceNodeWithoutPathsIsNeverTranslated",
                 {{"unknownhost", {}}, {"hanaA1", {"/a/mnt1"}}},
                 {{"hanaB1", {"/d/mnt1"}}},
                 {"srcA /a/mnt1 -> destA /d/mnt1"},
                 {"destA"},
                 {"11:hanaA1", "22:hanaB1"},
                 {},
                 ""},
        PairCase{"EmptySourceTopology",
                 {},
                 {{"hanaB1", {"/d/mnt1"}}},
                 {},
                 {},
                 {},
                 {},
                 "The source topology holds no data mount path to restore"},
        PairCase{"SourceNodesWithoutPaths",
                 {{"hanaA1", {}}, {"unknownhost", {}}},
                 {{"hanaB1", {"/d/mnt1"}}},
                 {},
                 {},
                 {},
                 {},
                 "The source topology holds no data mount path to restore"},
        PairCase{"DestinationCopiedFromSource",
                 {{"hanaA1", {"/a/mnt1", "/b/mnt1", "/a/mnt2"}}},
                 {{"hanaA1", {"/a/mnt1", "/b/mnt1", "/a/mnt2"}}},
                 {"srcA /a/mnt1 -> srcA /a/mnt1", "srcA /b/mnt1 -> srcA /b/mnt1",
                  "srcA /a/mnt2 -> srcA /a/mnt2"},
                 {"srcA"},
                 {"11:hanaA1", "22:hanaA1", "11:hanaA1", "22:hanaA1", "11:hanaA1", "22:hanaA1"},
                 {},
                 "",
                 {"/a/mnt1 -> srcA /a/mnt1 identical among 2",
                  "/b/mnt1 -> srcA /b/mnt1 identical among 2"}},
        PairCase{"PathWithoutSlashHasNoKey",
                 {{"hanaA1", {"mnt1"}}},
                 {{"hanaB1", {"mnt1", "/d/mnt1"}}},
                 {},
                 {},
                 {"11:hanaA1"},
                 {"mnt1"},
                 "Source mount path [mnt1] of client [srcA] has no destination mount path: a "
                 "source mount path pairs with a destination mount path whose last path component "
                 "is the same, and this path has none; the destination has [mnt1, /d/mnt1]"}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// The found record names the source path as its pair does (/b/m2/ is /b/m2).
TEST_F(MappingTest, LogsEachPairAsItIsFound) {
  // Records are written pair by pair as pairing proceeds: a level 1 choice record only when
  // several candidates exist, then the level 0 found record, with warnings in between at the
  // source path they concern. /a/d/m1 scores 2 against /d/m1 (m1, d) and 1 against /b/m1. /b/m2/
  // has a single candidate, so it gets no choice record. The error names /a/x, yet both srcB paths
  // still pair and the size counts 3.
  auto coordinator = Coordinator();
  EXPECT_EQ(coordinator
                ->ConstructMountPointsMap(
                    Topology({{"hanaA1", {"/a/d/m1", "/a/x"}}, {"hanaA2", {"/b/m1", "/b/m2/"}}}),
                    Topology({{"hanaB1", {"/d/m1", "/b/m1", "/d/m2"}}}))
                .GetMessage(),
            "Source mount path [/a/x] of client [srcA] has no destination mount path: a source "
            "mount path pairs with a destination mount path whose last path component is the "
            "same, and no destination mount path ends in [x]; the destination has [/d/m1, /b/m1, "
            "/d/m2]");
  // Levels are kept with the texts so that the order of all records, warnings included, is checked
  // in one list.
  std::vector<std::pair<int, std::string>> log;
  for (const auto& record : LogRecords()) log.emplace_back(record.level, record.text);
  EXPECT_THAT(
      log,
      ElementsAre(
          std::pair<int, std::string>(1, "Added dest nodename [destA]"),
          std::pair<int, std::string>(
              1,
              "Source mount path [/a/d/m1] goes to destination mount path [/d/m1] of client "
              "[destA]: the closest path, [2] path components alike from the end, among [2] "
              "destination mount paths with its last component"),
          std::pair<int, std::string>(
              0, "Found mount point mapping. Source (srcA, /a/d/m1) Destination (destA, /d/m1) "),
          std::pair<int, std::string>(
              -1,
              "No destination mount path pairs with source mount path [/a/x]; its data will not "
              "be restored"),
          std::pair<int, std::string>(
              1,
              "Source mount path [/b/m1] goes to destination mount path [/b/m1] of client "
              "[destA]: the identical path, among [2] destination mount paths with its last "
              "component"),
          std::pair<int, std::string>(
              0, "Found mount point mapping. Source (srcB, /b/m1) Destination (destA, /b/m1) "),
          std::pair<int, std::string>(
              0, "Found mount point mapping. Source (srcB, /b/m2) Destination (destA, /d/m2) "),
          std::pair<int, std::string>(0, "Size of mountPoints Map [3]")));
}

// Once a map exists, a second call with other topologies succeeds without touching the map, the
// destination nodes, the log or the agent.
TEST_F(MappingTest, SecondCallChangesNothing) {
  auto coordinator = Coordinator();
  ASSERT_FALSE(coordinator
                   ->ConstructMountPointsMap(Topology({{"hanaA1", {"/a/m1"}}}),
                                             Topology({{"hanaB1", {"/d/m1"}}}))
                   .IsError());
  // The log and the journal mark are reset so only the second call's effects are examined.
  ClearLog();
  m_mark = world().Journal().size();
  EXPECT_FALSE(coordinator
                   ->ConstructMountPointsMap(Topology({{"hanaA2", {"/b/m2"}}}),
                                             Topology({{"hanaB2", {"/e/m2"}}}))
                   .IsError());
  EXPECT_THAT(Pairs(*coordinator), ElementsAre("srcA /a/m1 -> destA /d/m1"));
  EXPECT_THAT(coordinator->m_destNodes, ElementsAre("destA"));
  EXPECT_THAT(LogTexts(), IsEmpty());
  EXPECT_THAT(NewCalls({"agent"}), IsEmpty());
}

// One injected failure of the host to client translation, with the host the resulting message must
// name.
struct TranslationFailure {
  const char* name;
  uint32_t failingCall;  // nth GetShortClientFromHanaHost
  const char* host;
};

void PrintTo(const TranslationFailure& c, std::ostream* os) { *os << c.name; }

class TranslationFailureTest : public MappingTest,
                               public testing::WithParamInterface<TranslationFailure> {};

// Translations go pair by pair, source then destination: 11:hanaA1, 22:hanaB1, 11:hanaA2,
// 22:hanaB2, then 11:hanaA2 (fifth) and 22:hanaB2 (sixth) for /b/m3. Failing either the fifth or
// the sixth call stops before the third pair, and the first two pairs and their destination nodes
// stay.
TEST_P(TranslationFailureTest, ThirdPairFailureKeepsTheFirstTwo) {
  // The failure is armed before the coordinator is made, so it is in place for the first
  // translation.
  FailCall("agent.GetShortClientFromHanaHost", GetParam().failingCall);
  auto coordinator = Coordinator();
  CZuError result = coordinator->ConstructMountPointsMap(
      Topology({{"hanaA1", {"/a/m1"}}, {"hanaA2", {"/b/m2", "/b/m3"}}}),
      Topology({{"hanaB1", {"/d/m1"}}, {"hanaB2", {"/e/m2", "/e/m3"}}}));
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), std::string("Failed to determine the client name for the Hana "
                                             "Node name [") +
                                     GetParam().host + "]");
  ASSERT_EQ(result.GetLocations().size(), 1u);
  EXPECT_THAT(result.GetLocations()[0].signature, testing::HasSubstr("ConstructMountPointsMap"));
  EXPECT_THAT(Pairs(*coordinator),
              ElementsAre("srcA /a/m1 -> destA /d/m1", "srcB /b/m2 -> destB /e/m2"));
  EXPECT_THAT(coordinator->m_destNodes, ElementsAre("destA", "destB"));
  // The failed call itself is counted, so the count equals the failing call's index.
  EXPECT_EQ(Translations().size(), GetParam().failingCall);
  // Unlike a refusal, a translation failure ends pairing before the size line is written.
  EXPECT_THAT(TextsAt(0, "Size of mountPoints Map"), IsEmpty());
}

// Failing the fifth call hits the source host hanaA2; failing the sixth hits the destination host
// hanaB2.
INSTANTIATE_TEST_SUITE_P(Cases, TranslationFailureTest,
                         testing::Values(TranslationFailure{"SourceHost", 5, "hanaA2"},
                                         TranslationFailure{"DestinationHost", 6, "hanaB2"}),
                         [](const testing::TestParamInfo<TranslationFailure>& info) {
                           return std::string(info.param.name);
                         });

// The restore map file and the mapped-restore options.
class MapFileTest : public MappingTest {
 protected:
  // Puts a record straight into the coordinator through the seam, without pairing, so any path
  // bytes can be stored. Both clients are "coordhost", the local client name the copy step logs.
  static void AddPair(HANAVELA::HANARestoreCoordinator& coordinator, const std::string& src,
                      const std::string& dest) {
    HANAMountPointMap record;
    record.setString(HANAMountPointMap::kSrcMountPath, src);
    record.setString(HANAMountPointMap::kDestMountPath, dest);
    record.setString(HANAMountPointMap::kSrcClientName, "coordhost");
    record.setString(HANAMountPointMap::kDestClientName, "coordhost");
    CoordinatorSeam::AddPair(coordinator, record);
  }

  // Files that a private temporary of the map file could have left in its folder.
  std::vector<std::string> Leftovers() const {
    // The map file's own name never matches, because the prefix requires a "." after it. Only
    // names that extend it, such as a temporary beside it, are reported.
    const fs::path path = MapFilePath();
    const std::string prefix = path.filename().string() + ".";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0)
        left.push_back(entry.path().string());
    return left;
  }

  // Renders the options the outcome holds, keyed by id as eight lowercase hex digits so they match
  // the constants below. String lists print through gtest and every other value prints as its
  // number, so booleans appear as "1" and "0". The map sorts by key text, which puts ids in
  // ascending order.
  std::map<std::string, std::string> Options() const {
    std::map<std::string, std::string> shown;
    for (const auto& [id, value] : m_world->OutcomeCopy().options) {
      std::string text = value.kind == sandbox::OptionValue::kStringList
                             ? testing::PrintToString(value.list)
                             : std::to_string(value.number);
      shown[FXString::Format("0x%08x", id)] = text;
    }
    return shown;
  }

  // lstat reports a symlink as a link rather than following it, which lets the symlink test tell a
  // replaced link from a written-through one. A failed call fails the test, and the zeroed buffer
  // then yields mode 0.
  static mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode;
  }
};

// These ids appear in the task calls with the map file path option and the use and unmapped
// boolean options, in that order.
const char kOptionsPath[] = "0x32179489";
const char kOptionsUse[] = "0x0c245ff7";
const char kOptionsUnmapped[] = "0x5092fd1d";

// The pairs are stored in the listed order, and bytes is the exact content the file must then
// hold.
struct MapFileCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string bytes;
};

void PrintTo(const MapFileCase& c, std::ostream* os) { *os << c.name; }

class MapFileBytesTest : public MapFileTest, public testing::WithParamInterface<MapFileCase> {};

// A longer, 0600 file is planted first, so exact content, mode 0644, a regular file and no
// leftovers together show that the old file was replaced whole rather than overwritten in place.
// The task calls go path, use, unmapped, while the log records the use option before the path.
TEST_P(MapFileBytesTest, WritesOneQuotedLinePerPairAndSetsTheOptions) {
  auto coordinator = Coordinator();
  for (const auto& [src, dest] : GetParam().pairs) AddPair(*coordinator, src, dest);
  // An earlier attempt under the same job id left a longer, private file.
  {
    std::ofstream old(MapFilePath(), std::ios::binary);
    // 4096 bytes is longer than any expected content, so leftover tail bytes would show in the
    // comparison.
    old << std::string(4096, 'x');
  }
  ::chmod(MapFilePath().c_str(), 0600);

  CZuError result = coordinator->ConfigureMappedRestore();
  ASSERT_FALSE(result.IsError()) << result.AsString();
  EXPECT_EQ(ReadFile(MapFilePath()), GetParam().bytes);
  // Masking with 07777 drops the file type bits and keeps permissions plus the setuid, setgid and
  // sticky bits.
  EXPECT_EQ(Mode(MapFilePath()) & 07777, 0644u);
  EXPECT_TRUE(S_ISREG(Mode(MapFilePath())));
  EXPECT_THAT(Leftovers(), IsEmpty());
  const std::string path = MapFilePath();
  EXPECT_EQ(Options(), (std::map<std::string, std::string>{
                           {kOptionsPath, testing::PrintToString(std::vector<std::string>{path})},
                           {kOptionsUse, "1"},
                           {kOptionsUnmapped, "0"}}));
  EXPECT_THAT(NewCalls({"task"}), ElementsAre("task.setOptionString(0x32179489," + path + ")",
                                              "task.setOptionBool(0x0c245ff7,true)",
                                              "task.setOptionBool(0x5092fd1d,false)"));
  std::vector<std::pair<int, std::string>> log;
  for (const auto& record : LogRecords()) log.emplace_back(record.level, record.text);
  using Record = std::pair<int, std::string>;
  EXPECT_THAT(
      log,
      ElementsAre(
          Record(0, "localClientName [coordhost] inputFile [" + path + "]\n"),
          Record(0, "EvRstTask::setOptionBool   - RESTOREMAPFILES_USE_MAP_FILE - true"),
          Record(0, "EvRstTask::setOptionString - RESTOREMAPFILES_MAP_FILE_PATH MapFilePath=[" +
                        path + "]"),
          Record(0,
                 "EvRstTask::setOptionBool   - RESTOREMAPFILES_RESTORE_UNMAPPED_FILES - false")));
  // No destination nodes were set through the seam, so no copy is expected.
  EXPECT_THAT(m_world->OutcomeCopy().copies, IsEmpty());
}

// Each pair becomes one line: quote, source, quote, comma, quote, destination, quote, newline.
// Quotes and commas inside a path are not escaped, and two sources sharing a destination are
// written as stored, since only pairing checks for shared destinations. An empty map still
// produces a file, an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapFileBytesTest,
    testing::Values(MapFileCase{"EmptyMapGivesEmptyFile", {}, ""},
                    MapFileCase{"OnePair",
                                {{"/data/A/mnt00001", "/data/B/mnt00001"}},
                                "\"/data/A/mnt00001\",\"/data/B/mnt00001\"\n"},
                    MapFileCase{"QuotesCommasAndSharedDestinationStayAsStored",
                                {{"/a/\"q\"/mnt2", "/b,c/mnt2"},
                                 {"/data/A/mnt00001", "/data/B/mnt00001"},
                                 {"/data/C/mnt00001", "/data/B/mnt00001"}},
                                "\"/a/\"q\"/mnt2\",\"/b,c/mnt2\"\n"
                                "\"/data/A/mnt00001\",\"/data/B/mnt00001\"\n"
                                "\"/data/C/mnt00001\",\"/data/B/mnt00001\"\n"}),
    [](const testing::TestParamInfo<MapFileCase>& info) { return std::string(info.param.name); });

// A symlink planted at the map file path must end up replaced by a regular file holding the map,
// while the file it pointed to keeps its content.
TEST_F(MapFileTest, PlantedSymlinkIsReplacedAndItsTargetUntouched) {
  const std::string target = m_dir + "/precious";
  {
    std::ofstream out(target, std::ios::binary);
    out << "precious";
  }
  // The link is created before the coordinator, so it is already in place when the file is
  // written.
  ASSERT_EQ(::symlink(target.c_str(), MapFilePath().c_str()), 0);
  auto coordinator = Coordinator();
  AddPair(*coordinator, "/a/m1", "/b/m1");
  ASSERT_FALSE(coordinator->ConstructRestoreMapFile(MapFilePath()).IsError());
  EXPECT_TRUE(S_ISREG(Mode(MapFilePath())));
  EXPECT_EQ(ReadFile(MapFilePath()), "\"/a/m1\",\"/b/m1\"\n");
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_THAT(Leftovers(), IsEmpty());
}

// With a directory at the map file path, the mapped restore fails in the file step, before any
// client lookup, copy, option or log record. The error carries two locations, innermost first.
TEST_F(MapFileTest, UnwritablePathFailsAndLeavesNothingBehind) {
  ASSERT_TRUE(fs::create_directory(MapFilePath()));  // a rename cannot replace it
  auto coordinator = Coordinator();
  AddPair(*coordinator, "/a/m1", "/b/m1");
  CZuError result = coordinator->ConfigureMappedRestore();
  EXPECT_EQ(result.GetCode(), 1627u);
  // The message is matched exactly, including the double space before "<" and the trailing
  // newline.
  EXPECT_EQ(result.GetMessage(),
            "Failed to create the restore map file  <" + MapFilePath() + "> errno=21\n");
  ASSERT_EQ(result.GetLocations().size(), 2u);
  EXPECT_THAT(result.GetLocations()[0].signature, testing::HasSubstr("ConstructRestoreMapFile"));
  EXPECT_THAT(result.GetLocations()[1].signature, testing::HasSubstr("ConfigureMappedRestore"));
  EXPECT_TRUE(fs::is_directory(MapFilePath()));
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_THAT(NewCalls({"client", "copy", "task"}), IsEmpty());
  EXPECT_THAT(LogTexts(), IsEmpty());
}

// A write that fails after earlier chunks went out (here the file size limit) must leave neither
// a partial map file nor the private file.
TEST_F(MapFileTest, WriteFailingPartWayLeavesNothingBehind) {
  // Each line is about 423 bytes (two paths of about 209 bytes plus five quote, comma and newline
  // bytes), so 5000 lines make about 2.1 MB, well past the 716800 byte limit set below.
  auto coordinator = Coordinator();
  const std::string longPart(200, 'x');
  for (int p = 0; p < 5000; ++p) {  // about 2 MB of lines, several chunks
    const std::string name = "/m" + std::to_string(p);
    AddPair(*coordinator, "/a/" + longPart + name, "/b/" + longPart + name);
  }
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit limited = previous;
  limited.rlim_cur = 700 * 1024;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit and the handler are restored right after the call, before any expectation, so later
  // tests run without the limit.
  CZuError result = coordinator->ConstructRestoreMapFile(MapFilePath());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), "Failed to create the restore map file  <" + MapFilePath() +
                                     "> errno=" + std::to_string(EFBIG) + "\n");
  // symlink_status also counts a dangling link, so nothing at all may be left at the path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(MapFilePath())));
  EXPECT_THAT(Leftovers(), IsEmpty());
}

// Mount paths whose line could not be written or would not read back as one pair: the map file is
// refused whole, after a good pair too, and nothing is written, copied or set.
struct RefusedPair {
  // Each refused case stores its paths through the seam as they are, control characters included.
  const char* src;
  const char* dest;
  bool lineBreak;  // else: the separator would occur twice
};

// In the non-line-break entries, a quote and a comma inside a path combine with the quotes around
// it into a second "\",\"". For example, source /a/m1", gives the line "/a/m1",","/b/m1", where
// the separator now occurs twice.
const RefusedPair kRefusedPairs[] = {
    {"/a/m1\n", "/b/m1", true},     {"/a/m1", "/b/\rm1", true},   {"/a/m\r\n1", "/b/m1", true},
    {"/a/x\",\"y", "/b/m1", false}, {"/a/m1", "/b/\",\"", false}, {"/a/m1\",", "/b/m1", false},
    {"/a/m1", ",\"b", false},       {",\"/a/m1", "/b/m1", false}, {"/a/m1", "/b/m1\",", false},
};

// A fresh coordinator per case, with a good pair stored first, shows that one bad pair refuses the
// whole file.
TEST_F(MapFileTest, PairThatCannotBeWrittenOrReadBackIsRefused) {
  for (const RefusedPair& c : kRefusedPairs) {
    const std::string src = c.src, dest = c.dest;
    SCOPED_TRACE(src + " " + dest);
    auto coordinator = Coordinator();
    AddPair(*coordinator, "/ok/m0", "/ok/m0");
    AddPair(*coordinator, src, dest);
    CZuError result = coordinator->ConfigureMappedRestore();
    // The path named in a line break message is the source when it holds \r or \n, else the
    // destination.
    const std::string bad = src.find_first_of("\r\n") != std::string::npos ? src : dest;
    EXPECT_EQ(result.GetCode(), 1627u);
    EXPECT_EQ(result.GetMessage(),
              c.lineBreak ? "Mount path [" + bad +
                                "] holds a line break and cannot be written to the restore map "
                                "file"
                          : "Mount paths [" + src + "] and [" + dest +
                                "] cannot be written to the restore map file: their line would "
                                "not read back as one pair");
    EXPECT_FALSE(fs::exists(fs::symlink_status(MapFilePath())));
    EXPECT_THAT(Leftovers(), IsEmpty());
    // The refusal comes before any client lookup, copy or option.
    EXPECT_THAT(NewCalls({"client", "copy", "task"}), IsEmpty());
  }
}

// Quotes and commas are written as they are, unless the separator would occur twice.
TEST_F(MapFileTest, QuotesAndCommasAloneAreWrittenAsTheyAre) {
  // The line is "/a/"m,1"","/b/,"m1": "\",\"" occurs only once, as the separator, so it is
  // accepted.
  auto coordinator = Coordinator();
  AddPair(*coordinator, "/a/\"m,1\"", "/b/,\"m1");
  ASSERT_FALSE(coordinator->ConfigureMappedRestore().IsError());
}

// One option setter made to fail by option name, with the ids expected to be set before it.
struct SetterCase {
  const char* name;
  const char* failing;
  std::vector<std::string> setOptions;  // ids set before the failure
  const char* message;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class SetterFailureTest : public MapFileTest, public testing::WithParamInterface<SetterCase> {};

// The setters run in a fixed order and stop at the first failure. The map file already written
// stays on disk. The only level 0 record from the task is the failure message, so the success
// lines of a complete run are not written.
TEST_P(SetterFailureTest, StopsAtTheFailedOption) {
  const SetterCase& c = GetParam();
  scenario().task.failSetOption = {c.failing};
  auto coordinator = Coordinator();
  AddPair(*coordinator, "/a/m1", "/b/m1");
  CZuError result = coordinator->ConfigureMappedRestore();
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), c.message);
  ASSERT_EQ(result.GetLocations().size(), 1u);
  EXPECT_THAT(result.GetLocations()[0].signature, testing::HasSubstr("ConfigureMappedRestore"));
  std::vector<std::string> set;
  for (const auto& [id, value] : Options()) set.push_back(id);
  EXPECT_EQ(set, c.setOptions);
  // The failed setter is journalled too, hence one call more than the options that were set.
  EXPECT_EQ(NewCalls({"task"}).size(), c.setOptions.size() + 1);
  EXPECT_THAT(TextsAt(0, "EvRstTask::"), ElementsAre(c.message));
  EXPECT_EQ(ReadFile(MapFilePath()), "\"/a/m1\",\"/b/m1\"\n");  // the file stays
}

// Path is set first, then use, then unmapped, so each case expects the options before its failing
// one. The bool messages hold two spaces before "failed", matched exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetterFailureTest,
    testing::Values(
        SetterCase{"MapFilePath",
                   "RESTOREMAPFILES_MAP_FILE_PATH",
                   {},
                   "EvRstTask::setOptionString - RESTOREMAPFILES_MAP_FILE_PATH failed"},
        SetterCase{"UseMapFile",
                   "RESTOREMAPFILES_USE_MAP_FILE",
                   {kOptionsPath},
                   "EvRstTask::setOptionBool - RESTOREMAPFILES_USE_MAP_FILE  failed"},
        SetterCase{"RestoreUnmappedFiles",
                   "RESTOREMAPFILES_RESTORE_UNMAPPED_FILES",
                   {kOptionsUse, kOptionsPath},  // in id order
                   "EvRstTask::setOptionBool - RESTOREMAPFILES_RESTORE_UNMAPPED_FILES  failed"}),
    [](const testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// Distribution of a file to the destination nodes.
class CopyTest : public MapFileTest {
 protected:
  // Four known clients, each with a name, a number, a host, a short name and the flags with which
  // its name resolves (resolvesWith). n2 resolves only with true, so it is tried twice, and
  // "ghost" is absent, so it never resolves. The parameter file is one pair line.
  void SetUp() override {
    MapFileTest::SetUp();
    scenario().clients = std::vector<sandbox::ClientSpec>{
        {"coordhost", 1, "coordhost.lab", "coordhost", {false, true}},
        {"n1", 2, "n1.lab", "n1s", {false, true}},
        {"n2", 3, "n2.lab", "n2s", {true}},
        {"n3", 4, "n3.lab", "n3s", {false, true}}};
    m_file = m_dir + "/params.map";
    std::ofstream out(m_file, std::ios::binary);
    out << "\"/a\",\"/b\"\n";
  }

  // Each copy the outcome recorded, as client@host:remote file.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const auto& copy : m_world->OutcomeCopy().copies)
      copies.push_back(copy.client + "@" + copy.host + ":" + copy.file);
    return copies;
  }

  std::string m_file;
};

// The nodes are n1, the local coordhost, n2 and the unknown ghost. Only n1 and n2 get the file,
// under /tmp with the same base name. coordhost is skipped as this machine. ghost fails both
// flags, falls back to the local name and is skipped with a warning. Each copy opens, copies and
// disconnects in turn. The number arguments are checked as the code passes them.
TEST_F(CopyTest, CopiesToEveryOtherNodeUnderTheSameName) {
  auto coordinator = Coordinator();
  CoordinatorSeam::DestinationNodes(*coordinator, {"n1", "coordhost", "n2", "ghost"});
  CZuError result = coordinator->CopyFile2Remote(m_file);
  ASSERT_FALSE(result.IsError()) << result.AsString();
  EXPECT_THAT(Copies(), ElementsAre("n1@n1.lab:/tmp/params.map", "n2@n2.lab:/tmp/params.map"));
  for (const char* node : {"n1", "n2"})
    EXPECT_EQ(ReadFile(world().NodeDir(node) + "/tmp/params.map"), "\"/a\",\"/b\"\n") << node;
  // No node directory for coordhost means nothing was written for the local machine.
  EXPECT_FALSE(fs::exists(world().NodeDir("coordhost")));
  EXPECT_THAT(NewCalls({"copy"}),
              ElementsAre("copy.GetConnection(n1.lab,coordhost,false)",
                          "copy.CopySingleFile(n1.lab," + m_file + ",/tmp/params.map,120,17,false)",
                          "copy.Disconnect(n1.lab)", "copy.GetConnection(n2.lab,coordhost,false)",
                          "copy.CopySingleFile(n2.lab," + m_file + ",/tmp/params.map,120,17,false)",
                          "copy.Disconnect(n2.lab)"));
  EXPECT_THAT(LogTexts(), ElementsAre("localClientName [coordhost] inputFile [" + m_file + "]\n",
                                      "Trying with client name [n1] and flag [false]",
                                      "Trying with client name [coordhost] and flag [false]",
                                      "Trying with client name [n2] and flag [false]",
                                      "Trying with client name [n2] and flag [true]",
                                      "Trying with client name [ghost] and flag [false]",
                                      "Trying with client name [ghost] and flag [true]",
                                      "Trying with local client name [coordhost]",
                                      "Trying with client name [coordhost] and flag [false]",
                                      "WARNING: Destination client [ghost] could not be resolved; "
                                      "it is treated as this machine [coordhost] and gets no copy "
                                      "of the restore map file"));
  // The one warning: the names that did resolve are not warned about.
  EXPECT_EQ(TextsAt(-1, ""), std::vector<std::string>{LogTexts().back()});
}

// Which operation each record of the copy belongs to: the name resolution writes under the
// operation it resolves for.
const RecordOperation kCopyRecordOperations[] = {
    {"localClientName [", "::CopyFile2Remote("},
    {"Trying with client name [", "::CopyFile2Remote("},
    {"Trying with local client name [", "::CopyFile2Remote("},
    {"WARNING: Destination client [ghost]", "::CopyFile2Remote("},
};

// Each row gives a record text prefix and the operation that record must be written under, so the
// name resolution records must belong to the copy.
TEST_F(CopyTest, RecordsOfTheNameResolutionBelongToTheCopy) {
  auto coordinator = Coordinator();
  CoordinatorSeam::DestinationNodes(*coordinator, {"n1", "n2", "ghost"});
  ASSERT_FALSE(coordinator->CopyFile2Remote(m_file).IsError());
  for (const RecordOperation& row : kCopyRecordOperations) EXPECT_TRUE(WrittenUnder(row));
}

// One copy failure: setup edits the scenario before the coordinator is made, faults arm the nth
// call of a service operation, copies lists the clients that got the file, and copyCalls lists
// copy calls cut at their first comma.
struct CopyFailure {
  const char* name;
  std::function<void(sandbox::Scenario&)> setup;
  std::vector<std::pair<std::string, uint32_t>> faults;
  std::vector<std::string> destNodes;
  const char* message;
  std::vector<std::string> copies;
  std::vector<std::string> copyCalls;
};

void PrintTo(const CopyFailure& c, std::ostream* os) { *os << c.name; }

class CopyFailureTest : public CopyTest, public testing::WithParamInterface<CopyFailure> {};

TEST_P(CopyFailureTest, FirstFailingNodeStopsTheRun) {
  const CopyFailure& c = GetParam();
  if (c.setup) c.setup(scenario());
  for (const auto& [call, nth] : c.faults) FailCall(call, nth);
  auto coordinator = Coordinator();
  CoordinatorSeam::DestinationNodes(*coordinator, c.destNodes);
  CZuError result = coordinator->CopyFile2Remote(m_file);
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), c.message);
  ASSERT_EQ(result.GetLocations().size(), 1u);
  EXPECT_THAT(result.GetLocations()[0].signature, testing::HasSubstr("CopyFile2Remote"));
  std::vector<std::string> copies;
  // Only the client part before "@" is compared.
  for (const auto& copy : Copies()) copies.push_back(copy.substr(0, copy.find('@')));
  EXPECT_EQ(copies, c.copies);
  std::vector<std::string> calls;
  // Cutting at the first comma leaves the call name and host, while a one-argument call such as
  // Disconnect stays whole.
  for (const auto& call : NewCalls({"copy"})) calls.push_back(call.substr(0, call.find(',')));
  EXPECT_EQ(calls, c.copyCalls);
}

// The local lookup comes first, so failing it fails even with no nodes. In FallbackLookupFails,
// the fourth lookup comes after the local one and ghost's tries with false and true; it is the
// fallback to the local name, yet the message names ghost. A failed connect to n3 leaves n2
// untried and calls no Disconnect. A failed copy still disconnects n3. The messages name the short
// client name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFailureTest,
    testing::Values(CopyFailure{"OwnLookupFailsEvenWithoutNodes",
                                nullptr,
                                {{"client.lookup", 1}},
                                {},
                                "Client lookup failed for the client [coordhost]",
                                {},
                                {}},
                    CopyFailure{"FallbackLookupFails",
                                nullptr,
                                {{"client.lookup", 4}},
                                {"ghost"},
                                "Client lookup failed for the client [ghost]",
                                {},
                                {}},
                    CopyFailure{"FallbackHostNameFails",
                                [](sandbox::Scenario& s) { (*s.clients)[0].resolvesWith = {true}; },
                                {{"client.getClientId", 4}},
                                {"ghost"},
                                "Failed to get the hostname for the client id [0]",
                                {},
                                {}},
                    CopyFailure{"FallbackShortNameEmpty",
                                [](sandbox::Scenario& s) { (*s.clients)[0].shortName = ""; },
                                {{"client.getClientId", 4}},
                                {"ghost"},
                                "Failed to get the short client name for the client id [0]",
                                {},
                                {}},
                    CopyFailure{
                        "SecondOfThreeCannotConnect",
                        [](sandbox::Scenario& s) { s.copy.failConnect = {"n3.lab"}; },
                        {},
                        {"n1", "n3", "n2"},
                        "Could not connect to the client [n3s] to update the parameter file",
                        {"n1"},
                        {"copy.GetConnection(n1.lab", "copy.CopySingleFile(n1.lab",
                         "copy.Disconnect(n1.lab)", "copy.GetConnection(n3.lab"}},
                    CopyFailure{"SecondOfThreeCannotCopyAndIsDisconnected",
                                [](sandbox::Scenario& s) { s.copy.failCopy = {"n3.lab"}; },
                                {},
                                {"n1", "n3", "n2"},
                                "Failed to copy the parameter file details on the client [n3s]",
                                {"n1"},
                                {"copy.GetConnection(n1.lab", "copy.CopySingleFile(n1.lab",
                                 "copy.Disconnect(n1.lab)", "copy.GetConnection(n3.lab",
                                 "copy.CopySingleFile(n3.lab", "copy.Disconnect(n3.lab)"}}),
    [](const testing::TestParamInfo<CopyFailure>& info) { return std::string(info.param.name); });

// In the mapped restore the file keeps its own full path on each other node rather than going
// under /tmp, and the local coordhost gets no copy.
TEST_F(CopyTest, MappedRestoreCopiesTheMapFileToItsOwnPathOnTheNodes) {
  auto coordinator = Coordinator();
  AddPair(*coordinator, "/a/m1", "/b/m1");
  CoordinatorSeam::DestinationNodes(*coordinator, {"coordhost", "n1"});
  ASSERT_FALSE(coordinator->ConfigureMappedRestore().IsError());
  const std::string name = fs::path(MapFilePath()).filename().string();
  EXPECT_THAT(Copies(), ElementsAre("n1@n1.lab:" + MapFilePath()));
  // The node's copy sits at the map file's full path below that node's directory and must match
  // the local file byte for byte.
  EXPECT_EQ(ReadFile(world().NodeDir("n1") + MapFilePath()), ReadFile(MapFilePath()));
}

// A copy failure ends the mapped restore after the file is written but before any option is set,
// with the outer operation as the second location and the local map file left in place.
TEST_F(CopyTest, CopyErrorFailsTheMappedRestoreBeforeAnyOption) {
  scenario().copy.failConnect = {"n1.lab"};
  auto coordinator = Coordinator();
  AddPair(*coordinator, "/a/m1", "/b/m1");
  CoordinatorSeam::DestinationNodes(*coordinator, {"n1"});
  CZuError result = coordinator->ConfigureMappedRestore();
  EXPECT_EQ(result.GetMessage(),
            "Could not connect to the client [n1s] to update the parameter file");
  ASSERT_EQ(result.GetLocations().size(), 2u);
  EXPECT_THAT(result.GetLocations()[1].signature, testing::HasSubstr("ConfigureMappedRestore"));
  EXPECT_THAT(NewCalls({"task"}), IsEmpty());
  EXPECT_EQ(ReadFile(MapFilePath()), "\"/a/m1\",\"/b/m1\"\n");  // the local file stays
}

}  // namespace

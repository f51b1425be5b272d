// The node side of the sandbox: the restore map file reader, the simulated node controller
// restoring through it, and the content of restored files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "host/PreStopCheck.h"
#include "platform/EvRstTask.h"
#include "platform/RestoreRecord.h"
#include "sandbox/Folders.h"
#include "sandbox/MapFileReader.h"
#include "sandbox/NodeJob.h"
#include "sandbox/Tree.h"
#include "support/CoordinatorSeam.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::SandboxTest;

namespace fs = std::filesystem;

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> pairs;
  const char* error;  // null when the text parses
};

const ParseCase kParseCases[] = {
    {"EmptyFileHasNoPairs", "", {}, nullptr},
    {"OneLinePerPair",
     "\"/a/mnt00001\",\"/b/mnt00001\"\n\"/a/mnt00002\",\"/b/mnt00002\"\n",
     {{"/a/mnt00001", "/b/mnt00001"}, {"/a/mnt00002", "/b/mnt00002"}},
     nullptr},
    {"CommaAndQuoteInsideAPath",
     "\"/a,b/mnt1\",\"/c\"d/mnt1\"\n",
     {{"/a,b/mnt1", "/c\"d/mnt1"}},
     nullptr},
    {"LastLineWithoutLineFeed",
     "\"/a\",\"/b\"\n\"/c\",\"/d\"",
     {},
     "line 2: the last line has no line feed (the file may be cut short)"},
    {"SeparatorTwiceIsAmbiguous",
     "\"/a\",\"/b\",\"/c\"\n",
     {},
     "line 1: ambiguous pair, the separator \",\" occurs more than once"},
    {"UnquotedLine",
     "\"/a\",\"/b\"\n/c,/d\n",
     {},
     "line 2: expected \"source mount path\",\"destination mount path\""},
    {"CarriageReturn",
     "\"/a\",\"/b\"\r\n",
     {},
     "line 1: expected \"source mount path\",\"destination mount path\""},
};

class MapFileParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MapFileParseTest, ReadsPairsOrNamesTheLine) {
  const ParseCase& c = GetParam();
  sandbox::RestoreMap map;
  std::string error;
  bool ok = sandbox::RestoreMap::Parse(c.text, map, error);
  ASSERT_EQ(ok, c.error == nullptr) << error;
  if (!ok) {
    EXPECT_EQ(error, c.error);
    return;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : map.Pairs()) pairs.emplace_back(pair.source, pair.destination);
  EXPECT_EQ(pairs, c.pairs);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapFileParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapFileLookupTest, LongestCoveringSourceByWholeComponents) {
  sandbox::RestoreMap map;
  std::string error;
  ASSERT_TRUE(
      sandbox::RestoreMap::Parse("\"/hana/data/H01/mnt00001\",\"/hana/data/H02/mnt00001\"\n"
                                 "\"/hana/data/H01/mnt00001/hdb00002\",\"/other/hdb\"\n"
                                 "\"/hana/log/\",\"/log2\"\n",
                                 map, error))
      << error;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/hana/data/H01/mnt00001/hdb00001/x.dat", "/hana/data/H02/mnt00001/hdb00001/x.dat"},
      {"/hana/data/H01/mnt00001/hdb00002/x.dat", "/other/hdb/x.dat"},
      {"/hana/data/H01/mnt00001", "/hana/data/H02/mnt00001"},
      {"/hana/data/H01/mnt000012/x.dat", std::nullopt},
      {"/hana/log/a/b", "/log2/a/b"},
      {"/elsewhere/x", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(map.Map(path), expected) << path;
}

// The file the coordinator writes reads back as the pairs it holds: the format is proven by a
// reader other than its writer.
class MapFileRoundTripTest : public SandboxTest {};

TEST_F(MapFileRoundTripTest, CoordinatorFileReadsBackAsItsPairs) {
  auto coordinator = MakeCoordinator();
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"/hana/data/H01/mnt00001", "/hana/data/H02/mnt00001"},
      {"/hana/data/H01/mnt,00002", "/hana/data/H02/mnt,00002"},
      {"/hana/data/H01/mnt\"00003", "/hana/data/H01/mnt00001"}};
  for (const auto& [source, destination] : pairs) {
    App::HANAMountPointMap record;
    record.setString(App::HANAMountPointMap::kSrcMountPath, source);
    record.setString(App::HANAMountPointMap::kDestMountPath, destination);
    testsupport::CoordinatorSeam::AddPair(*coordinator, record);
  }
  ASSERT_FALSE(coordinator->ConstructRestoreMapFile(MapFilePath()).IsError());
  sandbox::RestoreMap map;
  std::string error;
  ASSERT_TRUE(sandbox::RestoreMap::Read(MapFilePath(), map, error)) << error;
  std::vector<std::pair<std::string, std::string>> read;
  for (const auto& pair : map.Pairs()) read.emplace_back(pair.source, pair.destination);
  EXPECT_EQ(read, pairs);
}

// A node controller of the sandbox, as the plug-in's controller factory makes it.
class ControllerTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    scenario().clients =
        std::vector<sandbox::ClientSpec>{{"coordhost", 1, "coordhost", "coordhost", {false, true}},
                                         {"node2", 2, "node2.lab", "node2", {false, true}}};
    scenario().index.files = {
        {"/src/mnt1/a.dat", 3, 4096}, {"/src/mnt9/b.dat", 3, 100}, {"/src/mnt1/other.dat", 4, 10}};
    m_records = {{3, 2, 2, "node2"}};
  }

  // The map file the coordinator set in the task, with the node's copy where distribution
  // would have put it.
  void GiveMapFile(const std::string& content) {
    EvRstTask task(scenario().job.id, 0, nullptr, false, false);
    ASSERT_EQ(
        task.setOptionString(EvOption::RESTOREMAPFILES_MAP_FILE_PATH, {MapFilePath()}, nullptr), 0);
    fs::create_directories(world().NodeDir("node2") + "/tmp");
    std::ofstream(world().NodeDir("node2") + MapFilePath()) << content;
  }

  CZuError Execute(const std::string& node) {
    world().nodeJob = sandbox::NodeJob::Make(m_records, scenario().index.files,
                                             [this](const sandbox::ItemCounts& counts) {
                                               m_counts.failed += counts.failed;
                                               m_counts.skipped += counts.skipped;
                                               m_counts.success += counts.success;
                                             });
    TARNDC_FileSystem::CFSRestoreController controller;
    DistributedVELA::CNodeInfoPtr info(new DistributedVELA::CNodeInfo(node));
    DistributedVELA::TaskInfoPtr task(new DistributedVELA::TaskBase(1, 2, node));
    return controller.executeTask(info, task);
  }

  std::vector<sandbox::RecordSpec> m_records;
  sandbox::ItemCounts m_counts;
};

TEST_F(ControllerTest, RestoresMappedFilesOfItsRecordsAndSkipsTheRest) {
  GiveMapFile("\"/src/mnt1\",\"/dst/mnt1\"\n");
  ASSERT_FALSE(Execute("node2").IsError());
  EXPECT_EQ(m_counts.success, 1u);
  EXPECT_EQ(m_counts.skipped, 1u);  // b.dat lies under no source mount path
  EXPECT_EQ(m_counts.failed, 0u);
  const std::string restored = world().NodeDir("node2") + "/fs/dst/mnt1/a.dat";
  std::string problem;
  EXPECT_TRUE(sandbox::VerifyRestoredFile(restored, "/src/mnt1/a.dat", 4096, problem)) << problem;
  EXPECT_FALSE(fs::exists(world().NodeDir("node2") + "/fs/dst/mnt1/other.dat"));  // not its record
  sandbox::Outcome outcome = world().OutcomeCopy();
  EXPECT_EQ(outcome.restored["node2"].files, 1u);
  EXPECT_EQ(outcome.restored["node2"].bytes, 4096u);
}

TEST_F(ControllerTest, FailedTasksCountEveryFileFailedAndWriteNothing) {
  struct Case {
    const char* name;
    bool mapFile;
    bool failTask;
    const char* message;
  };
  const Case cases[] = {
      {"no map file", false, false,
       "The restore task on node [node2] failed: the restore task names no restore map file"},
      {"scenario fails the task", true, true,
       "The restore task on node [node2] failed: the scenario fails it"},
  };
  for (const Case& c : cases) {
    m_counts = {};
    if (c.mapFile) GiveMapFile("\"/src/mnt1\",\"/dst/mnt1\"\n");
    if (c.failTask) scenario().nodes.failTasks = {"node2"};
    CZuError error = Execute("node2");
    EXPECT_EQ(error.GetMessage(), c.message) << c.name;
    EXPECT_EQ(m_counts.failed, 2u) << c.name;
    EXPECT_EQ(m_counts.success, 0u) << c.name;
    EXPECT_FALSE(fs::exists(world().NodeDir("node2") + "/fs")) << c.name;
  }
}

TEST_F(ControllerTest, DestinationOutsideTheNodeIsNotWritten) {
  GiveMapFile("\"/src/mnt1\",\"/../../../escaped\"\n");
  CZuError error = Execute("node2");
  EXPECT_THAT(error.GetMessage(), HasSubstr("lies outside the node's file system"));
  EXPECT_EQ(m_counts.failed, 1u);
  EXPECT_FALSE(fs::exists(m_dir + "/escaped"));
  EXPECT_FALSE(fs::exists(fs::path(m_dir).parent_path() / "escaped"));
}

// The host's check before the database stop reads through the node controller's own code: it
// flags a task exactly where the controller would fail it, for the same reason.
TEST_F(ControllerTest, PreStopCheckFindsWhatTheControllerWouldFailAt) {
  const std::string wouldFail = "The restore task for node [node2] would fail: ";
  const struct {
    const char* name;
    const char* map;  // the node's copy; null: the task names no map file; "": no copy there
    std::vector<std::string> nodes;  // registered
    std::string problem;             // the check's; "<copy>" is the node's copy
  } cases[] = {
      {"mapped inside", "\"/src/mnt1\",\"/dst/mnt1\"\n", {"node2"}, ""},
      {"unmapped files are skipped, not failed", "\"/src/mnt7\",\"/dst/mnt7\"\n", {"node2"}, ""},
      {"outside the node",
       "\"/src/mnt1\",\"/../../../escaped\"\n",
       {"node2"},
       wouldFail + "the restore record of archive file [3] holds /src/mnt1/a.dat: "
                   "/../../../escaped/a.dat lies outside the node's file system"},
      {"no map file named",
       nullptr,
       {"node2"},
       wouldFail + "the restore task names no restore map file"},
      {"no copy on the node",
       "",
       {"node2"},
       wouldFail + "no usable restore map file: cannot read <copy>: No such file or directory"},
      {"a copy that does not parse",
       "/src/mnt1,/dst/mnt1\n",
       {"node2"},
       wouldFail + "no usable restore map file: <copy>: line 1: expected \"source mount "
                   "path\",\"destination mount path\""},
      {"no node takes the task",
       "\"/src/mnt1\",\"/dst/mnt1\"\n",
       {"coordhost"},
       "Task [1] for client [node2] would never be handed out: no registered node is [node2], "
       "the client of the restore record of archive file [3]; the registered nodes are "
       "[coordhost]"},
  };
  for (const auto& c : cases) {
    fs::remove_all(world().NodeDir("node2"));
    world().WithOutcome([](sandbox::Outcome& outcome) { outcome.options.clear(); });
    if (c.map) GiveMapFile(c.map);
    if (c.map && !*c.map) fs::remove(world().NodeDir("node2") + MapFilePath());
    TARNDC_FileSystem::CRestore framework(false);
    framework.m_nodes = c.nodes;
    for (const sandbox::RecordSpec& record : m_records)
      framework.m_restoreRecords.push_back(
          RestoreRecord{record.vantorId, record.afileId, record.type, record.clientName});
    const auto job = sandbox::NodeJob::Make(m_records, scenario().index.files, {});
    std::string problem = c.problem;
    const std::string copy = world().NodeDir("node2") + MapFilePath();
    if (const size_t at = problem.find("<copy>"); at != std::string::npos)
      problem.replace(at, 6, copy);
    EXPECT_EQ(host::PreStopProblem(world(), framework, HANAVELA::RestoreKind(), *job), problem)
        << c.name;
    if (c.nodes != std::vector<std::string>{"node2"}) continue;
    // The controller fails where the check finds a problem, and says the same of it.
    m_counts = {};
    const CZuError error = Execute("node2");
    EXPECT_EQ(error.IsError(), !problem.empty()) << c.name << ": " << error.GetMessage();
    if (problem.empty()) continue;
    // Of a map file, the same reason; of a file, the same place.
    const std::string reason = problem.find("lies outside") == std::string::npos
                                   ? "failed: " + problem.substr(wouldFail.size())
                                   : problem.substr(problem.rfind(": ") + 2);
    EXPECT_THAT(error.GetMessage(), HasSubstr(reason)) << c.name;
  }
}

// A destination that is not a plain absolute path is put in its normal form below the node's
// root, wherever it lands.
TEST_F(ControllerTest, DestinationIsPlacedByItsNormalForm) {
  const struct {
    const char* destination;
    const char* placed;  // below the node's fs folder, or null: refused as outside
  } cases[] = {
      {"/dst/mnt1", "/dst/mnt1/a.dat"},  {"/dst/./mnt1", "/dst/mnt1/a.dat"},
      {"/dst//mnt1", "/dst/mnt1/a.dat"}, {"/dst/x/../mnt1", "/dst/mnt1/a.dat"},
      {"dst/mnt1", "/dst/mnt1/a.dat"},   {"/dst/../..", nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(world().NodeDir("node2") + "/fs");
    m_counts = {};
    world().WithOutcome([](sandbox::Outcome& outcome) { outcome.restoredFiles.clear(); });
    GiveMapFile(std::string("\"/src/mnt1\",\"") + c.destination + "\"\n");
    CZuError error = Execute("node2");
    if (!c.placed) {
      EXPECT_THAT(error.GetMessage(), HasSubstr("lies outside the node's file system"))
          << c.destination;
      continue;
    }
    ASSERT_FALSE(error.IsError()) << c.destination << ": " << error.GetMessage();
    const std::string placed = world().NodeDir("node2") + "/fs" + c.placed;
    std::string problem;
    EXPECT_TRUE(sandbox::VerifyRestoredFile(placed, "/src/mnt1/a.dat", 4096, problem))
        << c.destination << ": " << problem;
    const sandbox::Outcome outcome = world().OutcomeCopy();
    ASSERT_EQ(outcome.restoredFiles.size(), 1u) << c.destination;
    EXPECT_EQ(outcome.restoredFiles[0].path, placed) << c.destination;
  }
}

// The quick look at a path agrees with the library: a path it takes as normal is, and the
// normal form is the library's whichever way it is found.
TEST(NormalPathTest, AgreesWithTheLibrary) {
  for (const std::string path :
       {"",        "/",        "//",
        "///a",    ".",        "..",
        "/.",      "/..",      "a",
        "a/",      "/a",       "/a/",
        "/a/b",    "/a//b",    "/a/./b",
        "/a/../b", "/a/b/..",  "/a/b/.",
        "/a/b//",  "/.hidden", "/a/..b",
        "/a/b.",   "a/../..",  "/hana/data/H01/mnt00001/hdb00002.00003/datavolume_0000.dat"}) {
    const std::string library = fs::path(path).lexically_normal().string();
    EXPECT_EQ(sandbox::NormalPath(path), library) << path;
    if (sandbox::IsNormalPath(path)) {
      EXPECT_EQ(library, path) << path;
    }
  }
}

TEST(RestoredContentTest, VerificationFindsEveryKindOfDamage) {
  char pattern[] = "/tmp/hana-content-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = dir + "/f.dat";
  const std::string source = "/hana/data/H01/mnt00001/f.dat";
  const uint64_t size = 200000;  // more than one chunk
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string problem;
  };
  const Case cases[] = {
      {"intact", [] {}, ""},
      {"one byte changed",
       [&] {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(150000);
         file.put('\x5a' ^ ReadFile(path)[150000]);
       },
       path + " differs from its backup near byte 131072"},
      {"cut short", [&] { fs::resize_file(path, size - 1); },
       path + " is shorter than 200000 bytes"},
      {"too long", [&] { std::ofstream(path, std::ios::app) << 'x'; },
       path + " is longer than 200000 bytes"},
      {"missing", [&] { fs::remove(path); }, path + " is missing"},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(sandbox::WriteRestoredFile(path, source, size, error)) << error;
    c.damage();
    std::string problem;
    EXPECT_EQ(sandbox::VerifyRestoredFile(path, source, size, problem), c.problem.empty())
        << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
  // The content depends on the source path as well as on the size.
  std::string error, problem;
  ASSERT_TRUE(sandbox::WriteRestoredFile(path, source, size, error));
  EXPECT_FALSE(sandbox::VerifyRestoredFile(path, source + "x", size, problem));
  fs::remove_all(dir);
}

// One read of a file judges it against several contents, each as a check of its own would: a
// content that ends at a chunk's end while another reads on, one that ends before the file
// does, and one the file ends before.
TEST(RestoredContentTest, OneReadJudgesEveryContentAsItsOwnCheckWould) {
  char pattern[] = "/tmp/hana-contents-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, path = dir + "/f.dat";
  const std::string s = "/hana/data/H01/mnt00001/s.dat", t = "/hana/data/H01/mnt00001/t.dat";
  const uint64_t twoChunks = 131072;
  struct Content {
    const std::string* source;
    uint64_t size, variant;
    std::string problem;
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // after the file was written from s at twoChunks bytes
    std::vector<Content> contents;
  };
  const Case cases[] = {
      {"intact",
       [] {},
       {{&s, twoChunks, 0, ""},
        {&t, 140000, 0, path + " differs from its backup near byte 0"},
        {&s, twoChunks, 7, path + " differs from its backup near byte 0"}}},
      {"one byte more",
       [&] { std::ofstream(path, std::ios::app) << 'x'; },
       {{&s, twoChunks, 0, path + " is longer than 131072 bytes"},
        {&t, 0, 0, path + " is longer than 0 bytes"},
        {&s, 65536, 0, path + " differs from its backup near byte 0"}}},
      {"cut short",
       [&] { fs::resize_file(path, 100000); },
       {{&s, twoChunks, 0, path + " is shorter than 131072 bytes"},
        {&s, 100000, 0, path + " differs from its backup near byte 0"},
        {&t, 300000, 0, path + " differs from its backup near byte 0"}}},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(sandbox::WriteRestoredFile(path, s, twoChunks, error)) << error;
    c.change();
    std::vector<sandbox::ExpectedContent> contents;
    for (const Content& content : c.contents)
      contents.push_back(sandbox::ExpectedContent{content.source, content.size, content.variant});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<std::string> problems = sandbox::VerifyContents(fd, path, contents);
    ::close(fd);
    ASSERT_EQ(problems.size(), c.contents.size());
    for (size_t i = 0; i < problems.size(); ++i) {
      const Content& content = c.contents[i];
      EXPECT_EQ(problems[i], content.problem) << c.name << " #" << i;
      std::string alone;
      sandbox::VerifyRestoredFile(path, *content.source, content.size, alone, {}, content.variant);
      EXPECT_EQ(problems[i], alone) << c.name << " #" << i;
    }
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(RestoredContentTest, AnySliceEqualsTheSameBytesOfTheWhole) {
  const std::string source = "/hana/data/H01/mnt00001/g.dat";
  const uint64_t size = 64;
  std::string whole(size, '\0');
  sandbox::RestoredContent(source, size, 0, whole.data(), whole.size());
  for (uint64_t offset = 0; offset < 20; ++offset)
    for (size_t count = 0; offset + count <= size; ++count) {
      std::string slice(count, '\0');
      sandbox::RestoredContent(source, size, offset, slice.data(), count);
      ASSERT_EQ(slice, whole.substr(offset, count)) << "offset " << offset << " count " << count;
    }
}

TEST(RestoredContentTest, FilesBelowMissingFoldersOrAFileInTheWay) {
  char pattern[] = "/tmp/hana-folders-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/plain") << "x";
  struct Case {
    const char* name;
    std::string path;
    uint64_t size;
    std::string error;  // empty when the file is written
  };
  const Case cases[] = {
      {"every folder missing", dir + "/a/b/c/f.dat", 13, ""},
      {"some folders there", dir + "/a/b/d/f.dat", 512, ""},
      {"folder there", dir + "/a/b/d/g.dat", 0, ""},
      {"a file in the way", dir + "/plain/e/f.dat", 8,
       "cannot create the folder of " + dir + "/plain/e/f.dat: Not a directory"},
      {"the file itself in the way", dir + "/plain/f.dat", 8,
       "cannot create the folder of " + dir + "/plain/f.dat: Not a directory"},
  };
  for (const Case& c : cases) {
    std::string error, problem;
    EXPECT_EQ(sandbox::WriteRestoredFile(c.path, c.path, c.size, error), c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(sandbox::VerifyRestoredFile(c.path, c.path, c.size, problem)) << problem;
      std::ofstream(c.path, std::ios::app) << 'x';
      EXPECT_FALSE(sandbox::VerifyRestoredFile(c.path, c.path, c.size, problem)) << c.name;
      EXPECT_EQ(problem, c.path + " is longer than " + std::to_string(c.size) + " bytes");
    }
  }
  EXPECT_EQ(ReadFile(dir + "/plain"), "x");
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A link planted in a node's file system while it is written (a folder of the path or the file
// itself) fails that file, naming the link; the file it points at keeps its bytes, and the byte
// check does not read through the link either.
TEST(RestoredContentTest, LinksBelowTheNodeFolderAreNeverFollowed) {
  char pattern[] = "/tmp/hana-links-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, root = dir + "/node/fs";
  fs::create_directories(root + "/hana/data");
  fs::create_directories(dir + "/outside");
  std::ofstream(dir + "/outside/f.dat") << "keep me";
  fs::create_directory_symlink(dir + "/outside", root + "/hana/data/mnt00001");
  fs::create_symlink(dir + "/outside/f.dat", root + "/hana/data/f.dat");
  std::string why;
  const auto tree = sandbox::Tree::Open(dir, false, why);
  ASSERT_TRUE(tree) << why;
  struct Case {
    const char* name;
    std::string path, link;
  };
  const Case cases[] = {
      {"a folder", root + "/hana/data/mnt00001/f.dat", root + "/hana/data/mnt00001"},
      {"the file", root + "/hana/data/f.dat", root + "/hana/data/f.dat"},
  };
  for (const Case& c : cases) {
    std::string error, problem;
    EXPECT_FALSE(sandbox::WriteRestoredFile(c.path, "/src/f.dat", 7, error, tree.get())) << c.name;
    EXPECT_EQ(error, "cannot create " + c.path + ": " + c.link + " is a symbolic link") << c.name;
    EXPECT_EQ(ReadFile(dir + "/outside/f.dat"), "keep me") << c.name;
    // The same bytes outside are not a restored file either.
    ASSERT_TRUE(sandbox::WriteRestoredFile(dir + "/outside/f.dat", "/src/f.dat", 7, error));
    EXPECT_FALSE(sandbox::VerifyRestoredFile(c.path, "/src/f.dat", 7, problem, tree.get()))
        << c.name;
    EXPECT_EQ(problem, "cannot read " + c.path + ": " + c.link + " is a symbolic link") << c.name;
    std::ofstream(dir + "/outside/f.dat") << "keep me";
  }
  // Without links, the folders are made below the node's folder as before, each 0700.
  std::string error, problem;
  EXPECT_TRUE(
      sandbox::WriteRestoredFile(root + "/hana/log/a/b.dat", "/src/b", 9, error, tree.get()))
      << error;
  EXPECT_EQ(fs::status(root + "/hana/log/a").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(
      sandbox::VerifyRestoredFile(root + "/hana/log/a/b.dat", "/src/b", 9, problem, tree.get()))
      << problem;
  EXPECT_FALSE(
      sandbox::VerifyRestoredFile(root + "/hana/log/c.dat", "/src/c", 9, problem, tree.get()));
  EXPECT_EQ(problem, root + "/hana/log/c.dat is missing");
  fs::remove_all(dir);
}

// A node's writer keeps the folder of its last file open for the next; a link planted later, on
// the next file's name or on that folder itself, still carries no bytes outside.
TEST(RestoredContentTest, AWriterKeepingItsFolderFollowsNoLinkPlantedLater) {
  char pattern[] = "/tmp/hana-writer-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, root = dir + "/node/fs", folder = root + "/hana/data";
  fs::create_directories(dir + "/outside");
  std::ofstream(dir + "/outside/b.dat") << "keep me";
  std::string why;
  const auto tree = sandbox::Tree::Open(dir, false, why);
  ASSERT_TRUE(tree) << why;
  sandbox::RestoredFileWriter writer(tree);
  std::string error, problem;
  ASSERT_TRUE(writer.Write(folder + "/a.dat", "/src/a", 9, error)) << error;

  fs::create_symlink(dir + "/outside/b.dat", folder + "/b.dat");
  EXPECT_FALSE(writer.Write(folder + "/b.dat", "/src/b", 9, error));
  EXPECT_EQ(error, "cannot create " + folder + "/b.dat: " + folder + "/b.dat is a symbolic link");
  EXPECT_EQ(ReadFile(dir + "/outside/b.dat"), "keep me");

  fs::rename(folder, root + "/hana/moved");
  fs::create_directory_symlink(dir + "/outside", folder);
  EXPECT_TRUE(writer.Write(folder + "/c.dat", "/src/c", 9, error)) << error;
  EXPECT_FALSE(fs::exists(dir + "/outside/c.dat"));
  EXPECT_TRUE(
      sandbox::VerifyRestoredFile(root + "/hana/moved/c.dat", "/src/c", 9, problem, tree.get()))
      << problem;
  // A file in another folder is reached from the root again, and meets the link.
  EXPECT_FALSE(writer.Write(folder + "/d/e.dat", "/src/e", 9, error));
  EXPECT_EQ(error, "cannot create " + folder + "/d/e.dat: " + folder + " is a symbolic link");
  fs::remove_all(dir);
}

// What already stands at a restored file's name is replaced by a new file, never written
// through: a hard link to a file outside leaves that file's bytes as they were, and so does a
// fifo (which would block a writer that opened it). A link or a folder there fails the file.
TEST(RestoredContentTest, AFileIsCreatedAnewWhateverStoodAtItsName) {
  char pattern[] = "/tmp/hana-anew-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, folder = dir + "/node/fs/hana", outside = dir + "/outside.dat";
  fs::create_directories(folder);
  std::string why;
  const auto tree = sandbox::Tree::Open(dir, false, why);
  ASSERT_TRUE(tree) << why;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
    std::string error;  // empty when the file is written
  };
  const Case cases[] = {
      {"an earlier file", [](const std::string& path) { std::ofstream(path) << "old bytes"; }, ""},
      {"a hard link to a file outside",
       [&](const std::string& path) { fs::create_hard_link(outside, path); }, ""},
      {"a fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ""},
      {"a symbolic link", [&](const std::string& path) { fs::create_symlink(outside, path); },
       "is a symbolic link"},
      {"a folder", [](const std::string& path) { fs::create_directories(path + "/x"); },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/f.dat";
    fs::remove_all(path);
    std::ofstream(outside) << "keep me";
    c.plant(path);
    std::string error, problem;
    EXPECT_EQ(sandbox::WriteRestoredFile(path, "/src/f", 700, error, tree.get()), c.error.empty())
        << c.name;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(ReadFile(outside), "keep me") << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(sandbox::VerifyRestoredFile(path, "/src/f", 700, problem, tree.get()))
          << c.name << ": " << problem;
      EXPECT_EQ(fs::hard_link_count(outside), 1u) << c.name;
    }
  }
  fs::remove_all(dir);
}

}  // namespace

// The sandbox tree touched only through held folders: links and mounts put in place of its
// folders before or while a run writes, checks or clears it; paths deeper than the system's
// limit; and a sandbox in a place other users could change.
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "host/Run.h"
#include "host/SandboxFolder.h"
#include "host/SpaceCheck.h"
#include "sandbox/NodeJob.h"
#include "sandbox/Tree.h"
#include "support/HostRun.h"

using testing::HasSubstr;
using testsupport::ReadFile;

namespace fs = std::filesystem;

namespace {

// The hook for the length of a test.
class ScopedHook {
 public:
  explicit ScopedHook(sandbox::TreeHook hook) { sandbox::SetTreeHook(std::move(hook)); }
  ~ScopedHook() { sandbox::SetTreeHook(nullptr); }
};

// Puts a link to `target` in place of the folder at `path`, moving the folder to `movedTo`.
void SwapForLink(const std::string& path, const std::string& movedTo, const std::string& target) {
  if (fs::exists(fs::symlink_status(path))) fs::rename(path, movedTo);
  fs::create_directory_symlink(target, path);
}

class TreeTest : public testsupport::HostFolderTest<> {
 protected:
  std::string Sandbox() const { return m_dir + "/sandbox"; }
  std::string Outside() const { return m_dir + "/outside"; }
  // A folder outside the sandbox with a file that must keep its bytes.
  void MakeOutside() {
    fs::create_directories(Outside());
    std::ofstream(Outside() + "/keep.dat") << "keep me";
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadFile(Outside() + "/keep.dat"), "keep me");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Outside())) ++entries;
    EXPECT_EQ(entries, 1u) << "something landed in " << Outside();
  }
  static int64_t JobId() { return static_cast<int64_t>(getpid()) * 100 + 31; }

  int Run(const std::string& scenario, const std::string& command = "run") {
    host::RunOptions options;
    options.command = command;
    options.scenario = scenario;
    options.sandbox = Sandbox();
    options.report = m_dir + "/report.json";
    options.quiet = true;
    options.jobId = JobId();
    return host::RunCommand(options);
  }
  nlohmann::json Report() const {
    return nlohmann::json::parse(ReadFile(m_dir + "/report.json"), nullptr, false);
  }
};

const std::string kInPlace = std::string(HANA_SOURCE_DIR) + "/examples/single-host-in-place.json";

// ---------------------------------------------------------------------------------------------
// A link put in place of nodes/, the node's folder or its fs/ while the run writes: nothing
// lands behind it, the files fail, and the restore check names the link instead of following it.

struct SwapCase {
  const char* name;
  const char* folder;  // below the sandbox
  int opening;         // swapped as the node writer opens it for the nth time (a file a folder)
};

const SwapCase kSwapCases[] = {
    {"nodes_before_the_first_file", "nodes", 1},
    {"nodes_after_the_first_file", "nodes", 2},
    {"node_folder_before_the_first_file", "nodes/coordhost", 1},
    {"node_folder_after_the_first_file", "nodes/coordhost", 2},
    {"fs_before_the_first_file", "nodes/coordhost/fs", 1},
    {"fs_after_the_first_file", "nodes/coordhost/fs", 2},
};

class LinkSwappedWhileWriting : public TreeTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(LinkSwappedWhileWriting, LandsNothingOutsideAndIsNeverVerified) {
  const SwapCase& c = GetParam();
  MakeOutside();
  const std::string swapped = Sandbox() + "/" + c.folder;
  int openings = 0;
  ScopedHook hook([&](const char* step, const std::string& path) {
    if (std::string(step) == "open" && path == swapped && ++openings == c.opening)
      SwapForLink(swapped, swapped + ".moved", Outside());
  });
  EXPECT_EQ(Run(kInPlace), host::kExitJobFailed);
  ExpectOutsideUntouched();
  const nlohmann::json report = Report();
  ASSERT_TRUE(report.is_object());
  EXPECT_NE(report["summary"]["outcome"], "succeeded");
  EXPECT_THAT(report["layout"]["unexpected"].dump(), HasSubstr(swapped + " (a symbolic link)"));
  EXPECT_FALSE(report["layout"]["missing"].empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, LinkSwappedWhileWriting, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A folder swapped for a link while a reused sandbox is cleared: the link goes, its target and
// what lies there stay, and the rest is cleared.

struct ClearCase {
  const char* name;
  const char* step;    // the walker's step the swap comes before
  const char* folder;  // below the sandbox
};

const ClearCase kClearCases[] = {
    {"nodes_as_it_is_entered", "enter", "nodes"},
    {"a_folder_as_it_is_entered", "enter", "nodes/n1/fs/a"},
    {"a_folder_once_emptied", "remove", "nodes/n1/fs/a"},
    {"job_results_as_they_are_entered", "enter", "jobresults"},
};

class LinkSwappedWhileClearing : public TreeTest,
                                 public ::testing::WithParamInterface<ClearCase> {};

TEST_P(LinkSwappedWhileClearing, NeverTouchesTheLinksTarget) {
  const ClearCase& c = GetParam();
  MakeOutside();
  host::SandboxFolder folder = host::PrepareSandboxFolder(Sandbox());
  for (const char* file :
       {"/nodes/n1/fs/a/b/f.dat", "/nodes/n1/fs/a/g.dat", "/nodes/n1/tmp/map", "/jobresults/x/y"}) {
    fs::create_directories(fs::path(Sandbox() + file).parent_path());
    std::ofstream(Sandbox() + file) << "old";
  }
  const std::string swapped = Sandbox() + "/" + c.folder;
  ScopedHook hook([&](const char* step, const std::string& path) {
    if (std::string(step) == c.step && path == swapped)
      SwapForLink(swapped, m_dir + "/moved", Outside());
  });
  host::ClearSandboxFolder(folder);
  ExpectOutsideUntouched();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Sandbox() + "/nodes")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Sandbox() + "/jobresults")));
  EXPECT_TRUE(fs::exists(Sandbox() + "/.hana-sandbox"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, LinkSwappedWhileClearing, ::testing::ValuesIn(kClearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Removing a temporary sandbox at the end asks its stop predicate between entries: a signal
// there keeps what is left, and says so.

struct RemovalCase {
  const char* name;
  int asks;  // the stop predicate says stop at this ask; 0 never
  bool removed;
};

const RemovalCase kRemovalCases[] = {
    {"stopped_before_the_first_entry", 1, false},
    {"stopped_between_entries", 6, false},
    {"never_stopped", 0, true},
};

class TemporaryRemoval : public TreeTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(TemporaryRemoval, StopsBetweenEntriesAndKeepsTheRest) {
  const RemovalCase& c = GetParam();
  host::SandboxFolder folder = host::PrepareSandboxFolder("");
  const std::string path = folder.path;
  fs::create_directories(path + "/nodes/n1/fs");
  for (int i = 0; i < 8; ++i) std::ofstream(path + "/nodes/n1/fs/f" + std::to_string(i)) << "x";
  const auto entries = [&path] {
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      ++count;
    return count;
  };
  const size_t before = entries();
  int asked = 0;
  EXPECT_EQ(host::RemoveSandboxFolder(folder, [&] { return ++asked == c.asks; }), c.removed);
  EXPECT_EQ(fs::exists(path), !c.removed);
  if (c.asks == 1) {
    EXPECT_EQ(entries(), before);
  } else if (c.asks > 1) {
    EXPECT_LT(entries(), before);
  }
  if (c.asks > 0) {
    EXPECT_EQ(asked, c.asks) << "asked again after it said stop";
  }
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TemporaryRemoval, ::testing::ValuesIn(kRemovalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal as the run removes its temporary sandbox at the end: the run says what it left and
// how to remove it, and ends as an interrupted run does.
class SignalOnceArmed : public host::RunInterrupts {
 public:
  void Attach(std::shared_ptr<sandbox::World>) override {}
  int Signal() const override { return armed ? SIGINT : 0; }
  std::atomic<bool> armed{false};
};

TEST_F(TreeTest, SignalWhileRemovingTheTemporarySandboxLeavesItAndSaysSo) {
  SignalOnceArmed signals;
  std::string removing;
  // Only the removal at the end enters the temporary folder itself.
  const std::regex temporary(".*/hana-restore-[A-Za-z0-9]{6}");
  ScopedHook hook([&](const char* step, const std::string& path) {
    if (std::string(step) == "enter" && std::regex_match(path, temporary)) {
      removing = path;
      signals.armed = true;
    }
  });
  host::RunOptions options;
  options.command = "run";
  options.scenario = kInPlace;
  options.quiet = true;
  options.jobId = JobId();
  testing::internal::CaptureStdout();
  const int exit = host::RunCommand(options, signals);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(removing.empty()) << out;
  EXPECT_EQ(exit, 128 + SIGINT);
  EXPECT_THAT(out, HasSubstr("job status 1 (success)"));  // the job's own end came first
  EXPECT_THAT(out, testing::EndsWith("hana-restore: interrupted by SIGINT while removing the "
                                     "temporary sandbox " +
                                     removing +
                                     ": it is left partly cleared; remove it with rm "
                                     "-r " +
                                     removing + "\n"));
  EXPECT_TRUE(fs::exists(removing + "/nodes"));
  std::error_code ignored;
  fs::remove_all(removing, ignored);
}

// ---------------------------------------------------------------------------------------------
// Paths longer than the system's limit: a run writes and checks them, and the next run in the
// same sandbox clears them. Deeper than the folders a walk holds open, too.

TEST_F(TreeTest, PathsLongerThanTheSystemLimitAreWrittenCheckedAndCleared) {
  std::string path = "/hana/data/H01/mnt00001";
  while (path.size() <= 2 * PATH_MAX) path += "/" + std::string(30, 'd');
  const nlohmann::json scenario = {
      {"task", {{"sourceInstanceId", 11}, {"destinationInstanceId", 11}}},
      {"hana", {{"instances", {{"11", {{"scaleOut", false}}}}}}},
      {"index", {{"files", {{{"path", path + "/f.dat"}, {"archiveFileId", 5}, {"size", 700}}}}}},
      {"records",
       {{{"afileId", 5}, {"vantorId", 2}, {"type", "TAPE"}, {"clientName", "coordhost"}}}}};
  const std::string file = m_dir + "/deep.json";
  std::ofstream(file) << scenario.dump();
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Run(file), host::kExitSuccess)
        << "run " << run << ": " << ReadFile(m_dir + "/report.json").substr(0, 2000);
    const nlohmann::json report = Report();
    EXPECT_EQ(report["layout"]["restored"], 1) << "run " << run;
  }
  // Cleared by hand too, deeper than any path the system takes.
  host::SandboxFolder folder = host::PrepareSandboxFolder(Sandbox());
  EXPECT_THAT(host::ClearSandboxFolder(folder), testing::Contains(HasSubstr("nodes/ (")));
  EXPECT_FALSE(fs::exists(Sandbox() + "/nodes"));
}

// ---------------------------------------------------------------------------------------------
// Another file system mounted in the tree is never entered: the node writer and the check stop
// at it, and clearing refuses, saying what to do, and leaves what is mounted alone.

TEST_F(TreeTest, AMountInTheTreeIsNeverCrossed) {
  host::SandboxFolder folder = host::PrepareSandboxFolder(Sandbox());
  const std::string root = Sandbox() + "/nodes/n1/fs", mounted = root + "/hana/other";
  fs::create_directories(mounted);
  if (::mount("none", mounted.c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  std::ofstream(mounted + "/theirs.dat") << "keep me";
  std::string error;
  EXPECT_FALSE(
      sandbox::WriteRestoredFile(mounted + "/f.dat", "/src/f", 9, error, folder.tree.get()));
  EXPECT_EQ(error, "cannot create " + mounted + "/f.dat: " + mounted +
                       " is another file system mounted there");
  try {
    host::ClearSandboxFolder(folder);
    ADD_FAILURE() << "a mount in the sandbox was cleared";
  } catch (const host::SandboxError& refused) {
    EXPECT_EQ(std::string(refused.what()),
              "cannot clear " + mounted +
                  ": is another file system mounted there; unmount it, or name another --sandbox");
  }
  EXPECT_EQ(ReadFile(mounted + "/theirs.dat"), "keep me");
  ASSERT_EQ(::umount(mounted.c_str()), 0);
}

// ---------------------------------------------------------------------------------------------
// A sandbox in a place other users could change is refused, naming the folder; the user's own
// folders, root's, and those others may write only with the sticky bit are fine.

struct PlaceCase {
  const char* name;
  std::function<void(const std::string& dir)> setup;
  const char* sandbox;  // below the test's folder
  std::string refusal;  // "{dir}" expands; empty when the sandbox is taken
};

const PlaceCase kPlaceCases[] = {
    {"a_new_folder_below_the_users_own", nullptr, "new/sandbox", ""},
    {"below_a_folder_others_may_write_with_the_sticky_bit",
     [](const std::string& dir) {
       fs::create_directories(dir + "/shared");
       fs::permissions(dir + "/shared", fs::perms::all | fs::perms::sticky_bit);
     },
     "shared/sandbox", ""},
    {"below_a_folder_others_may_write",
     [](const std::string& dir) {
       fs::create_directories(dir + "/open");
       fs::permissions(dir + "/open", fs::perms::all);
     },
     "open/sandbox",
     "refusing to use {dir}/open/sandbox as the sandbox: the folder {dir}/open may be written by "
     "other users (mode 0777, without the sticky bit), who could replace what lies in it; make it "
     "safe (chmod go-w {dir}/open) or name another folder"},
    {"below_a_folder_of_another_user",
     [](const std::string& dir) {
       fs::create_directories(dir + "/theirs");
       ASSERT_EQ(::chown((dir + "/theirs").c_str(), 65534, 65534), 0);
     },
     "theirs/sandbox",
     "refusing to use {dir}/theirs/sandbox as the sandbox: the folder {dir}/theirs belongs to "
     "another user (uid 65534), who could replace what lies in it; name a folder that only root "
     "or you own"},
    {"a_sandbox_that_is_a_link",
     [](const std::string& dir) {
       fs::create_directories(dir + "/real");
       fs::create_directory_symlink(dir + "/real", dir + "/link");
     },
     "link",
     "refusing to use {dir}/link as the sandbox: {dir}/link is a symbolic link; name the folder "
     "it leads to"},
};

class SandboxPlace : public TreeTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(SandboxPlace, IsRefusedWhereOthersCouldChangeIt) {
  const PlaceCase& c = GetParam();
  if (c.setup) c.setup(m_dir);
  if (::geteuid() != 0 && std::string(c.name) == "below_a_folder_of_another_user")
    GTEST_SKIP() << "only root can give a folder away";
  const std::string path = m_dir + "/" + c.sandbox;
  std::string refusal = c.refusal;
  for (size_t at; (at = refusal.find("{dir}")) != std::string::npos;) refusal.replace(at, 5, m_dir);
  try {
    host::SandboxFolder folder = host::PrepareSandboxFolder(path);
    EXPECT_EQ(refusal, "") << "taken";
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
  } catch (const host::SandboxError& error) {
    EXPECT_EQ(error.what(), refusal);
    EXPECT_FALSE(fs::exists(path + "/.hana-sandbox"));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SandboxPlace, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The files must fit on the sandbox's file system, by blocks (each file rounded up) and by
// inodes (each file and folder), counting what clearing an earlier run's files gives back. The
// file system's numbers are the test's own.

struct statvfs g_fileSystem {};
int StatTestFileSystem(const char*, struct statvfs* status) {
  *status = g_fileSystem;
  return 0;
}

class SpaceCheckTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    host::SetFileSystemStat(&StatTestFileSystem);
  }
  void TearDown() override {
    host::SetFileSystemStat(nullptr);
    TreeTest::TearDown();
  }
  static void FileSystem(uint64_t freeBlocks, uint64_t freeInodes, bool inodesCount = true) {
    g_fileSystem = {};
    g_fileSystem.f_frsize = 4096;
    g_fileSystem.f_bavail = freeBlocks;
    g_fileSystem.f_favail = freeInodes;
    g_fileSystem.f_files = inodesCount ? 1u << 30 : 0;
  }
  // What an earlier run left: 8 KiB in a file (bytes no file system compresses), and nodes/,
  // c0/, fs/ and the file (4 inodes).
  void PlantEarlierRun() {
    fs::create_directories(Sandbox() + "/nodes/c0/fs");
    std::ofstream(Sandbox() + "/.hana-sandbox");
    std::string bytes(8192, '\0');
    uint32_t state = 1;
    for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(Sandbox() + "/nodes/c0/fs/earlier") << bytes;
  }
};

TEST_F(SpaceCheckTest, CountsBlocksAndInodesAgainstWhatIsFree) {
  // 60,000 one-byte files on one client: 60,000 blocks of 4 KiB, and 60,007 inodes with the
  // folders /hana, /hana/data, /hana/data/H00, its mnt00001, nodes/, the client's and its fs/.
  sandbox::Scenario scenario;
  for (int i = 0; i < 60000; ++i)
    scenario.index.files.push_back({"/hana/data/H00/mnt00001/f" + std::to_string(i), 1, 1});
  scenario.records = {{1, 2, 0, "coordhost"}};
  struct Case {
    const char* name;
    uint64_t freeBlocks, freeInodes;
    bool inodesCount, earlierRun;
    std::vector<std::string> refusal;  // parts of it; none = fits
  };
  const Case kCases[] = {
      {"fits by bytes, not by blocks",
       59999,
       1000000,
       true,
       false,
       {"has 59999 blocks and 1000000 inodes free on its file system (blocks of 4096 bytes); the "
        "job restores up to 58.6 KiB in 60000 files, which take 60000 blocks (each file rounded "
        "up to whole blocks) and 60007 inodes (one per file and per folder): it needs 1 more "
        "block; free space there or name another --sandbox"}},
      {"not by inodes", 1000000, 60000, true, false, {": it needs 7 more inodes; free space"}},
      {"by neither", 10, 10, true, false, {": it needs 59990 more blocks and 59997 more inodes;"}},
      {"exactly", 60000, 60007, true, false, {}},
      {"a file system without a fixed number of inodes", 60000, 0, false, false, {}},
      {"once an earlier run's files are cleared", 59998, 60003, true, true, {}},
      {"not even then",
       1000000,
       60002,
       true,
       true,
       {" and 4 inodes more once an earlier run's files are cleared; ",
        ": it needs 1 more inode; "}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Sandbox());
    if (c.earlierRun) PlantEarlierRun();
    host::SandboxFolder folder = host::PrepareSandboxFolder(Sandbox());
    FileSystem(c.freeBlocks, c.freeInodes, c.inodesCount);
    const std::string refusal = host::SpaceRefusal(scenario, folder, nullptr);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    }
    for (const std::string& part : c.refusal) EXPECT_THAT(refusal, HasSubstr(part));
  }
}

// A run and a plan are refused alike, before anything is cleared.
TEST_F(SpaceCheckTest, RefusesARunAndAPlanBeforeClearing) {
  PlantEarlierRun();
  FileSystem(0, 1000000);
  for (const char* command : {"run", "plan"}) {
    SCOPED_TRACE(command);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(kInPlace, command), host::kExitUsage);
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        testing::AllOf(HasSubstr("which take 144 blocks"),
                       HasSubstr("more blocks; free space there or name another --sandbox")));
    EXPECT_EQ(fs::file_size(Sandbox() + "/nodes/c0/fs/earlier"), 8192u);
    EXPECT_FALSE(fs::exists(m_dir + "/report.json"));
  }
}

}  // namespace

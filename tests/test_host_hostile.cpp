// hana-restore used as a hostile user would: runs at the same time, bad and malicious input,
// links planted in the sandbox, interrupts, and a reused or temporary sandbox.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Console.h"
#include "host/SandboxFolder.h"
#include "host/ScenarioLoader.h"
#include "platform/PlatformInfo.h"
#include "sandbox/World.h"
#include "support/HostRun.h"
#include "support/SchemaCheck.h"

extern char** environ;

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ReadFile;

namespace fs = std::filesystem;

namespace {

std::string Example(const std::string& name) {
  return std::string(HANA_SOURCE_DIR) + "/examples/" + name;
}

struct Ran {
  int exit = -1;  // the exit status, or minus the signal that ended the program
  std::string out, err;
  json report;  // null when no report was written
};

// One folder per test; the program runs with its standard output and error in files there.
class Hostile : public testsupport::HostFolderTest<> {
 protected:
  std::string Sandbox() const { return m_dir + "/sandbox"; }
  std::string ReportPath() const { return m_dir + "/report.json"; }
  std::string ScenarioPath() const { return m_dir + "/scenario.json"; }
  // A job id of this test's own keeps the map files of tests running side by side apart.
  static int64_t JobId() { return static_cast<int64_t>(getpid()) * 100 + 9; }

  // "{dir}", "{sandbox}", "{report}", "{scenario}" and "{jobid}" in an argument are replaced.
  std::string Expand(std::string text) const {
    const std::pair<const char*, std::string> names[] = {{"{dir}", m_dir},
                                                         {"{sandbox}", Sandbox()},
                                                         {"{report}", ReportPath()},
                                                         {"{scenario}", ScenarioPath()},
                                                         {"{jobid}", std::to_string(JobId())}};
    for (const auto& [name, value] : names)
      for (size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, std::string(name).size(), value);
    return text;
  }

  // `passFd`, when given, becomes the program's descriptor 3; `outFd` its standard output
  // (default: the file "out").
  pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              int passFd = -1, int outFd = -1) {
#ifdef HANA_HOST_PATH
    std::vector<std::string> argv = {HANA_HOST_PATH};
    for (const std::string& arg : args) argv.push_back(Expand(arg));
    std::vector<char*> argp;
    for (std::string& arg : argv) argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = m_dir + "/out", err = m_dir + "/err";
    if (outFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    if (!m_workingFolder.empty())
      posix_spawn_file_actions_addchdir_np(&actions, m_workingFolder.c_str());
    // The program starts with the signals' default actions, whatever this process does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
#else
    (void)args;
    (void)env;
    (void)passFd;
    (void)outFd;
    return -1;
#endif
  }

  Ran Finish(pid_t pid) {
    Ran ran;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    ran.out = ReadFile(m_dir + "/out");
    ran.err = ReadFile(m_dir + "/err");
    std::error_code ignored;
    if (fs::exists(ReportPath())) {
      ran.report = json::parse(ReadFile(ReportPath()), nullptr, false);
      fs::remove(ReportPath(), ignored);
    }
    return ran;
  }

  Ran Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

  void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string m_workingFolder;  // the program's, when set
};

// ---------------------------------------------------------------------------------------------
// The table: each case a small scenario (or none), its arguments, what it sets up beforehand,
// and the exit status and message it must end with.

struct Case {
  const char* name;
  std::string scenario;           // written to {scenario}; empty = none written
  std::vector<std::string> args;  // "{...}" names expand, see Hostile::Expand
  int exit;
  std::string message;  // in standard error (exit 2) or standard output (otherwise)
  std::function<void(const std::string& dir)> setup = nullptr;
  // Checked after the run: what must not have happened.
  std::function<void(const std::string& dir, const Ran&)> after = nullptr;
};

// The options every job run gets: its own sandbox, report and job id.
std::vector<std::string> Job(std::vector<std::string> args) {
  for (const char* arg : {"--sandbox", "{sandbox}", "--report", "{report}", "--job-id", "{jobid}"})
    args.push_back(arg);
  return args;
}

std::string Nested(size_t levels) {
  return "{\"index\": {\"entries\": " + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

// 1000 files of 64 MiB, each restored on 1000 clients: more than any sandbox's disk holds.
std::string Restoring62TiB() {
  json scenario = {{"index", {{"files", json::array()}}}, {"records", json::array()}};
  for (int i = 0; i < 1000; ++i) {
    scenario["index"]["files"].push_back({{"path", "/hana/data/H01/mnt00001/f" + std::to_string(i)},
                                          {"archiveFileId", 5},
                                          {"size", 64 << 20}});
    scenario["records"].push_back({{"afileId", 5}, {"clientName", "c" + std::to_string(i)}});
  }
  return scenario.dump();
}

// A held lock stays with the test process until the case ends, as another run would hold it.
host::RunLock g_heldJob;
host::SandboxFolder g_heldSandbox;

const std::string kInPlace = Example("single-host-in-place.json");

const Case kCases[] = {
    // Two runs at once.
    {"job_id_in_use", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: job id {jobid} is in use by another hana-restore run (pid {pid})",
     [](const std::string&) { g_heldJob = host::LockJobId(getpid() * 100LL + 9); }},
    {"sandbox_in_use", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: the sandbox folder {sandbox} is in use by another hana-restore run "
     "(pid {pid})",
     [](const std::string& dir) { g_heldSandbox = host::PrepareSandboxFolder(dir + "/sandbox"); }},

    // Input the loader refuses.
    {"nested_too_deep", Nested(100000), Job({"run", "{scenario}"}), 2,
     "{scenario}: $.index.entries[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
     "[0][0][0][0][0][0][0][0][0][0]: nested deeper than 32 levels"},
    {"scenario_is_a_directory", "", Job({"run", "{dir}"}), 2,
     "hana-restore: error: {dir}: is a directory, not a scenario file"},
    {"scenario_is_a_device", "", Job({"run", "/dev/zero"}), 2,
     "hana-restore: error: /dev/zero: is not a regular file"},
    {"scenario_too_large", "", Job({"run", "{dir}/huge.json"}), 2,
     "hana-restore: error: {dir}/huge.json: the scenario file has 268435457 bytes, more than the "
     "268435456 a scenario may have",
     [](const std::string& dir) {
       std::ofstream(dir + "/huge.json");
       fs::resize_file(dir + "/huge.json", 268435457);  // sparse: nothing is written
     }},
    {"client_name_leaves_the_sandbox",
     R"({"clients": [{"name": "../../x", "id": 1, "hostname": "x", "shortName": "x"}]})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.clients[0].name: expected a client name (not empty, no \"/\", not \".\" or "
     "\"..\", no control characters), found the string \"../../x\""},
    {"client_name_empty", R"({"hana": {"hosts": {"11": {"hanahost1": ""}}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.hana.hosts[\"11\"].hanahost1: expected a client name"},
    {"client_name_with_escape", R"({"records": [{"clientName": "node\u001b[2J"}]})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.records[0].clientName: expected a client name (no \"/\", not \".\" or \"..\", "
     "no control characters), found the string \"node\\u001b[2J\""},
    {"sid_with_a_slash", R"({"hana": {"sids": {"22": "H02/mnt00001"}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.hana.sids[\"22\"]: expected a SID (one directory name: not empty, no \"/\"), "
     "found the string \"H02/mnt00001\""},
    {"job_id_zero",
     R"({"job": {"id": 0}})",
     {"run", "{scenario}", "--sandbox", "{sandbox}"},
     2,
     "{scenario}: $.job.id: expected an integer from 1 to 9223372036854775807, found 0"},
    {"job_id_option_beyond_64_bits",
     "",
     {"run", kInPlace, "--job-id", "18446744073709551616"},
     2,
     "--job-id: expected an integer from 1 to 9223372036854775807, found 18446744073709551616"},
    {"job_id_option_zero",
     "",
     {"run", kInPlace, "--job-id", "0"},
     2,
     "--job-id: expected an integer from 1 to 9223372036854775807, found 0"},
    {"item_count_near_2_64", R"({"job": {"items": {"failed": 18446744073709551615}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.job.items.failed: expected an integer from 0 to 9007199254740991, found "
     "18446744073709551615"},
    {"snap_revert_beyond_32_bits", R"({"task": {"snapRevert": 4294967296}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.task.snapRevert: expected an integer from -2147483648 to 2147483647, found "
     "4294967296"},
    {"nul_in_a_mount_path",
     R"({"hana": {"instances": {"11": {"topology": {"nodes": [{"host": "h", "paths": ["/hana/a\u0000b"]}]}}}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.hana.instances[\"11\"].topology.nodes[0].paths[0]: expected a mount path "
     "without NUL characters"},
    {"relative_destination_mount_path",
     R"({"hana": {"live": {"22": {"nodes": [{"host": "h", "paths": ["hana/data"]}]}}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.hana.live[\"22\"].nodes[0].paths[0]: expected an absolute destination mount "
     "path, found the string \"hana/data\""},
    // A source path that pairs with nothing would restore none of the backup's files.
    {"relative_source_mount_path",
     R"({"hana": {"instances": {"11": {"topology": {"nodes": [{"host": "h", "paths": ["hana/data/H01/mnt00001"]}]}}}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.hana.instances[\"11\"].topology.nodes[0].paths[0]: expected an absolute "
     "source mount path, found the string \"hana/data/H01/mnt00001\""},
    {"dot_dot_in_a_destination_mount_path",
     R"({"hana": {"live": {"22": {"nodes": [{"host": "h", "paths": ["/hana/../../etc"]}]}}}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.hana.live[\"22\"].nodes[0].paths[0]: expected a mount path without \"..\" "
     "components, found the string \"/hana/../../etc\""},

    {"nul_in_an_index_path",
     R"({"index": {"files": [{"path": "/hana/a\u0000b", "archiveFileId": 5, "size": 1}]}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.index.files[0].path: expected a file path without NUL characters"},
    {"index_name_longer_than_a_file_name",
     R"({"index": {"files": [{"path": "/hana/)" + std::string(256, 'f') +
         R"(", "archiveFileId": 5, "size": 1}]}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.index.files[0].path: expected names of at most 255 bytes between the \"/\" (a "
     "longer one cannot be a file name)"},
    {"client_name_longer_than_a_file_name",
     R"({"clients": [{"name": ")" + std::string(256, 'c') +
         R"(", "id": 1, "hostname": "x", "shortName": "x"}]})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.clients[0].name: expected names of at most 255 bytes"},
    {"mount_path_name_longer_than_a_file_name",
     R"({"hana": {"live": {"22": {"nodes": [{"host": "h", "paths": ["/hana/)" +
         std::string(256, 'm') + R"("]}]}}}})",
     Job({"run", "{scenario}"}), 2, "paths[0]: expected names of at most 255 bytes"},

    // Options.
    {"report_is_the_scenario",
     R"({"name": "keep me"})",
     {"run", "{scenario}", "--sandbox", "{sandbox}", "--report", "{dir}/./scenario.json"},
     2,
     "hana-restore: error: the report file {dir}/./scenario.json is the scenario file",
     nullptr,
     [](const std::string& dir, const Ran&) {
       EXPECT_EQ(ReadFile(dir + "/scenario.json"), R"({"name": "keep me"})");
     }},
    {"report_cannot_be_written",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}", "--report", "{dir}/missing/report.json",
      "--job-id", "{jobid}"},
     2,
     "hana-restore: error: cannot write the report file {dir}/missing/report.json: No such file "
     "or directory",
     nullptr,
     [](const std::string& dir, const Ran& ran) {
       EXPECT_EQ(ran.out, "");  // nothing ran
       EXPECT_FALSE(fs::exists(dir + "/sandbox/nodes"));
     }},
    // A report that cannot be opened is known before an earlier run's files are cleared.
    {"report_cannot_be_opened_before_clearing",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}", "--report", "{dir}/missing/report.json",
      "--job-id", "{jobid}"},
     2,
     "hana-restore: error: cannot write the report file {dir}/missing/report.json: No such file "
     "or directory",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox/nodes/coordhost/fs/hana");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
       std::ofstream(dir + "/sandbox/nodes/coordhost/fs/hana/old.dat") << "earlier";
       std::ofstream(dir + "/sandbox/coordinator.log") << "earlier";
     },
     [](const std::string& dir, const Ran&) {
       EXPECT_EQ(ReadFile(dir + "/sandbox/nodes/coordhost/fs/hana/old.dat"), "earlier");
       EXPECT_EQ(ReadFile(dir + "/sandbox/coordinator.log"), "earlier");
     }},
    // Outputs compared by what they resolve to, with each other and with the run's own files.
    {"html_is_the_report_by_another_name",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}", "--report", "{dir}/x.json", "--html",
      "{dir}/./x.json", "--job-id", "{jobid}"},
     2,
     "hana-restore: error: --html and --report name the same file {dir}/./x.json"},
    {"report_is_the_map_file",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}", "--report", "/tmp/.hanaTARNRstMapFile_{jobid}",
      "--job-id", "{jobid}"},
     2,
     "hana-restore: error: the report file /tmp/.hanaTARNRstMapFile_{jobid} is the run's map file "
     "/tmp/.hanaTARNRstMapFile_{jobid}; name another file"},
    {"report_is_the_job_lock",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}", "--report",
      "/tmp/../tmp/.hanaTARNRstMapFile_{jobid}.lock", "--job-id", "{jobid}"},
     2,
     "hana-restore: error: the report file /tmp/../tmp/.hanaTARNRstMapFile_{jobid}.lock is the job "
     "id's lock file /tmp/.hanaTARNRstMapFile_{jobid}.lock; name another file"},
    {"html_in_a_folder_the_run_clears",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}", "--html", "{sandbox}/jobresults/page.html",
      "--job-id", "{jobid}"},
     2,
     "/jobresults, which the run clears; name another file",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox/jobresults");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
     }},
    {"plugin_name_is_a_path", "", Job({"run", kInPlace, "--plugin", "libm.so.6"}), 2,
     "hana-restore: error: cannot load the restore plug-in ./libm.so.6: no such file"},
    {"sandbox_followed_by_an_option",
     "",
     {"run", kInPlace, "--sandbox", "--quiet"},
     2,
     "--sandbox: expected a path, found the option --quiet",
     nullptr,
     [](const std::string&, const Ran&) { EXPECT_FALSE(fs::exists("--quiet")); }},
    {"unknown_command",
     "",
     {"--quiet", "summary", kInPlace},
     2,
     "hana-restore: error: unknown command \"summary\"; the commands are run, plan, demo, "
     "schema and import"},
    {"options_after_schema", "", {"schema", "--quiet", "--log-level", "1"}, 0, "\"$schema\""},
    {"report_log_unknown", "", Job({"run", kInPlace, "--report-log", "some"}), 2, "--report-log"},
    {"options_before_the_command", "", Job({"--quiet", "--report-log", "none", "run", kInPlace}), 0,
     "job status 1 (success)"},

    // Sandboxes of running runs never nest: a run clears its own.
    {"sandbox_inside_a_running_sandbox",
     "",
     {"run", kInPlace, "--sandbox", "{sandbox}/nodes/inner", "--job-id", "{jobid}"},
     2,
     "hana-restore: error: refusing to use {sandbox}/nodes/inner as the sandbox: it lies inside "
     "the sandbox folder {sandbox} of another hana-restore run (pid {pid}), which that run clears",
     [](const std::string& dir) { g_heldSandbox = host::PrepareSandboxFolder(dir + "/sandbox"); },
     // Refused before anything was made for it.
     [](const std::string& dir, const Ran&) { EXPECT_FALSE(fs::exists(dir + "/sandbox/nodes")); }},
    {"sandbox_around_a_running_sandbox", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: refusing to use {sandbox} as the sandbox: the sandbox folder "
     "{sandbox}/nodes/inner of another hana-restore run (pid {pid}) lies inside it, and this run "
     "would clear it",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
       g_heldJob = host::LockJobId(getpid() * 100LL + 10);
       g_heldSandbox = host::PrepareSandboxFolder(dir + "/sandbox/nodes/inner");
       host::RefuseNestedSandbox(g_heldSandbox, g_heldJob);
     },
     [](const std::string& dir, const Ran&) {
       EXPECT_TRUE(fs::exists(dir + "/sandbox/nodes/inner/.hana-sandbox"));
     }},
    {"job_results_outside_the_sandbox", R"({"platform": {"jobResultsDirectory": "/tmp/results"}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.platform.jobResultsDirectory: expected a folder below the sandbox's "
     "jobresults/ (a relative path without \"..\" components), found the string \"/tmp/results\""},
    {"job_results_leaving_the_sandbox", R"({"platform": {"jobResultsDirectory": "a/../../x"}})",
     Job({"run", "{scenario}"}), 2,
     "{scenario}: $.platform.jobResultsDirectory: expected a folder below the sandbox's "
     "jobresults/"},
    {"job_results_kept_in_the_sandbox", R"({"platform": {"jobResultsDirectory": "area"}})",
     Job({"run", "{scenario}"}), 0, "job status 1 (success)", nullptr,
     [](const std::string& dir, const Ran& ran) {
       ASSERT_TRUE(ran.report.is_object());
       EXPECT_THAT(ran.report["marker"]["path"].get<std::string>(),
                   StartsWith(dir + "/sandbox/jobresults/area/"));
     }},

    // A map file left in /tmp that this run cannot replace is refused before the job starts.
    {"map_file_cannot_be_replaced", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: the map file /tmp/.hanaTARNRstMapFile_{jobid} cannot be replaced: "
     "Directory not empty; remove it, or choose another --job-id",
     [](const std::string&) {
       fs::create_directories("/tmp/.hanaTARNRstMapFile_" + std::to_string(getpid() * 100LL + 9) +
                              "/x");
     },
     [](const std::string&, const Ran& ran) {
       EXPECT_EQ(ran.out, "");  // nothing ran
       fs::remove_all("/tmp/.hanaTARNRstMapFile_" + std::to_string(getpid() * 100LL + 9));
     }},

    // What a job restores must fit: under a cap the user can raise, and in the sandbox's file
    // system, both known before the database is stopped.
    {"larger_than_the_size_cap", "", Job({"run", kInPlace, "--max-size", "100K"}), 2,
     "hana-restore: error: the job restores up to 576 KiB (the index files its restore records "
     "name), more than --max-size allows (100 KiB); raise --max-size to run it"},
    // Of a backup history, the largest backup counts: the framework may hand out any of them.
    {"history_larger_than_the_size_cap", "",
     Job({"run", Example("history-data-only.json"), "--max-size", "300K"}), 2,
     "hana-restore: error: the job restores up to 320 KiB"},
    {"size_cap_not_a_size", "", Job({"run", kInPlace, "--max-size", "lots"}), 2,
     "--max-size: expected a size such as 5000, 100K or 64G, found lots"},
    {"larger_than_the_free_space", Restoring62TiB(), Job({"run", "{scenario}", "--max-size", "2P"}),
     2,
     " more once an earlier run's files are cleared; the job restores up to 61.0 TiB in 1000000 "
     "files, which take ",
     // A sandbox an earlier run left: judged before clearing, so a refusal loses nothing.
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox/nodes/c0/fs");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
       std::ofstream(dir + "/sandbox/nodes/c0/fs/earlier") << std::string(8192, 'e');
     },
     [](const std::string& dir, const Ran& ran) {
       EXPECT_THAT(ran.out, Not(HasSubstr("MountSnaps")));  // the database was never stopped
       EXPECT_TRUE(fs::exists(dir + "/sandbox/nodes/c0/fs/earlier"));
     }},

    // A folder of someone else's (/etc) holds links of its own: what counts is whose it is.
    {"sandbox_not_made_by_this_program_holding_a_link", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: refusing to use {sandbox} as the sandbox: it is not empty and was not "
     "made by hana-restore (it has no .hana-sandbox file); name a new or empty folder",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox");
       fs::create_symlink("/usr/share/zoneinfo/UTC", dir + "/sandbox/localtime");
     },
     [](const std::string& dir, const Ran&) {
       EXPECT_TRUE(fs::is_symlink(dir + "/sandbox/localtime"));
     }},
    // Links planted in the sandbox.
    {"sandbox_marker_is_a_link", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: refusing to use {sandbox} as the sandbox: its entry .hana-sandbox is "
     "a symbolic link",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox");
       std::ofstream(dir + "/outside") << "keep me";
       fs::create_symlink(dir + "/outside", dir + "/sandbox/.hana-sandbox");
     },
     [](const std::string& dir, const Ran&) { EXPECT_EQ(ReadFile(dir + "/outside"), "keep me"); }},
    {"sandbox_job_results_is_a_link", "", Job({"run", kInPlace}), 2,
     "hana-restore: error: refusing to use {sandbox} as the sandbox: its entry jobresults is a "
     "symbolic link",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox");
       fs::create_directories(dir + "/elsewhere");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
       fs::create_directory_symlink(dir + "/elsewhere", dir + "/sandbox/jobresults");
     },
     [](const std::string& dir, const Ran&) { EXPECT_TRUE(fs::is_empty(dir + "/elsewhere")); }},
    // A dry run keeps the node file systems, but none reached through a link: the links go,
    // what they point at stays.
    {"node_folders_are_links_for_a_plan", "", Job({"plan", kInPlace}), 0, "every node's fs/ kept)",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox/nodes/coordhost");
       fs::create_directories(dir + "/elsewhere/fs");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
       std::ofstream(dir + "/elsewhere/fs/kept") << "keep me";
       fs::create_directory_symlink(dir + "/elsewhere", dir + "/sandbox/nodes/ghost");
       fs::create_directory_symlink(dir + "/elsewhere/fs", dir + "/sandbox/nodes/coordhost/fs");
     },
     [](const std::string& dir, const Ran& ran) {
       EXPECT_EQ(ReadFile(dir + "/elsewhere/fs/kept"), "keep me");
       EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/sandbox/nodes/ghost")));
       EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/sandbox/nodes/coordhost/fs")));
       ASSERT_TRUE(ran.report.is_object());
       for (const json& node : ran.report["plan"]["nodes"])
         EXPECT_TRUE(node["unknown"].empty()) << node;
     }},

    // A folder planted as a link in a node's file system is not the backup's: the dry run lists
    // the link itself, and nothing behind it.
    {"folder_link_in_a_node_file_system_for_a_plan", "", Job({"plan", kInPlace}), 0,
     "not in the backup: /hana/data/H01/mnt00001/elsewhere",
     [](const std::string& dir) {
       fs::create_directories(dir + "/sandbox/nodes/coordhost/fs/hana/data/H01/mnt00001");
       fs::create_directories(dir + "/elsewhere");
       std::ofstream(dir + "/sandbox/.hana-sandbox");
       std::ofstream(dir + "/elsewhere/hidden.dat") << "keep me";
       fs::create_directory_symlink(dir + "/elsewhere",
                                    dir +
                                        "/sandbox/nodes/coordhost/fs/hana/data/H01/mnt00001/"
                                        "elsewhere");
     },
     [](const std::string& dir, const Ran& ran) {
       EXPECT_EQ(ReadFile(dir + "/elsewhere/hidden.dat"), "keep me");
       EXPECT_THAT(ran.out, Not(HasSubstr("hidden.dat")));
     }},

    // What the console echoes.
    {"escape_sequences_in_a_name",
     "{\"name\": \"x\\u001b[2K\\rjob status 1 (success)\", \"job\": {\"items\": {\"failed\": 1}}}",
     Job({"run", "{scenario}"}), 1, "hana-restore: x\\x1b[2K\\x0djob status 1 (success)", nullptr,
     [](const std::string&, const Ran& ran) {
       EXPECT_THAT(ran.out, Not(HasSubstr("\x1b"))) << ran.out;
       EXPECT_THAT(ran.out, Not(HasSubstr("\r")));
     }},
    // C1 controls and bidirectional overrides act on a terminal as escapes do.
    {"c1_controls_and_bidi_overrides_in_a_name",
     "{\"name\": \"x\\u0085\\u009b2Jy\\u202ez\\u2066\", \"job\": {\"items\": {\"failed\": 1}}}",
     Job({"run", "{scenario}"}), 1,
     "hana-restore: x\\xc2\\x85\\xc2\\x9b2Jy\\xe2\\x80\\xaez\\xe2\\x81\\xa6", nullptr,
     [](const std::string&, const Ran& ran) {
       for (const char* raw : {"\xc2\x85", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
         EXPECT_THAT(ran.out, Not(HasSubstr(raw)));
     }},
    // Everything else left to its default: a restore that works. A name is any size of user
    // data: cut, saying so.
    {"long_name_cut_with_its_size", "{\"name\": \"" + std::string(100000, 'n') + "\"}",
     Job({"run", "{scenario}"}), 0, "nnnn... (100000 bytes in all)"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HostileCase : public Hostile, public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    g_heldJob = host::RunLock();
    g_heldSandbox = host::SandboxFolder();
    Hostile::TearDown();
  }
};

TEST_P(HostileCase, EndsWithItsExitStatusAndMessage) {
  const Case& c = GetParam();
  if (!c.scenario.empty()) Write(ScenarioPath(), c.scenario);
  if (c.setup) c.setup(m_dir);
  Ran ran = Run(c.args);
  std::string message = Expand(c.message);
  for (size_t at; (at = message.find("{pid}")) != std::string::npos;)
    message.replace(at, 5, std::to_string(getpid()));
  EXPECT_EQ(ran.exit, c.exit) << ran.out << ran.err;
  if (c.exit == 2) {
    EXPECT_THAT(ran.err, HasSubstr(message));
    EXPECT_LT(ran.err.size(), 2500u);   // an echo is cut, never the whole input
    EXPECT_TRUE(ran.report.is_null());  // exit 2: nothing ran, no report
  } else {
    EXPECT_THAT(ran.out, HasSubstr(message)) << ran.err;
  }
  if (c.after) c.after(m_dir, ran);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scenario's JSON Schema refuses what the loader refuses here (each refusal of this table can
// be said in a schema) and takes the rest.
class HostileSchema : public ::testing::TestWithParam<Case> {};

TEST_P(HostileSchema, AgreesWithTheLoader) {
  const Case& c = GetParam();
  static const SchemaCheck schema(
      json::parse(ReadFile(std::string(HANA_SOURCE_DIR) + "/docs/scenario.schema.json")));
  bool refused = false;
  try {
    host::ParseScenario(c.scenario, "scenario.json");
  } catch (const host::ScenarioError&) {
    refused = true;
  }
  EXPECT_EQ(schema.Problems(json::parse(c.scenario)) != "", refused);
}

// Only the cases that give a scenario; the others are about the command line or the folders.
std::vector<Case> CasesWithAScenario() {
  std::vector<Case> cases;
  for (const Case& c : kCases)
    if (!c.scenario.empty()) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileSchema, ::testing::ValuesIn(CasesWithAScenario()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Where the outputs go: whatever stands at an output's name, the run writes the output and
// leaves the name what it was (a device, a fifo, a link), never writes through a link beside
// it, and refuses before the sandbox is touched what it cannot or must not write.

// Reads a pipe or fifo on a thread of its own until every writer has closed it, so that the
// program never waits on a full pipe.
class Drain {
 public:
  // The read end of a new pipe; Writer() is its write end, for the program.
  Drain() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    m_read = fds[0];
    m_write = fds[1];
    Start();
  }
  // A fifo at `path`: opened for reading (and, by the test itself, for writing, so that its end
  // comes only when the test says so) before the program looks for a reader.
  explicit Drain(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    m_read = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_read, 0);
    fcntl(m_read, F_SETFL, fcntl(m_read, F_GETFL) & ~O_NONBLOCK);
    m_write = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    Start();
  }
  ~Drain() { Text(); }
  int Writer() const { return m_write; }
  // Everything read, once the test's own write end is closed and the program has ended.
  const std::string& Text() {
    if (m_write >= 0) close(m_write);
    m_write = -1;
    if (m_thread.joinable()) m_thread.join();
    if (m_read >= 0) close(m_read);
    m_read = -1;
    return m_text;
  }

 private:
  void Start() {
    m_thread = std::thread([this] {
      char chunk[65536];
      for (ssize_t got; (got = read(m_read, chunk, sizeof chunk)) != 0;) {
        if (got > 0)
          m_text.append(chunk, static_cast<size_t>(got));
        else if (errno != EINTR)
          break;
      }
    });
  }
  int m_read = -1, m_write = -1;
  std::thread m_thread;
  std::string m_text;
};

std::unique_ptr<Drain> g_drain;  // the case's fifo or console pipe, when it has one

struct OutputCase {
  const char* name;
  std::vector<std::string> outputs;  // added to a run of the in-place example
  int exit;
  std::string message;  // in standard error (exit 2) or standard output
  std::function<void(const std::string& dir)> setup = nullptr;
  std::function<void(const std::string& dir, const Ran&)> after = nullptr;
  bool consolePipe = false;  // standard output a pipe (read into Ran::out) rather than a file
  bool inTheFolder = false;  // run in the test's folder, so relative names lie there
};

std::string Plugin() {
#ifdef HANA_PLUGIN_PATH
  return HANA_PLUGIN_PATH;
#else
  return "";
#endif
}

bool IsLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

// A private file the run left in `dir` (its name starts with a dot).
std::string LeftOver(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().front() == '.') return entry.path().string();
  return "";
}

void CopyPlugin(const std::string& dir) { fs::copy_file(Plugin(), dir + "/plugin.so"); }

void PluginIntact(const std::string& dir, const Ran&) {
  EXPECT_EQ(ReadFile(dir + "/plugin.so"), ReadFile(Plugin()));
}

void ReportIn(const std::string& text) {
  const json report = json::parse(text, nullptr, false);
  ASSERT_TRUE(report.is_object()) << text.substr(0, 200);
  EXPECT_EQ(report["jobStatus"], 1);
}

const OutputCase kOutputCases[] = {
    {"report_to_dev_null",
     {"--report", "/dev/null"},
     0,
     "job status 1 (success)",
     nullptr,
     [](const std::string&, const Ran&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
    {"html_to_dev_null",
     {"--html", "/dev/null"},
     0,
     "job status 1 (success)",
     nullptr,
     [](const std::string&, const Ran&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
    {"report_to_dev_stdout_on_a_pipe",
     {"--report", "/dev/stdout", "--quiet"},
     0,
     "\"jobStatus\": 1",
     nullptr,
     [](const std::string&, const Ran&) { EXPECT_TRUE(IsLink("/dev/stdout")); },
     true},
    {"html_to_dev_stdout_on_a_pipe",
     {"--html", "/dev/stdout", "--quiet"},
     0,
     "<!DOCTYPE html>",
     nullptr,
     [](const std::string&, const Ran&) { EXPECT_TRUE(IsLink("/dev/stdout")); },
     true},
    {"html_to_standard_output",
     {"--html", "-"},
     0,
     "<!DOCTYPE html>",
     nullptr,
     [](const std::string&, const Ran& ran) {
       EXPECT_THAT(ran.err, HasSubstr("job status 1 (success)"));  // the console moved there
       EXPECT_THAT(ran.out.substr(0, 100), StartsWith("<!DOCTYPE html>"));
     }},
    {"report_to_a_fifo_with_a_reader",
     {"--report", "{dir}/fifo"},
     0,
     "job status 1 (success)",
     [](const std::string& dir) { g_drain = std::make_unique<Drain>(dir + "/fifo"); },
     [](const std::string& dir, const Ran&) {
       ReportIn(g_drain->Text());
       EXPECT_TRUE(fs::is_fifo(dir + "/fifo"));
     }},
    // Refused at once, rather than waited on with nothing said.
    {"report_to_a_fifo_without_a_reader",
     {"--report", "{dir}/fifo"},
     2,
     "hana-restore: error: cannot write the report file {dir}/fifo: it is a fifo that no program "
     "reads; start its reader first",
     [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0); },
     [](const std::string& dir, const Ran&) { EXPECT_FALSE(fs::exists(dir + "/sandbox")); }},
    {"html_beside_a_planted_link",
     {"--html", "{dir}/page.html"},
     0,
     "job status 1 (success)",
     [](const std::string& dir) {
       std::ofstream(dir + "/outside") << "keep me";
       fs::create_symlink(dir + "/outside", dir + "/page.html.part");
       fs::create_symlink(dir + "/outside", dir + "/.page.html.part");
     },
     [](const std::string& dir, const Ran&) {
       EXPECT_EQ(ReadFile(dir + "/outside"), "keep me");
       EXPECT_THAT(ReadFile(dir + "/page.html"), StartsWith("<!DOCTYPE html>"));
     }},
    // The file a link leads to is replaced; the link stays.
    {"report_through_a_link_to_a_file",
     {"--report", "{dir}/link.json"},
     0,
     "job status 1 (success)",
     [](const std::string& dir) {
       std::ofstream(dir + "/real.json") << "old";
       fs::permissions(dir + "/real.json", fs::perms::owner_read | fs::perms::owner_write);
       fs::create_symlink(dir + "/real.json", dir + "/link.json");
     },
     [](const std::string& dir, const Ran&) {
       EXPECT_TRUE(IsLink(dir + "/link.json"));
       ReportIn(ReadFile(dir + "/real.json"));
       // The replaced file's permissions pass on, and no private file stays behind.
       EXPECT_EQ(fs::status(dir + "/real.json").permissions(),
                 fs::perms::owner_read | fs::perms::owner_write);
       EXPECT_EQ(LeftOver(dir), "");
     }},
    // Names compared by the folder they lie in, whether the file exists or not.
    {"report_and_html_one_free_name",
     {"--report", "x.html", "--html", "./x.html"},
     2,
     "hana-restore: error: --html and --report name the same file ./x.html",
     nullptr,
     [](const std::string& dir, const Ran&) {
       EXPECT_FALSE(fs::exists(dir + "/x.html"));
       EXPECT_FALSE(fs::exists(dir + "/sandbox"));
       EXPECT_EQ(LeftOver(dir), "");
     },
     false,
     true},
    {"report_and_html_two_links_of_one_file",
     {"--report", "{dir}/a.json", "--html", "{dir}/b.json"},
     2,
     "hana-restore: error: --html and --report name the same file {dir}/b.json",
     [](const std::string& dir) {
       std::ofstream(dir + "/a.json") << "old";
       fs::create_hard_link(dir + "/a.json", dir + "/b.json");
     }},
    {"standard_output_by_two_names",
     {"--report", "-", "--html", "/dev/stdout"},
     2,
     "hana-restore: error: --html and --report name the same file /dev/stdout"},
    // The plug-in the run has loaded is not truncated under it, nor replaced.
    {"report_is_the_loaded_plugin",
     {"--plugin", "{dir}/plugin.so", "--report", "{dir}/plugin.so"},
     2,
     "hana-restore: error: the report file {dir}/plugin.so is {dir}/plugin.so, which this run "
     "has loaded (the plug-in or a library it uses); name another file for the report",
     CopyPlugin,
     PluginIntact},
    {"html_is_the_loaded_plugin_through_a_link",
     {"--plugin", "{dir}/plugin.so", "--html", "{dir}/page.html"},
     2,
     "hana-restore: error: the HTML report {dir}/page.html is {dir}/plugin.so, which this run has "
     "loaded",
     [](const std::string& dir) {
       CopyPlugin(dir);
       fs::create_symlink(dir + "/plugin.so", dir + "/page.html");
     },
     [](const std::string& dir, const Ran& ran) {
       PluginIntact(dir, ran);
       EXPECT_TRUE(IsLink(dir + "/page.html"));
     }},
    {"report_in_a_folder_others_may_write",
     {"--report", "{dir}/open/report.json"},
     2,
     "hana-restore: error: cannot write the report file {dir}/open/report.json: the folder "
     "{dir}/open may be written by other users (mode 0777, without the sticky bit)",
     [](const std::string& dir) {
       fs::create_directory(dir + "/open");
       fs::permissions(dir + "/open", fs::perms::all);
     },
     [](const std::string& dir, const Ran&) { EXPECT_TRUE(fs::is_empty(dir + "/open")); }},
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class OutputTarget : public Hostile, public ::testing::WithParamInterface<OutputCase> {
 protected:
  void TearDown() override {
    g_drain.reset();
    Hostile::TearDown();
  }
};

TEST_P(OutputTarget, IsWrittenWithoutReplacingWhatItNames) {
  const OutputCase& c = GetParam();
  if (c.setup) c.setup(m_dir);
  std::vector<std::string> args = {"run",       kInPlace,   "--sandbox",
                                   "{sandbox}", "--job-id", "{jobid}"};
  args.insert(args.end(), c.outputs.begin(), c.outputs.end());
  if (c.inTheFolder) m_workingFolder = m_dir;
  std::unique_ptr<Drain> console;
  if (c.consolePipe) console = std::make_unique<Drain>();
  const pid_t pid = Start(args, {}, -1, console ? console->Writer() : -1);
  Ran ran = Finish(pid);
  if (console) ran.out = console->Text();
  const std::string message = Expand(c.message);
  EXPECT_EQ(ran.exit, c.exit) << ran.out.substr(0, 2000) << ran.err;
  EXPECT_THAT(c.exit == 2 ? ran.err : ran.out, HasSubstr(message)) << ran.err;
  if (c.after) c.after(m_dir, ran);
}

INSTANTIATE_TEST_SUITE_P(Shapes, OutputTarget, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

// Where the signal lands: the first node task waits (through the host's test hook) until the
// run is stopped; a snapshot revert of a minute is cut short by the stop. The signal is sent once
// the host has said through a pipe that the stage is under way. A host that ends before closes
// the pipe, so the test cannot hang.
struct InterruptCase {
  int signal;
  const char* stage;  // the line the host says: "hand-out" or "revert"
};

class Interrupt : public Hostile, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupt, StopsAtOnceRemovesTheMapFileAndReportsWhatWasDone) {
  const auto [signal, stage] = GetParam();
  const bool revert = std::string(stage) == "revert";
  std::string scenario = Example("scale-out-snapshot-mount.json");
  if (revert) {
    json text = json::parse(ReadFile(Example("scale-out-snapshot-revert.json")));
    text["snapshots"]["revertMillis"] = 60000;
    Write(ScenarioPath(), text.dump());
    scenario = ScenarioPath();
  }
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  pid_t pid = Start(Job({"run", scenario}), {"HANA_RESTORE_TEST_HANDOUT=/dev/fd/3"}, pipeFds[1]);
  close(pipeFds[1]);
  char told[16] = {};
  const ssize_t got = read(pipeFds[0], told, sizeof told - 1);
  close(pipeFds[0]);
  if (got <= 0) {
    Ran early = Finish(pid);
    FAIL() << "the host ended before the " << stage << ": " << early.out << early.err;
  }
  EXPECT_EQ(std::string(told), std::string(stage) + "\n");
  ASSERT_EQ(kill(pid, signal), 0);
  Ran ran = Finish(pid);
  EXPECT_EQ(ran.exit, 128 + signal) << ran.out << ran.err;
  const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
  const std::string mapFile = "/tmp/.hanaTARNRstMapFile_" + std::to_string(JobId());
  std::vector<std::string> lines;
  std::istringstream stream(ran.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "hana-restore: interrupted by " + name +
                              ": node controllers stopped after 0 files restored, map file " +
                              mapFile + " removed, report written to " + ReportPath() +
                              ", sandbox " + Sandbox());
  EXPECT_THAT(ran.out, Not(HasSubstr("job status")));
  EXPECT_FALSE(fs::exists(mapFile));
  EXPECT_FALSE(fs::exists(mapFile + ".lock"));
  ASSERT_TRUE(ran.report.is_object());
  EXPECT_TRUE(ran.report["interrupted"].get<bool>());
  // What was done is there: the steps up to the stage, no completion after it.
  std::vector<std::string> ops;
  for (const json& step : ran.report["steps"]) ops.push_back(step["op"]);
  EXPECT_THAT(ops, testing::Contains("MountSnaps"));
  EXPECT_THAT(ops, Not(testing::Contains("OnComplete")));
  // A revert cut short reverted no client: neither the one whose revert said it started nor
  // the other, whose revert ran beside it; no task was handed out after it.
  if (revert) {
    EXPECT_THAT(ops, Not(testing::Contains("getTask")));
    EXPECT_EQ(ran.report["reverts"], json::array());
    size_t reverts = 0;
    for (const json& call : ran.report["calls"])
      if (call["op"] == "RevertSnaps") {
        ++reverts;
        EXPECT_FALSE(call["ok"].get<bool>()) << call;
      }
    EXPECT_EQ(reverts, 2u);
  }
  EXPECT_TRUE(ran.report["databaseStopped"].get<bool>());
  // The database it left stopped is the first thing the summary tells.
  EXPECT_EQ(ran.report["summary"]["outcome"], "interrupted");
  EXPECT_EQ(ran.report["summary"]["notRecoveredBecause"],
            "the run was interrupted before the recovery");
  EXPECT_THAT(ran.out, HasSubstr("\nsummary: interrupted\n"));
  EXPECT_THAT(ran.out, HasSubstr("STOPPED AND NOT RECOVERED: the run was interrupted"));
}

// SIGHUP (the terminal closed) ends the run as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupt,
    ::testing::Values(InterruptCase{SIGINT, "hand-out"}, InterruptCase{SIGTERM, "hand-out"},
                      InterruptCase{SIGHUP, "hand-out"}, InterruptCase{SIGINT, "revert"},
                      InterruptCase{SIGTERM, "revert"}, InterruptCase{SIGHUP, "revert"}),
    [](const auto& info) {
      const int signal = info.param.signal;
      return std::string(signal == SIGINT   ? "SIGINT"
                         : signal == SIGHUP ? "SIGHUP"
                                            : "SIGTERM") +
             (std::string(info.param.stage) == "revert" ? "_InARevert" : "_InTheHandOut");
    });

// A signal while an earlier run's files are cleared stops the clearing at once, after the header
// (the signal is already pending when the program starts, so no timing is involved).
TEST_F(Hostile, SignalWhileClearingStopsAtOnce) {
#ifdef HANA_HOST_PATH
  ASSERT_EQ(Run(Job({"run", kInPlace, "--quiet"})).exit, 0);
  const std::string kept =
      Sandbox() + "/nodes/coordhost/fs/hana/data/H01/mnt00001/hdb00001/datavolume_0000.dat";
  ASSERT_TRUE(fs::exists(kept));
  std::vector<std::string> argv = {"/bin/sh", "-c", "kill -TERM $$; exec \"$0\" \"$@\"",
                                   HANA_HOST_PATH};
  for (const std::string& arg : Job({"run", kInPlace})) argv.push_back(Expand(arg));
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = m_dir + "/out", err = m_dir + "/err";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran = Finish(pid);
  EXPECT_EQ(ran.exit, 128 + SIGTERM) << ran.out << ran.err;
  EXPECT_THAT(ran.out, StartsWith("hana-restore: "));  // the header came first
  EXPECT_THAT(ran.out,
              HasSubstr("hana-restore: interrupted by SIGTERM while clearing the sandbox " +
                        Sandbox() + ": no step was called, nothing restored\n"));
  EXPECT_TRUE(fs::exists(kept));  // stopped before its first entry
  EXPECT_TRUE(ran.report.is_null());
  const std::string mapFile = "/tmp/.hanaTARNRstMapFile_" + std::to_string(JobId());
  EXPECT_FALSE(fs::exists(mapFile + ".lock"));
#endif
}

// A console piped into a program that stops reading (head) does not end the run half way: the
// job runs to its end, its map file and lock go, the report is whole, and the cut view is told.
TEST_F(Hostile, ClosedConsolePipeDoesNotEndTheRun) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  close(pipeFds[0]);
  const pid_t pid = Start(Job({"run", kInPlace}), {}, -1, pipeFds[1]);
  close(pipeFds[1]);
  Ran ran = Finish(pid);
  EXPECT_EQ(ran.exit, 0) << ran.err;
  EXPECT_THAT(ran.err,
              HasSubstr("hana-restore: error: cannot write the console view: Broken pipe"));
  ASSERT_TRUE(ran.report.is_object());
  EXPECT_EQ(ran.report["jobStatus"], 1);
  const std::string mapFile = "/tmp/.hanaTARNRstMapFile_" + std::to_string(JobId());
  EXPECT_FALSE(fs::exists(mapFile));
  EXPECT_FALSE(fs::exists(mapFile + ".lock"));
}

TEST_F(Hostile, ReusedSandboxClearsOldJobResultsAndSaysSo) {
  ASSERT_EQ(Run(Job({"run", kInPlace, "--quiet"})).exit, 0);
  // A marker an earlier job left where this job's would be.
  const std::string stale = Sandbox() + "/jobresults/TARN_JobResults/2/0/" +
                            std::to_string(JobId()) + "/DO_NOT_USE_COPY_PRECEDENCE";
  fs::create_directories(fs::path(stale).parent_path());
  std::ofstream(stale) << "";
  Ran ran = Run(Job({"run", kInPlace}));
  EXPECT_EQ(ran.exit, 0) << ran.out << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("cleared what an earlier run left in the sandbox: nodes/ ("));
  EXPECT_THAT(ran.out, HasSubstr(", jobresults/ ("));
  EXPECT_THAT(ran.out, HasSubstr(", coordinator.log"));
  ASSERT_TRUE(ran.report.is_object());
  EXPECT_FALSE(ran.report["marker"]["present"].get<bool>());
}

TEST_F(Hostile, TemporarySandboxIsRemovedUnlessKept) {
  for (bool keep : {false, true}) {
    std::vector<std::string> args = {"run", kInPlace, "--job-id", "{jobid}"};
    if (keep) args.push_back("--keep-sandbox");
    Ran ran = Run(args);
    ASSERT_EQ(ran.exit, 0) << ran.out << ran.err;
    const std::string prefix = "sandbox folder ";
    const size_t at = ran.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << ran.out;
    const std::string rest = ran.out.substr(at + prefix.size());
    const std::string folder = rest.substr(0, rest.find(' '));
    EXPECT_THAT(ran.out, HasSubstr("(sandbox " + folder + ")"));  // on the final line too
    EXPECT_EQ(fs::exists(folder), keep) << folder;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

TEST_F(Hostile, ReportLogCanBeLeftOutOrCutToWarnings) {
  const std::string scenario = Example("unpaired-source-path.json");  // warns of its path
  const std::pair<const char*, std::function<bool(const json&)>> choices[] = {
      {"all", [](const json& log) { return log.size() > 1; }},
      {"warnings",
       [](const json& log) {
         bool warnings = !log.empty();
         for (const json& record : log) warnings = warnings && record["level"] == -1;
         return warnings;
       }},
      {"none", [](const json& log) { return log.empty(); }},
  };
  for (const auto& [which, check] : choices) {
    Ran ran = Run(Job({"run", scenario, "--quiet", "--report-log", which}));
    ASSERT_TRUE(ran.report.is_object()) << which << ran.err;
    EXPECT_TRUE(check(ran.report["log"])) << which << ran.report["log"].dump();
  }
}

// A map file another user left in /tmp is refused, naming its owner (only root can make one).
TEST_F(Hostile, MapFileOfAnotherUserIsRefused) {
  const std::string mapFile = "/tmp/.hanaTARNRstMapFile_" + std::to_string(JobId());
  std::ofstream(mapFile) << "\"/a\",\"/b\"\n";
  if (chown(mapFile.c_str(), 65534, 65534) != 0) {
    fs::remove(mapFile);
    GTEST_SKIP() << "only root can give a file to another user";
  }
  Ran ran = Run(Job({"run", kInPlace}));
  EXPECT_EQ(ran.exit, 2);
  EXPECT_THAT(ran.err, HasSubstr("hana-restore: error: the map file " + mapFile + " belongs to "));
  EXPECT_THAT(ran.err, HasSubstr(" (uid 65534), not to the user of this run; it is not "
                                 "replaced: have its owner remove it, or choose another --job-id"));
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(fs::exists(mapFile));
  fs::remove(mapFile);
}

// A schema that cannot be written says why.
TEST_F(Hostile, SchemaToAFullDeviceSaysWhy) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const pid_t pid = Start({"schema"}, {}, -1, full);
  close(full);
  Ran ran = Finish(pid);
  EXPECT_EQ(ran.exit, 1);
  EXPECT_EQ(ran.err, "hana-restore: error: cannot write the schema: No space left on device\n");
}

// What the console shows of a text: escaped, cut without splitting a character, and a cut
// message keeps its reason.
TEST(ConsoleText, EscapesCutsAndKeepsTheReason) {
  const std::string longPath = "/hana/" + std::string(400, 'p');
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xc3\xa9t\xc3\xa9", "plain \xc3\xa9t\xc3\xa9"},  // other UTF-8 stays as it is
      {"a\x1b[2Kb\x7f", "a\\x1b[2Kb\\x7f"},
      {"c1 \xc2\x9b and \xc2\xa0", "c1 \\xc2\\x9b and \xc2\xa0"},  // U+00A0 is no control
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa9\xe2\x80\xa9",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa9\xe2\x80\xa9"},
      {std::string(99, 'n') + "\xc3\xa9", std::string(99, 'n') + "... (101 bytes in all)"},
      {"cannot create " + longPath + ": File name too long",
       "cannot create /hana/" + std::string(80, 'p') + "... (" +
           std::to_string(longPath.size() + 34) + " bytes in all) ...: File name too long"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(host::Printable(text, 100), shown) << text;
}

// A long console line on a terminal is broken at blanks, never cut: its continuation lines
// stand under its text, and no word is split.
TEST(ConsoleText, WrapsAtBlanksUnderTheText) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    std::string line;
    size_t width;
    Lines lines;
  } kCases[] = {
      {"fits", "  ok    short", 20, {"  ok    short"}},
      {"not a terminal", std::string(50, 'x') + " y", 0, {std::string(50, 'x') + " y"}},
      {"under its value column",
       "  reason             one two three four five six seven eight nine",
       50,
       {"  reason             one two three four five six",
        "                     seven eight nine"}},
      {"four more than the line without columns",
       "job status 2 (failed): alpha beta gamma",
       20,
       {"job status 2", "    (failed): alpha", "    beta gamma"}},
      // Breaking before it would only leave a line short.
      {"a word too long for any line stays where it is",
       "cannot create /" + std::string(30, 'p') + ": File name too long",
       24,
       {"cannot create /" + std::string(30, 'p') + ":", "    File name too long"}},
      // Columns are characters: "é" is two bytes and one column.
      {"characters, not bytes",
       "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9 ab",
       8,
       {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9", "    ab"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(host::Wrap(c.line, c.width), c.lines) << c.name;
}

// The sandbox platform's settings hold only what the scenario lists.
TEST(SandboxSettings, AbsentSettingIsNotFound) {
  auto world = std::make_shared<sandbox::World>();
  sandbox::ScopedWorld scope(world);
  int64_t value = 0;
  EXPECT_FALSE(TARNPlatformInfo::getNumber("FileSystemAgent", "nDefaultStreamsPerNode", &value));
  world->EditScenario().platform.settings["FileSystemAgent"]["nDefaultStreamsPerNode"] = 8;
  EXPECT_TRUE(TARNPlatformInfo::getNumber("FileSystemAgent", "nDefaultStreamsPerNode", &value));
  EXPECT_EQ(value, 8);
}

}  // namespace

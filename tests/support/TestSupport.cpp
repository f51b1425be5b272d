/*
 * Implements the shared fixture. SetUp makes a fresh temp folder, a sandbox world installed
 * through a ScopedWorld, a job id unique to this process and test, and an in-memory log sink at
 * level 2. TearDown undoes these steps and deletes the folder and the map file. The log helpers
 * read that sink's records, CallNames reads the world's journal, and FailCall adds fault rules to
 * it. The coordinator helpers build coordinators on top of the installed world.
 */
#include "support/TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/CoordinatorSeam.h"

namespace testsupport {

void SandboxTest::SetUp() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array and not
  // a string literal.
  char pattern[] = "/tmp/hana-test-XXXXXX";
  char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  m_dir = made;
  m_world = std::make_shared<sandbox::World>(sandbox::Scenario{}, m_dir);
  // Test programs run in parallel and the map file lives in /tmp under the job id.
  static int counter = 0;
  // The pid keeps parallel programs apart and the counter keeps tests apart: pid 1234 on its third
  // test gives 1234003. After 999 tests the counter wraps and ids repeat.
  m_world->EditScenario().job.id = static_cast<int64_t>(getpid()) * 1000 + (++counter % 1000);
  m_scope = std::make_unique<sandbox::ScopedWorld>(m_world);
  m_log = std::make_shared<CMemoryLogSink>();
  // The global logger's level is saved here so that TearDown can restore it for the next test.
  m_previousLevel = g_ptrLogWriter->GetLevel();
  g_ptrLogWriter->SetLevel(2);
  g_ptrLogWriter->AddSink(m_log);
}

void SandboxTest::TearDown() {
  // The sink and level are restored before the world goes away, which leaves the global logger as
  // SetUp found it.
  g_ptrLogWriter->RemoveSink(m_log);
  g_ptrLogWriter->SetLevel(m_previousLevel);
  m_scope.reset();
  std::error_code ignored;
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  // The map file sits directly in /tmp, outside m_dir, so it needs its own remove. It is named by
  // the job id, which is read through m_world, still held here.
  std::filesystem::remove(MapFilePath(), ignored);
}

std::string SandboxTest::MapFilePath() const {
  return "/tmp/.hanaTARNRstMapFile_" + std::to_string(m_world->scenario().job.id);
}

std::vector<std::string> SandboxTest::LogTexts() const { return m_log->Texts(); }

std::vector<CLogRecord> SandboxTest::LogRecords() const { return m_log->Records(); }

std::vector<std::string> SandboxTest::LogFunctions(const std::string& start) const {
  std::vector<std::string> functions;
  // This is a prefix match, so an empty start matches every record.
  for (const auto& record : m_log->Records())
    if (record.text.compare(0, start.size(), start) == 0) functions.push_back(record.function);
  return functions;
}

::testing::AssertionResult SandboxTest::WrittenUnder(const RecordOperation& row) const {
  const std::vector<std::string> functions = LogFunctions(row.start);
  if (functions.empty())
    return ::testing::AssertionFailure() << "no record starts with \"" << row.start << "\"";
  // A single matching record under another signature fails the whole row.
  for (const std::string& function : functions)
    if (function.find(row.operation) == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << row.start << "...\" written under "
                                           << function << ", not " << row.operation;
  return ::testing::AssertionSuccess();
}

bool SandboxTest::Logged(const std::string& text, int level) const {
  for (const auto& record : m_log->Records())
    if (record.text == text && record.level == level) return true;
  return false;
}

std::vector<std::string> SandboxTest::CallNames() const {
  std::vector<std::string> names;
  for (const auto& call : m_world->Journal()) names.push_back(call.service + "." + call.op);
  return names;
}

void SandboxTest::FailCall(const std::string& call, uint32_t nth, uint32_t code,
                           const std::string& message) {
  sandbox::FaultRule rule;
  rule.call = call;
  rule.nth = nth;
  rule.error = sandbox::Failure{code, message};
  m_world->AddFault(rule);
}

std::unique_ptr<HANAVELA::HANARestoreCoordinator> SandboxTest::MakeCoordinator() {
  auto coordinator = std::make_unique<HANAVELA::HANARestoreCoordinator>();
  DistributedVELA::CClientConfigPtr config;
  CProgramArgumentsPtr arguments(new CProgramArguments());
  TARNJobClientPtr jobClient(new TARNJobClient());
  TARNJobCtrlClientPtr jobControl(new TARNJobCtrlClient());
  // EXPECT rather than ASSERT, so a coordinator is returned even when initialization fails.
  EXPECT_FALSE(coordinator->initialize(config, arguments, jobClient, jobControl).IsError());
  EXPECT_FALSE(coordinator->getClientConfigObject(config).IsError());
  return coordinator;
}

std::unique_ptr<HANAVELA::HANARestoreCoordinator> SandboxTest::MakePlannedCoordinator(
    uint64_t srcInstanceId, uint64_t destInstanceId) {
  // The task holds the ids the planning read; the backup index and archives answer for its source.
  scenario().task.sourceInstanceId = srcInstanceId;
  scenario().task.destinationInstanceId = destInstanceId;
  auto coordinator = MakeCoordinator();
  CoordinatorSeam::Planned(*coordinator, scenario().job.id, srcInstanceId, destInstanceId);
  return coordinator;
}

const std::vector<std::string>& JobFailureNoticeArgs() {
  static const std::vector<std::string> args = {"301990034", "6", "0", "false", "300",
                                                "false",     "0", "0", "0",     "0"};
  return args;
}

std::string JobFailureNoticeCall() {
  std::string call = "jobclient.setPendingCauseAndEvent(";
  for (size_t i = 0; i < JobFailureNoticeArgs().size(); ++i)
    call += (i ? "," : "") + JobFailureNoticeArgs()[i];
  return call + ")";
}

}  // namespace testsupport

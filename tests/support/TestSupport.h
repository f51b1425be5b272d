// Shared test fixture: a fresh sandbox world per test, its own folder, and the log records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "platform/LogWriter.h"
#include "sandbox/LogSinks.h"
#include "sandbox/World.h"

namespace testsupport {

// Log records by the start of their text, and the operation whose signature they must carry: the
// platform's log readers go by the signature.
struct RecordOperation {
  const char* start;
  const char* operation;  // "::name(" in the signature
};

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  sandbox::World& world() { return *m_world; }
  sandbox::Scenario& scenario() { return m_world->EditScenario(); }

  // Texts of the log records written so far, in order.
  std::vector<std::string> LogTexts() const;
  std::vector<CLogRecord> LogRecords() const;
  // The signatures of the records whose text starts with `start`, in order.
  std::vector<std::string> LogFunctions(const std::string& start) const;
  // Success when some record starts with the row's text and every such record carries its
  // operation.
  ::testing::AssertionResult WrittenUnder(const RecordOperation& row) const;
  // True when a record with exactly this text and level was written.
  bool Logged(const std::string& text, int level) const;
  void ClearLog() { m_log->Clear(); }

  // "service.op" of every journaled call, in order.
  std::vector<std::string> CallNames() const;
  // Makes the nth call (1-based; 0 = every call) of service.op fail.
  void FailCall(const std::string& call, uint32_t nth, uint32_t code = ERROR_FUNCTION_FAILED,
                const std::string& message = "injected failure");

  // Where the coordinator writes this test's restore map file (the job id is unique per test).
  std::string MapFilePath() const;

  // A coordinator after initialize and getClientConfigObject.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> MakeCoordinator();
  // A coordinator as planning leaves it for the later stages: restore task loaded and both
  // instance ids known, as the task holds them.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> MakePlannedCoordinator(uint64_t srcInstanceId,
                                                                           uint64_t destInstanceId);

  std::string m_dir;  // this test's sandbox folder, removed afterwards
  std::shared_ptr<sandbox::World> m_world;
  std::unique_ptr<sandbox::ScopedWorld> m_scope;
  std::shared_ptr<CMemoryLogSink> m_log;
  int m_previousLevel = 0;
};

// The arguments of the job failure notice as the journal shows its call,
// jobclient.setPendingCauseAndEvent: the job-failed cause, severity 6, category 0, no
// notification, message type 300, not suppressed, and no alert colour, flags or reserved values.
const std::vector<std::string>& JobFailureNoticeArgs();
// The whole call: "jobclient.setPendingCauseAndEvent(301990034,6,...)".
std::string JobFailureNoticeCall();

}  // namespace testsupport

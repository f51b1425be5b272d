// For tests that run the built hana-restore: a shell word, what the program wrote, and a folder
// of the test's own to run it in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport {

// `arg` as one word for /bin/sh, whatever it holds.
std::string Quote(const std::string& arg);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The exit status of a shell command; -1 when it did not exit.
int Shell(const std::string& command);

// A new folder under /tmp, removed with all it holds when this goes. Empty path when it could
// not be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "hana-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A folder per test for the host program's files; skipped where the program is not built.
template <typename Base = ::testing::Test>
class HostFolderTest : public Base {
 protected:
  void SetUp() override {
#ifndef HANA_HOST_PATH
    GTEST_SKIP() << "hana-restore is not built";
#endif
    m_folder = std::make_unique<TempFolder>();
    m_dir = m_folder->path();
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override { m_folder.reset(); }

  std::string m_dir;

 private:
  std::unique_ptr<TempFolder> m_folder;
};

}  // namespace testsupport

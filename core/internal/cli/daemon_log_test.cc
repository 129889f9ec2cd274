/*
 * Runs DaemonLog on real files in a temporary run folder and compares what is left on disk. The
 * cases cover rotation at the limit, records that do not fit, the file's mode, a symbolic link in
 * the log's place and the checks on the run folder. RouteStderr is not called, so the test's own
 * standard error stays as it is.
 */
#include "core/internal/cli/daemon_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/full_disk.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::cli {
namespace {

class DaemonLogTest : public ::testing::Test {
 protected:
  void SetUp() override { p_.Run = dir_.Mkdir("run"); }

  std::string Log() const { return p_.DaemonLog(); }

  testsupport::TempDir dir_;
  paths::Paths p_;
};

TEST_F(DaemonLogTest, RotatesOnlyAboveTheLimit) {
  struct Case {
    size_t size;
    bool rotated;
  };
  // With a limit of 10, a log of 10 bytes is appended to and one of 11 is renamed. Both files are
  // written anew in each round, so the rounds do not depend on each other.
  for (const Case& c : {Case{10, false}, Case{11, true}}) {
    testsupport::WriteFile(Log(), std::string(c.size, 'x'));
    testsupport::WriteFile(Log() + ".1", "older");
    DaemonLog log;
    ASSERT_TRUE(log.Open(10, p_).ok());
    log.Write("record\n");
    log.Close();
    if (c.rotated) {
      EXPECT_EQ(testsupport::ReadFile(Log() + ".1"), std::string(c.size, 'x')) << "replaces the older copy";
      EXPECT_EQ(testsupport::ReadFile(Log()), "record\n");
    } else {
      EXPECT_EQ(testsupport::ReadFile(Log() + ".1"), "older");
      EXPECT_EQ(testsupport::ReadFile(Log()), std::string(c.size, 'x') + "record\n");
    }
  }
}

TEST_F(DaemonLogTest, AFullDiskDropsWholeRecords) {
  DaemonLog log;
  ASSERT_TRUE(log.Attach(p_).ok());
  log.Write("{\"msg\":\"first\"}\n");
  {
    // The first record takes 16 bytes. The long one has 51 and would end at 67, past the limit of
    // 32; the last has 15 and ends at 31. It fits only if nothing of the long record was left
    // behind.
    testsupport::FileSizeLimit limit(32);
    log.Write("{\"msg\":\"" + std::string(40, 'x') + "\"}\n");
    log.Write("{\"msg\":\"fits\"}\n");
  }
  log.Close();
  EXPECT_EQ(testsupport::ReadFile(Log()), "{\"msg\":\"first\"}\n{\"msg\":\"fits\"}\n");
}

TEST_F(DaemonLogTest, TheFileIsPrivate) {
  testsupport::WriteFile(Log(), "");
  // The file exists beforehand with a wider mode, so 0600 can only come from the narrowing on
  // attach, not from creation.
  chmod(Log().c_str(), 0644);
  DaemonLog log;
  ASSERT_TRUE(log.Open(kDaemonLogLimit, p_).ok());
  EXPECT_TRUE(log.IsOpen());
  struct stat st;
  ASSERT_EQ(stat(Log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  log.Close();
  EXPECT_FALSE(log.IsOpen());
}

TEST_F(DaemonLogTest, ASymbolicLinkIsNotFollowed) {
  testsupport::WriteFile(dir_ / "elsewhere", "");
  std::filesystem::create_symlink(dir_ / "elsewhere", Log());
  DaemonLog log;
  errs::Error err = log.Open(kDaemonLogLimit, p_);
  ASSERT_FALSE(err.ok());
  // Only the prefix is compared; the rest carries the system's own error text.
  EXPECT_EQ(err.message().rfind("open log: ", 0), 0u) << err;
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(testsupport::ReadFile(dir_ / "elsewhere"), "");
}

TEST_F(DaemonLogTest, OpenUnlockedChecksTheRunFolder) {
  DaemonLog log;
  // Any uid other than the folder's owner will do, so no second account is needed.
  errs::Error err = log.OpenUnlocked(getuid() + 1, p_);
  EXPECT_EQ(err.message(), "run directory " + p_.Run + " is not owned by the current user");

  paths::Paths missing = p_;
  missing.Run = dir_ / "nowhere";
  err = log.OpenUnlocked(getuid(), missing);
  EXPECT_EQ(err.message(), "run directory " + missing.Run + " is not usable");

  // The same object is used after two refusals, which shows that they do not keep it from opening
  // later.
  ASSERT_TRUE(log.OpenUnlocked(getuid(), p_).ok());
  EXPECT_TRUE(log.IsOpen());
}

}  // namespace
}  // namespace corvane::cli

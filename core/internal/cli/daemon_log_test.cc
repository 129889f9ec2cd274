#include "core/internal/cli/daemon_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::cli {
namespace {

class DaemonLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "daemon-log-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    p_.Run = dir_ + "/run";
    std::filesystem::create_directory(p_.Run);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Log() const { return p_.DaemonLog(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string dir_;
  paths::Paths p_;
};

TEST_F(DaemonLogTest, RotatesOnlyAboveTheLimit) {
  struct Case {
    size_t size;
    bool rotated;
  };
  for (const Case& c : {Case{10, false}, Case{11, true}}) {
    Write(Log(), std::string(c.size, 'x'));
    Write(Log() + ".1", "older");
    DaemonLog log;
    ASSERT_TRUE(log.Open(10, p_).ok());
    log.Write("record\n");
    log.Close();
    if (c.rotated) {
      EXPECT_EQ(Read(Log() + ".1"), std::string(c.size, 'x')) << "replaces the older copy";
      EXPECT_EQ(Read(Log()), "record\n");
    } else {
      EXPECT_EQ(Read(Log() + ".1"), "older");
      EXPECT_EQ(Read(Log()), std::string(c.size, 'x') + "record\n");
    }
  }
}

TEST_F(DaemonLogTest, TheFileIsPrivate) {
  Write(Log(), "");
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
  Write(dir_ + "/elsewhere", "");
  std::filesystem::create_symlink(dir_ + "/elsewhere", Log());
  DaemonLog log;
  errs::Error err = log.Open(kDaemonLogLimit, p_);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("open log: ", 0), 0u) << err;
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(Read(dir_ + "/elsewhere"), "");
}

TEST_F(DaemonLogTest, OpenUnlockedChecksTheRunFolder) {
  DaemonLog log;
  errs::Error err = log.OpenUnlocked(getuid() + 1, p_);
  EXPECT_EQ(err.message(), "run directory " + p_.Run + " is not owned by the current user");

  paths::Paths missing = p_;
  missing.Run = dir_ + "/nowhere";
  err = log.OpenUnlocked(getuid(), missing);
  EXPECT_EQ(err.message(), "run directory " + missing.Run + " is not usable");

  ASSERT_TRUE(log.OpenUnlocked(getuid(), p_).ok());
  EXPECT_TRUE(log.IsOpen());
}

}  // namespace
}  // namespace corvane::cli

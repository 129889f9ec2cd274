/*
 * The real /proc files are tested only by the form of what they give, since the values differ
 * between machines. Parsing and failures are tested with files that the FileTest fixture writes to
 * its temporary folder. The two From suites are aliases of that fixture, and each test gets a
 * fresh fixture object.
 */
#include "core/internal/bootid/bootid.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::bootid {
namespace {

// Files written into a temporary folder of the test's own.
class FileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) { return dir_.Write(name, content); }

  testsupport::TempDir dir_;
};

TEST(Current, IsThisBootsUUID) {
  auto id = Current();
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
      << *id;
  // Read a second time because the id must stay the same within one boot.
  auto again = Current();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *id);
}

TEST(LoginSession, IsEmptyOrDecimal) {
  std::string id = LoginSession();
  // The empty alternative before the bar lets the test pass where the process has no login
  // session.
  EXPECT_TRUE(std::regex_match(id, std::regex("|[1-9][0-9]*"))) << id;
}

using CurrentFromTest = FileTest;

TEST_F(CurrentFromTest, TrimsTheLine) {
  auto id = CurrentFrom(Write("boot_id", "0b6c1a36-47b4-4e39-9f4e-2f6f3ad6c0e1\n"));
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "0b6c1a36-47b4-4e39-9f4e-2f6f3ad6c0e1");
}

TEST_F(CurrentFromTest, UnreadableOrEmptyIsAnError) {
  // Not created, so the open fails and the whole message can be compared, path included.
  std::string missing = dir_ / "missing";
  auto id = CurrentFrom(missing);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message(),
            "bootid: boot session id: open " + missing + ": no such file or directory");

  // A lone newline trims to nothing, so a file of one byte counts as empty.
  auto empty = CurrentFrom(Write("empty", "\n"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message().rfind("bootid: boot session id: ", 0), 0u)
      << empty.error();
}

using LoginSessionFromTest = FileTest;

// 4294967294 is the largest id accepted. "-1" fails because from_chars takes no minus sign for an
// unsigned type, and the last case overflows 64 bits.
TEST_F(LoginSessionFromTest, Table) {
  const struct {
    const char* content;
    const char* want;
  } cases[] = {
      {"3\n", "3"},
      {"123456", "123456"},
      {"4294967294\n", "4294967294"},
      {"4294967295\n", ""},  // the kernel's "no session"
      {"0\n", ""},
      {"", ""},
      {"-1\n", ""},
      {"12abc\n", ""},
      {"99999999999999999999999\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginSessionFrom(Write("sessionid", c.content)), c.want) << c.content;
  }
  // A missing file gives an empty string here, not an error as from CurrentFrom.
  EXPECT_EQ(LoginSessionFrom(dir_ / "missing"), "");
}

}  // namespace
}  // namespace corvane::bootid

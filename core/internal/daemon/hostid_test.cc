/*
 * Runs LoadHostID against real files in a temporary folder, covering its three outcomes: an id
 * kept, an id replaced, and an error. Each test gets a fresh folder from the fixture, prepares the
 * file or the folder's mode, loads, then compares the returned id with what is on disk.
 */
#include "core/internal/daemon/hostid.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/internal/ids/ids.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::daemon {
namespace {

class HostIDTest : public ::testing::Test {
 protected:
  std::string File() const { return tmp_ / "host-id"; }
  void Write(const std::string& content) { testsupport::WriteFile(File(), content); }
  std::string Read() const { return testsupport::ReadFile(File()); }

  testsupport::TempDir tmp_;
  // Must stay declared after tmp_: members are initialised in order of declaration, and this one
  // reads tmp_.
  std::string dir_ = tmp_.path();
};

TEST_F(HostIDTest, MissingFileGivesOneIdForGood) {
  auto first = LoadHostID(dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(ids::Valid(*first));
  EXPECT_EQ(Read(), *first + "\n");
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(File() + ".tmp"));

  // The second load finds the file written by the first, so it takes the reading path and must not
  // make a new id.
  auto again = LoadHostID(dir_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first);
}

TEST_F(HostIDTest, KeepsAnIdAndReplacesAnythingElse) {
  struct Case {
    std::string content;
    bool kept;
  };
  const Case cases[] = {
      {"abcdefghij23\n", true},
      {"  abcdefghij23   \t", true},
      {"abcdefghij23\n\n\n", true},
      {"abcdefghij2\n", false},    // 11 characters
      {"abcdefghij234\n", false},  // 13
      {"ABCDEFGHIJ23\n", false},   // upper case
      {"abcdefghij01\n", false},   // 0 and 1 are not base32
      {"abcdefghij89\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Write(c.content);
    auto id = LoadHostID(dir_);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(ids::Valid(*id)) << c.content;
    if (c.kept) {
      EXPECT_EQ(*id, "abcdefghij23") << c.content;
      // White space is trimmed from the returned id only; the padded file keeps its blanks and tab
      // on disk.
      EXPECT_EQ(Read(), c.content) << "a good file is left alone";
    } else {
      EXPECT_NE(*id, "abcdefghij23") << c.content;
      EXPECT_EQ(Read(), *id + "\n") << c.content;
    }
  }
}

TEST_F(HostIDTest, UnreadableFileStopsTheStart) {
  std::filesystem::create_directory(File());  // a folder cannot be read as the id
  // The read error here is neither "not exist" nor "too large", so it is returned instead of
  // leading to a new id.
  auto id = LoadHostID(dir_);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message().rfind("read host id: ", 0), 0u) << id.error();
}

TEST_F(HostIDTest, UnwritableFolderStopsTheStart) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // Mode 0500 still lets the missing file be looked up, so the read passes and it is the write
  // that fails.
  chmod(dir_.c_str(), 0500);
  auto id = LoadHostID(dir_);
  // Restored before the assertion, which leaves the test when it fails, so that the folder is
  // writable again for clean-up.
  chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message().rfind("write host id: ", 0), 0u) << id.error();
}

}  // namespace
}  // namespace corvane::daemon

/*
 * Runs CopyFiles on real files, links and pipes in a temporary directory. The fixture makes an
 * empty project and worktree; a test fills them, copies, and compares the whole list of notes, so
 * the order and the wording of the reasons are pinned too. Where it matters, the disk is looked at
 * afterwards, to see that a refused entry left nothing behind and changed nothing outside the
 * worktree.
 */
#include "core/internal/workspace/copy_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::workspace {
namespace {

using ::testing::ElementsAre;
using testsupport::FileMode;
using testsupport::ReadFile;

// Project and worktree are siblings in one temporary directory, so "../secret" and links to dir_
// lead to places that really exist outside both.
class CopyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_.Mkdir("project");
    worktree_ = dir_.Mkdir("worktree");
  }
  std::vector<std::string> Copy(const std::vector<std::string>& entries) {
    return CopyFiles(project_, worktree_, entries);
  }

  testsupport::TempDir dir_;
  std::string project_;
  std::string worktree_;
};

TEST_F(CopyFilesTest, CopiesWithModeAndSkipsWhatIsNotAllowed) {
  dir_.Write("project/.env", "KEY=1\n");
  dir_.Write("project/run.sh", "#!/bin/sh\n");
  chmod((project_ + "/run.sh").c_str(), 04755);
  dir_.Write("project/config/local.env", "A=2\n");
  chmod((project_ + "/config/local.env").c_str(), 0600);
  dir_.Write("project/b", "bee");
  dir_.Write("secret", "top secret");
  // This link leads to a file inside the project that may be copied under its own name, so its
  // refusal shows that being a link is enough.
  ASSERT_EQ(symlink((project_ + "/.env").c_str(), (project_ + "/link").c_str()), 0);
  // "up" leads to the directory holding "secret": followed, "up/secret" would find a readable
  // file.
  ASSERT_EQ(symlink(dir_.path().c_str(), (project_ + "/up").c_str()), 0);
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((project_ + "/fifo").c_str(), 0600), 0);
  dir_.Mkdir("project/folder");
  // git already put a tracked file there: the project's copy wins.
  dir_.Write("worktree/b", "tracked");

  auto notes = Copy({".env", "run.sh", "config/local.env", "a/../b", "../secret", "/etc/hosts", "", "..", "link",
                     "up/secret", "fifo", "folder", "missing", "config/missing"});
  EXPECT_THAT(notes, ElementsAre("copy_files: copied .env", "copy_files: copied run.sh",
                                 "copy_files: copied config/local.env", "copy_files: copied a/../b",
                                 "copy_files: skipped ../secret: must be a relative path inside the project",
                                 "copy_files: skipped /etc/hosts: must be a relative path inside the project",
                                 "copy_files: skipped : must be a relative path inside the project",
                                 "copy_files: skipped ..: must be a relative path inside the project",
                                 "copy_files: skipped link: not a regular file",
                                 "copy_files: skipped up/secret: openat up: path escapes from parent",
                                 "copy_files: skipped fifo: not a regular file",
                                 "copy_files: skipped folder: not a regular file",
                                 "copy_files: skipped missing: not found in the project",
                                 "copy_files: skipped config/missing: not found in the project"));
  EXPECT_EQ(ReadFile(worktree_ + "/.env"), "KEY=1\n");
  EXPECT_EQ(FileMode(worktree_ + "/run.sh"), 0755u);  // execute bits kept, setuid dropped
  EXPECT_EQ(ReadFile(worktree_ + "/config/local.env"), "A=2\n");
  EXPECT_EQ(FileMode(worktree_ + "/config/local.env"), 0600u);
  // The umask can only be read by setting it, so it is put back at once. Folders, unlike files,
  // stay subject to it: 022 leaves 0755, 077 leaves 0700.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(FileMode(worktree_ + "/config"), 0755u & ~mask);
  EXPECT_EQ(ReadFile(worktree_ + "/b"), "bee");
  // symlink_status does not follow links, so even a dangling link left in the worktree would count
  // as existing.
  for (const char* absent : {"secret", "link", "fifo", "folder", "missing", "up"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(worktree_ + "/" + absent))) << absent;
  }
}

// Three obstacles, one per entry: a folder at the target, a link as the parent folder and a link
// as the target itself. Both links lead to "elsewhere", where the old content proves that nothing
// was written through them.
TEST_F(CopyFilesTest, LeavesWhatIsNotARegularFileInTheWorktree) {
  dir_.Write("project/data", "new");
  dir_.Write("project/conf/x", "new");
  dir_.Write("project/out", "new");
  dir_.Write("elsewhere/x", "old");
  dir_.Mkdir("worktree/data");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (worktree_ + "/conf").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "elsewhere/x").c_str(), (worktree_ + "/out").c_str()), 0);

  auto notes = Copy({"data", "conf/x", "out"});
  EXPECT_THAT(notes, ElementsAre(
                         "copy_files: skipped data: the worktree already has something other than a regular file there",
                         "copy_files: skipped conf/x: openat conf: path escapes from parent",
                         "copy_files: skipped out: the worktree already has something other than a regular file there"));
  EXPECT_TRUE(std::filesystem::is_directory(worktree_ + "/data"));
  EXPECT_EQ(ReadFile(dir_ / "elsewhere/x"), "old");
}

TEST_F(CopyFilesTest, StreamsLargeFiles) {
  // 3 MiB fill the 64 KiB copy buffer 48 times; the 17 bytes more make the last read a short one.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  // The letter at every 4096th byte changes, so neighbouring buffers differ and a mix-up of their
  // order would show.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  dir_.Write("project/big", big);
  EXPECT_THAT(Copy({"big"}), ElementsAre("copy_files: copied big"));
  EXPECT_EQ(ReadFile(worktree_ + "/big"), big);
}

TEST_F(CopyFilesTest, FoldersThatCannotBeOpened) {
  EXPECT_TRUE(Copy({}).empty());
  EXPECT_TRUE(CopyFiles(dir_ / "none", dir_ / "none", {}).empty());  // nothing opened

  // Two entries but one note: a folder that does not open ends the call before any entry is looked
  // at.
  EXPECT_THAT(CopyFiles(dir_ / "none", worktree_, {"a", "b"}),
              ElementsAre("copy_files: open project: open " + dir_ / "none" + ": no such file or directory"));
  EXPECT_THAT(CopyFiles(project_, dir_ / "none", {"a"}),
              ElementsAre("copy_files: open worktree: open " + dir_ / "none" + ": no such file or directory"));
}

}  // namespace
}  // namespace corvane::workspace

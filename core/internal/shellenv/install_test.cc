/*
 * Runs both installers on real folders below a temporary root and checks names, modes and
 * contents. Tree turns a folder into a set of relative paths, so one comparison finds surplus
 * files as well as missing ones. The script tests cover a fresh install, pruning, a blocked path
 * and removals that fail; the tree tests cover copying, links and bad sources.
 */
#include "core/internal/shellenv/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/internal/shellenv/scripts.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::shellenv {
namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
 protected:
  // Every path under dir, relative, links not followed.
  static std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> out;
    // The iterator gives entries in no fixed order; the set makes the result comparable.
    for (auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
    return out;
  }

  // Must stay ahead of root_, which reads its path: members are initialised in the order of
  // declaration.
  testsupport::TempDir tmp_;
  std::string root_ = tmp_.path();
};

TEST_F(InstallTest, ScriptsTreeModesAndContent) {
  // The folder "a" does not exist yet either, so this also covers the making of parents.
  std::string dir = root_ + "/a/shell-integration";
  ASSERT_TRUE(InstallScripts(dir).ok());
  // Seven folders and five files, the 12 entries that the pruning test counts.
  EXPECT_EQ(Tree(dir), (std::set<std::string>{
                           "bash", "bash/corvane.bash", "fish", "fish/vendor_conf.d",
                           "fish/vendor_conf.d/corvane.fish", "nushell", "nushell/vendor",
                           "nushell/vendor/autoload", "nushell/vendor/autoload/corvane.nu", "zsh",
                           "zsh/.zshenv", "zsh/corvane-integration.zsh"}));
  EXPECT_EQ(testsupport::FileMode(dir), 0755u);
  EXPECT_EQ(testsupport::FileMode(dir + "/nushell/vendor"), 0755u);
  for (const CarriedFile& f : CarriedScripts()) {
    EXPECT_EQ(testsupport::FileMode(dir + "/" + std::string(f.path)), 0644u) << f.path;
    EXPECT_EQ(testsupport::ReadFile(dir + "/" + std::string(f.path)), f.content) << f.path;
    // An empty script would pass the comparison above if it was also written empty.
    EXPECT_FALSE(f.content.empty()) << f.path;
  }
}

TEST_F(InstallTest, ScriptsReplaceAndPrune) {
  std::string dir = root_ + "/si";
  // Each leftover is a case of its own: a lone file, nested folders that must be emptied from the
  // inside, a temporary file in a folder that stays, an older copy under a wanted name, and a link
  // to a folder.
  testsupport::WriteFile(dir + "/stray.txt", "x");
  testsupport::WriteFile(dir + "/old/version/file.sh", "x");
  testsupport::WriteFile(dir + "/bash/.tmp-corvane.bash-abc123", "half");
  testsupport::WriteFile(dir + "/bash/corvane.bash", "an older script");
  fs::create_symlink("/etc", dir + "/link");
  ASSERT_TRUE(InstallScripts(dir).ok());
  EXPECT_EQ(Tree(dir).size(), 12u);
  EXPECT_FALSE(fs::exists(dir + "/old"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));  // the link went, not its target
  EXPECT_NE(testsupport::ReadFile(dir + "/bash/corvane.bash"), "an older script");

  // Twice gives the same tree.
  ASSERT_TRUE(InstallScripts(dir).ok());
  EXPECT_EQ(Tree(dir).size(), 12u);
}

TEST_F(InstallTest, ScriptsErrors) {
  errs::Error relative = InstallScripts("relative/dir");
  EXPECT_EQ(relative.message(), "shell integration directory \"relative/dir\" is not absolute");
  // The path is checked before anything is written; otherwise the folder would appear under the
  // working directory.
  EXPECT_FALSE(fs::exists("relative"));

  // A file where a folder belongs.
  std::string dir = root_ + "/blocked";
  // MkdirAll finds a regular file at this path and reports ENOTDIR with its own "mkdir" prefix.
  testsupport::WriteFile(dir + "/zsh", "not a folder");
  errs::Error blocked = InstallScripts(dir);
  EXPECT_THAT(blocked.message(), ::testing::StartsWith("install shell integration: mkdir " + dir + "/zsh: "));
}

TEST_F(InstallTest, ScriptsPruneFailuresAreCollected) {
  if (geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
  std::string locked = root_ + "/locked";
  ASSERT_TRUE(InstallScripts(locked).ok());
  testsupport::WriteFile(locked + "/zz/a", "x");
  testsupport::WriteFile(locked + "/zz/b", "x");
  // Without write permission zz can still be listed, but nothing in it can be removed.
  fs::permissions(locked + "/zz", fs::perms::owner_read | fs::perms::owner_exec);
  errs::Error removal = InstallScripts(locked);
  EXPECT_THAT(removal.message(), ::testing::HasSubstr("remove old shell integration files: remove "));
  // Removal runs backwards: zz/b, zz/a, then zz, which fails as well because it is not empty. That
  // third failure is the "remove " expected after the line break.
  EXPECT_THAT(removal.message(), ::testing::HasSubstr("zz/a: permission denied\nremove "));
}

TEST_F(InstallTest, TreeCopiesFilesAndFollowsLinksToFiles) {
  std::string src = root_ + "/src";
  std::string dst = root_ + "/dst";
  testsupport::WriteFile(src + "/x/xterm-ghostty", "compiled entry");
  testsupport::WriteFile(src + "/78/xterm-ghostty", "another");
  testsupport::WriteFile(root_ + "/outside", "linked content");
  // Three kinds of link: to a file outside the tree, whose content is copied, to a folder, and to
  // nothing. The last two are skipped, so the expected set has neither of them.
  fs::create_symlink(root_ + "/outside", src + "/x/link-to-file");
  fs::create_symlink(root_ + "/src/78", src + "/link-to-dir");
  fs::create_symlink(root_ + "/gone", src + "/dangling");
  testsupport::WriteFile(dst + "/extra", "kept");

  ASSERT_TRUE(InstallTree(src, dst).ok());
  EXPECT_EQ(Tree(dst), (std::set<std::string>{"78", "78/xterm-ghostty", "x", "x/xterm-ghostty",
                                              "x/link-to-file", "extra"}));
  EXPECT_EQ(testsupport::ReadFile(dst + "/x/xterm-ghostty"), "compiled entry");
  EXPECT_EQ(testsupport::ReadFile(dst + "/x/link-to-file"), "linked content");
  // The target holds a file of its own and no longer depends on the one outside.
  EXPECT_FALSE(fs::is_symlink(dst + "/x/link-to-file"));
  EXPECT_EQ(testsupport::FileMode(dst + "/x/xterm-ghostty"), 0644u);
  EXPECT_EQ(testsupport::FileMode(dst + "/x"), 0755u);

  // The second run meets existing folders and files: the changed file is replaced and "extra" is
  // still left alone.
  testsupport::WriteFile(src + "/x/xterm-ghostty", "newer");
  ASSERT_TRUE(InstallTree(src, dst).ok());
  EXPECT_EQ(testsupport::ReadFile(dst + "/x/xterm-ghostty"), "newer");
  EXPECT_EQ(testsupport::ReadFile(dst + "/extra"), "kept");
}

TEST_F(InstallTest, TreeSourceErrors) {
  errs::Error missing = InstallTree(root_ + "/none", root_ + "/dst");
  EXPECT_THAT(missing.message(), ::testing::StartsWith("source: "));
  testsupport::WriteFile(root_ + "/file", "x");
  errs::Error file = InstallTree(root_ + "/file", root_ + "/dst");
  EXPECT_EQ(file.message(), "source " + root_ + "/file is not a directory");
  // The source is checked before the target is touched, so neither error leaves an empty dst.
  EXPECT_FALSE(fs::exists(root_ + "/dst"));
}

}  // namespace
}  // namespace corvane::shellenv

#include "core/internal/shellenv/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/internal/shellenv/scripts.h"

namespace corvane::shellenv {
namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/install_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Give back what a test took away, so the folder can be removed.
    for (auto& e : fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
      if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(root_);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Every path under dir, relative, links not followed.
  static std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
    return out;
  }

  std::string root_;
};

TEST_F(InstallTest, ScriptsTreeModesAndContent) {
  std::string dir = root_ + "/a/shell-integration";
  ASSERT_TRUE(InstallScripts(dir).ok());
  EXPECT_EQ(Tree(dir), (std::set<std::string>{
                           "bash", "bash/corvane.bash", "fish", "fish/vendor_conf.d",
                           "fish/vendor_conf.d/corvane.fish", "nushell", "nushell/vendor",
                           "nushell/vendor/autoload", "nushell/vendor/autoload/corvane.nu", "zsh",
                           "zsh/.zshenv", "zsh/corvane-integration.zsh"}));
  EXPECT_EQ(Mode(dir), 0755u);
  EXPECT_EQ(Mode(dir + "/nushell/vendor"), 0755u);
  for (const CarriedFile& f : CarriedScripts()) {
    EXPECT_EQ(Mode(dir + "/" + std::string(f.path)), 0644u) << f.path;
    EXPECT_EQ(Read(dir + "/" + std::string(f.path)), f.content) << f.path;
    EXPECT_FALSE(f.content.empty()) << f.path;
  }
}

TEST_F(InstallTest, ScriptsReplaceAndPrune) {
  std::string dir = root_ + "/si";
  Write(dir + "/stray.txt", "x");
  Write(dir + "/old/version/file.sh", "x");
  Write(dir + "/bash/.tmp-corvane.bash-abc123", "half");
  Write(dir + "/bash/corvane.bash", "an older script");
  fs::create_symlink("/etc", dir + "/link");
  ASSERT_TRUE(InstallScripts(dir).ok());
  EXPECT_EQ(Tree(dir).size(), 12u);
  EXPECT_FALSE(fs::exists(dir + "/old"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));  // the link went, not its target
  EXPECT_NE(Read(dir + "/bash/corvane.bash"), "an older script");

  // Twice gives the same tree.
  ASSERT_TRUE(InstallScripts(dir).ok());
  EXPECT_EQ(Tree(dir).size(), 12u);
}

TEST_F(InstallTest, ScriptsErrors) {
  errs::Error relative = InstallScripts("relative/dir");
  EXPECT_EQ(relative.message(), "shell integration directory \"relative/dir\" is not absolute");
  EXPECT_FALSE(fs::exists("relative"));

  // A file where a folder belongs.
  std::string dir = root_ + "/blocked";
  Write(dir + "/zsh", "not a folder");
  errs::Error blocked = InstallScripts(dir);
  EXPECT_THAT(blocked.message(), ::testing::StartsWith("install shell integration: mkdir " + dir + "/zsh: "));
}

TEST_F(InstallTest, ScriptsPruneFailuresAreCollected) {
  if (geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
  std::string locked = root_ + "/locked";
  ASSERT_TRUE(InstallScripts(locked).ok());
  Write(locked + "/zz/a", "x");
  Write(locked + "/zz/b", "x");
  fs::permissions(locked + "/zz", fs::perms::owner_read | fs::perms::owner_exec);
  errs::Error removal = InstallScripts(locked);
  EXPECT_THAT(removal.message(), ::testing::HasSubstr("remove old shell integration files: remove "));
  EXPECT_THAT(removal.message(), ::testing::HasSubstr("zz/a: permission denied\nremove "));
}

TEST_F(InstallTest, TreeCopiesFilesAndFollowsLinksToFiles) {
  std::string src = root_ + "/src";
  std::string dst = root_ + "/dst";
  Write(src + "/x/xterm-ghostty", "compiled entry");
  Write(src + "/78/xterm-ghostty", "another");
  Write(root_ + "/outside", "linked content");
  fs::create_symlink(root_ + "/outside", src + "/x/link-to-file");
  fs::create_symlink(root_ + "/src/78", src + "/link-to-dir");
  fs::create_symlink(root_ + "/gone", src + "/dangling");
  Write(dst + "/extra", "kept");

  ASSERT_TRUE(InstallTree(src, dst).ok());
  EXPECT_EQ(Tree(dst), (std::set<std::string>{"78", "78/xterm-ghostty", "x", "x/xterm-ghostty",
                                              "x/link-to-file", "extra"}));
  EXPECT_EQ(Read(dst + "/x/xterm-ghostty"), "compiled entry");
  EXPECT_EQ(Read(dst + "/x/link-to-file"), "linked content");
  EXPECT_FALSE(fs::is_symlink(dst + "/x/link-to-file"));
  EXPECT_EQ(Mode(dst + "/x/xterm-ghostty"), 0644u);
  EXPECT_EQ(Mode(dst + "/x"), 0755u);

  Write(src + "/x/xterm-ghostty", "newer");
  ASSERT_TRUE(InstallTree(src, dst).ok());
  EXPECT_EQ(Read(dst + "/x/xterm-ghostty"), "newer");
  EXPECT_EQ(Read(dst + "/extra"), "kept");
}

TEST_F(InstallTest, TreeSourceErrors) {
  errs::Error missing = InstallTree(root_ + "/none", root_ + "/dst");
  EXPECT_THAT(missing.message(), ::testing::StartsWith("source: "));
  Write(root_ + "/file", "x");
  errs::Error file = InstallTree(root_ + "/file", root_ + "/dst");
  EXPECT_EQ(file.message(), "source " + root_ + "/file is not a directory");
  EXPECT_FALSE(fs::exists(root_ + "/dst"));
}

}  // namespace
}  // namespace corvane::shellenv

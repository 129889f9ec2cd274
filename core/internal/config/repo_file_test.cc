/*
 * Exercises ReadRepoFile on a real folder tree with a repository and, beside it, an outside folder
 * that must stay out of reach. The tests separate three outcomes: bytes, an empty optional for a
 * missing file, and an error, which carries ErrRepoFile when the file itself is refused.
 */
#include "core/internal/config/repo_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

class RepoFileTest : public ::testing::Test {
 protected:
  // The outside files really exist, so a path that got out would return their content and fail the
  // test instead of looking like a missing file.
  void SetUp() override {
    dir_.Write("outside/.orvik/config.toml", "stolen = true");
    dir_.Write("outside/secret", "secret");
    dir_.Write("repo/README", "hello");
    dir_.Write("repo/elsewhere/config.toml", "base_branch = \"main\"");
    fs::create_directories(dir_ / "repo/sub");
    root_ = dir_ / "repo";
  }

  testsupport::TempDir dir_;
  std::string root_;
};

TEST_F(RepoFileTest, ReadsAFileInside) {
  auto got = ReadRepoFile(root_, "README");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "hello");

  // A ".." is allowed as long as the path stays beneath the root: this one goes into sub and back.
  got = ReadRepoFile(root_, "sub/../README");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "hello");
}

TEST_F(RepoFileTest, LinkInsideIsFollowed) {
  // A relative link target is resolved from the folder holding the link, so this one means
  // repo/elsewhere, which is inside the root.
  fs::create_directory_symlink("elsewhere", dir_ / "repo/.orvik");
  auto got = ReadRepoFile(root_, ".orvik/config.toml");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "base_branch = \"main\"");
}

TEST_F(RepoFileTest, MissingGivesNotFound) {
  // Covers a missing file, a missing folder on the way to it and a missing root. The last takes a
  // different path through ReadRepoFile, where opening the root itself fails.
  for (const auto& [root, rel] :
       {std::pair{root_, std::string("nope")}, std::pair{root_, std::string("sub/deeper/nope")},
        std::pair{dir_ / "no-repo", std::string("README")}}) {
    auto got = ReadRepoFile(root, rel);
    ASSERT_TRUE(got.ok()) << root << " " << rel << ": " << got.error();
    EXPECT_FALSE(got->has_value()) << root << " " << rel;
  }
}

TEST_F(RepoFileTest, LeadingOutIsRefused) {
  // Each row may first arrange a link, then names the path to read. In "sub/../../outside/secret"
  // the first ".." returns to the root and the second would leave it.
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* rel;
  } cases[] = {
      {"folder link out",
       [&] { fs::create_directory_symlink("../outside/.orvik", dir_ / "repo/.orvik"); },
       ".orvik/config.toml"},
      {"absolute folder link out",
       [&] { fs::create_directory_symlink(dir_ / "outside/.orvik", dir_ / "repo/.orvik"); },
       ".orvik/config.toml"},
      {"file link out", [&] { fs::create_symlink("../outside/secret", dir_ / "repo/setup.sh"); },
       "setup.sh"},
      {"dot-dot", [] {}, "../outside/secret"},
      {"dot-dot below a folder", [] {}, "sub/../../outside/secret"},
      {"absolute path", [] {}, "/etc/passwd"},
  };
  for (const auto& c : cases) {
    // Both links are cleared first because creating a link over an existing one fails. fs::remove
    // deletes the link, not its target, and does nothing when there is none.
    fs::remove(dir_ / "repo/.orvik");
    fs::remove(dir_ / "repo/setup.sh");
    c.arrange();
    auto got = ReadRepoFile(root_, c.rel);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(errs::Is(got.error(), ErrRepoFile)) << c.name;
    EXPECT_EQ(got.error().message(),
              std::string("unsafe repository file: ") + c.rel + ": path escapes from parent")
        << c.name;
  }
}

TEST_F(RepoFileTest, OnlyRegularFiles) {
  ASSERT_EQ(mkfifo((dir_ / "repo/pipe").c_str(), 0600), 0);
  // A named pipe with no writer would block a plain open for ever.
  for (const char* rel : {"sub", "pipe", "."}) {
    auto got = ReadRepoFile(root_, rel);
    ASSERT_FALSE(got.ok()) << rel;
    EXPECT_TRUE(errs::Is(got.error(), ErrRepoFile)) << rel;
    EXPECT_EQ(got.error().message(),
              std::string("unsafe repository file: ") + rel + " is not a regular file");
  }
}

TEST_F(RepoFileTest, SizeLimit) {
  // The limit is inclusive: a file of exactly kMaxRepoFileBytes is read whole, and one more byte
  // is refused.
  dir_.Write("repo/at-limit", std::string(kMaxRepoFileBytes, 'x'));
  auto got = ReadRepoFile(root_, "at-limit");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->size(), 1048576u);

  dir_.Write("repo/too-big", std::string(kMaxRepoFileBytes + 1, 'x'));
  got = ReadRepoFile(root_, "too-big");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errs::Is(got.error(), ErrRepoFile));
  EXPECT_EQ(got.error().message(), "unsafe repository file: too-big exceeds 1048576 bytes");
}

TEST_F(RepoFileTest, OtherFailures) {
  // The link points to itself, so following it can never end and the open fails with the system's
  // loop error.
  fs::create_symlink("loop", dir_ / "repo/loop");
  auto got = ReadRepoFile(root_, "loop");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errs::Is(got.error(), ErrRepoFile));
  EXPECT_EQ(got.error().message(),
            "unsafe repository file: loop: too many levels of symbolic links");

  // README is a file, so it cannot have an entry x below it. This is an error, not an empty
  // optional, because only ENOENT counts as missing.
  got = ReadRepoFile(root_, "README/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "unsafe repository file: README/x: not a directory");

  // A root that is not a folder is no repository file's fault.
  got = ReadRepoFile(root_ + "/README", "x");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(errs::Is(got.error(), ErrRepoFile));
  EXPECT_EQ(got.error().message(), "open " + root_ + "/README: not a directory");
}

}  // namespace
}  // namespace corvane::config

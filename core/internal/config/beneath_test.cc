/*
 * Builds a small tree with links that stay inside root, leave it or go in circles, and opens paths
 * through it both ways, expecting the same content or errno from each. SetUp makes the tree anew
 * for each test and opens root last, since the folder has to exist. Where openat2 is not
 * available, the "openat2" runs end in the walk too.
 */
#include "core/internal/config/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// Both ways must confine alike: the kernel's ("openat2") and the walk used
// where the kernel lacks openat2 ("walk").
class BeneathTest : public ::testing::TestWithParam<std::string> {
 protected:
  Opened Open(const std::string& rel) const {
    int flags = O_RDONLY | O_NONBLOCK;
    return GetParam() == "walk" ? OpenBeneathByWalk(root_, rel, flags)
                                : OpenBeneath(root_, rel, flags);
  }

  void SetUp() override {
    dir_.Write("outside/secret", "secret");
    dir_.Write("root/a.txt", "a");
    dir_.Write("root/sub/b.txt", "b");
    dir_.Write("root/sub/deep/c.txt", "c");
    // Relative targets count from the folder holding the link, not from the working directory, so
    // this one leads from root to its neighbour.
    fs::create_directory_symlink("../outside", dir_ / "root/out");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root/out-abs");
    fs::create_directory_symlink(dir_ / "root/sub", dir_ / "root/sub-abs");
    fs::create_symlink("../outside/secret", dir_ / "root/secret-link");
    fs::create_directory_symlink("sub", dir_ / "root/sub-link");
    fs::create_symlink("../a.txt", dir_ / "root/sub/up-link");
    // Goes down to deep, up to sub, up to root: the ".." steps never rise above root.
    fs::create_symlink("deep/../../a.txt", dir_ / "root/sub/winding");
    fs::create_symlink("../../outside/secret", dir_ / "root/sub/deep-out");
    // A target of "." leaves the walk no component to add, so it stays where it is.
    fs::create_directory_symlink(".", dir_ / "root/self");
    fs::create_symlink("loop-b", dir_ / "root/loop-a");
    fs::create_symlink("loop-a", dir_ / "root/loop-b");
    fs::create_symlink("missing", dir_ / "root/dangling");
    root_ = open((dir_ / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_, 0);
  }
  void TearDown() override { close(root_); }

  testsupport::TempDir dir_;
  int root_ = -1;
};

// "sub/../a.txt" steps back to root, while "sub/../../outside/secret" takes one step more and gets
// EXDEV.
TEST_P(BeneathTest, Confines) {
  const struct {
    const char* rel;
    const char* content;  // what a read gives on success
    int err;              // else the errno
  } cases[] = {
      {"a.txt", "a", 0},
      {"./sub//b.txt", "b", 0},
      {"sub/../a.txt", "a", 0},
      {"sub/deep/../../a.txt", "a", 0},
      {"sub-link/b.txt", "b", 0},
      {"sub/up-link", "a", 0},
      {"sub/winding", "a", 0},
      {"self/self/a.txt", "a", 0},
      {"sub-link/deep/../b.txt", "b", 0},

      {"../outside/secret", nullptr, EXDEV},
      {"sub/../../outside/secret", nullptr, EXDEV},
      {"/etc/passwd", nullptr, EXDEV},
      {"out/secret", nullptr, EXDEV},
      {"out-abs/secret", nullptr, EXDEV},
      {"secret-link", nullptr, EXDEV},
      {"sub/deep-out", nullptr, EXDEV},
      // An absolute link leads out by its form, even to a folder inside.
      {"sub-abs/b.txt", nullptr, EXDEV},

      {"missing.txt", nullptr, ENOENT},
      {"nowhere/x", nullptr, ENOENT},
      {"dangling", nullptr, ENOENT},
      {"", nullptr, ENOENT},
      {"a.txt/x", nullptr, ENOTDIR},
      {"loop-a", nullptr, ELOOP},
  };
  for (const auto& c : cases) {
    Opened f = Open(c.rel);
    if (c.content != nullptr) {
      ASSERT_TRUE(f.fd) << c.rel << ": " << std::strerror(f.err);
      // Zeroed and longer than the contents, so what is read ends in a null byte for EXPECT_STREQ.
      char buf[16] = {};
      ASSERT_GT(read(f.fd.get(), buf, sizeof buf), 0) << c.rel;
      EXPECT_STREQ(buf, c.content) << c.rel;
    } else {
      EXPECT_FALSE(f.fd) << c.rel;
      EXPECT_EQ(f.err, c.err) << c.rel << ": " << std::strerror(f.err);
    }
  }
}

TEST_P(BeneathTest, FolderItselfAndCloseOnExec) {
  // "." and "sub/.." leave the walk without a last name to open, so it opens "." in the folder
  // reached; "sub-link" is replaced by "sub" and opened by that name.
  for (const char* rel : {".", "sub/..", "self", "sub-link"}) {
    Opened f = Open(rel);
    ASSERT_TRUE(f.fd) << rel << ": " << std::strerror(f.err);
    struct stat st;
    ASSERT_EQ(fstat(f.fd.get(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
    // The fixture's Open does not pass O_CLOEXEC, so the flag must come from the functions under
    // test.
    EXPECT_EQ(fcntl(f.fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << rel;
  }
}

// Names each run after its parameter, as in Ways/BeneathTest.Confines/walk.
INSTANTIATE_TEST_SUITE_P(Ways, BeneathTest, ::testing::Values("openat2", "walk"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace corvane::config

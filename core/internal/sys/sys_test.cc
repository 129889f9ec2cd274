#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/mkdir.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::sys {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceAndHandsOn) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    Fd d(raw);
    EXPECT_EQ(d.release(), raw);
  }
  EXPECT_TRUE(IsOpen(raw));
  close(raw);
  EXPECT_FALSE(Fd(-5).valid());
}

TEST(Errno, TextAndSentinels) {
  struct Case {
    int errnum;
    std::string text;
    const errs::Error* sentinel;
  };
  const Case cases[] = {
      {ENOENT, "open /x: no such file or directory", &ErrNotExist},
      {EEXIST, "open /x: file exists", &ErrExist},
      {EACCES, "open /x: permission denied", &ErrPermission},
      {EPERM, "open /x: operation not permitted", &ErrPermission},
      {ENOTDIR, "open /x: not a directory", nullptr},
  };
  for (const Case& c : cases) {
    errs::Error err = Errno("open /x", c.errnum);
    EXPECT_EQ(err.message(), c.text);
    for (const errs::Error* s : {&ErrNotExist, &ErrExist, &ErrPermission}) {
      EXPECT_EQ(errs::Is(err, *s), s == c.sentinel) << c.text << " / " << *s;
    }
  }
  EXPECT_EQ(Errno("", EINVAL).message(), "invalid argument");
}

class MkdirAllTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

TEST_F(MkdirAllTest, CreatesMissingParentsWithMode) {
  std::string leaf = dir_ + "/a/b/c/";
  ASSERT_TRUE(MkdirAll(leaf, 0700).ok());
  for (const char* rel : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + rel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << rel;
  }
  EXPECT_TRUE(MkdirAll(leaf, 0700).ok());  // again: nothing to do
}

TEST_F(MkdirAllTest, ExistingFileIsNotADirectory) {
  testsupport::WriteFile(dir_ + "/f", "x");
  errs::Error err = MkdirAll(dir_ + "/f", 0700);
  EXPECT_EQ(err.message(), "mkdir " + dir_ + "/f: not a directory");
  err = MkdirAll(dir_ + "/f/sub", 0700);
  EXPECT_EQ(err.message(), "mkdir " + dir_ + "/f: not a directory");
}

}  // namespace
}  // namespace corvane::sys

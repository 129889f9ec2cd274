/*
 * The TemporaryIn tests pass fixed folder lists and so do not depend on the environment, while the
 * Temporary tests first set TMPDIR and XDG_RUNTIME_DIR through ScopedEnv. That guard changes the
 * environment of the whole process until its scope ends, so these tests must not run beside
 * threads that use it.
 */
#include "core/internal/attachfile/temporary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::attachfile {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied before the change, which may
  // invalidate the pointer from getenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset is unset again, not left behind as an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, when its own scope ends.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TemporaryIn, Table) {
  // One folder ends in a separator to show that the folders are cleaned too.
  const std::vector<std::string> folders = {"/tmp", "/var/tmp", "/dev/shm", "/run/user/1000/",
                                            "/home/me/scratch"};
  const struct {
    const char* path;
    bool want;
  } cases[] = {
      {"/tmp/x.png", true},
      {"/var/tmp/sub/x", true},
      {"/dev/shm/x", true},
      {"/run/user/1000/screenshot.png", true},
      {"/home/me/scratch/x", true},
      {"//tmp//x.png", true},
      {"/tmp/./x", true},
      {"/tmp/x/", true},
      {"/../tmp/x", true},
      {"/var/tmp/../tmp/x", true},  // still inside /var/tmp after cleaning
      {"/tmp", false},              // the folder itself
      {"/tmp/", false},
      {"/tmp/.", false},
      {"/tmp/x/..", false},
      {"/tmp/../x", false},
      {"/tmp/sub/../../x", false},
      {"/tmpx/y", false},
      {"/var/tmpx/y", false},
      {"/var/x", false},
      {"/run/user/1000", false},
      {"/home/me/x", false},
      {"tmp/x", false},  // relative
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryIn(c.path, folders), c.want) << c.path;
}

TEST(TemporaryIn, IgnoresRelativeAndRootFolders) {
  // "/tmp/.." cleans to "/" and is ignored like the root itself.
  EXPECT_FALSE(TemporaryIn("/etc/passwd", {"/", "//", "/tmp/.."}));
  // The text does match here, "tmp" and then a separator, so only the rule against relative
  // folders makes this false.
  EXPECT_FALSE(TemporaryIn("tmp/x", {"tmp", ""}));
  EXPECT_FALSE(TemporaryIn("/tmp/x", {}));
}

TEST(Temporary, UsesTheSystemFolders) {
  // Both variables are unset so that the machine's own settings cannot add folders to the exact
  // list expected at the end.
  ScopedEnv tmpdir("TMPDIR", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_TRUE(Temporary("/tmp/x.png"));
  EXPECT_TRUE(Temporary("/var/tmp/sub/x"));
  EXPECT_TRUE(Temporary("/dev/shm/x"));
  EXPECT_FALSE(Temporary("/tmp"));
  EXPECT_FALSE(Temporary("/tmp/../x"));
  EXPECT_FALSE(Temporary("/tmpx/y"));
  EXPECT_FALSE(Temporary("/home/me/x.png"));
  EXPECT_EQ(TemporaryFolders(), (std::vector<std::string>{"/tmp", "/var/tmp", "/dev/shm"}));
}

TEST(Temporary, FollowsTheEnvironment) {
  ScopedEnv tmpdir("TMPDIR", "/scratch/me/");
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_TRUE(Temporary("/scratch/me/x.png"));
  EXPECT_FALSE(Temporary("/scratch/me"));
  EXPECT_FALSE(Temporary("/scratch/other/x.png"));
  EXPECT_TRUE(Temporary("/run/user/1000/x"));
  EXPECT_FALSE(Temporary("/run/user/1001/x"));
  EXPECT_TRUE(Temporary("/tmp/x.png"));  // the fixed folders still count

  // Laid over the first guard. Destructors run in reverse order, so this one puts "/scratch/me/"
  // back before tmpdir restores the value from before the test.
  ScopedEnv empty("TMPDIR", "");
  EXPECT_FALSE(Temporary("/scratch/me/x.png"));
  auto folders = TemporaryFolders();
  EXPECT_EQ(std::count(folders.begin(), folders.end(), ""), 0);
}

}  // namespace
}  // namespace corvane::attachfile

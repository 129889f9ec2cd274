/*
 * Runs both functions on real links in a temporary folder. The first test changes what lies at
 * ~/.local/bin/orvik and at the root link and watches which path is chosen; the second checks
 * replacement, cleanup, folder mode and refusal.
 */
#include "core/internal/hooks/command_link.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

// The temporary folder may itself be reached through a link, while DefaultCommand compares with a
// fully resolved path. Returns an empty string when the path does not resolve.
std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : "";
}

TEST(CommandLinkTest, DefaultCommand) {
  testsupport::TempDir dir;
  std::string exe = Resolved(dir.Write("release/orvik", "#!/bin/sh\n"));
  std::string other = Resolved(dir.Write("old/orvik", "#!/bin/sh\n"));
  std::string home = dir.Mkdir("home"), root = dir / "home/.orvik";
  std::string local = dir.Mkdir("home/.local/bin") + "/orvik";

  // Nothing is at ~/.local/bin/orvik yet, so the root link is chosen.
  auto missing = DefaultCommand(exe, home, root);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->command, root + "/bin/orvik");
  EXPECT_EQ(missing->link, root + "/bin/orvik");

  // A link that leads to another executable must not be taken as ours.
  ASSERT_EQ(symlink(other.c_str(), local.c_str()), 0);
  EXPECT_EQ(DefaultCommand(exe, home, root)->link, root + "/bin/orvik");

  std::filesystem::remove(local);
  ASSERT_EQ(symlink(exe.c_str(), local.c_str()), 0);
  auto own = DefaultCommand(exe, home, root);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->command, local);
  EXPECT_EQ(own->link, "");

  // The local link has to go first, or it would be chosen before the root path is checked.
  std::filesystem::remove(local);
  dir.Write("home/.orvik/bin/orvik", "a file");
  auto blocked = DefaultCommand(exe, home, root);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(),
            root + "/bin/orvik exists and is not a symlink; remove it or pass --command");
}

TEST(CommandLinkTest, LinkExecutable) {
  testsupport::TempDir dir;
  std::string exe = dir.Write("new/orvik", "");
  std::string link = dir / "root/bin/orvik";
  // A temporary link left by an earlier run with this process id.
  dir.Mkdir("root/bin");
  ASSERT_EQ(symlink("/nowhere", (dir / ("root/bin/.orvik." + std::to_string(getpid()) + ".tmp")).c_str()), 0);
  // The target need not exist, so this leaves a dangling link for the next call to replace.
  ASSERT_TRUE(LinkExecutable(link, "/old/orvik").ok());
  ASSERT_TRUE(LinkExecutable(link, exe).ok());
  EXPECT_EQ(std::filesystem::read_symlink(link), exe);
  // A single entry shows that no temporary link stayed behind, the planted one included.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "root/bin"), {}), 1);

  std::string fresh = dir / "other/bin/orvik";
  ASSERT_TRUE(LinkExecutable(fresh, exe).ok());
  EXPECT_EQ(testsupport::FileMode(dir / "other/bin"), 0700u);

  // A regular file must be refused and keep its content.
  std::string regular = dir.Write("third/bin/orvik", "x");
  errs::Error err = LinkExecutable(regular, exe);
  EXPECT_EQ(err.message(), regular + " exists and is not a symlink; remove it or pass --command");
  EXPECT_EQ(testsupport::ReadFile(regular), "x");
}

}  // namespace
}  // namespace corvane::hooks

/*
 * Runs the path functions on a real temporary folder holding links, a plain file and missing
 * parts. Expected paths start from the folder's canonical form, since the functions return
 * resolved paths. Later steps of the worktree test use folders that earlier steps made, so their
 * order matters.
 */
#include "core/internal/workspace/placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/errors.h"

namespace corvane::workspace {
namespace {

// The temporary folder itself may sit behind a link (/tmp on some systems).
std::string Real(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(EvalExistingTest, ResolvesTheExistingPart) {
  testsupport::TempDir dir;
  std::string real = Real(dir.Mkdir("real"));
  dir.Mkdir("real/sub");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);

  struct Case {
    std::string in;
    std::string want;
  };
  // The row with ".." becomes link/sub by cleaning the text before any link is followed.
  const Case cases[] = {
      {dir / "link", real},
      {dir / "link/sub", real + "/sub"},
      {dir / "link/missing/deeper", real + "/missing/deeper"},
      {dir / "link//sub/./x/", real + "/sub/x"},
      {dir / "link/../link/sub", real + "/sub"},
  };
  for (const Case& c : cases) {
    auto got = EvalExisting(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.in;
  }

  // A file on the way is an error other than "does not exist".
  dir.Write("file", "");
  // The walk must stop at once here and not climb to "file", which does exist.
  auto got = EvalExisting(dir / "file/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "realpath " + dir / "file/x" + ": not a directory");
}

TEST(WorktreePathTest, PlacesUnderTheResolvedRoot) {
  testsupport::TempDir dir;
  store::Project p;
  p.Name = "shop";

  // A missing root is made with mode 0700 when creating, else only resolved.
  p.WorktreeRoot = dir / "trees/nested";
  auto path = WorktreePath("fox", /*create=*/false, p);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, Real(dir.path()) + "/trees/nested/shop/fox");
  // Asking for a path without create must leave the disk untouched.
  EXPECT_FALSE(std::filesystem::exists(dir / "trees"));
  path = WorktreePath("fox", /*create=*/true, p);
  ASSERT_TRUE(path.ok()) << path.error();
  // Making the root must not change the answer given before it existed.
  EXPECT_EQ(*path, Real(dir.path()) + "/trees/nested/shop/fox");
  EXPECT_EQ(testsupport::FileMode(dir / "trees/nested"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "trees/nested/shop"));

  // A root reached through a link gives paths under its target.
  ASSERT_EQ(symlink((dir / "trees").c_str(), (dir / "via").c_str()), 0);
  p.WorktreeRoot = dir / "via/nested/";
  // The two settings resolve the root by different functions, and both must drop the link and the
  // trailing slash.
  for (bool create : {false, true}) {
    path = WorktreePath("fox", create, p);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, Real(dir.path()) + "/trees/nested/shop/fox");
  }

  p.WorktreeRoot = "relative/trees";
  // Uses create so that the refusal is seen to come ahead of any attempt to make the folder.
  path = WorktreePath("fox", true, p);
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(errs::Is(path.error(), ErrInvalid));
  EXPECT_EQ(path.error().message(),
            "workspace: invalid request: worktree root \"relative/trees\" must be an absolute path");

  dir.Write("file", "");
  // A plain file stands where a parent folder is needed, so the failure comes from making the
  // root.
  p.WorktreeRoot = dir / "file/trees";
  path = WorktreePath("fox", true, p);
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(path.error().message().starts_with("create worktree root: ")) << path.error();
}

}  // namespace
}  // namespace corvane::workspace

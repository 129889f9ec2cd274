/*
 * Checks the path rules on real folders, links and FIFOs in a temporary directory. One table takes
 * ValidatePath through its refusals and accepted forms, a second test gives Open one entry of each
 * file type, and the last compares CleanPath results as plain text.
 */
#include "core/internal/transcript/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::transcript {
namespace {

// Folds success and failure into one string, so the table needs a single expected column.
std::string Message(const errs::Result<std::string>& r) { return r.ok() ? "ok" : r.error().message(); }

TEST(PathTest, ValidatePathTable) {
  testsupport::TempDir dir;
  std::string root = dir.Mkdir("root");
  dir.Mkdir("root/p");
  dir.Mkdir("outside");
  // One link leads out of the root, the other to the root itself. The first must be refused
  // although its text lies below the root; the second is accepted both as the root and as the
  // start of the path.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "root/link").c_str()), 0);
  ASSERT_EQ(symlink(root.c_str(), (dir / "rootlink").c_str()), 0);
  struct Case {
    std::string path, root, want;
  } cases[] = {
      {"", root, "transcript path is not absolute"},
      {"p/a.jsonl", root, "transcript path is not absolute"},
      {root + "//p/a.jsonl", root, "transcript path is not clean"},
      {root + "/p/../p/a.jsonl", root, "transcript path is not clean"},
      {root + "/p/./a.jsonl", root, "transcript path is not clean"},
      {root + "/p/a.jsonl/", root, "transcript path is not clean"},
      {root + "/p/a.jsonl", "rel", "transcript root is not absolute"},
      {root + "/p/a.json", root, "transcript path is not a .jsonl file"},
      {root + "/p/a.jsonl.superseded-20260101.jsonl", root, "transcript path is a set-aside copy"},
      {root + "/p/a.orphaned-1.jsonl", root, "transcript path is a set-aside copy"},
      {root + "/link/a.jsonl", root, "transcript path is outside its root"},
      {dir / "outside/a.jsonl", root, "transcript path is outside its root"},
      {root + "/p/a.jsonl", root, "ok"},
      {root + "/a.jsonl", root, "ok"},
      {root + "/p/a.jsonl", dir / "rootlink", "ok"},
      {dir / "rootlink/p/a.jsonl", root, "ok"},
  };
  // No case creates its .jsonl file, so "ok" also shows that the file need not exist.
  for (const Case& c : cases) EXPECT_EQ(Message(ValidatePath(c.path, c.root)), c.want) << c.path;
  auto missing = ValidatePath(root + "/nope/a.jsonl", root);
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, since the rest is the system's error text.
  EXPECT_EQ(missing.error().message().rfind("resolve transcript directory: ", 0), 0u) << missing.error();
  auto no_root = ValidatePath(root + "/p/a.jsonl", dir / "none");
  ASSERT_FALSE(no_root.ok());
  EXPECT_EQ(no_root.error().message().rfind("resolve transcript root: ", 0), 0u) << no_root.error();
}

// The link points to a valid transcript in the same root and still fails, at the open itself. The
// FIFO and the folder do open read-only and are turned away later by their type, hence the
// different messages.
TEST(PathTest, OpenRefusesLinksAndFifos) {
  testsupport::TempDir dir;
  std::string root = dir.path();
  std::string file = dir.Write("a.jsonl", "{}\n");
  ASSERT_EQ(symlink(file.c_str(), (dir / "l.jsonl").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "f.jsonl").c_str(), 0600), 0);
  dir.Mkdir("d.jsonl");

  auto ok = Open(file, root);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->Stat.st_size, 3);
  auto link = Open(dir / "l.jsonl", root);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message().rfind("open transcript: ", 0), 0u) << link.error();
  // Nobody writes to this FIFO, so without O_NONBLOCK the test would hang here.
  auto fifo = Open(dir / "f.jsonl", root);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(), "transcript is not a regular file");
  auto folder = Open(dir / "d.jsonl", root);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "transcript is not a regular file");
}

TEST(PathTest, CleanPath) {
  EXPECT_EQ(CleanPath("/a//b/./c/../d/"), "/a/b/d");
  // There is nothing above the root, so the leading ".." vanishes.
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("/"), "/");
  EXPECT_EQ(CleanPath("a/../../b"), "../b");
}

}  // namespace
}  // namespace corvane::transcript

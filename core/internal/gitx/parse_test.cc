/*
 * Feeds hand-written git output to the parsers and checks the values or errors that come back,
 * without running git. Most tests walk a table of cases and name the failing input in the message.
 * Where a parse must fail, both the exact message and the ErrOutput kind are checked, since
 * callers may rely on either. NUL bytes are part of the formats, so inputs that hold them are
 * built as std::string values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/gitx/branch.h"
#include "core/internal/gitx/diffstat.h"
#include "core/internal/gitx/git.h"
#include "core/internal/gitx/worktree.h"

namespace corvane::gitx {
namespace {

using namespace std::string_literals;

// Ends each field with a NUL, as git does with -z. A "" field therefore yields the empty field
// that closes a record.
std::string Z(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string& f : fields) out += f + '\0';
  return out;
}

TEST(ParseWorktreesTest, MainLinkedAndDetached) {
  // Three records in a row: each attribute must land in its own worktree and not leak into the
  // next.
  std::string text = Z({"worktree /r", "HEAD aaa", "branch refs/heads/main", ""}) +
                     Z({"worktree /w/a", "HEAD bbb", "branch refs/heads/feature/a", ""}) +
                     Z({"worktree /w/d", "HEAD ccc", "detached", ""});
  std::vector<Worktree> got = ParseWorktrees(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "/r");
  EXPECT_EQ(got[0].branch, "main");
  EXPECT_EQ(got[0].head, "aaa");
  EXPECT_FALSE(got[0].detached);
  // Only refs/heads/ is cut, so the slash inside the branch name stays.
  EXPECT_EQ(got[1].branch, "feature/a");
  EXPECT_EQ(got[1].head, "bbb");
  EXPECT_EQ(got[2].branch, "");
  EXPECT_TRUE(got[2].detached);
  EXPECT_EQ(got[2].head, "ccc");
}

TEST(ParseWorktreesTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Worktree> want;
  };
  // Covers the edges of the format: a value with spaces and a line feed, keys the parser does not
  // know (bare, locked), attributes before the first record or after a closed one, and text that
  // ends without a NUL.
  const Case cases[] = {
      {"empty", "", {}},
      {"spaces and line feed in path", Z({"worktree /a b\nc", "HEAD x", ""}), {{.path = "/a b\nc", .head = "x"}}},
      {"prunable with reason, locked, bare",
       Z({"worktree /p", "bare", "locked in use", "prunable gitdir file points to non-existent location", ""}),
       {{.path = "/p", .prunable = true}}},
      {"branch outside refs/heads kept", Z({"worktree /p", "branch refs/remotes/x", ""}),
       {{.path = "/p", .branch = "refs/remotes/x"}}},
      {"fields outside a record ignored", Z({"HEAD x", "detached", "worktree /p", "", "branch refs/heads/y", ""}),
       {{.path = "/p"}}},
      {"no final NUL", "worktree /p\0HEAD x"s, {{.path = "/p", .head = "x"}}},
      {"worktree without value", Z({"worktree", ""}), {{.path = ""}}},
  };
  for (const Case& c : cases) {
    std::vector<Worktree> got = ParseWorktrees(c.text);
    // Stops here on a wrong count, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].path, c.want[i].path) << c.name;
      EXPECT_EQ(got[i].branch, c.want[i].branch) << c.name;
      EXPECT_EQ(got[i].head, c.want[i].head) << c.name;
      EXPECT_EQ(got[i].detached, c.want[i].detached) << c.name;
      EXPECT_EQ(got[i].prunable, c.want[i].prunable) << c.name;
    }
  }
}

TEST(ParseAheadBehindTest, Cases) {
  struct Case {
    std::string out;
    int64_t ahead, behind;
    std::string error;
  };
  // An empty error means success. The last input is larger than int64_t can hold and must report a
  // range error instead of wrapping.
  const Case cases[] = {
      {"3\t5\n", 3, 5, ""},
      {"0 0", 0, 0, ""},
      {"3\n", 0, 0, "git rev-list: unexpected output \"3\""},
      {"", 0, 0, "git rev-list: unexpected output \"\""},
      {"1 2 3", 0, 0, "git rev-list: unexpected output \"1 2 3\""},
      {"x\t5\n", 0, 0, "git rev-list: parse \"x\": invalid syntax"},
      {"1\ty", 0, 0, "git rev-list: parse \"y\": invalid syntax"},
      {"99999999999999999999 1", 0, 0, "git rev-list: parse \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    auto got = ParseAheadBehind(c.out);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.out << ": " << got.error();
      EXPECT_EQ(got->ahead, c.ahead);
      EXPECT_EQ(got->behind, c.behind);
    } else {
      ASSERT_FALSE(got.ok()) << c.out;
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_TRUE(errs::Is(got.error(), ErrOutput));
    }
  }
}

TEST(ParseNumstatTest, Cases) {
  struct Case {
    std::string out;
    DiffSummary want;
    bool ok;
  };
  // want lists files, added and removed. In the third case three files are counted, the binary one
  // without lines: 1 + 10 added and 2 + 0 removed give {3, 11, 2}. Tabs in the last path do no
  // harm.
  const Case cases[] = {
      {"", {}, true},
      {"1\t2\ta.txt\n", {1, 1, 2}, true},
      {"1\t2\ta.txt\n-\t-\tbin.png\n\n10\t0\tpath\twith\ttabs", {3, 11, 2}, true},
      {"1\t2\n", {}, false},
      {"x\t2\ta\n", {}, false},
      {"-\t3\ta\n", {}, false},
      {"junk\n", {}, false},
  };
  for (const Case& c : cases) {
    auto got = ParseNumstat(c.out);
    ASSERT_EQ(got.ok(), c.ok) << c.out;
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "git diff: unexpected numstat line");
      EXPECT_TRUE(errs::Is(got.error(), ErrOutput));
      continue;
    }
    EXPECT_EQ(got->files, c.want.files) << c.out;
    EXPECT_EQ(got->added, c.want.added) << c.out;
    EXPECT_EQ(got->removed, c.want.removed) << c.out;
  }
}

TEST(CountLinesTest, Cases) {
  EXPECT_EQ(CountLines(""), 0);
  EXPECT_EQ(CountLines("a\nb\nc"), 3);
  EXPECT_EQ(CountLines("a\nb\nc\n"), 3);
  EXPECT_EQ(CountLines("\n"), 1);
  // The s suffix keeps the bytes after the NUL; a plain literal would end there.
  EXPECT_EQ(CountLines("a\0b\n"s), 0);
  // The NUL sits one byte past the probed range, so the data counts as text: one line for each
  // line feed and one for the unterminated rest.
  std::string late(kBinaryProbeBytes, '\n');
  late += '\0';
  EXPECT_EQ(CountLines(late), static_cast<int64_t>(kBinaryProbeBytes) + 1);
}

TEST(ParseBranchRefsTest, SortsSkipsAndMarks) {
  auto ref = [](std::string name, std::string commit, std::string date) {
    return name + '\0' + commit + '\0' + date + '\n';
  };
  // "b" comes before "a" with the same date, so only the name can order them. The HEAD alias, the
  // other remote, the tag and the blank line must all be dropped.
  std::string text = ref("refs/heads/b", "c1", "100") + ref("refs/heads/a", "c2", "100") +
                     ref("refs/heads/new", "c3", "200") + ref("refs/remotes/origin/HEAD", "c1", "300") +
                     ref("refs/remotes/origin/main", "c1", "100") + ref("refs/remotes/upstream/x", "c1", "100") +
                     ref("refs/tags/v1", "c1", "100") + "\n";
  // The map is keyed by the short branch name, not by the full ref.
  auto got = ParseBranchRefs(text, {{"a", "/wt/a"}});
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->local.size(), 3u);
  EXPECT_EQ(got->local[0].name, "new");
  EXPECT_EQ(got->local[1].name, "a");
  EXPECT_EQ(got->local[1].checked_out_in, "/wt/a");
  EXPECT_EQ(got->local[1].commit, "c2");
  EXPECT_EQ(got->local[1].committed_at.Unix(), 100);
  EXPECT_EQ(got->local[2].name, "b");
  EXPECT_EQ(got->local[2].checked_out_in, "");
  ASSERT_EQ(got->remote.size(), 1u);
  EXPECT_EQ(got->remote[0].name, "origin/main");
}

TEST(ParseBranchRefsTest, Errors) {
  // Two fields instead of three. The message quotes the line with its NUL escaped, so it stays
  // readable.
  auto two = ParseBranchRefs("refs/heads/a\0c1\n"s, {});
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "git for-each-ref: unexpected line \"refs/heads/a\\x00c1\"");
  EXPECT_TRUE(errs::Is(two.error(), ErrOutput));
  auto date = ParseBranchRefs("refs/heads/a\0c1\0soon\n"s, {});
  ASSERT_FALSE(date.ok());
  EXPECT_EQ(date.error().message(), "git for-each-ref: commit date \"soon\": invalid syntax");
  EXPECT_TRUE(errs::Is(date.error(), ErrOutput));
  // A date before 1970 is a valid negative number, not an error.
  auto negative = ParseBranchRefs("refs/heads/a\0c1\0-5\n"s, {});
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative->local[0].committed_at.Unix(), -5);
}

}  // namespace
}  // namespace corvane::gitx

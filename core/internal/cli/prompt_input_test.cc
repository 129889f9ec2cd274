/*
 * Pins down the size limits and the exact error texts of reading a prompt, planning attachments
 * and reading a bounded file. The tests write files of just the allowed size and one byte more
 * into a temporary folder, then compare the result or the message. They run without a daemon, so
 * the upload of planned files is not covered here.
 */
#include "core/internal/cli/prompt_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::cli {
namespace {

// An ok error gives an empty text, which equals none of the expected messages, so an unexpected
// success fails the comparison.
std::string ErrorOf(const errs::Error& err) { return err.ok() ? "" : err.message(); }

TEST(PromptText, TakesTheFlagOrTheWholeFileUpTo64KiB) {
  testsupport::TempDir dir;
  const std::string full = dir.Write("full", std::string(65536, 'a'));
  const std::string over = dir.Write("over", std::string(65537, 'a'));

  EXPECT_EQ(*PromptText("fix it", ""), "fix it");
  EXPECT_EQ(*PromptText("", ""), "");
  EXPECT_EQ(PromptText("", full)->size(), 65536u);
  EXPECT_EQ(ErrorOf(PromptText("", over).error()), "prompt file " + over + " is larger than 64 KiB");
  EXPECT_EQ(ErrorOf(PromptText("", dir / "none").error()),
            "read prompt: open " + (dir / "none") + ": no such file or directory");
}

TEST(PlanAttachments, ChecksEveryPathBeforeTheDaemon) {
  testsupport::TempDir dir;
  const std::string png = dir.Write("photo.png", "p");
  const std::string heic = dir.Write("photo.HEIC", "h");
  const std::string tgz = dir.Write("archive.tar.gz", "t");
  // A name that is nothing but .bmp must pass, while photo.HEIC is refused although its content is
  // one letter: the name decides.
  const std::string dotted = dir.Write(".bmp", "b");
  const std::string limit = dir.Write("limit.bin", std::string(16 << 20, 'x'));
  const std::string over = dir.Write("over.bin", std::string((16 << 20) + 1, 'x'));
  const std::string folder = dir.Mkdir("folder");
  // Nothing writes to this pipe, so a plain open for reading would block; the plan has to refuse
  // it without that.
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  auto plan = PlanAttachments({png, tgz, dotted, limit, folder, dir / "folder/../photo.png"});
  ASSERT_TRUE(plan.ok()) << plan.error();
  ASSERT_EQ(plan->size(), 6u);
  EXPECT_TRUE((*plan)[0].staged);
  EXPECT_TRUE((*plan)[3].staged);
  EXPECT_FALSE((*plan)[4].staged) << "a folder goes by path";
  EXPECT_EQ((*plan)[4].abs, folder);
  EXPECT_EQ((*plan)[5].abs, png);
  EXPECT_EQ((*plan)[5].path, dir / "folder/../photo.png");

  // The 21 paths do not exist, so getting the count message shows that the count is checked before
  // any path.
  struct {
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {std::vector<std::string>(21, dir / "none"), "at most 20 attachments"},
      {{png, heic}, heic + ": convert it to PNG first"},
      {{dir / "none.png"}, "attach " + (dir / "none.png") + ": no such file or directory"},
      {{over}, over + " is larger than 16 MiB"},
      {{fifo}, fifo + ": only a file or a folder in a temporary directory can be attached"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(PlanAttachments(c.paths).error()), c.err);
  // The same path twenty times is accepted: repeats count towards the limit but are no error.
  EXPECT_TRUE(PlanAttachments(std::vector<std::string>(20, png)).ok());
}

TEST(ReadLimited, RefusesOneByteTooMany) {
  testsupport::TempDir dir;
  const std::string four = dir.Write("four", "four");
  EXPECT_EQ(*ReadLimited(four, 4, "4 bytes"), "four");
  EXPECT_EQ(ErrorOf(ReadLimited(four, 3, "3 bytes").error()), four + " is larger than 3 bytes");
  EXPECT_EQ(ErrorOf(ReadLimited(dir / "none", 3, "3 bytes").error()),
            "read file: open " + (dir / "none") + ": no such file or directory");
}

}  // namespace
}  // namespace corvane::cli

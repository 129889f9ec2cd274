// Attachments of sessions run by real orvik-session hosts, in a folder of
// their own per test.
#include "core/internal/session/supervisor/attachments.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/session/supervisor/test_fixture.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {
namespace {

using std::chrono::seconds;
using testing::Exists;
using testing::kWorkspace;

// Each test starts its own Supervisor, whose attachments root is the "attachments" folder under
// dir_.
class AttachmentsTest : public testing::Fixture {};

// Follows one upload from Stage through Create to the session's input, then checks the size limits
// and a repeated id.
TEST_F(AttachmentsTest, AreStagedClaimedAndListedInThePrompt) {
  Supervisor& sup = Start();
  auto staged = sup.attachments().Stage(ctx_, "shot one.png", "image");
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_TRUE(Exists(staged->Path));
  const std::string out = dir_ / "ws/typed";
  // cat copies whatever is typed into a file, so the prompt's exact bytes can be read back.
  CreateRequest req{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"sh", "-c", "cat > " + out},
                    .Attachments = {{.StagedID = staged->ID, .Path = ""}}};
  corvane::v1::Session s = MustCreate(req);
  // Create claims the file by renaming it, so nothing is left at the staged path.
  EXPECT_FALSE(Exists(staged->Path));
  // ESC[201~ closes a bracketed paste, so once it appears the whole prompt is in the file. Another
  // process writes it, hence the wait.
  ASSERT_TRUE(testsupport::WaitUntil("the prompt arrives", [&] {
    return testsupport::ReadFile(out).find("\x1b[201~") != std::string::npos;
  }, seconds(20)));
  std::string typed = testsupport::ReadFile(out);
  // The file name holds a time and a counter that the test cannot know, so only the part up to the
  // session's folder is compared.
  const std::string head = "\x1b[200~Attached files:\n" + dir_.path() + "/attachments/" + s.id() + "/";
  EXPECT_EQ(typed.substr(0, head.size()), head) << typed;

  // Sizes.
  EXPECT_EQ(sup.attachments().Stage(ctx_, "x", "").error().message(), "session: invalid request: empty attachment");
  EXPECT_EQ(sup.attachments().Stage(ctx_, "x", std::string(kMaxAttachment + 1, 'x')).error().message(),
            "session: invalid request: attachment of 16777217 bytes exceeds 16777216");
  // Exactly the limit passes, where one byte more failed above.
  auto big = sup.attachments().Stage(ctx_, "x.tar.gz", std::string(kMaxAttachment, 'x'));
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->Path.substr(big->Path.size() - 3), ".gz");
  // The same staged file twice.
  CreateRequest twice{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"true"},
                      .Attachments = {{.StagedID = big->ID, .Path = ""}, {.StagedID = big->ID, .Path = ""}}};
  // Entries count from 0, so the second of the two is attachment 1.
  EXPECT_EQ(sup.Create(ctx_, twice).error().message(), "session: invalid request: attachment 1 repeats a staged file");
}

TEST_F(AttachmentsTest, StoredFilesKeepAPlainExtensionOnly) {
  Supervisor& sup = Start();
  struct Case {
    std::string name, ext;
  };
  // Both sides of the length rule are here: eight characters after the dot pass, the nine of
  // "toolongxt" do not.
  const Case cases[] = {
      {"shot.PNG", ".PNG"},     {"x.tar.gz", ".gz"},        {".bashrc", ".bashrc"},  {"noext", ".bin"},
      {"dir.d/file", ".bin"},   {"a.toolongxt", ".bin"},    {"a.12345678", ".12345678"},
      {"a.p-g", ".bin"},        {"a.", ".bin"},             {"a.é", ".bin"},
  };
  for (const Case& c : cases) {
    auto staged = sup.attachments().Stage(ctx_, c.name, "x");
    ASSERT_TRUE(staged.ok()) << staged.error();
    std::string file = staged->Path.substr(staged->Path.rfind('/') + 1);
    // The part before the extension is digits and a dash, so the first dot in the stored name
    // starts the extension.
    EXPECT_EQ(file.substr(file.find('.')), c.ext) << c.name;
    EXPECT_EQ(testsupport::FileMode(staged->Path), 0600u);
  }
}

// Sets the modification time of path back by age.
void Age(const std::string& path, clock::Duration age) {
  clock::Time t = clock::Now().Add(-age);
  // Whole seconds are enough for ages of minutes and hours.
  timespec times[2] = {{t.Unix(), 0}, {t.Unix(), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(AttachmentsTest, ExpireAndSweep) {
  Supervisor& sup = Start();
  auto old_staged = sup.attachments().Stage(ctx_, "a.txt", "a");
  auto new_staged = sup.attachments().Stage(ctx_, "b.txt", "b");
  ASSERT_TRUE(old_staged.ok() && new_staged.ok());
  const std::string old_dir = old_staged->Path.substr(0, old_staged->Path.rfind('/'));
  // The file's time decides while it can be read; the folder is aged as well so that its own time
  // cannot keep it.
  Age(old_staged->Path, std::chrono::minutes(61));
  Age(old_dir, std::chrono::minutes(61));

  // Expire and Sweep skip names that are not valid ids, so the folder needs one. No session has to
  // exist for it.
  const std::string kept = dir_.Mkdir("attachments/abcdefghijk2");
  const std::string old_file = dir_.Write("attachments/abcdefghijk2/1-1.png", "x");
  const std::string new_file = dir_.Write("attachments/abcdefghijk2/1-2.png", "y");
  Age(old_file, std::chrono::hours(25));

  // The limit of 24 hours falls between the file aged 25 hours and the fresh one.
  sup.attachments().Expire(clock::Now(), std::chrono::hours(24));
  EXPECT_FALSE(Exists(old_dir));
  EXPECT_TRUE(Exists(new_staged->Path));
  EXPECT_FALSE(Exists(old_file));
  EXPECT_TRUE(Exists(new_file));
  EXPECT_TRUE(Exists(kept));
  // No age: session files stay.
  Age(new_file, std::chrono::hours(1000));
  // At 1000 hours the file is far past the limit used above, so only the zero max_age keeps it.
  sup.attachments().Expire(clock::Now(), clock::Duration::zero());
  EXPECT_TRUE(Exists(new_file));

  dir_.Write("attachments/abcdefghijk3/1-1.png", "z");
  sup.attachments().Sweep({"abcdefghijk2"});
  EXPECT_TRUE(Exists(kept));
  EXPECT_FALSE(Exists(dir_ / "attachments/abcdefghijk3"));
  // "staged" is missing from keep too, but it is not a valid id, so Sweep passes over it.
  EXPECT_TRUE(Exists(new_staged->Path));
}

}  // namespace
}  // namespace corvane::session::supervisor

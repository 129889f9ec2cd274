/*
 * Tests the title rules by themselves, then edits made through a Manager over a real store in a
 * temporary folder. The fixture creates one project and one workspace, w1; Apply edits that
 * workspace and Stored reads it back, so the checks see what was saved and not just the row that
 * was returned. The manager gets a store but no bus, so published events are not looked at here.
 */
#include "core/internal/workspace/update.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/internal/store/errors.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(ValidTitleTest, Rules) {
  const std::string invalid = "workspace: invalid request: ";
  struct Case {
    std::string title;
    std::string want;  // empty: valid
  };
  // The pair at 80 and 81 emoji pins the limit to characters: 80 of them take 320 bytes and still
  // pass.
  const Case cases[] = {
      {"", ""},
      {"Fix the login page", ""},
      {Repeat("\xF0\x9F\x98\x80", 80), ""},  // 80 characters of four bytes
      {Repeat("\xF0\x9F\x98\x80", 81), invalid + "title has 81 characters, at most 80 are allowed"},
      {Repeat("a", 81), invalid + "title has 81 characters, at most 80 are allowed"},
      {"a\xffz", invalid + "title is not valid UTF-8"},
      {"family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", ""},  // zero-width joiner
      {"zero\xE2\x80\x8Bwidth", invalid + "title must not contain control or invisible formatting characters"},
      {"tab\there", invalid + "title must not contain control or invisible formatting characters"},
      {"line\xE2\x80\xA8sep", invalid + "title must not contain control or invisible formatting characters"},
      {"c1\xC2\x85", invalid + "title must not contain control or invisible formatting characters"},
      {"tag\xF3\xA0\x80\x81", invalid + "title must not contain control or invisible formatting characters"},
  };
  for (const Case& c : cases) {
    errs::Error err = ValidTitle(c.title);
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << c.title << ": " << err;
    } else {
      EXPECT_EQ(err.message(), c.want) << c.title;
      // The text and the kind are checked apart, because callers can match ErrInvalid without
      // reading the message.
      EXPECT_TRUE(errs::Is(err, ErrInvalid));
    }
  }
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(ctx_, dir_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, store::testing::NewProject("p1", "shop", "/src/p1")).ok());
    store::Workspace w = store::testing::NewWorkspace("w1", "p1");
    // The refusals compared in the archiving tests name the workspace by this name, not by its id.
    w.Name = "fox";
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, w).ok());
    manager_.emplace(Config{.Store = &*store_});
  }
  errs::Result<store::Workspace> Apply(const Update& u) { return manager_->updates().Update(ctx_, "w1", u); }
  store::Workspace Stored() { return *store_->Workspaces().Workspace(ctx_, "w1"); }

  testsupport::TempDir dir_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  // Declared after store_, so it is destroyed first; its Config holds a pointer into store_.
  std::optional<Manager> manager_;
};

TEST_F(UpdateTest, PinTitleAndArchive) {
  auto row = Apply({.Pinned = true, .Title = "Login"});
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_TRUE(Stored().Pinned);
  EXPECT_EQ(Stored().Title, "Login");
  EXPECT_FALSE(Stored().ArchivedAt);

  row = Apply({.Archived = true});
  ASSERT_TRUE(row.ok()) << row.error();
  ASSERT_TRUE(row->ArchivedAt);
  clock::Time first = *row->ArchivedAt;
  // Truncating again changes nothing only when the stamp is already in whole milliseconds. The
  // next line shows that the store gives back the same time.
  EXPECT_EQ(first, first.Truncate(std::chrono::milliseconds(1)));
  EXPECT_EQ(Stored().ArchivedAt, first);
  EXPECT_EQ(Stored().Title, "Login");  // absent fields stay

  // Archiving again keeps the first time; an empty title clears it.
  row = Apply({.Archived = true, .Title = ""});
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(Stored().ArchivedAt, first);
  EXPECT_EQ(Stored().Title, "");
  row = Apply({.Pinned = false, .Archived = false});
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_FALSE(Stored().ArchivedAt);
  EXPECT_FALSE(Stored().Pinned);
}

TEST_F(UpdateTest, ArchivingNeedsAnIdleWorkspace) {
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, store::testing::NewSession("s1", "w1", "shell")).ok());
  // The pin goes along with the refused archive to show that a change is applied whole or not at
  // all: the row is written once, after the idle check.
  auto row = Apply({.Pinned = true, .Archived = true});
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(errs::Is(row.error(), store::ErrLiveSessions));
  EXPECT_EQ(row.error().message(),
            "store: workspace has live sessions: workspace fox has 1 running sessions; stop them first");
  EXPECT_FALSE(Stored().Pinned);  // nothing changed
}

TEST_F(UpdateTest, ArchivingWhileASessionStarts) {
  // No session row exists here, only the hold that BeginSession took, so the refusal comes from
  // the manager's state and not from the stored sessions.
  auto release = manager_->BeginSession(ctx_, "w1", true);
  ASSERT_TRUE(release.ok()) << release.error();
  auto row = Apply({.Archived = true});
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().message(), "workspace: not ready: workspace fox is starting a session");
  EXPECT_TRUE(Apply({.Archived = false}).ok());  // un-archiving never checks
  (*release)();
  EXPECT_TRUE(Apply({.Archived = true}).ok());
}

TEST_F(UpdateTest, Errors) {
  auto row = Apply({.Title = "bad\ttitle"});
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(errs::Is(row.error(), ErrInvalid));
  // Apply is tied to w1, so an unknown id has to go to Update directly.
  row = manager_->updates().Update(ctx_, "nope", {.Pinned = true});
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(errs::Is(row.error(), store::ErrNotFound));
}

}  // namespace
}  // namespace corvane::workspace

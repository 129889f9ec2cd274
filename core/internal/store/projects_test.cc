/*
 * Exercises the project and workspace tables against a real database: creation, reading back,
 * updates, ordering and deletion. The fixture supplies an open store, and the tests change it
 * through the store's tables. Where a result cannot be seen that way, such as stored text or rows
 * left in other tables, they look at the file through RawDB. Many tests give deliberately
 * different values to fields that a call should ignore, or add rows that a deletion should remove
 * or keep, so that a wrong write shows up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::Ms;
using testing::NewProject;
using testing::NewSession;
using testing::NewWorkspace;
using testing::RawDB;
using testing::StoreTest;

class ProjectsTest : public StoreTest {
 protected:
  // Joins id and position, as in "p1@0", so one comparison checks both the order of the list and
  // the stored numbers.
  std::vector<std::string> Order() {
    auto all = st().Projects().Projects(ctx_);
    EXPECT_TRUE(all.ok()) << all.error();
    std::vector<std::string> out;
    for (const auto& p : *all) out.push_back(p.ID + "@" + std::to_string(p.Position));
    return out;
  }
};

TEST_F(ProjectsTest, CreateReadsBackWithDefaultsAndPositions) {
  Project p = NewProject("p1", "One", "/src/one");
  p.Position = 42;  // ignored
  p.LastAgent = "codex";
  p.CreatedAt = clock::Time::FromUnix(1700000000, 123456789);  // truncated to the millisecond
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, p).ok());
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, NewProject("p2", "Two", "/src/two")).ok());

  auto got = st().Projects().Project(ctx_, "p1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->Settings, "{}");
  EXPECT_EQ(got->FinishedReviews, "remove");
  EXPECT_EQ(got->LastAgent, "codex");
  // 123456789 nanoseconds are cut to 123 milliseconds and read back as 123000000 nanoseconds.
  EXPECT_EQ(got->CreatedAt, clock::Time::FromUnix(1700000000, 123000000));
  EXPECT_EQ(Order(), (std::vector<std::string>{"p1@0", "p2@1"}));

  auto by_path = st().Projects().ProjectByPath(ctx_, "/src/two");
  ASSERT_TRUE(by_path.ok()) << by_path.error();
  EXPECT_EQ(by_path->ID, "p2");

  // A deleted project leaves a gap; creation goes after the greatest.
  ASSERT_TRUE(st().Projects().DeleteProject(ctx_, "p1").ok());
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, NewProject("p3", "Three", "/src/three")).ok());
  // Deleting p1 does not renumber p2, which stays at 1. The new project gets the greatest position
  // plus one, which is 2.
  EXPECT_EQ(Order(), (std::vector<std::string>{"p2@1", "p3@2"}));
}

TEST_F(ProjectsTest, ZeroTimeRoundTrips) {
  Project p = NewProject("p1", "One", "/src/one");
  p.CreatedAt = clock::Time();
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, p).ok());
  // The zero time is stored as a large negative count of milliseconds, not as 0 or NULL, so it
  // stays distinct from the Unix epoch.
  EXPECT_EQ(RawDB(path_).Int("SELECT created_at FROM projects"), -62135596800000);
  auto got = st().Projects().Project(ctx_, "p1");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->CreatedAt.IsZero());
}

TEST_F(ProjectsTest, DuplicatePathAndDuplicateIdDiffer) {
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, NewProject("p1", "One", "/src/one")).ok());
  errs::Error dup_path = st().Projects().CreateProject(ctx_, NewProject("p2", "Two", "/src/one"));
  EXPECT_EQ(dup_path, ErrDuplicatePath);
  // Here the path is new and the id is taken. SQLite words this failure as a UNIQUE constraint
  // too, so the code must go by the extended error code and not by the message.
  errs::Error dup_id = st().Projects().CreateProject(ctx_, NewProject("p1", "Two", "/src/two"));
  EXPECT_EQ(dup_id.message(), "create project: UNIQUE constraint failed: projects.id");
  EXPECT_FALSE(errs::Is(dup_id, ErrDuplicatePath));
  // Neither failed insert leaves a row behind.
  EXPECT_EQ(Order(), (std::vector<std::string>{"p1@0"}));
}

TEST_F(ProjectsTest, MissingRows) {
  EXPECT_EQ(st().Projects().Project(ctx_, "nope").error(), ErrNotFound);
  EXPECT_EQ(st().Projects().ProjectByPath(ctx_, "/nope").error(), ErrNotFound);
  EXPECT_EQ(st().Projects().UpdateProject(ctx_, NewProject("nope", "x", "/x")), ErrNotFound);
  EXPECT_EQ(st().Projects().SetLastAgent(ctx_, "nope", "claude"), ErrNotFound);
  EXPECT_EQ(st().Projects().DeleteProject(ctx_, "nope"), ErrNotFound);
  EXPECT_EQ(st().Workspaces().Workspace(ctx_, "nope").error(), ErrNotFound);
  EXPECT_EQ(st().Workspaces().UpdateWorkspace(ctx_, NewWorkspace("nope", "p1")), ErrNotFound);
  EXPECT_EQ(st().Workspaces().SetLastViewed(ctx_, "nope", Ms(1)), ErrNotFound);
  EXPECT_EQ(st().Workspaces().DeleteWorkspace(ctx_, "nope"), ErrNotFound);
  // Unlike the single reads above, a list that finds no rows succeeds and is empty.
  auto none = st().Workspaces().Workspaces(ctx_, "");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(ProjectsTest, UpdateKeepsWhatItDoesNotOwn) {
  Project p = NewProject("p1", "One", "/src/one");
  // Set at creation so that the different root passed to the update below would be noticed if it
  // were written.
  p.WorktreeRoot = "/wt";
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, p).ok());
  ASSERT_TRUE(st().Projects().SetLastAgent(ctx_, "p1", "claude").ok());

  // Taken from the local object and not read again, so it does not carry the agent that
  // SetLastAgent stored. The update must not write that stale value.
  Project changed = p;
  changed.Name = "Renamed";
  changed.Path = "/elsewhere";
  changed.WorktreeRoot = "/other";
  changed.Position = 7;
  changed.CreatedAt = Ms(99);
  changed.Settings = R"({"agent":"codex"})";
  changed.AllowForkPRs = true;
  changed.FinishedReviews = "archive";
  ASSERT_TRUE(st().Projects().UpdateProject(ctx_, changed).ok());

  auto got = st().Projects().Project(ctx_, "p1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Name, "Renamed");
  EXPECT_EQ(got->Settings, R"({"agent":"codex"})");
  EXPECT_TRUE(got->AllowForkPRs);
  EXPECT_EQ(got->FinishedReviews, "archive");
  // From here on the fields are ones that UpdateProject leaves alone, although most of them were
  // changed in the object passed in.
  EXPECT_EQ(got->Path, "/src/one");
  EXPECT_EQ(got->WorktreeRoot, "/wt");
  EXPECT_EQ(got->Position, 0);
  EXPECT_EQ(got->CreatedAt, Ms(1000));
  EXPECT_EQ(got->LastAgent, "claude");
}

TEST_F(ProjectsTest, Move) {
  struct Case {
    const char* id;
    const char* before;
    std::vector<std::string> want;
  };
  // The first case ends because the computed order equals the old one, the second because both ids
  // are the same. The third shifts the two other projects down by one, and the last uses the empty
  // id to mean the end.
  const Case cases[] = {
      {"a", "b", {"a@0", "b@1", "c@2"}},  // already there: nothing written
      {"a", "a", {"a@0", "b@1", "c@2"}},
      {"c", "a", {"c@0", "a@1", "b@2"}},
      {"a", "", {"b@0", "c@1", "a@2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " before " + c.before);
    // A fresh database for each case, so that every move starts from a, b, c and not from the
    // result of the case before.
    testing::TempDir dir;
    auto st = Store::Open(ctx_, dir / "corvane.db", log::Logger());
    ASSERT_TRUE(st.ok());
    for (const char* id : {"a", "b", "c"}) {
      // The path is built from the id because two projects cannot share a path.
      ASSERT_TRUE(st->Projects().CreateProject(ctx_, NewProject(id, id, std::string("/") + id)).ok());
    }
    ASSERT_TRUE(st->Projects().MoveProject(ctx_, c.id, c.before).ok());
    auto all = st->Projects().Projects(ctx_);
    ASSERT_TRUE(all.ok());
    std::vector<std::string> got;
    for (const auto& p : *all) got.push_back(p.ID + "@" + std::to_string(p.Position));
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ProjectsTest, MoveUnknown) {
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, NewProject("a", "a", "/a")).ok());
  // The message names whichever id is unknown, first the target and then the project to be moved.
  errs::Error err = st().Projects().MoveProject(ctx_, "a", "ghost");
  EXPECT_TRUE(errs::Is(err, ErrNotFound));
  EXPECT_EQ(err.message(), "store: not found: project ghost");
  err = st().Projects().MoveProject(ctx_, "ghost", "");
  EXPECT_EQ(err.message(), "store: not found: project ghost");
}

TEST_F(ProjectsTest, DeleteProjectWithWorkspaceIsRefused) {
  Seed();
  // Gives the delete something to remove, so that its survival can be checked after the refusal.
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 7, "abc", Ms(1)).ok());
  errs::Error err = st().Projects().DeleteProject(ctx_, "p1");
  // SQLite raises RESTRICT as a trigger-kind constraint.
  EXPECT_TRUE(errs::Is(err, SQLiteCode(SQLITE_CONSTRAINT_TRIGGER))) << err;
  // The extended code also matches its primary code, so a caller can test for constraint failures
  // in general.
  EXPECT_TRUE(errs::Is(err, SQLiteCode(SQLITE_CONSTRAINT))) << err;
  EXPECT_EQ(err.message(), "delete project: FOREIGN KEY constraint failed");
  RawDB raw(path_);
  // The name is recorded before the DELETE is tried, so an empty table shows that the refusal
  // undid it.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM usage_names"), 0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM pr_heads"), 1);
}

TEST_F(ProjectsTest, DeleteProjectDropsHeadsKeepsPullRequestsAndName) {
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, NewProject("p1", "Proj", "/p1")).ok());
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 7, "abc", Ms(1)).ok());
  ChangeRequest cr;
  cr.Host = "github.com";
  cr.Repo = "o/r";
  cr.Number = 7;
  // Refers to the project by id, yet it has to outlive it, unlike the recorded head.
  cr.ProjectID = "p1";
  ASSERT_TRUE(st().ChangeRequests().UpsertChangeRequest(ctx_, cr).ok());

  ASSERT_TRUE(st().Projects().DeleteProject(ctx_, "p1").ok());
  auto heads = st().Forge().PRHeads(ctx_, "p1", 7);
  ASSERT_TRUE(heads.ok());
  EXPECT_TRUE(heads->empty());
  auto crs = st().ChangeRequests().ChangeRequests(ctx_, {});
  ASSERT_TRUE(crs.ok());
  EXPECT_EQ(crs->size(), 1u);
  RawDB raw(path_);
  // The closing colon is followed by the empty project_id of a project's own entry.
  EXPECT_EQ(raw.Text("SELECT kind || ':' || name || ':' || project_id FROM usage_names WHERE id = 'p1'"),
            "project:Proj:");
}

TEST_F(ProjectsTest, WorkspaceRoundTrip) {
  Seed();
  Workspace w = NewWorkspace("w2", "p1", 2000);
  w.Ports = {{"web", 3000}, {"api", 8080}};
  w.ArchivedAt = Ms(5);
  w.BaseRef = "origin/main";
  w.BaseCommit = "abc";
  w.PRNumber = 12;
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, w).ok());
  // The ports were given with web first but are stored in key order. The workspace without ports
  // holds an empty object, not an empty string.
  EXPECT_EQ(RawDB(path_).Text("SELECT ports FROM workspaces WHERE id = 'w2'"), R"({"api":8080,"web":3000})");
  EXPECT_EQ(RawDB(path_).Text("SELECT ports FROM workspaces WHERE id = 'w1'"), "{}");

  auto got = st().Workspaces().Workspace(ctx_, "w2");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->Ports, w.Ports);
  EXPECT_EQ(got->ArchivedAt, Ms(5));
  // A time that was not set reads back as absent, not as the zero time.
  EXPECT_FALSE(got->LastViewedAt.has_value());
  EXPECT_EQ(got->PRNumber, 12);

  auto list = st().Workspaces().Workspaces(ctx_, "p1");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, "w1");
  EXPECT_EQ((*list)[1].ID, "w2");

  errs::Error err = st().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w3", "ghost"));
  // An insert with an unknown parent gives the foreign-key code, whereas the refused project
  // deletion above gives the trigger code.
  EXPECT_TRUE(errs::Is(err, SQLiteCode(SQLITE_CONSTRAINT_FOREIGNKEY))) << err;
  EXPECT_EQ(err.message(), "create workspace: FOREIGN KEY constraint failed");
}

TEST_F(ProjectsTest, UpdateWorkspaceKeepsWhatItDoesNotOwn) {
  Seed();
  // Stored through its own call. The object passed to the update below does not set it, so 77 must
  // survive.
  ASSERT_TRUE(st().Workspaces().SetLastViewed(ctx_, "w1", Ms(77)).ok());
  Workspace w = NewWorkspace("w1", "other", 5);
  w.Kind = "checkout";
  w.Name = "renamed";
  w.Status = "removing";
  w.Pinned = true;
  w.Title = "T";
  w.ArchivedAt = Ms(9);
  w.CreatedBranch = false;
  w.BaseRef = "x";
  w.PRNumber = 3;
  ASSERT_TRUE(st().Workspaces().UpdateWorkspace(ctx_, w).ok());
  auto got = st().Workspaces().Workspace(ctx_, "w1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Name, "renamed");
  EXPECT_EQ(got->Status, "removing");
  EXPECT_TRUE(got->Pinned);
  EXPECT_EQ(got->Title, "T");
  EXPECT_EQ(got->ArchivedAt, Ms(9));
  EXPECT_FALSE(got->CreatedBranch);
  // The remaining fields do not belong to UpdateWorkspace. The base reference and pull request
  // number were set to "x" and 3 above but must still read as empty and 0.
  EXPECT_EQ(got->ProjectID, "p1");
  EXPECT_EQ(got->Kind, "worktree");
  EXPECT_EQ(got->CreatedAt, Ms(1000));
  EXPECT_EQ(got->LastViewedAt, Ms(77));
  EXPECT_EQ(got->BaseRef, "");
  EXPECT_EQ(got->PRNumber, 0);
}

TEST_F(ProjectsTest, UnreadablePortsFailTheRead) {
  Seed();
  // This is valid JSON, but an array where an object of names and ports is expected, so the
  // failure comes from its shape.
  RawDB(path_).Exec("UPDATE workspaces SET ports = '[1]' WHERE id = 'w1'");
  auto got = st().Workspaces().Workspace(ctx_, "w1");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), ::testing::StartsWith("get workspace: decode ports: "));
  auto list = st().Workspaces().Workspaces(ctx_, "p1");
  // One unreadable row fails the whole list and is not skipped. The message prefix tells the list
  // from the single read.
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().message(), ::testing::StartsWith("scan workspace: decode ports: "));
}

TEST_F(ProjectsTest, DeleteWorkspace) {
  Seed();
  Workspace titled = NewWorkspace("w2", "p1");
  titled.Title = "My title";
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, titled).ok());
  // This session is still live, which is what blocks the first deletion. The next three lines add
  // a row to each of the other dependent tables, so that the zero counts at the end mean
  // something.
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("s1", "w1", "shell")).ok());
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", "{}").ok());
  ASSERT_TRUE(st().Branches().RecordBranch(ctx_, "w1", "feature", Ms(1)).ok());
  ASSERT_TRUE(st().AgentSessions().RecordAgentSession(ctx_, "w1", "claude", "a1", Ms(1)).ok());

  EXPECT_EQ(st().Workspaces().DeleteWorkspace(ctx_, "w1"), ErrLiveSessions);
  // A refused deletion must not leave the workspace's name in the usage table.
  EXPECT_EQ(RawDB(path_).Int("SELECT count(*) FROM usage_names"), 0);

  // Once ended, the session no longer blocks the deletion and goes away together with its
  // workspace.
  ASSERT_TRUE(st().Sessions().EndSession(ctx_, "s1", "exited", 0, Ms(2)).ok());
  ASSERT_TRUE(st().Workspaces().DeleteWorkspace(ctx_, "w1").ok());
  ASSERT_TRUE(st().Workspaces().DeleteWorkspace(ctx_, "w2").ok());
  RawDB raw(path_);
  for (const char* table : {"sessions", "layouts", "workspace_branches", "agent_sessions"}) {
    EXPECT_EQ(raw.Int(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // w1 is recorded under its name and w2 under its title, which takes precedence when it is set.
  EXPECT_EQ(raw.Text("SELECT group_concat(id || ':' || name || ':' || project_id, ' ')"
                     " FROM (SELECT * FROM usage_names ORDER BY id)"),
            "w1:w1-name:p1 w2:My title:p1");
}

}  // namespace
}  // namespace corvane::store

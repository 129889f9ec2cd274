/*
 * Checks how opening an older database file copies it, upgrades it to version 13 and fills what
 * the old schema lacked. A test builds a file with CreateAtVersion, may add rows or an obstacle
 * through RawDB, opens it with Store::Open, and then looks at the result through the store's
 * tables or by raw SQL. The version must be built before rows go in, because the inserts rely on
 * the columns of that version. Seeding handles go out of scope before the store opens the same
 * path. One test makes a migration fail, to show that the old version stays and a later start
 * succeeds.
 */
#include "core/internal/store/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::FileMode;
using ::testing::HasSubstr;
using testing::RawDB;
using testing::ReadFile;
using testing::TempDir;

// Uses a default-constructed logger, for tests that do not look at the snapshot's log line.
errs::Result<Store> OpenQuiet(const std::string& path) {
  return Store::Open(ctx::Background(), path, log::Logger());
}

TEST(Migrate, CopyTakesTheNextFreeName) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  ASSERT_TRUE(CreateAtVersion(path, 7).ok());
  // This text is not a database, so finding it unchanged at the end proves that the copy did not
  // overwrite the earlier file.
  testing::WriteFile(path + ".before-schema-7", "earlier copy");
  // A dangling link still takes the name.
  ASSERT_EQ(symlink("/nonexistent", (path + ".before-schema-7-2").c_str()), 0);

  std::string log_path = dir / "log";
  auto logger = log::Logger::Open(log_path);
  ASSERT_TRUE(logger.ok());
  auto st = Store::Open(ctx::Background(), path, *logger);
  ASSERT_TRUE(st.ok()) << st.error();

  // The plain name is a file and "-2" is a link, so the search that starts at n = 2 ends at "-3".
  std::string copy = path + ".before-schema-7-3";
  EXPECT_EQ(FileMode(copy), 0600);
  // The copy still says 7 while the live file says 13, which shows that the copy was taken before
  // the migrations ran.
  EXPECT_EQ(RawDB(copy).Int("PRAGMA user_version"), 7);
  EXPECT_EQ(RawDB(path).Int("PRAGMA user_version"), 13);
  EXPECT_EQ(ReadFile(path + ".before-schema-7"), "earlier copy");
  EXPECT_FALSE(std::filesystem::exists(path + ".before-schema-7-4"));
  std::string line = ReadFile(log_path);
  EXPECT_THAT(line, HasSubstr("\"msg\":\"database snapshot taken before migration\""));
  // The three fields are matched as one string, so their order and adjacency in the log line count
  // as well as their values.
  EXPECT_THAT(line, HasSubstr("\"path\":\"" + copy + "\",\"from_schema\":7,\"to_schema\":13"));
}

TEST(Migrate, PathWithQuoteIsCopiedAndUpgraded) {
  TempDir dir;
  // A single quote ends an SQL string literal, so this name would break a copy step that pasted
  // the path into a statement unescaped.
  std::string folder = dir / "it's";
  std::filesystem::create_directory(folder);
  std::string path = folder + "/corvane.db";
  ASSERT_TRUE(CreateAtVersion(path, 5).ok());
  auto st = OpenQuiet(path);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(RawDB(path + ".before-schema-5").Int("PRAGMA user_version"), 5);
  EXPECT_EQ(RawDB(path).Int("PRAGMA user_version"), 13);
}

// Rows written in the shape of version 3, before most columns existed.
TEST(Migrate, OldRowsReadTheDefaults) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  ASSERT_TRUE(CreateAtVersion(path, 3).ok());
  {
    RawDB raw(path);
    // The first two inserts name no columns, so they need exactly the nine columns that those
    // tables have at version 3. A later schema with more columns would refuse them.
    raw.Exec(
        "INSERT INTO projects VALUES ('p1', 'Proj', '/src/p1', 'main', '', 'worktree', 'local', '{}', 5);"
        "INSERT INTO workspaces VALUES ('w1', 'p1', 'worktree', 'ws', '/src/w1', 'b', 'ready', '{}', 6);"
        "INSERT INTO sessions (id, workspace_id, role, agent_kind, command, cwd, env_keys, status,"
        " agent_session_id, exit_code, created_at, ended_at, boot_id, status_at, attention)"
        " VALUES ('s1', 'w1', 'agent', 'claude', '[\"claude\"]', '/src', '[]', 'idle', 'a1', NULL, 7, 9,"
        " 'boot', 8, 1);");
  }
  auto st = OpenQuiet(path);
  ASSERT_TRUE(st.ok()) << st.error();
  auto ctx = ctx::Background();

  auto p = st->Projects().Project(ctx, "p1");
  ASSERT_TRUE(p.ok()) << p.error();
  // The old row has no value for these columns, so what is read comes from the upgrade. Polling
  // comes out on, while pull requests from forks come out off.
  EXPECT_TRUE(p->PRPolling);
  EXPECT_FALSE(p->AllowForkPRs);
  EXPECT_EQ(p->FinishedReviews, "remove");
  EXPECT_EQ(p->LastAgent, "");
  EXPECT_EQ(p->Position, 0);

  auto w = st->Workspaces().Workspace(ctx, "w1");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_TRUE(w->CreatedBranch);
  EXPECT_FALSE(w->Pinned);
  EXPECT_FALSE(w->ArchivedAt.has_value());
  EXPECT_EQ(w->PRNumber, 0);

  auto s = st->Sessions().Session(ctx, "s1");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->EndReason, "");
  EXPECT_EQ(s->RestoreOutcome, "");
  EXPECT_EQ(s->LoginSession, "");
  EXPECT_EQ(s->RestoredTo, "");
  // The old row did hold a status time and an attention flag, so the upgrade must carry 8 and 1
  // over and not reset them.
  EXPECT_EQ(s->StatusAt, testing::Ms(8));
  EXPECT_TRUE(s->Attention);

  // Fill of migration 10: the ended agent session and its names.
  auto u = st->Usage().UsageSession(ctx, "s1");
  ASSERT_TRUE(u.ok()) << u.error();
  // The session row holds no project id. The fill has to reach p1 through workspace w1.
  EXPECT_EQ(u->ProjectID, "p1");
  EXPECT_EQ(u->EndedAt, testing::Ms(9));
}

TEST(Migrate, FillsOfMigrationsTenAndThirteen) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  ASSERT_TRUE(CreateAtVersion(path, 9).ok());
  {
    RawDB raw(path);  // foreign keys off: an orphan session can exist in old files
    raw.Exec(
        "INSERT INTO projects (id, name, path, base_branch, worktree_root, workspace_default, config_source,"
        " settings, created_at) VALUES"
        " ('pb', 'beta', '/b', '', '', 'checkout', 'local', '{}', 1),"
        " ('pz', 'Alpha', '/a1', '', '', 'checkout', 'local', '{}', 1),"
        " ('pa', 'alpha', '/a2', '', '', 'checkout', 'local', '{}', 1);"
        "INSERT INTO workspaces (id, project_id, kind, name, path, branch, status, ports, created_at, title)"
        " VALUES ('w1', 'pb', 'checkout', 'one', '/b', '', 'ready', '{}', 1, 'Titled'),"
        " ('w2', 'pa', 'checkout', 'two', '/a2', '', 'ready', '{}', 1, ''),"
        " ('w3', 'pz', 'checkout', 'three', '/a1', '', 'ready', '{}', 1, '');"
        "INSERT INTO sessions (id, workspace_id, role, agent_kind, command, cwd, env_keys, status,"
        " agent_session_id, exit_code, created_at, ended_at) VALUES"
        " ('s1', 'w1', 'agent', 'claude', '[]', '/', '[]', 'idle', '', NULL, 10, NULL),"
        " ('s2', 'w2', 'agent', 'codex', '[]', '/', '[]', 'exited', '', 0, 11, 12),"
        " ('s3', 'w3', 'shell', '', '[]', '/', '[]', 'idle', '', NULL, 13, NULL),"
        " ('s4', 'w3', 'server', '', '[]', '/', '[]', 'idle', '', NULL, 14, NULL),"
        " ('s5', 'gone', 'agent', 'claude', '[]', '/', '[]', 'idle', '', NULL, 15, NULL);");
  }
  auto st = OpenQuiet(path);
  ASSERT_TRUE(st.ok()) << st.error();
  auto ctx = ctx::Background();

  auto projects = st->Projects().Projects(ctx);
  ASSERT_TRUE(projects.ok()) << projects.error();
  std::vector<std::pair<std::string, int64_t>> order;
  for (const auto& p : *projects) order.push_back({p.Name, p.Position});
  // Insertion order would put beta first, plain byte order would put Alpha before alpha, and id
  // order would put beta (pb) before Alpha (pz). The expected result fits names compared without
  // case, with the tie between pa and pz settled by id.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, int64_t>>{{"alpha", 0}, {"Alpha", 1}, {"beta", 2}}));

  RawDB raw(path);
  // Agent sessions s1 and s2 are filled in. The shell s3, the server s4 and the orphan s5 are left
  // out. The ifnull matters: joining NULL with || gives NULL, which group_concat skips, so the
  // live session would vanish from the text.
  EXPECT_EQ(
      raw.Text("SELECT group_concat(session_id || ':' || workspace_id || ':' || project_id || ':' || agent"
               " || ':' || created_at || ':' || ifnull(ended_at, 'live'), ' ')"
               " FROM (SELECT * FROM usage_sessions ORDER BY session_id)"),
      "s1:w1:pb:claude:10:live s2:w2:pa:codex:11:12");
  // w1 is recorded under its title, and w2 under its name because its title is empty. w3 and pz
  // have no agent session and get no entry. Project entries have an empty project_id, hence the
  // bare colon after alpha and beta.
  EXPECT_EQ(raw.Text("SELECT group_concat(id || ':' || kind || ':' || name || ':' || project_id, ' ')"
                     " FROM (SELECT * FROM usage_names ORDER BY id)"),
            "pa:project:alpha: pb:project:beta: w1:workspace:Titled:pb w2:workspace:two:pa");
}

TEST(Migrate, FailedMigrationLeavesTheOldVersionAndKeepsTheCopy) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  ASSERT_TRUE(CreateAtVersion(path, 9).ok());
  // A table in the way of migration 11.
  RawDB(path).Exec("CREATE TABLE pr_heads (x)");

  auto st = OpenQuiet(path);
  ASSERT_FALSE(st.ok());
  // The number shows that the run had passed migration 10 when it stopped, so there was finished
  // work to undo.
  EXPECT_EQ(st.error().message(), "apply migration 11: table pr_heads already exists");
  {
    RawDB raw(path);
    EXPECT_EQ(raw.Int("PRAGMA user_version"), 9);
    // The failing step is 11, yet the usage table filled by migration 10 is gone too, because the
    // whole run shares one transaction.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_schema WHERE name = 'usage_sessions'"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pragma_table_info('workspaces') WHERE name = 'pr_number'"), 0);
  }
  EXPECT_EQ(RawDB(path + ".before-schema-9").Int("PRAGMA user_version"), 9);

  // The next start tries again, with a copy of its own.
  RawDB(path).Exec("DROP TABLE pr_heads");
  auto again = OpenQuiet(path);
  ASSERT_TRUE(again.ok()) << again.error();
  // The copy from the failed start still holds the plain name, so the second start has to use
  // "-2".
  EXPECT_TRUE(std::filesystem::exists(path + ".before-schema-9-2"));
}

}  // namespace
}  // namespace corvane::store

/*
 * Checks the schema that Store::Open leaves in a real SQLite file against tables, foreign keys and
 * indexes written out by hand. Each test works in its own directory, lets the store create or
 * upgrade the file there, then reads SQLite's own catalogue over a separate plain connection.
 * WantTables is the shared expectation: it gives the columns to compare and also the table names
 * the tests loop over. A schema change therefore has to be made both in a migration and here, with
 * the columns in the same order.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/internal/store/migrate.h"
#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::RawDB;
using testing::TempDir;

// One column as SQLite describes it. The defaulted comparison goes field by field, so a changed
// type, default or key position is a mismatch just like a changed name.
struct Column {
  std::string name, type;
  int notnull;
  std::string dflt;  // as SQLite shows it; "<null>" for none
  int pk;            // position in the primary key, 0 when not in it
  bool operator==(const Column&) const = default;
};

// GoogleTest finds this operator through the namespace of Column and uses it to print mismatching
// columns as readable text.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << " notnull=" << c.notnull << " dflt=" << c.dflt << " pk=" << c.pk;
}

// Rows writes the same marker for a NULL cell, so a column without a DEFAULT compares equal to an
// entry with N. That is distinct from "''", which is a DEFAULT of the empty string.
constexpr const char* N = "<null>";

// Columns stand in physical order: those of CREATE TABLE, then what later migrations added, so
// projects ends with position from script 13. Single-column text keys have notnull 0, because
// SQLite does not make such a PRIMARY KEY column NOT NULL by itself; the parts of composite keys
// are declared NOT NULL and have 1. The last number is the place in the key: 1, 2 and 3 for host,
// repo and number of change_requests.
const std::map<std::string, std::vector<Column>>& WantTables() {
  // Built on the first call and kept until the process ends, so the tests share one map and no
  // destructor runs at exit.
  static const auto* tables = new std::map<std::string, std::vector<Column>>{
      {"projects",
       {{"id", "TEXT", 0, N, 1},
        {"name", "TEXT", 1, N, 0},
        {"path", "TEXT", 1, N, 0},
        {"base_branch", "TEXT", 1, N, 0},
        {"worktree_root", "TEXT", 1, N, 0},
        {"workspace_default", "TEXT", 1, N, 0},
        {"config_source", "TEXT", 1, N, 0},
        {"settings", "TEXT", 1, N, 0},
        {"created_at", "INTEGER", 1, N, 0},
        {"last_agent", "TEXT", 1, "''", 0},
        {"pr_polling", "INTEGER", 1, "1", 0},
        {"allow_fork_prs", "INTEGER", 1, "0", 0},
        {"finished_reviews", "TEXT", 1, "'remove'", 0},
        {"position", "INTEGER", 1, "0", 0}}},
      {"workspaces",
       {{"id", "TEXT", 0, N, 1},
        {"project_id", "TEXT", 1, N, 0},
        {"kind", "TEXT", 1, N, 0},
        {"name", "TEXT", 1, N, 0},
        {"path", "TEXT", 1, N, 0},
        {"branch", "TEXT", 1, N, 0},
        {"status", "TEXT", 1, N, 0},
        {"ports", "TEXT", 1, N, 0},
        {"created_at", "INTEGER", 1, N, 0},
        {"created_branch", "INTEGER", 1, "1", 0},
        {"pinned", "INTEGER", 1, "0", 0},
        {"archived_at", "INTEGER", 0, N, 0},
        {"title", "TEXT", 1, "''", 0},
        {"last_viewed_at", "INTEGER", 0, N, 0},
        {"base_ref", "TEXT", 1, "''", 0},
        {"base_commit", "TEXT", 1, "''", 0},
        {"pr_number", "INTEGER", 1, "0", 0}}},
      {"sessions",
       {{"id", "TEXT", 0, N, 1},
        {"workspace_id", "TEXT", 1, N, 0},
        {"role", "TEXT", 1, N, 0},
        {"agent_kind", "TEXT", 1, N, 0},
        {"command", "TEXT", 1, N, 0},
        {"cwd", "TEXT", 1, N, 0},
        {"env_keys", "TEXT", 1, N, 0},
        {"status", "TEXT", 1, N, 0},
        {"agent_session_id", "TEXT", 1, N, 0},
        {"exit_code", "INTEGER", 0, N, 0},
        {"created_at", "INTEGER", 1, N, 0},
        {"ended_at", "INTEGER", 0, N, 0},
        {"boot_id", "TEXT", 1, "''", 0},
        {"status_at", "INTEGER", 1, "0", 0},
        {"attention", "INTEGER", 1, "0", 0},
        {"end_reason", "TEXT", 1, "''", 0},
        {"restore_outcome", "TEXT", 1, "''", 0},
        {"login_session", "TEXT", 1, "''", 0},
        {"restored_to", "TEXT", 1, "''", 0}}},
      {"layouts", {{"workspace_id", "TEXT", 0, N, 1}, {"layout", "TEXT", 1, N, 0}}},
      {"agent_sessions",
       {{"workspace_id", "TEXT", 1, N, 1},
        {"agent", "TEXT", 1, N, 0},
        {"agent_session_id", "TEXT", 1, N, 2},
        {"updated_at", "INTEGER", 1, N, 0}}},
      {"settings",
       {{"key", "TEXT", 0, N, 1}, {"value", "TEXT", 1, N, 0}, {"updated_at", "INTEGER", 1, N, 0}}},
      {"workspace_branches",
       {{"workspace_id", "TEXT", 1, N, 1},
        {"branch", "TEXT", 1, N, 2},
        {"first_seen", "INTEGER", 1, N, 0},
        {"last_seen", "INTEGER", 1, N, 0}}},
      {"change_requests", {{"host", "TEXT", 1, N, 1},         {"repo", "TEXT", 1, N, 2},
                           {"number", "INTEGER", 1, N, 3},    {"forge", "TEXT", 1, N, 0},
                           {"url", "TEXT", 1, N, 0},          {"title", "TEXT", 1, N, 0},
                           {"state", "TEXT", 1, N, 0},        {"draft", "INTEGER", 1, N, 0},
                           {"head_branch", "TEXT", 1, N, 0},  {"head_owner", "TEXT", 1, N, 0},
                           {"base_branch", "TEXT", 1, N, 0},  {"head_commit", "TEXT", 1, N, 0},
                           {"workspace_id", "TEXT", 1, N, 0}, {"workspace_name", "TEXT", 1, N, 0},
                           {"project_id", "TEXT", 1, N, 0},   {"project_name", "TEXT", 1, N, 0},
                           {"additions", "INTEGER", 1, N, 0}, {"deletions", "INTEGER", 1, N, 0},
                           {"opened_at", "INTEGER", 1, N, 0}, {"merged_at", "INTEGER", 0, N, 0},
                           {"closed_at", "INTEGER", 0, N, 0}, {"fetched_at", "INTEGER", 1, N, 0},
                           {"detail", "BLOB", 1, N, 0},       {"stack", "BLOB", 1, "''", 0}}},
      {"forge_hosts",
       {{"host", "TEXT", 0, N, 1},
        {"kind", "TEXT", 1, N, 0},
        {"method", "TEXT", 1, N, 0},
        {"credentials", "TEXT", 1, N, 0},
        {"updated_at", "INTEGER", 1, N, 0}}},
      {"pr_heads",
       {{"project_id", "TEXT", 1, N, 1},
        {"number", "INTEGER", 1, N, 2},
        {"head_commit", "TEXT", 1, N, 3},
        {"seen_at", "INTEGER", 1, N, 0}}},
      {"usage_sessions",
       {{"session_id", "TEXT", 0, N, 1},
        {"workspace_id", "TEXT", 1, N, 0},
        {"project_id", "TEXT", 1, N, 0},
        {"agent", "TEXT", 1, N, 0},
        {"created_at", "INTEGER", 1, N, 0},
        {"ended_at", "INTEGER", 0, N, 0}}},
      {"usage_names",
       {{"id", "TEXT", 0, N, 1},
        {"kind", "TEXT", 1, N, 0},
        {"name", "TEXT", 1, N, 0},
        {"project_id", "TEXT", 1, "''", 0}}},
      {"usage_status",
       {{"session_id", "TEXT", 1, N, 0},
        {"at", "INTEGER", 1, N, 0},
        {"status", "TEXT", 1, N, 0},
        {"turn_end", "INTEGER", 1, "0", 0}}},
      {"usage_agent_sessions",
       {{"session_id", "TEXT", 1, N, 1},
        {"agent", "TEXT", 1, N, 0},
        {"agent_session_id", "TEXT", 1, N, 2},
        {"first_at", "INTEGER", 1, N, 0},
        {"last_at", "INTEGER", 1, N, 0}}},
      {"transcript_files",
       {{"path", "TEXT", 0, N, 1},
        {"agent", "TEXT", 1, N, 0},
        {"agent_session_id", "TEXT", 1, N, 0},
        {"workspace_id", "TEXT", 1, "''", 0},
        {"project_id", "TEXT", 1, "''", 0},
        {"imported", "INTEGER", 1, "0", 0},
        {"dev", "INTEGER", 1, "0", 0},
        {"ino", "INTEGER", 1, "0", 0},
        {"read_offset", "INTEGER", 1, "0", 0},
        {"state", "TEXT", 1, "'{}'", 0},
        {"updated_at", "INTEGER", 1, N, 0}}},
      {"usage_responses",
       {{"dedupe_key", "TEXT", 0, N, 1},
        {"agent", "TEXT", 1, N, 0},
        {"agent_session_id", "TEXT", 1, N, 0},
        {"session_id", "TEXT", 1, N, 0},
        {"workspace_id", "TEXT", 1, N, 0},
        {"project_id", "TEXT", 1, N, 0},
        {"model", "TEXT", 1, N, 0},
        {"at", "INTEGER", 1, N, 0},
        {"input", "INTEGER", 1, N, 0},
        {"output", "INTEGER", 1, N, 0},
        {"cache_read", "INTEGER", 1, N, 0},
        {"cache_write_5m", "INTEGER", 1, N, 0},
        {"cache_write_1h", "INTEGER", 1, N, 0},
        {"web_search", "INTEGER", 1, N, 0},
        {"speed", "TEXT", 1, N, 0},
        {"tier", "TEXT", 1, N, 0},
        {"geo", "TEXT", 1, N, 0},
        {"imported", "INTEGER", 1, N, 0}}},
      {"usage_health",
       {{"agent", "TEXT", 1, N, 1},
        {"version", "TEXT", 1, N, 2},
        {"lines_read", "INTEGER", 1, N, 0},
        {"lines_skipped", "INTEGER", 1, N, 0},
        {"responses", "INTEGER", 1, N, 0},
        {"last_at", "INTEGER", 1, N, 0}}},
      {"usage_plans",
       {{"agent", "TEXT", 1, N, 0},
        {"name", "TEXT", 1, N, 0},
        {"price", "REAL", 1, N, 0},
        {"from_at", "INTEGER", 1, N, 0}}},
      {"usage_imports",
       {{"at", "INTEGER", 1, N, 0}, {"files", "INTEGER", 1, N, 0}, {"responses", "INTEGER", 1, N, 0}}},
  };
  return *tables;
}

// Reads a query's rows as text cells.
std::vector<std::vector<std::string>> Rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // With bad SQL st stays null: the expectation prints SQLite's message, stepping yields no row,
  // and the caller gets an empty result.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::vector<std::string>> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); i++) {
      // SQLite owns this text and may drop it at the next step or finalize, so the cell is copied
      // at once. Integers are converted too: a notnull of 1 arrives as "1".
      const unsigned char* t = sqlite3_column_text(st, i);
      // SQL NULL comes as a null pointer, from which a std::string must not be built.
      row.push_back(t ? reinterpret_cast<const char*>(t) : N);
    }
    out.push_back(std::move(row));
  }
  // The statement has to go first, since sqlite3_close refuses a connection that still has one
  // open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// An unknown table gives an empty list and no SQL error, so a missing table shows up as a mismatch
// with its expected columns.
std::vector<Column> TableInfo(const std::string& path, const std::string& table) {
  std::vector<Column> out;
  // The name notnull is quoted because SQLite has a keyword of that spelling. Ordering by cid
  // gives the physical column order that the comparison depends on.
  for (const auto& r : Rows(path, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                      table + "') ORDER BY cid")) {
    // The default stays text because SQLite reports it as the expression was written: 'remove'
    // keeps its quotes, while 1 has none.
    out.push_back({r[0], r[1], std::stoi(r[2]), r[3], std::stoi(r[4])});
  }
  return out;
}

// Returns the path and not the store, so that tests read the file directly. The check is an EXPECT
// because the ASSERT macros need a function returning void; after a failed open the path still
// comes back.
std::string FreshDatabase(const TempDir& dir) {
  std::string path = dir / "corvane.db";
  auto st = Store::Open(ctx::Background(), path);
  EXPECT_TRUE(st.ok()) << st.error();
  return path;
}

TEST(Schema, TablesAndColumns) {
  TempDir dir;
  std::string path = FreshDatabase(dir);
  std::vector<std::string> tables;
  // Indexes are rows of sqlite_schema too, including those SQLite makes for keys, hence the type
  // filter. Ordering by name matches the order in which std::map yields its keys.
  for (const auto& r : Rows(path, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    tables.push_back(r[0]);
  }
  std::vector<std::string> want_tables;
  for (const auto& [name, cols] : WantTables()) want_tables.push_back(name);
  // Comparing whole lists catches a table that has no entry in WantTables, which the loop below
  // would never visit.
  EXPECT_EQ(tables, want_tables);
  for (const auto& [name, cols] : WantTables()) {
    EXPECT_EQ(TableInfo(path, name), cols) << name;
  }
}

TEST(Schema, ForeignKeys) {
  TempDir dir;
  std::string path = FreshDatabase(dir);
  // table -> "from>table.to on_delete"
  std::map<std::string, std::vector<std::string>> got;
  for (const auto& [table, cols] : WantTables()) {
    // The words from, table and to are SQL keywords, so they need quotes to be read as column
    // names.
    for (const auto& r :
         Rows(path, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" + table +
                        "')")) {
      // Runs once per foreign key found, so a table without one gets no entry in got. For
      // workspaces the text is "project_id>projects.id RESTRICT".
      got[table].push_back(r[0] + ">" + r[1] + "." + r[2] + " " + r[3]);
    }
  }
  // A workspace row holds its project in place, while deleting a workspace takes its sessions,
  // layout, agent sessions and branches along. Tables such as change_requests and usage_sessions
  // carry the same ids without a foreign key; adding one there would make got differ.
  std::map<std::string, std::vector<std::string>> want = {
      {"workspaces", {"project_id>projects.id RESTRICT"}},
      {"sessions", {"workspace_id>workspaces.id CASCADE"}},
      {"layouts", {"workspace_id>workspaces.id CASCADE"}},
      {"agent_sessions", {"workspace_id>workspaces.id CASCADE"}},
      {"workspace_branches", {"workspace_id>workspaces.id CASCADE"}},
  };
  EXPECT_EQ(got, want);
}

TEST(Schema, NamedIndexes) {
  TempDir dir;
  std::string path = FreshDatabase(dir);
  std::map<std::string, std::string> got;  // index -> "table(col, col) unique"
  for (const auto& [table, cols] : WantTables()) {
    for (const auto& idx :
         Rows(path, "SELECT name, \"unique\", origin FROM pragma_index_list('" + table + "')")) {
      if (idx[2] != "c") continue;  // made by PRIMARY KEY or UNIQUE
      std::string desc = table + "(";
      auto icols = Rows(path, "SELECT name FROM pragma_index_info('" + idx[0] + "') ORDER BY seqno");
      // Column order decides which lookups an index can serve, so it is part of the text:
      // usage_status_session_at gives "usage_status(session_id, at" before the closing bracket.
      for (size_t i = 0; i < icols.size(); i++) desc += (i ? ", " : "") + icols[i][0];
      desc += idx[1] == "1" ? ") unique" : ")";
      got[idx[0]] = desc;
    }
  }
  std::map<std::string, std::string> want = {
      {"workspaces_project", "workspaces(project_id)"},
      {"sessions_workspace", "sessions(workspace_id)"},
      {"change_requests_merged", "change_requests(merged_at)"},
      {"change_requests_workspace", "change_requests(workspace_id)"},
      {"usage_status_session_at", "usage_status(session_id, at)"},
      {"usage_agent_sessions_agent_session", "usage_agent_sessions(agent_session_id)"},
      {"usage_responses_at", "usage_responses(at)"},
  };
  EXPECT_EQ(got, want);
  // The one UNIQUE constraint besides the keys.
  auto unique = Rows(path,
                     "SELECT ii.name FROM pragma_index_list('projects') il, pragma_index_info(il.name) ii"
                     " WHERE il.origin = 'u'");
  // Stops the test here if the count is wrong, as the next line indexes the first row. The key on
  // id does not count, because its index has origin "pk" and not "u".
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(unique[0][0], "path");
}

TEST(Schema, EveryOlderVersionUpgradesToTheSameTables) {
  // Stops below kSchemaVersion, since a database already at that version has nothing left to
  // upgrade.
  for (int v = 0; v < kSchemaVersion; v++) {
    SCOPED_TRACE("from version " + std::to_string(v));
    // Declared inside the loop so that each starting version gets a new directory and no file from
    // the round before.
    TempDir dir;
    std::string path = dir / "corvane.db";
    ASSERT_TRUE(CreateAtVersion(path, v).ok());
    auto st = Store::Open(ctx::Background(), path);
    ASSERT_TRUE(st.ok()) << st.error();
    // The store is closed before the checks, so they read what it left in the file.
    ASSERT_TRUE(st->Close().ok());
    // Compares columns only; foreign keys and indexes are checked on freshly created databases by
    // the tests above.
    for (const auto& [name, cols] : WantTables()) {
      EXPECT_EQ(TableInfo(path, name), cols) << name;
    }
    // The version is written out, not taken from kSchemaVersion, so a new migration has to change
    // this text as well as WantTables.
    EXPECT_EQ(Rows(path, "PRAGMA user_version")[0][0], "13");
  }
}

}  // namespace
}  // namespace corvane::store

// Helpers for the store's tests: a second raw SQLite connection to build
// fixtures and look at rows, and small row builders. Temporary folders and
// files come from testsupport.
#ifndef CORVANE_STORE_TEST_STORE_H_
#define CORVANE_STORE_TEST_STORE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::store::testing {

using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A plain connection beside the store's, for fixtures and inspection.
class RawDB {
 public:
  explicit RawDB(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDB() { sqlite3_close(db_); }
  RawDB(const RawDB&) = delete;
  RawDB& operator=(const RawDB&) = delete;

  void Exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
  }
  // The first column of the first row as text; "<none>" without a row and
  // "<null>" for NULL.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return "<error>";
    }
    std::string out = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(st);
    return out;
  }
  int64_t Int(const std::string& sql) { return std::stoll(Text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

inline clock::Time Ms(int64_t ms) { return clock::Time::FromUnixMilli(ms); }

inline Project NewProject(const std::string& id, const std::string& name, const std::string& path) {
  Project p;
  p.ID = id;
  p.Name = name;
  p.Path = path;
  p.BaseBranch = "main";
  p.WorkspaceDefault = "worktree";
  p.ConfigSource = "local";
  p.CreatedAt = Ms(1000);
  p.PRPolling = true;
  return p;
}

inline Workspace NewWorkspace(const std::string& id, const std::string& project_id,
                              int64_t created_ms = 1000) {
  Workspace w;
  w.ID = id;
  w.ProjectID = project_id;
  w.Kind = "worktree";
  w.Name = id + "-name";
  w.Path = "/src/" + id;
  w.Branch = "feature";
  w.Status = "ready";
  w.CreatedAt = Ms(created_ms);
  w.CreatedBranch = true;
  return w;
}

inline Session NewSession(const std::string& id, const std::string& workspace_id, const std::string& role,
                          int64_t created_ms = 1000) {
  Session s;
  s.ID = id;
  s.WorkspaceID = workspace_id;
  s.Role = role;
  s.AgentKind = role == "agent" ? "claude" : "";
  s.Command = {"claude", "--resume"};
  s.Cwd = "/src";
  s.EnvKeys = {"HOME", "PATH"};
  s.Status = "starting";
  s.CreatedAt = Ms(created_ms);
  return s;
}

// A store in a fresh temporary folder, with one project "p1" owning one
// workspace "w1" when seeded.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "corvane.db";
    auto st = Store::Open(ctx_, path_);
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
  }

  void Seed() {
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, NewProject("p1", "Project", "/src/p1")).ok());
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, NewWorkspace("w1", "p1")).ok());
  }

  Store& st() { return *store_; }

  TempDir dir_;
  std::string path_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<Store> store_;
};

}  // namespace corvane::store::testing

#endif  // CORVANE_STORE_TEST_STORE_H_

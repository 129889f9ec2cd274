/*
 * Checks what Store::Open does with a new, current, newer, damaged or unreachable file, and how a
 * closed or moved store answers calls. Files that the store itself would not produce are made with
 * RawDB or written as raw bytes. Where a file is refused, its bytes are compared before and after
 * the attempt and the folder is searched for copies, since a refusal must leave no trace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/internal/store/migrate.h"
#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::FileMode;
using ::testing::HasSubstr;
using testing::RawDB;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Names in the folder other than the database and SQLite's own side files.
std::vector<std::string> Copies(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name.find(".before-schema-") != std::string::npos) out.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted to give a stable result.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Open, NewFileIsPrivateAndCurrent) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  auto st = Store::Open(ctx::Background(), path);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(FileMode(path), 0600);
  ASSERT_TRUE(st->Close().ok());

  RawDB raw(path);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 13);
  // WAL mode is recorded in the database file, so this separate connection reports it without
  // having set it.
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), 19);
  // Indexes that SQLite creates by itself for PRIMARY KEY and UNIQUE have a NULL sql column, so
  // this counts just the ones made by CREATE INDEX.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"), 7);
  EXPECT_TRUE(Copies(dir).empty());
}

TEST(Open, CurrentFileIsNotWritten) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  {
    // The inner scope ends this store before the bytes are read below.
    auto st = Store::Open(ctx::Background(), path);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  std::string before = ReadFile(path);
  auto st = Store::Open(ctx::Background(), path);
  ASSERT_TRUE(st.ok()) << st.error();
  // SQLite moves the write-ahead log into the main file when the last connection closes. Closing
  // before the comparison brings a write made by the second open into view.
  ASSERT_TRUE(st->Close().ok());
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_TRUE(Copies(dir).empty());
}

TEST(Open, NewerSchemaIsRefusedAndLeftAlone) {
  TempDir dir;
  std::string path = dir / "corvane.db";
  {
    RawDB raw(path);  // a rollback-journal file, as another program might leave it
    raw.Exec("CREATE TABLE future (x); PRAGMA user_version = 14;");
  }
  std::string before = ReadFile(path);
  auto st = Store::Open(ctx::Background(), path);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "database schema version 14 is newer than supported 13");
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_TRUE(Copies(dir).empty());
  // A WAL side file would mean that the journal mode was switched before the version was checked.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(Open, NotADatabaseIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string junk(8192, 'x');
  // A real database cut short: the header promises pages the file lacks.
  TempDir src;
  std::string good = src / "good.db";
  {
    RawDB raw(good);
    // 2000 rows of 100 random bytes come to at least 200000 bytes, so the range overwritten below
    // lies well inside the file.
    raw.Exec(
        "CREATE TABLE t (x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c LIMIT 2000)"
        " INSERT INTO t SELECT randomblob(100) FROM c;");
  }
  std::string full = ReadFile(good);
  ASSERT_GT(full.size(), 16384u);
  // Interior pages overwritten: the header and the schema still read.
  std::string scribbled = full;
  // With SQLite's default page size of 4096 bytes this covers pages 3 and 4, and leaves page 1
  // with the header and schema alone.
  for (size_t i = 8192; i < 16384; i++) scribbled[i] = static_cast<char>(i * 7);

  const Case cases[] = {
      {"junk", junk},
      {"truncated", full.substr(0, full.size() / 2)},
      {"scribbled", scribbled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "corvane.db";
    WriteFile(path, c.bytes);
    auto st = Store::Open(ctx::Background(), path);
    ASSERT_FALSE(st.ok());
    // The damage shows at different depths, in the header or in later pages, and SQLite words the
    // two differently.
    EXPECT_THAT(st.error().message(),
                ::testing::AnyOf(HasSubstr("file is not a database"), HasSubstr("malformed")));
    EXPECT_EQ(ReadFile(path), c.bytes);
    // The soundness check has to come before the snapshot, or a damaged file would leave a copy
    // behind.
    EXPECT_TRUE(Copies(dir).empty());
  }
}

TEST(Open, MissingFolderFails) {
  TempDir dir;
  // SQLite can create a missing file but not a missing folder.
  auto st = Store::Open(ctx::Background(), dir / "absent/corvane.db");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("open database: open "));
}

TEST(Open, CallsAfterCloseFail) {
  TempDir dir;
  auto st = Store::Open(ctx::Background(), dir / "corvane.db");
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(st->Close().ok());
  // Closing a second time must succeed too.
  ASSERT_TRUE(st->Close().ok());
  auto p = st->Projects().Project(ctx::Background(), "p1");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "get project: database is closed");

  // Moving a closed store keeps it closed: calls on the new object return an error.
  Store moved = std::move(*st);
  EXPECT_FALSE(moved.Projects().Projects(ctx::Background()).ok());
}

}  // namespace
}  // namespace corvane::store

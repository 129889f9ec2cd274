// A full disk, played by SQLite's page limit: writes fail with SQLITE_FULL,
// logged once per episode.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/internal/log/logger.h"
#include "core/internal/store/conn.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/stmt.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::store {
namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(DiskFull, LoggedOncePerEpisode) {
  testsupport::TempDir dir;
  auto logger = log::Logger::Open(dir / "log");
  ASSERT_TRUE(logger.ok()) << logger.error();
  auto conn = Conn::Open(dir / "db", *logger);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto call_holder = std::make_unique<Call>(conn->get(), ctx::Background());
  Call& call = *call_holder;
  ASSERT_TRUE(call.err().ok()) << call.err();
  ASSERT_TRUE(call.Exec("CREATE TABLE t (v BLOB)").ok());
  ASSERT_TRUE(call.Exec("PRAGMA max_page_count = 8").ok());

  auto insert = [&] {
    Stmt st(call, "INSERT INTO t VALUES (?)");
    st.BindBlob(std::string(3000, 'x'));
    return st.Exec();
  };
  auto fill = [&] {
    errs::Error err;
    for (int i = 0; i < 100 && err.ok(); i++) err = insert();
    return err;
  };

  errs::Error err = fill();
  ASSERT_TRUE(errs::Is(err, SQLiteCode(SQLITE_FULL))) << err;
  EXPECT_EQ(err.message(), "database or disk is full");
  for (int i = 0; i < 5; i++) EXPECT_TRUE(errs::Is(insert(), SQLiteCode(SQLITE_FULL)));
  {
    Tx tx(call);
    ASSERT_TRUE(tx.Begin().ok());
    EXPECT_TRUE(errs::Is(insert(), SQLiteCode(SQLITE_FULL)));
  }
  std::string log = testsupport::ReadFile(dir / "log");
  EXPECT_EQ(Count(log, "\"disk full, writes refused\""), 1) << log;
  EXPECT_NE(log.find("\"err\":\"database or disk is full\""), std::string::npos) << log;
  EXPECT_EQ(Count(log, "available again"), 0) << log;

  // Space comes back: the next write ends the episode; the next full disk
  // starts another.
  ASSERT_TRUE(call.Exec("PRAGMA max_page_count = 16").ok());
  ASSERT_TRUE(insert().ok());
  ASSERT_TRUE(insert().ok());
  err = fill();
  ASSERT_TRUE(errs::Is(err, SQLiteCode(SQLITE_FULL))) << err;
  // The logger holds back an error repeated within seconds, to count it,
  // until its last copy goes.
  call_holder.reset();
  conn->reset();
  logger = log::Logger();
  log = testsupport::ReadFile(dir / "log");
  EXPECT_EQ(Count(log, "\"disk full, writes refused\""), 2) << log;
  EXPECT_EQ(Count(log, "\"disk space available again\""), 1) << log;
}

}  // namespace
}  // namespace corvane::store

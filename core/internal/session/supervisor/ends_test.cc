// A full disk, played by SQLite's file layer: exits and losses show at once
// and reach the store once space is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>

#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/session/supervisor/test_fixture.h"
#include "core/internal/store/errors.h"
#include "core/internal/testsupport/full_disk.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {
namespace {

class FullDiskTest : public testing::Fixture {
 protected:
  // The store must open through the full-disk layer.
  void SetUp() override {
    disk_.emplace();
    testing::Fixture::SetUp();
  }

  // Statuses by id as a listing shows them.
  std::map<std::string, std::string> Listed(bool include_ended) {
    std::map<std::string, std::string> out;
    auto all = sup_->List(ctx_, "", include_ended);
    EXPECT_TRUE(all.ok()) << all.error();
    if (!all.ok()) return out;
    for (const corvane::v1::Session& s : *all) out[s.id()] = corvane::v1::SessionStatus_Name(s.status());
    return out;
  }

  bool Stored(const std::string& id, const std::string& status) {
    auto row = store_->Sessions().Session(ctx_, id);
    return row.ok() && row->EndedAt && row->Status == status;
  }

  std::optional<testsupport::SQLiteFullDisk> disk_;
};

TEST_F(FullDiskTest, EndsShowAtOnceAndReachTheStoreWhenSpaceIsBack) {
  Supervisor& sup = Start();
  corvane::v1::Session killed = MustCreate(Server({"sleep", "1000"}));
  corvane::v1::Session vanished = MustCreate(Server({"sleep", "1000"}));
  ASSERT_TRUE(WaitStatus(killed.id(), corvane::v1::SESSION_STATUS_IDLE));
  ASSERT_TRUE(WaitStatus(vanished.id(), corvane::v1::SESSION_STATUS_IDLE));
  auto info = HostInfo(vanished.id());
  ASSERT_TRUE(info.has_value());
  auto sub = bus_->Subscribe(ctx_, "", 0, nullptr);
  ASSERT_TRUE(sub.ok()) << sub.error();

  disk_->Fill();
  // The kill sees the exit at once, not after waiting out both signals.
  auto k = sup.Kill(ctx_, killed.id(), /*force=*/true, /*close_after=*/false);
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(k->status(), corvane::v1::SESSION_STATUS_EXITED);
  EXPECT_EQ(k->exit_code(), 137);
  ASSERT_EQ(kill(info->pid(), SIGKILL), 0);
  ASSERT_TRUE(WaitStatus(vanished.id(), corvane::v1::SESSION_STATUS_LOST));
  EXPECT_EQ(Get(vanished.id()).end_reason(), corvane::v1::SESSION_END_REASON_VANISHED);
  // The end is recorded before the watch marks the host ended.
  EXPECT_TRUE(testsupport::WaitUntil("not live", [&] { return sup.Live() == 0; }));
  EXPECT_EQ(Listed(true), (std::map<std::string, std::string>{{killed.id(), "SESSION_STATUS_EXITED"},
                                                              {vanished.id(), "SESSION_STATUS_LOST"}}));
  EXPECT_TRUE(Listed(false).empty());
  bool published = false;
  while (auto ev = (*sub)->TryNext()) {
    published |= ev->has_session_changed() && ev->session_changed().id() == killed.id() &&
                 ev->session_changed().status() == corvane::v1::SESSION_STATUS_EXITED;
  }
  EXPECT_TRUE(published);
  EXPECT_FALSE(Stored(killed.id(), "exited"));
  // Closing would drop the end from the store's usage: refused, and said.
  errs::Error refused = sup.Close(ctx_, killed.id());
  EXPECT_TRUE(errs::Is(refused, store::SQLiteCode(SQLITE_FULL))) << refused;
  EXPECT_EQ(Listed(true).size(), 2u);

  // A restart on the still full disk finds both again from their hosts.
  Drop();
  Supervisor& again = Start();
  auto report = again.Rediscover(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(Listed(true), (std::map<std::string, std::string>{{killed.id(), "SESSION_STATUS_EXITED"},
                                                              {vanished.id(), "SESSION_STATUS_LOST"}}));

  disk_->Free();
  EXPECT_TRUE(testsupport::WaitUntil("ends stored", [&] {
    return Stored(killed.id(), "exited") && Stored(vanished.id(), "lost");
  }));
  ASSERT_TRUE(again.Close(ctx_, killed.id()).ok());
  ASSERT_TRUE(again.Close(ctx_, vanished.id()).ok());
}

}  // namespace
}  // namespace corvane::session::supervisor

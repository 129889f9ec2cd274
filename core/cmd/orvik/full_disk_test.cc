// A home folder on a full disk (a small tmpfs mounted over it), with the
// real daemon and real session hosts: sessions that end are listed so at
// once, and the store catches up once space is back. Mounting needs root:
// without it the test is skipped.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/full_disk.h"
#include "core/internal/testsupport/session_hosts.h"
#include "corvane/v1/session.pb.h"
#include "test_home.h"

namespace {

using orvik_test::Home;
using orvik_test::kWorkspace;
using orvik_test::Ran;
namespace fs = std::filesystem;
namespace testsupport = corvane::testsupport;
namespace v1 = corvane::v1;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_.emplace(home_.dir.string(), 32 << 20);
    if (!mount_->ok()) GTEST_SKIP() << mount_->error();
    fs::create_directories(home_.dir / "config" / "corvane");
    home_.StartDaemon({"--session-bin", ORVIK_SESSION_BIN, "--idle-timeout", "0"});
    ASSERT_NO_FATAL_FAILURE(home_.AddProject());
  }

  // Whatever runs from the mount goes before it does.
  void TearDown() override {
    home_.KillDaemon();
    testsupport::EndSessionHosts(home_.dir);
    mount_.reset();
  }

  // A server session whose shell writes its host's pid to pid_file.
  std::string Start(const std::string& pid_file) {
    Ran r = home_.Orvik({"run", "--ws", kWorkspace, "--", "sh", "-c", "echo $PPID > " + pid_file + "; exec sleep 1000"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // Statuses by id as `ls --json` shows them, ended ones too with all.
  std::map<std::string, std::string> Listed(bool all) {
    std::vector<std::string> args = {"ls", "--json"};
    if (all) args.push_back("-a");
    Ran r = home_.Orvik(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    v1::ListSessionsResponse resp;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(r.out, &resp).ok()) << r.out;
    std::map<std::string, std::string> out;
    for (const v1::Session& s : resp.sessions()) out[s.id()] = v1::SessionStatus_Name(s.status());
    return out;
  }

  std::string Stored(const std::string& id) {
    corvane::store::testing::RawDB db((home_.State() / "corvane.db").string());
    return db.Text("SELECT status FROM sessions WHERE id = '" + id + "' AND ended_at IS NOT NULL");
  }

  std::optional<testsupport::TmpfsMount> mount_;  // goes after the home's daemon and hosts
  Home home_;
};

TEST_F(FullDiskTest, EndedSessionsAreListedAtOnceAndStoredOnceSpaceIsBack) {
  const fs::path pid_file = home_.dir / "host.pid";
  std::string killed = Start("/dev/null");
  std::string vanished = Start(pid_file.string());
  ASSERT_TRUE(testsupport::WaitUntil("both idle", [&] {
    auto listed = Listed(true);
    return listed[killed] == "SESSION_STATUS_IDLE" && listed[vanished] == "SESSION_STATUS_IDLE";
  }));
  pid_t host = 0;
  ASSERT_TRUE(testsupport::WaitUntil("host pid", [&] {
    std::string text = testsupport::ReadFile(pid_file);
    host = text.find('\n') == std::string::npos ? 0 : std::atoi(text.c_str());
    return host > 0;
  }));

  mount_->Fill();
  Ran k = home_.Orvik({"--json", "kill", "--force", killed});
  ASSERT_EQ(k.exit_code, 0) << k.err;
  v1::KillSessionResponse resp;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(k.out, &resp).ok()) << k.out;
  EXPECT_EQ(resp.session().status(), v1::SESSION_STATUS_EXITED);
  ASSERT_EQ(kill(host, SIGKILL), 0);
  const std::map<std::string, std::string> ended = {{killed, "SESSION_STATUS_EXITED"},
                                                    {vanished, "SESSION_STATUS_LOST"}};
  EXPECT_TRUE(testsupport::WaitUntil("ended sessions listed", [&] { return Listed(true) == ended; }));
  EXPECT_TRUE(Listed(false).empty());
  EXPECT_EQ(Stored(killed), "<none>");

  mount_->Free();
  EXPECT_TRUE(testsupport::WaitUntil("ends stored", [&] {
    return Stored(killed) == "exited" && Stored(vanished) == "lost";
  }));
  home_.KillDaemon();
  home_.StartDaemon({"--session-bin", ORVIK_SESSION_BIN, "--idle-timeout", "0"});
  EXPECT_EQ(Listed(true), ended);

  // Whatever the daemon logged meanwhile is whole lines.
  std::istringstream log(testsupport::ReadFile(home_.Log()));
  for (std::string line; std::getline(log, line);) {
    EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << line;
  }
}

}  // namespace

// notifications ls and read against the daemon's real services on a real
// socket, in this process, with notifications raised straight into the
// store (nothing on the wire raises them yet).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/root.h"
#include "core/internal/cli/test_command.h"
#include "core/internal/daemon/notification_service.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::cli {
namespace {

// Runs the real command line against a server inside the test process. The commands reach it
// through the socket, while the tests change and inspect the store directly through t_.
class NotificationsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the paths are worked out, so that the server's socket and the commands' own
    // lookup both fall inside the temporary folder. Each test overwrites these with its own
    // folder.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("ORVIK_CHANNEL", "dev", 1);
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    // Ensure and Start return an error that tests as true when something failed, hence
    // ASSERT_FALSE for success.
    ASSERT_FALSE(p->Ensure());
    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    server_.RegisterService(&system_);
    server_.RegisterService(&notifications_);
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));
  }

  void TearDown() override { server_.Stop(std::chrono::seconds(0)); }

  // The AT column counts whole seconds since each was raised, which a
  // loaded machine can take: read as "0s" up to nine.
  Ran Run(const std::vector<std::string>& args) {
    Ran ran = RunCommand(args);
    // The replacement has the same width as the match, so the columns stay where they were. An age
    // of two digits is not matched and would fail the comparison.
    ran.out = std::regex_replace(ran.out, std::regex("  [0-9]s  "), "  0s  ");
    return ran;
  }

  // All share one workspace and the hook source, which ListJsonIsTheResponse looks for by name.
  void Raise(const std::string& session, const std::string& title, const std::string& body) {
    t_.notifications().Add({session, "w1", title, body, v1::NOTIFICATION_SOURCE_HOOK});
  }

  // The id of the notification raised i-th, counted from 0. Ids are made by the store, so the
  // tests have to ask for them; at() throws when there are not that many.
  std::string Id(size_t i) { return t_.notifications().All().at(i).id(); }

  // Members are destroyed from the last to the first: the server goes before the services
  // registered with it by pointer, those before the state they were built from, and the folder
  // goes last.
  testsupport::TempDir home_;
  daemon::TestServer t_;
  daemon::SystemService system_{t_.s};
  daemon::NotificationService notifications_{t_.s};
  rpc::Server server_{log::Logger()};
};

TEST_F(NotificationsCommandTest, ListsUnreadOrAllWithReadWords) {
  Raise("s1", "Claude", "needs you");
  t_.notifications().SetViewed("s2");
  Raise("s2", "Codex", "done");  // born read while viewed
  // Changed again before s3 is raised, so that s3 is marked by the read command below and shows
  // "read", not "viewed".
  t_.notifications().SetViewed("");
  Raise("s3", "line\nfeed", "\x1b]0;x");  // cleaned by the store: "line feed", ""
  ASSERT_EQ(Run({"notifications", "read", Id(2)}).status, 0);

  Ran plain = Run({"notifications", "ls"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Ids are 12 characters wide, hence the 12 spaces after "ID": ten to fill the column and two
  // between columns. Only s1 is listed, as the other two are already read.
  EXPECT_EQ(plain.out, "ID            SESSION  AT  READ  TITLE   BODY\n" +
                           Id(0) + "  s1       0s        Claude  needs you\n");

  Ran all = Run({"notifications", "ls", "-a"});
  ASSERT_EQ(all.status, 0) << all.err;
  // "viewed" widens the READ column from four to six, so the blank cell of the first row is two
  // spaces longer than in the plain list. The last row ends in the two spaces before its empty
  // BODY.
  EXPECT_EQ(all.out, "ID            SESSION  AT  READ    TITLE      BODY\n" +
                         Id(0) + "  s1       0s          Claude     needs you\n" +
                         Id(1) + "  s2       0s  viewed  Codex      done\n" +
                         Id(2) + "  s3       0s  read    line feed  \n");
}

TEST_F(NotificationsCommandTest, ListJsonIsTheResponse) {
  Ran empty = Run({"notifications", "ls", "--json"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\n  \"notifications\": []\n}\n");

  Raise("s1", "Claude", "needs you");
  // The flag stands before the command here and after it above; both places must work.
  Ran one = Run({"--json", "notifications", "ls"});
  ASSERT_EQ(one.status, 0) << one.err;
  // Looks for single members instead of the whole text, because the time of the notification
  // differs from run to run.
  EXPECT_NE(one.out.find("\"id\": \"" + Id(0) + "\""), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\"source\": \"NOTIFICATION_SOURCE_HOOK\""), std::string::npos) << one.out;
}

TEST_F(NotificationsCommandTest, ReadCountsWhatChanged) {
  Raise("s1", "a", "");
  Raise("s1", "b", "");
  Raise("s1", "c", "");
  // The cases run in order on one store and each depends on those before it: Id(0) is marked by
  // the second, so the third counts 0, --all then finds two left, and a second --all finds none.
  // Unknown ids are not an error and count for nothing.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"notifications", "read", "nosuchid"}, "Marked 0 notifications read\n"},
      {{"notifications", "read", Id(0), "nosuchid"}, "Marked 1 notification read\n"},
      {{"notifications", "read", Id(0)}, "Marked 0 notifications read\n"},
      {{"notifications", "read", "--all"}, "Marked 2 notifications read\n"},
      {{"notifications", "read", "--all", "--json"}, "{\n  \"marked\": 0\n}\n"},
  };
  for (const auto& c : cases) {
    Ran r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  EXPECT_TRUE(t_.notifications().Unread().empty());
}

}  // namespace
}  // namespace corvane::cli

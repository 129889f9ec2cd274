// orvik config, env and notifications run as real processes against a real
// orvik daemon in a home folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "test_home.h"

namespace {

using orvik_test::Home;
using orvik_test::Ran;
namespace fs = std::filesystem;
namespace testsupport = corvane::testsupport;

TEST(Commands, RefusedBeforeTheDaemonIsContacted) {
  Home home;
  struct {
    std::vector<std::string> args;
    // Empty where only the "orvik: " prefix is checked. In the cases "notifi\xff" is a literal of
    // its own because the c of cations is a hex digit and would be read as part of the escape. The
    // byte ff never occurs in UTF-8, and c3 needs a second byte after it.
    std::string err;
  } cases[] = {
      {{"notifications", "read"}, "orvik: give notification ids or --all\n"},
      {{"notifications", "read", "--all", "abc"}, "orvik: give notification ids or --all\n"},
      {{"config", "get"}, ""},
      {{"config", "set", "notifications"}, ""},
      {{"config", "reset", "a", "b"}, ""},
      {{"env", "refresh", "now"}, ""},
      // Text the daemon could not read is refused here.
      {{"config", "set", "notifi\xff" "cations", "true"}, "orvik: setting key is not valid UTF-8: \"notifi\\xffcations\"\n"},
      {{"config", "set", "notifications", "tr\xfe"}, "orvik: setting value is not valid UTF-8: \"tr\\xfe\"\n"},
      {{"config", "reset", "\xc3"}, "orvik: setting key is not valid UTF-8: \"\\xc3\"\n"},
  };
  for (const auto& c : cases) {
    Ran r = home.Orvik(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_TRUE(r.err.starts_with("orvik: ")) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_FALSE(orvik_test::fs::exists(home.Lock())) << "a refused command started the daemon";
}

TEST(Commands, ConfigListsGetsSetsAndResets) {
  Home home;
  home.StartDaemon();

  Ran ls = home.Orvik({"config", "ls"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  EXPECT_TRUE(ls.out.starts_with("KEY                      VALUE    SOURCE\n"
                                 "attachment_max_age       24h0m0s  default\n"))
      << ls.out;

  // The value is stored in its full form: 48h goes in and 48h0m0s comes out, here and in the reads
  // that follow. The source changes from default to stored.
  Ran set = home.Orvik({"config", "set", "attachment_max_age", "48h"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "attachment_max_age = 48h0m0s\n");
  EXPECT_EQ(home.Orvik({"config", "get", "attachment_max_age"}).out, "48h0m0s\n");
  EXPECT_EQ(home.Orvik({"config", "get", "attachment_max_age", "--json"}).out,
            "{\n  \"key\": \"attachment_max_age\",\n  \"value\": \"48h0m0s\",\n  \"source\": \"stored\"\n}\n");

  // The flag works before the subcommand as well as after it, and ls prints a plain array.
  Ran listed = home.Orvik({"--json", "config", "ls"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("[\n  {\n    \"key\": \"attachment_max_age\",\n    \"value\": \"48h0m0s\",\n"
                                     "    \"source\": \"stored\"\n  },\n"))
      << listed.out;

  Ran reset = home.Orvik({"config", "reset", "attachment_max_age", "--json"});
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(reset.out,
            "{\n  \"key\": \"attachment_max_age\",\n  \"value\": \"24h0m0s\",\n  \"source\": \"default\"\n}\n");
  // Resetting a setting that is already at its default succeeds and prints the same value.
  EXPECT_EQ(home.Orvik({"config", "reset", "attachment_max_age"}).out, "attachment_max_age = 24h0m0s\n");

  Ran unknown = home.Orvik({"config", "get", "no_such"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "orvik: unknown setting \"no_such\"; orvik config ls lists them\n");
}

TEST(Commands, ConfigSetOfABadValueChangesNothing) {
  Home home;
  home.StartDaemon();
  // 72h differs from the default of 24h0m0s, so the last read can tell an unchanged value from one
  // that the failed set had thrown back to the default.
  ASSERT_EQ(home.Orvik({"config", "set", "attachment_max_age", "72h"}).exit_code, 0);

  Ran bad = home.Orvik({"config", "set", "attachment_max_age", "soon"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "orvik: attachment_max_age: settings: invalid value: \"soon\": want a duration such as 24h\n");
  Ran unknown = home.Orvik({"config", "set", "no_such", "1"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(unknown.err.starts_with("orvik: ")) << unknown.err;
  EXPECT_NE(unknown.err.find("no_such"), std::string::npos) << unknown.err;

  EXPECT_EQ(home.Orvik({"config", "get", "attachment_max_age"}).out, "72h0m0s\n");
}

TEST(Commands, ASettingPinnedInConfigTomlIsRefused) {
  Home home;
  // Written before the daemon starts, so the setting is pinned from its first moment.
  home.Config("notifications = false\n");
  home.StartDaemon();

  EXPECT_EQ(home.Orvik({"config", "get", "notifications"}).out, "false\n");
  EXPECT_EQ(home.Orvik({"config", "get", "notifications", "--json"}).out,
            "{\n  \"key\": \"notifications\",\n  \"value\": \"false\",\n  \"source\": \"config_file\"\n}\n");
  // A reset is refused just like a set, although it would only drop a stored value: neither can
  // change what the file pins.
  for (const auto& args : {std::vector<std::string>{"config", "set", "notifications", "true"},
                           std::vector<std::string>{"config", "reset", "notifications"}}) {
    Ran r = home.Orvik(args);
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "orvik: notifications is set in config.toml\n") << args[1];
  }
  EXPECT_EQ(home.Orvik({"config", "get", "notifications"}).out, "false\n");
}

// A file system of its own, mounted for the life of the value; the test is
// skipped where mounting is not allowed.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    // A mount needs an existing folder to sit on.
    fs::create_directories(at);
    // Mounting is tried only as root, and can fail even then, for example in a container. The
    // constructor does not report this, so the caller must ask mounted() before using the disk.
    mounted_ = getuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    // A plain unmount fails while a process has files open there. MNT_DETACH takes the file system
    // out of the tree at once and frees it when the last user is gone.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Writes a file until the disk is full.
  void Fill(const fs::path& file) const {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(64 << 10, 'x');
    // A short write still counts as progress, so the loop ends only when nothing more fits. On 4
    // MiB that is at most 64 chunks of 64 KiB.
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // Checked before close, which may change errno.
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count as well: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// On a full disk a change is refused with the reason and nothing changes;
// the daemon says so in its log once, and again when space is back.
TEST(Commands, AFullDiskIsReportedAndLoggedOncePerEpisode) {
  Home home;
  // Mounted before the daemon starts, so that the daemon's data is written to the small disk.
  // Being declared after home, the disk is also unmounted before home is destroyed.
  SmallDisk disk(home.dir / "data", "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  home.StartDaemon();
  // Stored while there is still space. This is the value that must survive the refused writes.
  ASSERT_EQ(home.Orvik({"config", "set", "open_in_apps", "com.a.b"}).exit_code, 0);
  disk.Fill(home.dir / "data" / "filler");

  // Each value the size of the list's limit, so that each write needs pages.
  auto apps = [](int n) {
    std::string list;
    // 49 entries of 252 or 253 characters, each with a comma, and a short last one: 12438
    // characters for a one-digit n. The last entry differs from call to call, so each write brings
    // a new value.
    for (int i = 0; i < 49; i++) list += "a" + std::string(250, 'x') + std::to_string(i) + ",";
    return list + "b" + std::to_string(n);
  };
  for (int i = 0; i < 3; i++) {
    Ran r = home.Orvik({"config", "set", "open_in_apps", apps(i)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "orvik: store setting \"open_in_apps\": database or disk is full; free some space on that disk and try "
              "again\n");
  }
  // Reading still works on the full disk and gives the value from before.
  EXPECT_EQ(home.Orvik({"config", "get", "open_in_apps"}).out, "com.a.b\n");

  fs::remove(home.dir / "data" / "filler");
  // The first write that succeeds after the space is freed, before the log is read for the line
  // about space being back.
  Ran r = home.Orvik({"config", "set", "open_in_apps", "com.c.d"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string log = testsupport::ReadFile(home.Log());
  // Three refused writes, but one line in the log. They must not show up as failed calls either.
  EXPECT_EQ(Count(log, "\"msg\":\"disk full, writes refused\""), 1) << log;
  EXPECT_EQ(Count(log, "\"msg\":\"disk space available again\""), 1) << log;
  EXPECT_EQ(Count(log, "call failed"), 0) << log;
}

TEST(Commands, EnvRefreshCountsTheCapturedVariables) {
  Home home;
  home.StartDaemon();
  Ran text = home.Orvik({"env", "refresh"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The number depends on the environment the test runs in, so only the text around it is
  // compared.
  EXPECT_TRUE(text.out.starts_with("Captured ")) << text.out;
  EXPECT_TRUE(text.out.ends_with(" environment variables\n")) << text.out;

  Ran json = home.Orvik({"env", "refresh", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"envKeys\": ")) << json.out;
}

TEST(Commands, NotificationsOfAFreshDaemon) {
  Home home;
  home.StartDaemon();
  // With no notifications stored, the table is just its header and the JSON list is printed empty,
  // not left out. Marking ids that do not exist is no error and counts 0.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"notifications", "ls"}, "ID  SESSION  AT  READ  TITLE  BODY\n"},
      {{"notifications", "ls", "--all", "--json"}, "{\n  \"notifications\": []\n}\n"},
      {{"notifications", "read", "--all"}, "Marked 0 notifications read\n"},
      {{"notifications", "read", "abc", "def", "--json"}, "{\n  \"marked\": 0\n}\n"},
  };
  for (const auto& c : cases) {
    Ran r = home.Orvik(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

}  // namespace

// orvik config, env and notifications run as real processes against a real
// orvik daemon in a home folder of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_home.h"

namespace {

using orvik_test::Home;
using orvik_test::Ran;

TEST(Commands, RefusedBeforeTheDaemonIsContacted) {
  Home home;
  struct {
    std::vector<std::string> args;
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

  Ran set = home.Orvik({"config", "set", "attachment_max_age", "48h"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "attachment_max_age = 48h0m0s\n");
  EXPECT_EQ(home.Orvik({"config", "get", "attachment_max_age"}).out, "48h0m0s\n");
  EXPECT_EQ(home.Orvik({"config", "get", "attachment_max_age", "--json"}).out,
            "{\n  \"key\": \"attachment_max_age\",\n  \"value\": \"48h0m0s\",\n  \"source\": \"stored\"\n}\n");

  Ran listed = home.Orvik({"--json", "config", "ls"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("[\n  {\n    \"key\": \"attachment_max_age\",\n    \"value\": \"48h0m0s\",\n"
                                     "    \"source\": \"stored\"\n  },\n"))
      << listed.out;

  Ran reset = home.Orvik({"config", "reset", "attachment_max_age", "--json"});
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(reset.out,
            "{\n  \"key\": \"attachment_max_age\",\n  \"value\": \"24h0m0s\",\n  \"source\": \"default\"\n}\n");
  EXPECT_EQ(home.Orvik({"config", "reset", "attachment_max_age"}).out, "attachment_max_age = 24h0m0s\n");

  Ran unknown = home.Orvik({"config", "get", "no_such"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "orvik: unknown setting \"no_such\"; orvik config ls lists them\n");
}

TEST(Commands, ConfigSetOfABadValueChangesNothing) {
  Home home;
  home.StartDaemon();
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
  home.Config("notifications = false\n");
  home.StartDaemon();

  EXPECT_EQ(home.Orvik({"config", "get", "notifications"}).out, "false\n");
  EXPECT_EQ(home.Orvik({"config", "get", "notifications", "--json"}).out,
            "{\n  \"key\": \"notifications\",\n  \"value\": \"false\",\n  \"source\": \"config_file\"\n}\n");
  for (const auto& args : {std::vector<std::string>{"config", "set", "notifications", "true"},
                           std::vector<std::string>{"config", "reset", "notifications"}}) {
    Ran r = home.Orvik(args);
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "orvik: notifications is set in config.toml\n") << args[1];
  }
  EXPECT_EQ(home.Orvik({"config", "get", "notifications"}).out, "false\n");
}

TEST(Commands, EnvRefreshCountsTheCapturedVariables) {
  Home home;
  home.StartDaemon();
  Ran text = home.Orvik({"env", "refresh"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("Captured ")) << text.out;
  EXPECT_TRUE(text.out.ends_with(" environment variables\n")) << text.out;

  Ran json = home.Orvik({"env", "refresh", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"envKeys\": ")) << json.out;
}

TEST(Commands, NotificationsOfAFreshDaemon) {
  Home home;
  home.StartDaemon();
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

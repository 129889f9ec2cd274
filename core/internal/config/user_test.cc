/*
 * Tests LoadUser and LoadUserKeys end to end through real files in a temporary folder, and the
 * Check methods of ModelPrice and Plan directly. The UserTest fixture writes a text as config.toml
 * and loads it; UserKeysTest builds on it and asks for the key paths instead. Many tests are
 * tables of file texts run in a loop, each text taking the place of the one before it. Messages
 * are mostly compared in full, so a change of wording, of the order of checks or of the order of
 * fields shows up here.
 */
#include "core/internal/config/user.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/internal/config/read_file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::config {
namespace {

using std::chrono::minutes;

// Need not exist: LoadUser only stores it as the worktree root.
constexpr char kWorktrees[] = "/home/u/.orvik/worktrees";

// GoogleTest builds a new fixture object for each test, so each gets its own dir_ and no file is
// carried from one test to the next.
class UserTest : public ::testing::Test {
 protected:
  // Writes to the same path on each call. The file stays afterwards, so a test may go on to call
  // LoadUserKeys on the same text.
  errs::Result<User> Load(const std::string& toml) {
    dir_.Write("config.toml", toml);
    return LoadUser(dir_.path(), kWorktrees);
  }
  // The path in the form the error messages use, for building the expected text.
  std::string File() const { return dir_ / "config.toml"; }

  testsupport::TempDir dir_;
};

TEST_F(UserTest, MissingFileGivesTheDefaults) {
  // Neither the folder nor the file exists, and a missing folder counts as a missing file.
  auto u = LoadUser(dir_ / "nowhere", kWorktrees);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->WorktreeRoot, kWorktrees);
  EXPECT_EQ(u->BranchPrefix, "orvik");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(u->PortRange, (PortRange{47000, 47999}));
  EXPECT_EQ(u->IdleTimeout, minutes(10));
  EXPECT_EQ(u->ScrollbackBytes, 10000000);
  EXPECT_EQ(u->DetachKey, "ctrl-space");
  EXPECT_FALSE(u->FetchOnCreate);
  EXPECT_TRUE(u->ShellIntegration);
  EXPECT_TRUE(u->Notifications);
  EXPECT_EQ(u->Agents, BuiltinAgents());
  EXPECT_FALSE(u->Pricing.AutoUpdate.has_value());
  EXPECT_TRUE(u->Pricing.Models.empty());
  EXPECT_TRUE(u->Plans.empty());
}

// Spells the values out because other tests compare against BuiltinAgents() itself and would
// simply follow a change made there.
TEST_F(UserTest, BuiltinAgents) {
  auto agents = BuiltinAgents();
  ASSERT_EQ(agents.size(), 2u);
  const Agent& claude = agents.at("claude");
  EXPECT_EQ(claude.Command, (std::vector<std::string>{"claude"}));
  EXPECT_EQ(claude.Resume, (std::vector<std::string>{"claude", "--resume", "{session_id}"}));
  EXPECT_EQ(claude.SessionIDArgs, (std::vector<std::string>{"--session-id", "{session_id}"}));
  EXPECT_EQ(claude.PromptArgs, (std::vector<std::string>{"--", "{prompt}"}));
  const Agent& codex = agents.at("codex");
  EXPECT_EQ(codex.Command, (std::vector<std::string>{"codex", "--no-daemon"}));
  EXPECT_EQ(codex.Resume,
            (std::vector<std::string>{"codex", "--no-daemon", "resume", "{session_id}"}));
  EXPECT_TRUE(codex.SessionIDArgs.empty());
  EXPECT_EQ(codex.PromptArgs, (std::vector<std::string>{"--", "{prompt}"}));
}

// The top-level values differ from the defaults, so a key that is accepted but not stored would
// show. The range has blanks around its dash, and "1h30m" must come out as 90 minutes.
TEST_F(UserTest, EveryKeyDecoded) {
  auto u = Load(R"(
worktree_root = "/work/trees"
branch_prefix = "me"
port_range = "48000 - 48100"
idle_timeout = "1h30m"
scrollback_bytes = 0
detach_key = "none"
fetch_on_create = true
shell_integration = false
notifications = false

[agents.aider]
command = ["aider"]

[pricing]
auto_update = false
models."claude-opus-4.1" = { input = 15, output = 75.5, cache_read = 0 }

[plans.claude]
name = "Max"
price = 200
)");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->WorktreeRoot, "/work/trees");
  EXPECT_EQ(u->BranchPrefix, "me");
  EXPECT_EQ(u->PortRange, (PortRange{48000, 48100}));
  EXPECT_EQ(u->IdleTimeout, minutes(90));
  EXPECT_EQ(u->ScrollbackBytes, 0);
  EXPECT_EQ(u->DetachKey, "none");
  EXPECT_TRUE(u->FetchOnCreate);
  EXPECT_FALSE(u->ShellIntegration);
  EXPECT_FALSE(u->Notifications);

  // A new agent is added beside the built-in ones.
  ASSERT_EQ(u->Agents.size(), 3u);
  // Only Command is set, so the equality also proves that a new agent starts with empty lists and
  // takes nothing from the built-in ones.
  Agent aider;
  aider.Command = {"aider"};
  EXPECT_EQ(u->Agents.at("aider"), aider);

  EXPECT_EQ(u->Pricing.AutoUpdate, false);
  // The name is quoted in the file, so its dot does not split it: the map key is the whole
  // "claude-opus-4.1".
  const ModelPrice& m = u->Pricing.Models.at("claude-opus-4.1");
  EXPECT_EQ(m.Input, 15);
  EXPECT_EQ(m.Output, 75.5);
  // A written 0 is a present value, while the field the file leaves out, checked next, has none.
  EXPECT_EQ(m.CacheRead, 0);
  EXPECT_FALSE(m.CacheWrite5m.has_value());

  EXPECT_EQ(u->Plans.at("claude").Name, "Max");
  EXPECT_EQ(u->Plans.at("claude").Price, 200);
}

// Tables merge field by field, but an array is replaced as a whole, for two built-in agents that
// each get one key.
TEST_F(UserTest, TablesDecodeOverTheDefaults) {
  auto u = Load(R"(
[agents.claude]
command = ["/opt/claude/bin/claude"]
[agents.codex]
prompt_args = ["--prompt", "{prompt}"]
)");
  ASSERT_TRUE(u.ok()) << u.error();
  // Starting from the built-in agent and changing only Command makes the comparison cover the
  // three lists that must be kept.
  Agent claude = BuiltinAgents().at("claude");
  claude.Command = {"/opt/claude/bin/claude"};
  EXPECT_EQ(u->Agents.at("claude"), claude);
  // An array given in the file replaces the whole default array.
  EXPECT_EQ(u->Agents.at("codex").PromptArgs, (std::vector<std::string>{"--prompt", "{prompt}"}));
  EXPECT_EQ(u->Agents.at("codex").Command, BuiltinAgents().at("codex").Command);
}

// Values at the edge of what is allowed: a zero timeout, the ports 1 and 65535, prices of 0 and
// 100000. Empty argument lists pass because the placeholder rule applies only to lists that hold
// something.
TEST_F(UserTest, AcceptedValues) {
  const char* cases[] = {
      "idle_timeout = \"0s\"",
      "detach_key = \"none\"",
      "detach_key = \"ctrl-space\"",
      "port_range = \"1-65535\"",
      "[agents.x]\ncommand = [\"x\"]\nsession_id_args = []\nprompt_args = []",
      "[agents.x]\ncommand = [\"x\"]\nsession_id_args = [\"--id\", \"{session_id}\"]",
      "[plans.claude]\nprice = 19.99",
      "[plans.codex]\nprice = 100000",
      "[plans.codex]\nprice = 0",
      "[plans.claude]\nname = \"ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé\"",
      "[pricing.models.m1]\ninput = 0\nweb_search = 0.01",
  };
  for (const char* toml : cases) {
    auto u = Load(toml);
    EXPECT_TRUE(u.ok()) << toml << "\n" << u.error();
  }
}

// Each case is a whole file and the message that follows "<file>: ".
TEST_F(UserTest, Refused) {
  // One character over the limit, to pair with the longest accepted name in AcceptedValues.
  const std::string name65(65, 'n');
  // The members are std::string, not pointers, because one case is put together from name65 and a
  // pointer into that temporary would dangle.
  const struct {
    std::string toml;
    std::string err;
  } cases[] = {
      // Unknown keys, all of them, in file order, quoted where not bare.
      {"colour = \"red\"\n[agents.claude]\nargs = [\"-v\"]\n",
       "unknown key colour, agents.claude.args"},
      {"[pricing.models.\"gpt-4.1\"]\nsurcharge = 1\n[plans]\nclaude = { name = \"Max\", tier = 2 "
       "}",
       "unknown key pricing.models.\"gpt-4.1\".surcharge, plans.claude.tier"},
      {"\"odd key\" = 1\n\"a\\\"b\" = 2", "unknown key \"odd key\", \"a\\\"b\""},
      // Unknown keys come before a type error elsewhere in the file.
      {"port_range = 48000\nextra = true", "unknown key extra"},

      // Types: each TOML value is taken as written, never converted.
      {"port_range = 48000", "port_range: want a string, got an integer"},
      {"scrollback_bytes = \"10\"", "scrollback_bytes: want an integer, got a string"},
      {"scrollback_bytes = 1.5", "scrollback_bytes: want an integer, got a float"},
      {"notifications = \"yes\"", "notifications: want a boolean, got a string"},
      {"worktree_root = 1979-05-27", "worktree_root: want a string, got a date"},
      {"agents = 5", "agents: want a table, got an integer"},
      {"[[agents]]\ncommand = [\"x\"]", "agents: want a table, got an array"},
      {"[agents]\nx = \"x\"", "agents.x: want a table, got a string"},
      {"[agents.x]\ncommand = \"x\"", "agents.x.command: want an array of strings, got a string"},
      {"[agents.x]\ncommand = [\"x\", 1]",
       "agents.x.command: want an array of strings, got an array holding an integer"},
      {"[pricing]\nauto_update = 1", "pricing.auto_update: want a boolean, got an integer"},
      {"[pricing.models.m1]\ninput = \"3\"",
       "pricing.models.m1.input: want a number, got a string"},
      {"[plans.claude]\nprice = \"200\"", "plans.claude.price: want a number, got a string"},

      // Text forms refuse their value at the key.
      {"port_range = \"abc\"", "port_range: port range \"abc\": want first-last"},
      {"port_range = \"0-10\"",
       "port_range: port range \"0-10\": need 1 <= first <= last <= 65535"},
      {"idle_timeout = \"-5m\"", "idle_timeout: duration \"-5m\": must not be negative"},
      {"idle_timeout = \"soon\"",
       "idle_timeout: duration \"soon\": time: invalid duration \"soon\""},

      // The checks after decoding.
      {"detach_key = \"ctrl-a\"", "detach_key \"ctrl-a\": want \"ctrl-space\" or \"none\""},
      {"scrollback_bytes = -1", "scrollback_bytes -1: must not be negative"},
      {"detach_key = \"x\"\nscrollback_bytes = -1",  // the first check wins
       "detach_key \"x\": want \"ctrl-space\" or \"none\""},
      {"[agents.aider]\ncommand = []", "agent \"aider\": command must not be empty"},
      {"[agents.aider]", "agent \"aider\": command must not be empty"},
      {"[agents.x]\ncommand = [\"x\"]\nsession_id_args = [\"{session_id}\", \"{session_id}\"]",
       "agent \"x\": session_id_args must contain {session_id} exactly once"},
      {"[agents.x]\ncommand = [\"x\"]\nsession_id_args = [\"--id={session_id}\"]",
       "agent \"x\": session_id_args must contain {session_id} exactly once"},
      {"[agents.x]\ncommand = [\"x\"]\nprompt_args = [\"-p\"]",
       "agent \"x\": prompt_args must contain {prompt} exactly once"},
      {"[pricing.models.m1]\ninput = -1",
       "pricing.models.\"m1\".input -1: must be a finite number, not negative"},
      {"[pricing.models.m1]\ncache_write_1h = inf",
       "pricing.models.\"m1\".cache_write_1h +Inf: must be a finite number, not negative"},
      {"[pricing.models.m1]\noutput = nan\ninput = -0.5",  // fields in their fixed order
       "pricing.models.\"m1\".input -0.5: must be a finite number, not negative"},
      {"[pricing.models.b]\nfast = -1\n[pricing.models.a]\nfast = -2",  // models by name
       "pricing.models.\"a\".fast -2: must be a finite number, not negative"},
      {"[plans.gemini]\nname = \"Pro\"", "plans.gemini: want claude or codex"},
      {"[plans.claude]\nprice = 19.999", "plans.claude.price 19.999: at most two decimals"},
      {"[plans.claude]\nprice = 100000.01",
       "plans.claude.price 100000.01: want 0 to 100000 dollars"},
      {"[plans.claude]\nprice = -1", "plans.claude.price -1: want 0 to 100000 dollars"},
      {"[plans.claude]\nprice = nan", "plans.claude.price NaN: want 0 to 100000 dollars"},
      {"[plans.claude]\nname = \"" + name65 + "\"", "plans.claude.name: 65 characters, at most 64"},
      {"[plans.codex]\nname = \"Pro\\u0007\"",
       "plans.codex.name: control characters are not allowed"},
      {"[plans.codex]\nname = \"Pro\\u0085\"",
       "plans.codex.name: control characters are not allowed"},
  };
  for (const auto& c : cases) {
    auto u = Load(c.toml);
    // Has to be an ASSERT, since the next line reads the error, which a successful load does not
    // have.
    ASSERT_FALSE(u.ok()) << c.toml;
    // None of these messages has "parse " after the file name prefix, because the texts are valid
    // TOML and fail only in decoding or in the checks.
    EXPECT_EQ(u.error().message(), File() + ": " + c.err) << c.toml;
  }
}

// Only the start of each message is compared, as what follows the position is left open. In the
// first case "branch_prefix = " takes 16 columns, so the missing value is noticed at the line feed
// in column 17. The two cases of repeated definitions fix the line but not the column.
TEST_F(UserTest, InvalidTomlNamesLineAndColumn) {
  const struct {
    const char* toml;
    const char* want_prefix;
  } cases[] = {
      {"notifications = true\nbranch_prefix = \n", "line 2, column 17: "},
      {"detach_key = \"none\"\ndetach_key = \"none\"\n", "line 2, column "},
      {"[plans.claude]\nname = \"a\"\n[plans.claude]\n", "line 3, column "},
  };
  for (const auto& c : cases) {
    auto u = Load(c.toml);
    ASSERT_FALSE(u.ok()) << c.toml;
    EXPECT_TRUE(u.error().message().starts_with("parse " + File() + ": " + c.want_prefix))
        << u.error();
  }
}

// toml++ asserts (or, built without assertions, assumes) that a table
// header starts with a key character; these do not.
TEST_F(UserTest, AHeaderThatStartsWithNoKeyCharacterIsAParseError) {
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal. Built from a plain char pointer, the first
  // string would end at its NUL byte and hold only "[".
  for (const std::string& toml : {"[\0\0-aude]\nname = \"Max\"\n"s, "[@pdate]\n"s, "[a.\xff]\n"s}) {
    auto u = Load(toml);
    ASSERT_FALSE(u.ok());
    EXPECT_TRUE(u.error().message().starts_with("parse " + File() + ": line 1, column ")) << u.error();
  }
}

// A letter that is not ASCII right after a key sends toml++ down a branch of
// its character tables that it declares unreachable; under the sanitizers
// that aborted. It is an ordinary parse error.
TEST_F(UserTest, NonASCIILetterAfterAKeyIsAParseError) {
  // The letter is given as raw UTF-8 bytes, once directly after a key and once inside a table
  // header, since both places read bare keys.
  for (const char* toml : {"branch_prefix\xcf\x96 = \"x\"\n", "[agents.a\xc3\xa9 x]\n"}) {
    auto u = Load(toml);
    ASSERT_FALSE(u.ok()) << toml;
    EXPECT_TRUE(u.error().message().starts_with("parse " + File() + ": ")) << u.error();
  }
  // Inside quotes the same kind of letter is legal, so the text parses and fails later, as an
  // unknown key. The message quotes the key because it is not a bare one.
  auto quoted = Load("\"k\xc3\xa9\" = 1\n");
  ASSERT_FALSE(quoted.ok());
  EXPECT_EQ(quoted.error().message(), File() + ": unknown key \"k\xc3\xa9\"");
}

TEST_F(UserTest, UnreadableFile) {
  // A folder can be opened for reading, so the open succeeds and the refusal comes from the file
  // kind, hence "read" and not "open" in the message.
  std::filesystem::create_directories(dir_ / "config.toml");
  auto u = LoadUser(dir_.path(), kWorktrees);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(), "read " + File() + ": not a regular file");

  // Both entry points read through ReadConfigFile, so they must refuse with the same words.
  auto keys = LoadUserKeys(dir_.path());
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().message(), "read " + File() + ": not a regular file");
}

// What could hang the start or exhaust memory is refused at once: a named
// pipe with no writer, a device that never ends, a huge file. A link to a
// regular file elsewhere is the user's own choice and is read.
TEST_F(UserTest, OnlyABoundedRegularFileIsRead) {
  const std::string file = File();
  // Checks both entry points, then removes the file so that the next step can put something of
  // another kind at the same path. The lambda returns nothing, which the ASSERT macros need.
  auto refused = [&](const std::string& want) {
    auto u = LoadUser(dir_.path(), kWorktrees);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(), want);
    auto keys = LoadUserKeys(dir_.path());
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), want);
    std::filesystem::remove(file);
  };

  // Without O_NONBLOCK the open would wait here for a writer, so a regression would show as a test
  // that hangs, not one that fails.
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  refused("read " + file + ": not a regular file");
  // The link is followed and its target judged: /dev/zero is a device, so it is refused for its
  // kind before its endless content matters.
  std::filesystem::create_symlink("/dev/zero", file);
  refused("read " + file + ": not a regular file");
  // The "#" makes the file one byte longer than the limit. As a comment it would otherwise be
  // valid TOML, so size is the only reason to refuse it.
  dir_.Write("config.toml", "#" + std::string(kMaxConfigFileBytes, 'x'));
  refused("read " + file + ": exceeds 1048576 bytes");

  // One "#", the limit less two, and a line feed add up to exactly the limit, which is still
  // accepted.
  dir_.Write("config.toml", "#" + std::string(kMaxConfigFileBytes - 2, 'x') + "\n");
  EXPECT_TRUE(LoadUser(dir_.path(), kWorktrees).ok());
  // create_symlink fails when the path already exists, so the plain file has to go first.
  std::filesystem::remove(file);
  dir_.Write("dotfiles/orvik.toml", "branch_prefix = \"me\"\n");
  std::filesystem::create_symlink(dir_ / "dotfiles/orvik.toml", file);
  auto u = LoadUser(dir_.path(), kWorktrees);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->BranchPrefix, "me");
}

// Nesting deep enough to overflow the parser's stack is refused before it
// parses, in every form: table headers, dotted keys, inside a known table,
// inline tables.
TEST_F(UserTest, DeepNestingIsRefused) {
  // Gives n key parts joined by dots, so path(3) is "a.a.a".
  auto path = [](int n) {
    std::string p = "a";
    for (int i = 1; i < n; i++) p += ".a";
    return p;
  };
  const std::string deep = path(50000);
  // The position is that of the key or bracket that first goes past level 64. In the array case x
  // is level 1 and the first bracket, at column 5, shares that level; the 65th bracket is the
  // first one too deep and stands at column 69. In the last case agents is level 1, so 64 more
  // parts reach 65.
  const struct {
    std::string toml;
    const char* where;
  } cases[] = {
      {"[" + deep + "]\n", "line 1, column 2"},
      {deep + " = 1\n", "line 1, column 1"},
      {"[agents.x]\n" + deep + " = 1\n", "line 2, column 1"},
      {"notifications = true\nx = { " + deep + " = 1 }\n", "line 2, column 7"},
      {"x = " + std::string(50000, '[') + std::string(50000, ']') + "\n", "line 1, column 69"},
      {"[agents]\n" + path(64) + " = 1\n", "line 2, column 1"},
  };
  for (const auto& c : cases) {
    auto u = Load(c.toml);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(),
              "parse " + File() + ": " + c.where + ": nested deeper than 64 levels")
        << c.toml.substr(0, 40);
    // Reads the file that Load left behind. Only the refusal is checked, because LoadUserKeys
    // words its parse errors without "parse ".
    auto keys = LoadUserKeys(dir_.path());
    ASSERT_FALSE(keys.ok());
  }

  // 64 levels are allowed: the file is then only wrong in its keys.
  auto u = Load("[agents]\n" + path(63) + " = 1\n");
  // Here agents is level 1 and the 63 parts end at level 64, so the text is parsed. The first "a"
  // is taken as an agent's name and the second as a key of that agent, which DecodeAgent does not
  // know, so the path named begins agents.a.a.
  ASSERT_FALSE(u.ok());
  EXPECT_TRUE(u.error().message().starts_with(File() + ": unknown key agents.a.a")) << u.error();
}

// With no field set there is nothing to refuse. With two negative ones, Output is named because it
// stands before WebSearch in the order Check uses.
TEST(ModelPrice, CheckVisitsFieldsInOrder) {
  EXPECT_TRUE(ModelPrice{}.Check().ok());
  ModelPrice m;
  m.Output = -2;
  m.WebSearch = -1;
  EXPECT_EQ(m.Check().message(), "output -2: must be a finite number, not negative");
}

// A plan with neither name nor price is valid. The sum 0.1 + 0.2 is slightly more than 0.3 as a
// double, so rounding to cents does not give it back and it is refused.
TEST(Plan, Check) {
  EXPECT_TRUE(Plan{}.Check().ok());
  EXPECT_TRUE((Plan{"Max", 19.99}).Check().ok());
  // Not a whole number of cents, however close.
  EXPECT_FALSE((Plan{"", 0.1 + 0.2}).Check().ok());
  // The name is checked before the price.
  EXPECT_EQ((Plan{std::string(65, 'x'), 1.001}).Check().message(),
            "name: 65 characters, at most 64");
  // 0.001 times 100 rounds to 0, which differs from the price.
  EXPECT_EQ((Plan{"", 0.001}).Check().message(), "price 0.001: at most two decimals");
}

// Inherits the folder and File() from UserTest. The tests of UserTest are not run again for it,
// since TEST_F ties each test to the fixture it names.
class UserKeysTest : public UserTest {
 protected:
  // The counterpart of Load: the same file, but read for its key paths.
  errs::Result<std::set<std::string>> Keys(const std::string& toml) {
    dir_.Write("config.toml", toml);
    return LoadUserKeys(dir_.path());
  }
};

TEST_F(UserKeysTest, MissingFileGivesNoKeys) {
  auto keys = LoadUserKeys(dir_ / "nowhere");
  // A missing file is a success with an empty set, not an error.
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_TRUE(keys->empty());
}

TEST_F(UserKeysTest, DottedPaths) {
  using Set = std::set<std::string>;
  // A header lists the tables it passes through as well: [plans.claude] gives "plans" although no
  // line defines that table by itself. The dotted key with an inline table gives the same kind of
  // paths.
  const struct {
    const char* toml;
    Set want;
  } cases[] = {
      {"[pricing]\nauto_update = false", Set{"pricing", "pricing.auto_update"}},
      {"[plans.claude]\nname = \"Max\"", Set{"plans", "plans.claude", "plans.claude.name"}},
      {"notifications = false\nplans.codex = { price = 20 }",
       Set{"notifications", "plans", "plans.codex", "plans.codex.price"}},
      // Arrays, arrays of tables included, are not descended into; no schema
      // applies, so unknown keys are listed too.
      {"colour = [{ a = 1 }]\n[[hooks]]\nb = 2", Set{"colour", "hooks"}},
      {"", Set{}},
  };
  for (const auto& c : cases) {
    auto keys = Keys(c.toml);
    ASSERT_TRUE(keys.ok()) << c.toml << "\n" << keys.error();
    EXPECT_EQ(*keys, c.want) << c.toml;
  }
}

TEST_F(UserKeysTest, InvalidToml) {
  auto keys = Keys("pricing = {");
  ASSERT_FALSE(keys.ok());
  // The position follows the file name directly, where LoadUser would put "parse " in front.
  EXPECT_TRUE(keys.error().message().starts_with(File() + ": line 1, column ")) << keys.error();
}

}  // namespace
}  // namespace corvane::config

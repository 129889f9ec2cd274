/*
 * Runs command lines in process through Execute and compares exit status, standard output and
 * standard error. Exec puts a few small commands on the whole tree and hands it to ExecOn, which
 * swaps string streams in for the real ones and returns what was written as a Ran. The NewRootCmd
 * tests call ExecOn directly, so that the same arguments can be run on the whole tree and on the
 * one built for them. ExecOn takes the tree over, so a tree serves one run and no parsed flag
 * carries into the next.
 */
#include "core/internal/cli/root.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/internal/cli/errors.h"
#include "core/internal/rpc/status.h"

namespace corvane::cli {
namespace {

struct Ran {
  int status;
  std::string out, err;
};

// Runs args through tree as the program would.
Ran ExecOn(std::unique_ptr<CommandTree> tree, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Invocation inv;
  // The invocation holds pointers only, so both streams must outlive Execute; their text is read
  // once it has returned.
  inv.out = &out;
  inv.err = &err;
  int status = Execute(*tree, args, inv);
  return {status, out.str(), err.str()};
}

// The real root with a few commands of the shapes later commands take.
Ran Exec(const std::vector<std::string>& args) {
  // Commands may be added after NewRootCmd returns and still get --json, because Execute prepares
  // the tree just before it parses.
  auto tree = NewRootCmd();
  CLI::App& root = tree->root();

  CLI::App* group = tree->Add(root, "group", "A command with subcommands");
  CLI::App* leaf = tree->Add(*group, "leaf", "Print the json flag", "Print the json flag, as a long help says.");
  // The root has an ls command too. "group ls" must reach this alias, not that command, since the
  // parser is already inside group.
  leaf->alias("ls");
  tree->SetAction(leaf, [](Invocation& inv) -> errs::Error {
    *inv.out << "json=" << inv.json << "\n";
    return {};
  });

  CLI::App* one = tree->Add(root, "one", "Take exactly one argument");
  // The option keeps a reference to the string and fills it during the parse. The action shares
  // ownership, so the string lives as long as the action that reads it.
  auto arg = std::make_shared<std::string>();
  one->add_option("session", *arg)->required();
  tree->SetAction(one, [arg](Invocation& inv) -> errs::Error {
    *inv.out << *arg << "\n";
    return {};
  });

  auto failing = [&](const std::string& name, errs::Error err) {
    CLI::App* cmd = tree->Add(root, name, "Fail");
    // The action runs after this lambda has returned, so it holds its own copy of the error.
    tree->SetAction(cmd, [err](Invocation&) { return err; });
  };
  // Each error takes another road through Execute: a wrapped rpc error prints its message without
  // the "list projects" prefix, a wrapped exit code gives status 75 and no text, and the escape
  // byte is printed as the visible text \x1b while the newline stays.
  failing("rpc", errs::Wrap(rpc::Error(grpc::StatusCode::NOT_FOUND, "no such project"), "list projects"));
  failing("restart", errs::Wrap(ExitCodeError(75), "daemon"));
  failing("escape", errs::New("bad \x1b[31m\nname"));
  failing("decline", errs::New("aborted"));
  return ExecOn(std::move(tree), args);
}

TEST(Execute, ExitStatusAndErrorLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // "group bogus" is an unknown command because group has subcommands and takes no arguments of
  // its own. "group leaf one" ends at leaf, which has no subcommands, so the parser's own message
  // is kept even though one names a command of the root.
  const Case cases[] = {
      {{"--version"}, 0, "orvik version v0.1.0\n", ""},
      {{"-v"}, 0, "orvik version v0.1.0\n", ""},
      {{"group", "leaf"}, 0, "json=0\n", ""},
      {{"group", "ls"}, 0, "json=0\n", ""},
      {{"--json", "group", "leaf"}, 0, "json=1\n", ""},
      {{"group", "--json", "leaf"}, 0, "json=1\n", ""},
      {{"group", "leaf", "--json"}, 0, "json=1\n", ""},
      {{"one", "s1"}, 0, "s1\n", ""},
      {{"rpc"}, 1, "", "orvik: no such project\n"},
      {{"restart"}, 75, "", ""},
      {{"escape"}, 1, "", "orvik: bad \\x1b[31m\nname\n"},
      {{"decline"}, 1, "", "orvik: aborted\n"},
      {{"bogus"}, 1, "", "orvik: unknown command \"bogus\" for \"orvik\"\n"},
      {{"group", "bogus"}, 1, "", "orvik: unknown command \"bogus\" for \"orvik group\"\n"},
      {{"help", "bogus"}, 1, "", "orvik: unknown help topic \"bogus\"\n"},
      // An argument that names a command is still an argument.
      {{"one", "group"}, 0, "group\n", ""},
      {{"one", "help"}, 0, "help\n", ""},
      {{"group", "leaf", "one"}, 1, "", "orvik: The following argument was not expected: one\n"},
  };
  for (const Case& c : cases) {
    Ran r = Exec(c.args);
    std::string name = c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

TEST(Execute, ParserErrorsAreOneLineWithoutUsage) {
  const std::vector<std::string> cases[] = {
      {"--bogus"},
      {"group", "leaf", "--bogus"},
      {"one"},
      {"one", "a", "b"},
  };
  for (const auto& args : cases) {
    Ran r = Exec(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // Must stay an assertion ahead of the newline check: on empty text, find returns npos and
    // size() - 1 wraps to the same value, so that check would pass.
    ASSERT_TRUE(r.err.starts_with("orvik: ")) << r.err;
    // The first newline has to be the last character, which proves there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
  }
}

TEST(Execute, HelpGoesToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // texts the help shows
  };
  const Case cases[] = {
      {{},
       {"Run coding agents side by side", "Usage: orvik", "group", "A command with subcommands", "--json",
        "print machine-readable JSON", "--version"}},
      {{"--help"}, {"Usage: orvik", "help", "Help about any command"}},
      {{"group"}, {"Usage: orvik group", "leaf", "Print the json flag", "--json"}},
      {{"group", "-h"}, {"Usage: orvik group", "leaf"}},
      {{"group", "leaf", "--help"}, {"Print the json flag, as a long help says.", "Usage: orvik group leaf"}},
      {{"one", "-h"}, {"Usage: orvik one", "session"}},
      {{"help"}, {"Usage: orvik", "group"}},
      {{"help", "group", "ls"}, {"Print the json flag, as a long help says.", "Usage: orvik group leaf"}},
  };
  for (const Case& c : cases) {
    Ran r = Exec(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    // Texts are looked for anywhere in the output, so the layout and order of the help may change
    // without failing the test.
    for (const std::string& want : c.want) {
      EXPECT_NE(r.out.find(want), std::string::npos) << name << ": no " << want << " in\n" << r.out;
    }
  }
  // The long help replaces the short one only at the head of the command's own help.
  EXPECT_EQ(Exec({"group", "leaf", "-h"}).out.find("Print the json flag\n"), std::string::npos);
}

// For failure messages. The quotes make an empty argument visible as '', and they keep s non-empty
// after the first word, so the separator is right even when that word is empty.
std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
  return s;
}

// A run builds only the command its arguments choose; what it prints must
// not tell.
TEST(NewRootCmd, TreeForTheArgumentsAnswersAsTheWholeTree) {
  // The cases cover the ways a tree is picked: "--json=true" is not the exact flag CommandWord
  // skips, so it gets the whole tree; "" gives the same empty word as no arguments; "pull-request"
  // is an alias, so the build by name alone finds nothing and the names of all commands are
  // needed.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"-h"},
      {"--help"},
      {"--json"},
      {"--version"},
      {"--version", "ls"},
      {"-h", "ls"},
      {"--json", "ws", "-h"},
      {"ws"},
      {"ws", "bogus"},
      {"ws", "new", "--help"},
      {"pull-request", "ls", "-h"},
      {"project", "list", "-h"},
      {"daemon", "status", "--help"},
      {"ls", "--bogus"},
      {"ls", "attach"},
      {"ack"},
      {"bogus"},
      {"LS"},
      {""},
      {"--bogus", "ls"},
      {"--", "ls"},
      {"--json=true", "ls", "-h"},
      {"help"},
      {"help", "ws", "new"},
      {"help", "bogus"},
  };
  // Every top-level command by each of its names, with its own help; not
  // hook, which takes whatever follows it as the agent's event.
  auto whole = NewRootCmd();
  for (const CLI::App* cmd : whole->root().get_subcommands({})) {
    if (cmd->get_name() == "hook") continue;
    cases.push_back({cmd->get_name(), "--help"});
    for (const std::string& alias : cmd->get_aliases()) cases.push_back({alias, "-h"});
    for (const CLI::App* sub : cmd->get_subcommands({})) cases.push_back({cmd->get_name(), sub->get_name(), "-h"});
  }
  // The list above holds 26 cases, so passing 60 takes at least 35 from the loop. A tree that
  // listed too few commands would fail here instead of quietly testing little.
  ASSERT_GT(cases.size(), 60u);
  for (const auto& args : cases) {
    Ran want = ExecOn(NewRootCmd(), args);
    Ran got = ExecOn(NewRootCmd(args), args);
    EXPECT_EQ(got.status, want.status) << Joined(args);
    EXPECT_EQ(got.out, want.out) << Joined(args);
    EXPECT_EQ(got.err, want.err) << Joined(args);
  }
}

TEST(NewRootCmd, HelpListsExcludedOptionsByName) {
  // CLI11 keeps them by address, which changes from run to run.
  Ran r = ExecOn(NewRootCmd(), {"pr", "ls", "-h"});
  // The newline ends the match, so the names, their order and the absence of further ones are all
  // checked.
  EXPECT_NE(r.out.find("--mine Excludes: --all --review\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--all Excludes: --mine --review\n"), std::string::npos) << r.out;
}

TEST(NewRootCmd, BuildsOnlyTheChosenCommand) {
  // get_subcommand throws when the name is missing, so a command that was not made fails the test
  // rather than counting as zero.
  auto subcommands = [](CommandTree& tree, const std::string& name) {
    return tree.root().get_subcommand(name)->get_subcommands({}).size();
  };
  auto whole = NewRootCmd();
  auto ws = NewRootCmd({"--json", "ws", "ls"});
  auto none = NewRootCmd(std::vector<std::string>{});
  // Shows that project has subcommands at all; without it the comparison for help below could hold
  // as 0 == 0.
  EXPECT_GT(subcommands(*whole, "project"), 0u);
  EXPECT_EQ(subcommands(*ws, "ws"), subcommands(*whole, "ws"));
  // Named by its name, the command is the only one made.
  EXPECT_EQ(ws->root().get_subcommands({}).size(), 1u);
  // With no command chosen, ws is still there by name for the root's help, but nothing under it is
  // built.
  EXPECT_EQ(subcommands(*none, "ws"), 0u);
  // help shows any command: its tree is whole.
  EXPECT_EQ(subcommands(*NewRootCmd({"help", "ls"}), "project"), subcommands(*whole, "project"));
  // An alias builds its command in full too, found here under its own name, pr.
  EXPECT_EQ(NewRootCmd({"pull-request"})->root().get_subcommand("pr")->get_subcommands({}).size(),
            subcommands(*whole, "pr"));
}

}  // namespace
}  // namespace corvane::cli

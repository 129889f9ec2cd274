// orvik hook and orvik hooks against a real daemon in a home folder of its
// own. The agent is a small script that runs the installed hook commands
// through the shell with a payload on standard input, as the agents do.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "core/cmd/orvik/test_home.h"
#include "core/internal/channel/channel.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/store/store.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/session.grpc.pb.h"
#include "corvane/v1/system.pb.h"

namespace orvik_test {
namespace {

namespace clock = corvane::clock;
namespace ctx = corvane::ctx;
namespace store = corvane::store;
namespace v1 = corvane::v1;
using namespace std::chrono_literals;

// A stand-in for Claude Code. Each line "<payload file> <command>" on the
// fifo runs the command through the shell with the payload as input; a
// line is appended to the done file after each.
constexpr char kAgentScript[] = R"(#!/bin/sh
exec 3<"$1"
while IFS= read -r line <&3; do
  sh -c "${line#* }" < "${line%% *}"
  echo done >> "$2"
done
)";

// SetUp starts no daemon, so each test chooses when one runs. StartSession needs a running daemon
// and fills session_, which Listed, Shows and Hook then use. A test that kills the daemon must
// also reset channel_, or later calls keep the connection made to the old one.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = corvane::paths::For(home_.dir.string(), *corvane::channel::Parse("dev"),
                                 {.xdg_data_home = (home_.dir / "data").string(),
                                  .xdg_config_home = (home_.dir / "config").string()});
    ASSERT_TRUE(paths_.Ensure().ok());
  }

  void StartDaemon() { home_.StartDaemon({"--session-bin", ORVIK_SESSION_BIN, "--idle-timeout", "0"}); }

  // A live agent session with a real host in a repository's checkout,
  // started through the daemon; sets session_.
  void StartSession() {
    // An ASSERT inside AddProject returns only from AddProject. The wrapper turns its failure into
    // a return from here too, so no session is started in a workspace that was not set up.
    ASSERT_NO_FATAL_FAILURE(home_.AddProject());
    Ran run = home_.Orvik({"run", "-d", "--ws", kWorkspace, "--role", "agent", "--", "sleep", "1000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The id is the first line of output. Without a newline, find gives npos and substr keeps the
    // whole text.
    session_ = run.out.substr(0, run.out.find('\n'));
    // Tests compare later statuses with what a hook event should cause, so the session's own start
    // has to be over first. This poll is also what makes the first connection through Channel().
    ASSERT_TRUE(testsupport::WaitUntil("the session starts",
                                       [&] { return Listed().status() != v1::SESSION_STATUS_STARTING; }));
  }

  // Dials on first use and keeps the connection. A failed dial is not kept, so the next call tries
  // again; after channel_.reset() the next call reaches whichever daemon then owns the socket.
  std::shared_ptr<grpc::Channel> Channel() {
    if (!channel_) {
      v1::HelloResponse hello;
      auto conn = corvane::rpc::Dial(ctx::Background(), home_.Socket().string(), "test", "0", &hello);
      EXPECT_TRUE(conn.ok()) << conn.error();
      if (conn.ok()) channel_ = *conn;
    }
    return channel_;
  }

  // The session as ListSessions shows it.
  v1::Session Listed() {
    grpc::ClientContext c;
    // The limit is per call, so a daemon that stops answering fails one poll and does not hang the
    // whole test.
    c.set_deadline(std::chrono::system_clock::now() + 10s);
    v1::ListSessionsResponse resp;
    grpc::Status status = v1::SessionService::NewStub(Channel())->ListSessions(&c, {}, &resp);
    EXPECT_TRUE(status.ok()) << status.error_message();
    for (const v1::Session& s : resp.sessions()) {
      if (s.id() == session_) return s;
    }
    return {};
  }

  // Both values come from one reply. Two separate calls could pair the status of one moment with
  // the attention flag of another.
  bool Shows(v1::SessionStatus status, bool attention) {
    v1::Session s = Listed();
    return s.status() == status && s.attention() == attention;
  }

  // `orvik hook claude <event>` run by the test itself inside the session.
  Ran Hook(const std::string& event, const std::string& payload) {
    // ORVIK_SESSION is what ties the event to a session; without it the command does nothing, as
    // the queue test shows. The payload goes in on standard input.
    proc::Command cmd = home_.Command({"hook", "claude", event}, {std::string("ORVIK_SESSION=") + session_});
    cmd.input = payload;
    return testsupport::RunProgram(cmd);
  }

  Home home_;
  corvane::paths::Paths paths_;
  // Declared after home_, so the connection is released before the home is destroyed.
  std::shared_ptr<grpc::Channel> channel_;
  std::string session_;
};

// Follows one event across a daemon restart: the hook command writes it to the queue file, the
// next daemon reads it from there, and the session shows its effect. The session's host survives
// the kill, so the second daemon still finds a live session to apply it to.
TEST_F(HookTest, WithTheDaemonDownTheEventIsQueuedAndAppliedByTheNextDaemon) {
  StartDaemon();
  StartSession();
  home_.KillDaemon();  // the session's host runs on
  channel_.reset();
  Ran ran = Hook("UserPromptSubmit", R"({"session_id":"conv-1","prompt":"fix it"})");
  // The agent runs this command, so even with no daemon to talk to it must succeed and print
  // nothing.
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "");
  const fs::path queue = home_.State() / "hook-fallback.jsonl";
  std::string line = testsupport::ReadFile(queue);
  EXPECT_NE(line.find(std::string("\"session\":\"") + session_ + "\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"event\":\"UserPromptSubmit\""), std::string::npos) << line;
  // Exactly one newline means that one event became one complete line, as a file of one JSON
  // object per line needs.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  struct stat st{};
  ASSERT_EQ(stat(queue.c_str(), &st), 0);
  // st_mode also holds the file type, which the mask removes. What remains must let the owner
  // alone read and write the queue.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  StartDaemon();
  EXPECT_TRUE(testsupport::WaitUntil("the queued event applied",
                                     [&] { return Shows(v1::SESSION_STATUS_WORKING, false); }, 30s));
  // The id stood only in the payload given to the hook while no daemon ran, so it can have come
  // only through the queue.
  EXPECT_EQ(Listed().agent_session_id(), "conv-1");
  EXPECT_EQ(testsupport::ReadFile(queue), "");

  // Outside a session, or with the wrong words, nothing is sent or queued.
  proc::Command outside = home_.Command({"hook", "claude", "Stop"});
  // No ORVIK_SESSION is set here. Stop is a telling choice: had it been applied, the session would
  // turn idle with attention, and the final check for WORKING would fail.
  outside.input = "{}";
  EXPECT_EQ(testsupport::RunProgram(outside).exit_code, 0);
  // In turn: the event is missing, an extra flag follows it, and the agent's name has the wrong
  // case. Even misuse ends with status 0 and no output, since an agent would otherwise see a
  // failing hook.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"hook", "claude"}, {"hook", "claude", "Stop", "--json"}, {"hook", "Claude", "Stop"}}) {
    proc::Command cmd = home_.Command(args, {std::string("ORVIK_SESSION=") + session_});
    cmd.input = "{}";
    Ran r = testsupport::RunProgram(cmd);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
  EXPECT_TRUE(Shows(v1::SESSION_STATUS_WORKING, false));
}

// Each step travels the whole road: a line on the fifo makes the script run the installed command,
// orvik hook passes the payload on, and the test polls the daemon until the session shows the
// expected state. Then the script is killed, and the event stream shows how often the daemon
// published the resulting idle state.
TEST_F(HookTest, AScriptAgentMovesItsSessionAndItsExitTurnsItIdle) {
  // The hooks as the user installs them.
  Ran installed = home_.Orvik({"hooks", "install", "--yes", "--agent", "claude", "--command", ORVIK_BIN});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const std::string settings = testsupport::ReadFile(home_.dir / ".claude" / "settings.json");
  // Returns the command for an event, but first checks that the settings hold it as a whole quoted
  // string, so the script runs exactly what install wrote. The text after # is a comment to the
  // shell; it marks the entry as managed.
  auto command = [&](const std::string& event) {
    std::string cmd = std::string(ORVIK_BIN) + " hook claude " + event + " # corvane-managed";
    EXPECT_NE(settings.find("\"" + cmd + "\""), std::string::npos) << settings;
    return cmd;
  };

  StartDaemon();
  StartSession();

  const fs::path work = home_.dir / "agent";
  fs::create_directories(work);
  testsupport::WriteFile(work / "claude-agent", kAgentScript);
  fs::permissions(work / "claude-agent", fs::perms::owner_all);
  const fs::path fifo = work / "steps", done = work / "done";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a fifo for reading and writing does not wait for the other end. Holding it
  // open also keeps a writer present, so the script's read blocks between steps and does not see
  // end of file. O_CLOEXEC keeps this descriptor out of the agent.
  int steps = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(steps, 0);

  // Command is called for its environment; the program and arguments are replaced on the next
  // line. The script's children inherit ORVIK_SESSION, which is how the hooks learn their session.
  proc::Command agent_cmd = home_.Command({}, {std::string("ORVIK_SESSION=") + session_});
  agent_cmd.args = {(work / "claude-agent").string(), fifo.string(), done.string()};
  agent_cmd.capture_stdout = false;
  agent_cmd.capture_stderr = false;
  auto agent = proc::Child::Start(agent_cmd);
  ASSERT_TRUE(agent.ok()) << agent.error();

  int n = 0;
  auto step = [&](const std::string& event, const std::string& payload) {
    // A new file for each step (payload1, payload2 and so on), so that a command still reading its
    // input never has it overwritten.
    const fs::path file = work / ("payload" + std::to_string(++n));
    testsupport::WriteFile(file, payload);
    // The script splits the line at its first space: "/h/agent/payload1 /b/orvik hook claude Stop
    // # corvane-managed" gives /h/agent/payload1 as input and the rest as the command. The file's
    // path must therefore hold no space.
    std::string line = file.string() + " " + command(event) + "\n";
    ASSERT_EQ(write(steps, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  struct Want {
    std::string event, payload;
    v1::SessionStatus status;
    bool attention;
  };
  // Each row's status differs from that of the row before, so a wait cannot succeed on the state
  // left by the previous step. The last row leaves the session WORKING, which the check of the
  // agent's death needs as its starting point.
  const Want walk[] = {
      {"UserPromptSubmit", R"({"session_id":"conv-7","prompt":"go"})", v1::SESSION_STATUS_WORKING, false},
      {"PreToolUse", R"({"session_id":"conv-7","tool_name":"AskUserQuestion"})", v1::SESSION_STATUS_WAITING, true},
      {"PostToolUse", R"({"session_id":"conv-7","tool_name":"AskUserQuestion"})", v1::SESSION_STATUS_WORKING, false},
      {"Notification",
       R"({"session_id":"conv-7","notification_type":"permission_prompt","message":"Claude needs your permission to use Bash"})",
       v1::SESSION_STATUS_WAITING, true},
      {"PostToolUse", R"({"session_id":"conv-7","tool_name":"Bash"})", v1::SESSION_STATUS_WORKING, false},
      {"Stop", R"({"session_id":"conv-7"})", v1::SESSION_STATUS_IDLE, true},
      {"UserPromptSubmit", R"({"session_id":"conv-7","prompt":"more"})", v1::SESSION_STATUS_WORKING, false},
  };
  // The next event is sent only once the last one shows. Sent all at once, short-lived states such
  // as WAITING could pass between two polls unseen.
  for (const Want& w : walk) {
    step(w.event, w.payload);
    EXPECT_TRUE(testsupport::WaitUntil(w.event, [&] { return Shows(w.status, w.attention); }, 30s))
        << w.event << ": " << Listed().ShortDebugString();
  }
  EXPECT_EQ(Listed().agent_session_id(), "conv-7");
  // The message travels only on the live road: an event that took longer
  // than the hook's limit (a loaded machine, the sanitizers) is queued
  // without it.
  Ran notes = home_.Orvik({"notifications", "ls"});
  // The log tells whether any event went through the queue. Only if none did must the message be
  // in the list.
  if (testsupport::ReadFile(home_.Log()).find("hook fallback drained") == std::string::npos) {
    EXPECT_NE(notes.out.find("Claude needs your permission to use Bash"), std::string::npos) << notes.out;
    EXPECT_NE(notes.out.find("Claude"), std::string::npos) << notes.out;
  } else {
    std::cerr << "some hook events took the fallback road\n";
  }

  // The agent dies while working: the session turns idle, published once.
  grpc::ClientContext sub;
  // This deadline covers the whole stream, not one read. When it passes, Read returns false, so
  // the loop below ends even if the marker event never arrives.
  sub.set_deadline(std::chrono::system_clock::now() + 60s);
  auto events = v1::EventService::NewStub(Channel())->Subscribe(&sub, v1::SubscribeRequest());
  // Subscribed once the snapshot is in: what the exit publishes comes after.
  v1::Event ev;
  ASSERT_TRUE(events->Read(&ev));
  ASSERT_TRUE(ev.has_snapshot());
  // SIGKILL cannot be caught, so the script gets no chance to run a Stop hook. The idle state must
  // come from the daemon noticing the death, and it carries no attention flag, unlike the idle
  // state after Stop.
  ASSERT_EQ(kill(agent->pid(), SIGKILL), 0);
  EXPECT_TRUE(testsupport::WaitUntil("idle after the agent's end",
                                     [&] { return Shows(v1::SESSION_STATUS_IDLE, false); }, 30s));
  // A later event marks the end of what the exit published.
  Ran marker = Hook("UserPromptSubmit", R"({"session_id":"conv-7"})");
  EXPECT_EQ(marker.exit_code, 0);
  int idle = 0;
  // Counts idle changes of this session until the marker turns it WORKING again. A stream of idle,
  // working gives 1; idle, idle, working would give 2 and fail. Changes of other sessions are
  // skipped.
  while (events->Read(&ev)) {
    if (!ev.has_session_changed() || ev.session_changed().id() != session_) continue;
    if (ev.session_changed().status() == v1::SESSION_STATUS_WORKING) break;
    if (ev.session_changed().status() == v1::SESSION_STATUS_IDLE) idle++;
  }
  EXPECT_EQ(idle, 1);
  // The loop leaves the stream open when it breaks, and the daemon would go on sending; cancelling
  // ends the call.
  sub.TryCancel();
  close(steps);
}

// The part of text from its first line starting with "--- " up to the
// line that starts with stop.
std::string DiffOf(const std::string& text, const std::string& stop) {
  size_t from = text.find("--- ");
  // The newline in front makes stop match only at the start of a line. The + 1 below keeps the
  // newline that ends the last diff line: in "--- a\n+x\nBacked up", from is 0 and to is 8, so 9
  // characters are returned. If either mark is missing the result is empty, which the caller
  // checks.
  size_t to = text.find("\n" + stop);
  if (from == std::string::npos || to == std::string::npos) return "";
  return text.substr(from, to + 1 - from);
}

// Takes one settings file through install, a second install, status and uninstall. The file is
// compared as bytes, since the promise is about the user's own formatting and not just about equal
// JSON values.
TEST_F(HookTest, InstallChangesOnlyTheHooksOfAHandWrittenFile) {
  const fs::path file = home_.dir / ".claude" / "settings.json";
  // The uneven spacing after "model" and the number 30.0 are there on purpose: parsing the file
  // and printing it anew would normalise such details, and the comparisons below would fail.
  const std::string old =
      "{\n"
      "    \"model\":   \"opus\",\n"
      "    \"hooks\": {\n"
      "        \"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] } ]\n"
      "    },\n"
      "    \"cleanupPeriodDays\": 30.0\n"
      "}\n";
  testsupport::WriteFile(file, old);

  Ran ran = home_.Orvik({"hooks", "install", "--yes", "--agent", "claude", "--command", "/opt/orvik/bin/orvik"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const std::string now = testsupport::ReadFile(file);
  // Everything before and after the value of hooks must be unchanged, byte for byte. Inside that
  // value the layout may change, so there only the entries are looked for.
  EXPECT_TRUE(now.starts_with("{\n    \"model\":   \"opus\",\n    \"hooks\": ")) << now;
  EXPECT_TRUE(now.ends_with("},\n    \"cleanupPeriodDays\": 30.0\n}\n")) << now;
  EXPECT_NE(now.find("say done"), std::string::npos);
  EXPECT_NE(now.find("/opt/orvik/bin/orvik hook claude PreToolUse # corvane-managed"), std::string::npos);

  // GNU patch makes the new file from the old one and the printed diff.
  const std::string diff = DiffOf(ran.out, "Backed up ");
  ASSERT_FALSE(diff.empty()) << ran.out;
  const fs::path work = home_.dir / "patch";
  fs::create_directories(work);
  testsupport::WriteFile(work / "old.json", old);
  testsupport::WriteFile(work / "change.diff", diff);
  proc::Command patch;
  // With -o the result goes to a file of its own. Naming the input explicitly means patch need not
  // pick a file from the diff's header, which names the real settings.
  patch.args = {"patch", "--quiet", "-o", (work / "new.json").string(), (work / "old.json").string(),
                (work / "change.diff").string()};
  Ran patched = testsupport::RunProgram(patch);
  ASSERT_EQ(patched.exit_code, 0) << patched.out << patched.err;
  // Equality here proves that the diff shown to the user is the whole change, with no edit left
  // out of it.
  EXPECT_EQ(testsupport::ReadFile(work / "new.json"), now);

  // The backup holds the old bytes.
  std::smatch m;
  const std::string out = ran.out;
  // The dot does not match a newline, so the group ends with the path's line. The match refers
  // into out, which must stay alive and unchanged while m is read.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Backed up .* to (.*)\n"))) << out;
  EXPECT_EQ(testsupport::ReadFile(m[1].str()), old);
  EXPECT_NE(out.find("Updated " + file.string() + "\n"), std::string::npos) << out;

  // Again: nothing to change.
  Ran again = home_.Orvik({"hooks", "install", "--yes", "--agent", "claude", "--command", "/opt/orvik/bin/orvik"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Claude Code hooks are already installed in " + file.string() + "\n");
  EXPECT_EQ(testsupport::ReadFile(file), now);

  Ran status = home_.Orvik({"hooks", "status", "--agent", "claude"});
  EXPECT_EQ(status.out, "claude: installed, running /opt/orvik/bin/orvik\nsettings: " + file.string() + "\n");

  // Uninstall takes only the managed entries away.
  Ran removed = home_.Orvik({"hooks", "uninstall", "--yes", "--agent", "claude"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  // The result is not compared with the old text as a whole: what counts is that the user's own
  // hook and the lines before hooks survive, and that no managed mark is left.
  const std::string after = testsupport::ReadFile(file);
  EXPECT_NE(after.find("say done"), std::string::npos) << after;
  EXPECT_EQ(after.find("corvane-managed"), std::string::npos) << after;
  EXPECT_TRUE(after.starts_with("{\n    \"model\":   \"opus\",\n")) << after;
  EXPECT_EQ(home_.Orvik({"hooks", "status", "--agent", "claude"}).out,
            "claude: not installed\nsettings: " + file.string() + "\n");
}

TEST_F(HookTest, StatusReportsCodexTrustFromItsConfig) {
  const fs::path codex = home_.dir / ".codex";
  // This folder is also what makes the call without --agent, further down, include codex.
  fs::create_directories(codex);
  Ran ran = home_.Orvik({"hooks", "install", "--yes", "--agent", "codex", "--command", "/opt/orvik/bin/orvik"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_NE(ran.out.find("choose \"Trust all and continue\""), std::string::npos) << ran.out;

  const std::string settings = "settings: " + (codex / "hooks.json").string() + "\n";
  // There is no config.toml yet, which counts as not trusted. One that cannot be parsed, as
  // written next, gives "trust unknown" instead, and the rest of the status is still reported.
  EXPECT_EQ(home_.Orvik({"hooks", "status", "--agent", "codex"}).out,
            "codex: installed, running /opt/orvik/bin/orvik, not trusted yet\n" + settings);
  testsupport::WriteFile(codex / "config.toml", "this is = = not toml\n");
  EXPECT_EQ(home_.Orvik({"hooks", "status", "--agent", "codex"}).out,
            "codex: installed, running /opt/orvik/bin/orvik, trust unknown\n" + settings);
  Ran json = home_.Orvik({"hooks", "status", "--agent", "codex", "--json"});
  // The whole output is compared, so the order of the keys, the lack of spaces and the final
  // newline are all fixed by this test.
  EXPECT_EQ(json.out, "{\"agents\":[{\"agent\":\"codex\",\"settings\":\"" + (codex / "hooks.json").string() +
                          "\",\"installed\":true,\"command\":\"/opt/orvik/bin/orvik\",\"trust\":\"unknown\"}]}\n");
  // Without --agent, codex is chosen because its folder exists.
  Ran both = home_.Orvik({"hooks", "status"});
  EXPECT_TRUE(both.out.starts_with("claude: not installed\n")) << both.out;
  EXPECT_NE(both.out.find("codex: installed"), std::string::npos) << both.out;
  EXPECT_EQ(home_.Orvik({"hooks", "status", "--agent", "gemini"}).err,
            "orvik: unknown agent \"gemini\"; use claude or codex\n");
}

}  // namespace
}  // namespace orvik_test

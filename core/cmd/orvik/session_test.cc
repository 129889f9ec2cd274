// run, ls, kill, close, ack, view, paste and session restore as real
// processes against a real orvik daemon and real session hosts, in a home
// folder of their own.
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/cpu_burners.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/pty.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/session.grpc.pb.h"
#include "corvane/v1/workspace.grpc.pb.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
using orvik_test::Home;
using orvik_test::kWorkspace;
using orvik_test::Ran;
namespace fs = std::filesystem;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;
namespace v1 = corvane::v1;

// The cells of a table row, cut at the columns where the header's words
// start.
std::vector<std::string> Cells(const std::string& header, const std::string& line) {
  // A column starts at a non-blank that is first in the header or follows a blank, so a header
  // title with a blank inside it would count as two columns. In the ls header ID starts at 0 and
  // WORKSPACE at 14, which makes the first cell characters 0 to 13.
  std::vector<size_t> starts;
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] != ' ' && (i == 0 || header[i - 1] == ' ')) starts.push_back(i);
  }
  std::vector<std::string> cells;
  for (size_t c = 0; c < starts.size(); ++c) {
    // The row has as many cells as the header has words: a line that ends before a column gives an
    // empty cell, where substr would throw for a start past the end. The last cell runs to the end
    // of the line.
    std::string cell = starts[c] < line.size() ? line.substr(starts[c], c + 1 < starts.size() ? starts[c + 1] - starts[c] : std::string::npos) : "";
    // For an all-blank cell find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // cell is erased.
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
  }
  return cells;
}

// Only text ended by a newline counts: "a\nb\n" gives two lines, and an unfinished last line is
// dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  return lines;
}

// gtest builds a new fixture for each test, so each has its own home, daemon and project, and no
// session carries over. A fatal failure inside AddProject returns only from that helper; the macro
// around it makes SetUp fail too, and gtest then leaves out the test body.
class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.StartDaemon({"--session-bin", ORVIK_SESSION_BIN, "--idle-timeout", "0"});
    ASSERT_NO_FATAL_FAILURE(home_.AddProject());
  }

  // Returns once the program has ended, with its output and exit code. The test that kills all
  // sessions at once calls this from many threads, so a call must not change the fixture.
  Ran Orvik(const std::vector<std::string>& args, const std::string& input = "") {
    proc::Command cmd = home_.Command(args);
    cmd.input = input;
    cmd.dir = home_.dir.string();
    return testsupport::RunProgram(cmd);
  }

  // A session started detached in the repository's workspace: its id.
  std::string Start(const std::vector<std::string>& flags_and_command) {
    std::vector<std::string> args = {"run", "--ws", kWorkspace};
    args.insert(args.end(), flags_and_command.begin(), flags_and_command.end());
    Ran r = Orvik(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The output is the id alone: 12 characters and a newline. These checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value, so after a failed start the caller
    // goes on with whatever was printed.
    EXPECT_EQ(r.out.size(), 13u) << r.out;
    return r.out.substr(0, r.out.find('\n'));
  }

  // Every session, ended ones too, as ls --json prints them.
  std::vector<v1::Session> Sessions() {
    Ran r = Orvik({"ls", "-a", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    v1::ListSessionsResponse resp;
    // The parser refuses fields the message does not know, so this also holds the JSON of ls to
    // the schema. After a failure the test goes on with what was parsed.
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(r.out, &resp).ok()) << r.out;
    return {resp.sessions().begin(), resp.sessions().end()};
  }

  // Runs a whole orvik ls per call. An unknown id gives a default Session, with an empty id and no
  // end time, instead of a failure.
  v1::Session Find(const std::string& id) {
    for (const v1::Session& s : Sessions()) {
      if (s.id() == id) return s;
    }
    return v1::Session();
  }

  // False for a session that is gone as well as for one still running, so wait on this before
  // closing the session.
  bool Ended(const std::string& id) { return Find(id).has_ended_at(); }

  std::shared_ptr<grpc::Channel> Channel() const {
    grpc::ChannelArguments args;
    // gRPC otherwise shares one connection between the channels of a process that have the same
    // target and arguments. With a pool of its own, each channel connects for itself.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("unix://" + home_.Socket().string(), grpc::InsecureChannelCredentials(), args);
  }

  // Stream sockets of hosts in the run folder.
  int Hosts() const {
    // Each comparison adds 0 or 1. The tests expect 0 once their sessions are closed or refused,
    // which shows that no host left its socket behind.
    int n = 0;
    for (const auto& e : fs::directory_iterator(home_.Run())) n += e.path().extension() == ".io";
    return n;
  }

  Home home_;
};

// StartDaemon is not called here. The lock file looked for at the end would show that one of the
// commands had got as far as starting a daemon.
TEST(SessionCommands, RefusedBeforeTheDaemonIsContacted) {
  Home home;
  testsupport::TempDir tmp;
  // One byte over each limit: 64 KiB is 65536, and 16 << 20 is 16777216.
  const std::string big_prompt = tmp.Write("prompt.txt", std::string(65537, 'p'));
  const std::string big_file = tmp.Write("big.bin", std::string((16 << 20) + 1, 'b'));
  const std::string fifo = tmp / "pipe";
  // Nobody writes to this pipe, so opening it for ordinary reading would block. The refusal has to
  // come from the kind of file, before any such open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct {
    std::vector<std::string> args;
    std::string input;
    // The message without the leading "orvik: " and the final newline, which the loop adds.
    // Standard error is compared whole, so an extra warning would fail the case too.
    std::string err;
  } cases[] = {
      {{"run", "echo", "hi"}, "", "put the command after --, for example: orvik run -- npm run dev"},
      {{"run", "npm", "--", "run", "dev"}, "", "put the command after --, for example: orvik run -- npm run dev"},
      {{"run", "--role", "Agent"}, "", "unknown role \"Agent\": want agent, shell or server"},
      {{"run", "--role", "shell", "--agent", "claude"}, "", "--agent applies to agent sessions only"},
      {{"run", "--attach", "a.png", "--", "make"}, "", "--attach applies to agent sessions only"},
      {{"run", "--prompt-file", big_prompt}, "", "prompt file " + big_prompt + " is larger than 64 KiB"},
      {{"run", "--prompt-file", "missing.txt"}, "", "read prompt: open missing.txt: no such file or directory"},
      {{"run", "--attach", "photo.HEIC"}, "", "photo.HEIC: convert it to PNG first"},
      {{"run", "--attach", "missing.png"}, "", "attach missing.png: no such file or directory"},
      {{"run", "--attach", fifo}, "", fifo + ": only a file or a folder in a temporary directory can be attached"},
      {{"run", "--attach", big_file}, "", big_file + " is larger than 16 MiB"},
      {{"run", "--split", "Left"}, "", "unknown --split \"Left\": want left, right, up or down"},
      {{"session", "restore"}, "", "give a session to restore, or --all"},
      {{"session", "restore", "abcd", "--all"}, "", "give a session to restore, or --all"},
      {{"paste", "abcd"}, "", "give exactly one of --file, --text or -"},
      {{"paste", "abcd", "--file", big_file, "-"}, "", "give exactly one of --file, --text or -"},
      {{"paste", "abcd", "x"}, "", "unexpected argument \"x\""},
      {{"paste", "abcd", "-"}, std::string(65525, 's'), "stdin is larger than 65524 bytes"},
      {{"paste", "abcd", "--file", big_file}, "", big_file + " is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    proc::Command cmd = home.Command(c.args);
    cmd.input = c.input;
    // Relative names in the cases are looked up in this folder, which holds only the three files
    // made above. So photo.HEIC does not exist, and its refusal must come from the name alone.
    cmd.dir = tmp.path();
    Ran r = testsupport::RunProgram(cmd);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvik: " + c.err + "\n");
  }
  // Refused by the parser, before anything runs.
  std::vector<std::string> attach21 = {"run"};
  // One more than the 20 allowed. The named file does not exist, so an answer about the number
  // shows that the attachments are counted before they are looked up.
  for (int i = 0; i < 21; ++i) {
    attach21.push_back("--attach");
    attach21.push_back("nothing-here");
  }
  Ran too_many = testsupport::RunProgram(home.Command(attach21));
  EXPECT_EQ(too_many.exit_code, 1);
  EXPECT_EQ(too_many.err, "orvik: at most 20 attachments\n");
  EXPECT_EQ(testsupport::RunProgram(home.Command({"run", "--prompt", "a", "--prompt-file", "b"})).err,
            "orvik: --prompt excludes --prompt-file\n");
  EXPECT_EQ(testsupport::RunProgram(home.Command({"paste", "abcd", "--file", "f", "--text", "t"})).err,
            "orvik: --file excludes --text\n");
  EXPECT_FALSE(fs::exists(home.Lock())) << "a refused command started the daemon";
}

TEST_F(SessionCommandsTest, RunAttachesAndExitsWithTheSessionsStatus) {
  // On a terminal run stays attached and shows the session's output and end. Start runs the same
  // command with its output captured and gets an id instead.
  testsupport::PtyProgram p({ORVIK_BIN, "run", "--ws", kWorkspace, "--", "sh", "-c", "echo started; exit 3"}, home_.Env());
  ASSERT_TRUE(p.ReadUntil("[exited 3]\r\n")) << p.Output();
  EXPECT_EQ(p.Wait(), 3);
  std::vector<v1::Session> all = Sessions();
  ASSERT_EQ(all.size(), 1u);
  // No --role was given, so a plain command becomes a server session. It is still found after its
  // end because Sessions asks ls for ended ones too.
  EXPECT_EQ(all[0].role(), v1::SESSION_ROLE_SERVER);
  EXPECT_EQ(all[0].status(), v1::SESSION_STATUS_EXITED);
  EXPECT_EQ(all[0].exit_code(), 3);
}

TEST_F(SessionCommandsTest, LsShowsTheColumnsAndJson) {
  const std::string server = Start({"--", "sleep", "100"});
  const std::string shell = Start({"--role", "shell", "--", "sh", "-c", "exit 0"});
  // Plain ls leaves out ended sessions. Without this wait the shell could still be running and add
  // a third line to the table below.
  ASSERT_TRUE(testsupport::WaitUntil("the shell ends", [&] { return Ended(shell); }));

  Ran ls = Orvik({"ls"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  std::vector<std::string> lines = Lines(ls.out);
  ASSERT_EQ(lines.size(), 2u) << ls.out;
  const std::string& header = lines[0];
  EXPECT_TRUE(header.starts_with("ID            WORKSPACE      ROLE    AGENT  STATUS  !  SINCE  TITLE")) << header;
  // STATUS is not compared, as nothing here waits for the server session to finish starting. SINCE
  // changes from run to run, so only its unit is checked.
  std::vector<std::string> row = Cells(header, lines[1]);
  ASSERT_EQ(row.size(), 8u);
  EXPECT_EQ(row[0], server);
  EXPECT_EQ(row[1], kWorkspace);
  EXPECT_EQ(row[2], "server");
  EXPECT_EQ(row[3], "");
  EXPECT_TRUE(row[6].ends_with("s")) << row[6];

  Ran all = Orvik({"ls", "--all", "--ws", kWorkspace});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  lines = Lines(all.out);
  ASSERT_EQ(lines.size(), 3u) << all.out;
  row = Cells(lines[0], lines[2]);
  EXPECT_EQ(row[0], shell);
  EXPECT_EQ(row[2], "shell");
  EXPECT_EQ(row[4], "exited");

  Ran json = Orvik({"ls", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Compares the layout of the JSON as well as its content. The server comes first, and the ended
  // shell must not appear at all, just as in the table.
  EXPECT_TRUE(json.out.starts_with("{\n  \"sessions\": [\n    {\n      \"id\": \"" + server + "\",\n")) << json.out;
  EXPECT_EQ(json.out.find(shell), std::string::npos);
  EXPECT_NE(json.out.find("\"role\": \"SESSION_ROLE_SERVER\""), std::string::npos);

  Ran unknown = Orvik({"ls", "--ws", "nowhere"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "orvik: no workspace \"nowhere\"\n");
}

TEST_F(SessionCommandsTest, KillHangsUpThenKillsAndCloseForgets) {
  const std::string ready = (home_.dir / "ready").string();
  // An ignored signal stays ignored across exec, so sleep is deaf to the hangup as well. The file
  // is made after the trap is set; a kill sent before that would end the shell by hangup, at once
  // and with another exit code.
  const std::string stubborn = Start({"--", "sh", "-c", "trap '' HUP; touch " + ready + "; exec sleep 100"});
  ASSERT_TRUE(testsupport::WaitUntil("the trap is set", [&] { return fs::exists(ready); }));

  // Close does not stop anything: a running session is refused and stays as it was, for the kill
  // below.
  Ran running = Orvik({"close", stubborn});
  EXPECT_EQ(running.exit_code, 1);
  EXPECT_EQ(running.err, "orvik: session: still running: session " + stubborn + "\n");

  auto begin = std::chrono::steady_clock::now();
  Ran killed = Orvik({"kill", stubborn.substr(0, 6)});
  ASSERT_EQ(killed.exit_code, 0) << killed.err;
  // The session ignores the hangup, so kill has to wait out its grace time before it forces the
  // end. A quicker answer would mean that the program got no time to end by itself.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 4500ms);
  EXPECT_EQ(killed.out, "Killed session " + stubborn + "\n");
  v1::Session s = Find(stubborn);
  EXPECT_EQ(s.status(), v1::SESSION_STATUS_EXITED);
  // 128 + 9: ended by SIGKILL, not by the hangup.
  EXPECT_EQ(s.exit_code(), 137);

  Ran closed = Orvik({"close", stubborn});
  ASSERT_EQ(closed.exit_code, 0) << closed.err;
  EXPECT_EQ(closed.out, "Closed session " + stubborn + "\n");
  EXPECT_TRUE(Sessions().empty());

  // Already ended: closed without a signal.
  const std::string done = Start({"--", "true"});
  ASSERT_TRUE(testsupport::WaitUntil("the session ends", [&] { return Ended(done); }));
  // The answer is the same as for a session that had to be killed, so scripts need not check first
  // whether it has ended.
  Ran both = Orvik({"kill", "--close", done});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(both.out, "Killed and closed session " + done + "\n");
  EXPECT_TRUE(Sessions().empty());
  EXPECT_EQ(Hosts(), 0);

  // No ready file is needed here: --force ends the program with SIGKILL whether or not the trap is
  // set yet, so the exit code is 137 in both cases.
  const std::string forced = Start({"--", "sh", "-c", "trap '' HUP; exec sleep 100"});
  Ran json = Orvik({"kill", "--force", "--json", forced});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find("\"exitCode\": 137"), std::string::npos) << json.out;
  EXPECT_EQ(Orvik({"close", "--json", forced}).out, "{}\n");
}

TEST_F(SessionCommandsTest, PromptIsPastedThenSubmitted) {
  const std::string out = (home_.dir / "agent.out").string();
  const std::string prompt_file = (home_.dir / "prompt.txt").string();
  testsupport::WriteFile(prompt_file, "fix the bug");
  const std::string id = Start({"--role", "agent", "--prompt-file", prompt_file, "--", "sh", "-c", "cat -v > " + out});
  // cat -v shows the escape character as ^[, which makes the paste markers readable. The terminal
  // hands cat a line only when it is complete, so the file stays empty until the prompt has been
  // submitted; the newline at its end is that submission.
  ASSERT_TRUE(testsupport::WaitUntil("the agent reads its prompt",
                                     [&] { return testsupport::ReadFile(out) == "^[[200~fix the bug^[[201~\n"; }))
      << testsupport::ReadFile(out);
  v1::Session s = Find(id);
  EXPECT_EQ(s.role(), v1::SESSION_ROLE_AGENT);
  EXPECT_NE(s.status(), v1::SESSION_STATUS_STARTING);

  // The same through --prompt, with a staged attachment named in it by the
  // daemon.
  const std::string shot = (home_.dir / "shot.png").string();
  testsupport::WriteFile(shot, "png");
  // With --json run prints the session and not a bare id, so Start cannot be used. Only the answer
  // is checked, not what the program was given.
  Ran r = Orvik({"run", "--ws", kWorkspace, "--json", "--role", "agent", "--prompt", "look", "--attach", shot, "--", "true"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"role\": \"SESSION_ROLE_AGENT\""), std::string::npos) << r.out;
}

TEST_F(SessionCommandsTest, BadInputLeavesNoSessionBehind) {
  const std::string long_prompt = (home_.dir / "long.txt").string();
  // 65525 bytes is below the 65536 that orvik itself allows for a prompt file, but one over the
  // daemon's limit of 65524. So this prompt passes the first check and is refused by the second.
  testsupport::WriteFile(long_prompt, std::string(65525, 'x'));
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"run", "--ws", kWorkspace, "--role", "agent", "--prompt-file", long_prompt, "--", "cat"},
       "session: invalid request: prompt of 65525 bytes exceeds 65524"},
      {{"run", "--ws", kWorkspace, "--prompt", "hi", "--", "cat"}, "session: invalid request: only an agent session takes a prompt"},
      {{"run", "--ws", kWorkspace, "--role", "agent", "--agent", "nobody"}, "session: invalid request: unknown agent \"nobody\""},
      {{"run", "--ws", "repo/nothing"}, "no workspace \"nothing\" in project \"repo\""},
      {{"kill", "abc"}, "session reference \"abc\" must be an id or at least 4 characters of one"},
      {{"close", "zzzzzz"}, "no session \"zzzzzz\""},
  };
  for (const auto& c : cases) {
    Ran r = Orvik(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvik: " + c.err + "\n");
  }
  // A refusal has to leave neither a record in the list nor a host's socket, so both are checked.
  EXPECT_TRUE(Sessions().empty());
  EXPECT_EQ(Hosts(), 0);

  // A size no terminal has, straight on the wire.
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel("unix://" + home_.Socket().string(), grpc::InsecureChannelCredentials(), args);
  grpc::ClientContext c;
  v1::CreateSessionRequest req;
  req.set_workspace_id("any");
  // The kernel keeps a terminal's size in 16-bit fields, where 65536 would turn into 0. The number
  // must be refused as it arrived, before it is narrowed. The answer is about the size and not the
  // made-up workspace id, so the size is checked first.
  req.set_cols(65536);
  req.set_rows(24);
  v1::CreateSessionResponse resp;
  grpc::Status status = v1::SessionService::NewStub(channel)->CreateSession(&c, req, &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "invalid size 65536x24: at most 1000x1000");
  EXPECT_TRUE(Sessions().empty());
  EXPECT_EQ(Hosts(), 0);
}

TEST_F(SessionCommandsTest, PasteAckViewAndRestore) {
  const std::string out = (home_.dir / "typed.out").string();
  const std::string id = Start({"--", "sh", "-c", "cat -v > " + out});
  ASSERT_TRUE(testsupport::WaitUntil("the session starts",
                                     [&] { return Find(id).status() != v1::SESSION_STATUS_STARTING; }));

  // The bell character is taken out of the paste. The newline completes the first line, so cat
  // gets the opening marker and "one line"; the closing marker stays in the terminal's line
  // buffer, as no newline follows it.
  Ran text = Orvik({"paste", id.substr(0, 5), "-"}, "one\x07 line\n");
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "");
  ASSERT_TRUE(testsupport::WaitUntil("the paste is typed",
                                     [&] { return testsupport::ReadFile(out) == "^[[200~one line\n"; }))
      << testsupport::ReadFile(out);

  const std::string file = (home_.dir / "note.txt").string();
  testsupport::WriteFile(file, "note");
  Ran put = Orvik({"paste", id, "--file", file});
  ASSERT_EQ(put.exit_code, 0) << put.err;
  // The output is the path of the stored copy and a newline. The copy keeps the extension of the
  // file and has its content.
  const std::string stored = put.out.substr(0, put.out.size() - 1);
  EXPECT_TRUE(stored.ends_with(".txt")) << put.out;
  EXPECT_EQ(testsupport::ReadFile(stored), "note");

  Ran empty = Orvik({"paste", id, "--text", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.err.find("nothing to paste"), std::string::npos) << empty.err;

  // Four characters are the shortest reference accepted, and the answer gives the full id.
  EXPECT_EQ(Orvik({"ack", id.substr(0, 4)}).out, "Acknowledged session " + id + "\n");
  EXPECT_EQ(Orvik({"view", id.substr(0, 4)}).out, "Viewing session " + id + "\n");
  // The word none is long enough to be a reference, but here it means that no session is viewed.
  EXPECT_EQ(Orvik({"view", "none"}).out, "No session viewed\n");
  EXPECT_EQ(Orvik({"view", "none", "--json"}).out, "{}\n");

  // A running session is not restored; with nothing lost, --all says so.
  Ran running = Orvik({"session", "restore", id});
  EXPECT_EQ(running.exit_code, 1);
  EXPECT_NE(running.err.find(id), std::string::npos) << running.err;
  Ran all = Orvik({"session", "restore", "--all"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, "Nothing to restore\n");
}

// Every session killed at once, each by its own orvik, while a client
// follows the events: each kill is answered, and the client sees every
// session go.
TEST_F(SessionCommandsTest, KillingEverySessionAtOnceWhileSubscribed) {
  constexpr int kSessions = 24;
  std::set<std::string> ids;
  for (int i = 0; i < kSessions; ++i) ids.insert(Start({"--", "sleep", "100"}));
  // A set drops duplicates, so its size also proves that the ids differ.
  ASSERT_EQ(ids.size(), static_cast<size_t>(kSessions));

  grpc::ClientContext sub;
  // Bounds the Read calls below: if an event never comes, the stream ends and the comparison
  // fails, where the test would otherwise hang. The context is declared before the reader because
  // it must outlive it.
  sub.set_deadline(std::chrono::system_clock::now() + 60s);
  auto events = v1::EventService::NewStub(Channel())->Subscribe(&sub, v1::SubscribeRequest());
  v1::Event first;
  ASSERT_TRUE(events->Read(&first));  // subscribed before the kills

  // Sized before the threads start, so each thread writes to its own element without a lock and
  // the vector never moves.
  std::vector<Ran> answers(ids.size());
  std::vector<std::thread> kills;
  size_t i = 0;
  for (const std::string& id : ids) {
    // n is taken in this thread as the thread object is made, so it does not depend on when the
    // kill runs. Both loops walk the same set in the same order, which pairs answers[n] with its
    // id.
    kills.emplace_back([this, &answers, id, n = i++] { answers[n] = Orvik({"kill", "--close", id}); });
  }
  for (std::thread& t : kills) t.join();
  i = 0;
  for (const std::string& id : ids) {
    EXPECT_EQ(answers[i].exit_code, 0) << answers[i].err;
    EXPECT_EQ(answers[i++].out, "Killed and closed session " + id + "\n");
  }

  std::set<std::string> removed;
  v1::Event ev;
  // The size is tested first, so no Read waits for another event once all sessions are gone. Other
  // kinds of event are skipped, and a repeated removal counts once.
  while (removed.size() < ids.size() && events->Read(&ev)) {
    if (ev.has_session_removed()) removed.insert(ev.session_removed());
  }
  EXPECT_EQ(removed, ids);
  sub.TryCancel();
  EXPECT_TRUE(Sessions().empty());
  EXPECT_EQ(Hosts(), 0);
}

// A host that sends title after title as fast as its program writes them
// keeps neither the list of the others nor a kill of its own from their
// answers.
TEST_F(SessionCommandsTest, AFloodingHostWhileEverySessionIsListed) {
  constexpr int kQuiet = 20;
  // Escape ]0; up to the bell sets the terminal's title. The shell's printf decodes the octal
  // codes, hence the doubled backslashes here. The titles are 0, 1, 2 and so on without a pause.
  const std::string flood =
      Start({"--", "sh", "-c", "i=0; while :; do printf '\\033]0;%s\\007' $i; i=$((i+1)); done"});
  std::set<std::string> all = {flood};
  for (int i = 0; i < kQuiet; ++i) all.insert(Start({"--", "sleep", "100"}));
  ASSERT_TRUE(testsupport::WaitUntil("the titles flow", [&] {
    const std::string title = Find(flood).title();
    // The first title is "0", so any other one shows that titles keep arriving and not just that
    // one did.
    return !title.empty() && title != "0";
  }));

  for (int round = 0; round < 10; ++round) {
    std::set<std::string> listed;
    for (const v1::Session& s : Sessions()) listed.insert(s.id());
    EXPECT_EQ(listed, all) << "round " << round;
    Ran table = Orvik({"ls"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    // 20 quiet sessions, the flooding one and the header: 22 lines.
    EXPECT_EQ(Lines(table.out).size(), all.size() + 1) << table.out;
  }

  // Sent without --force while the titles still flow, so the ordinary kill has to get through.
  // Afterwards the 20 quiet sessions must be untouched.
  Ran killed = Orvik({"kill", "--close", flood});
  ASSERT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_EQ(killed.out, "Killed and closed session " + flood + "\n");
  all.erase(flood);
  std::set<std::string> left;
  for (const v1::Session& s : Sessions()) left.insert(s.id());
  EXPECT_EQ(left, all);
}

// SIGTERM while clients create sessions as fast as they can, on a machine
// whose every processor is busy: the stop keeps to its grace period and a
// second, and every creation the daemon answered is there, still running,
// when the next daemon starts.
TEST_F(SessionCommandsTest, StopDuringABurstOfCreations) {
  auto connect = [this] {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("unix://" + home_.Socket().string(), grpc::InsecureChannelCredentials(), args);
  };
  // A request on the wire names the workspace by id, while the command line takes its name. The
  // one project added in SetUp gives exactly one.
  std::string workspace;
  {
    grpc::ClientContext c;
    v1::ListWorkspacesResponse resp;
    ASSERT_TRUE(v1::WorkspaceService::NewStub(connect())->ListWorkspaces(&c, v1::ListWorkspacesRequest(), &resp).ok());
    ASSERT_EQ(resp.workspaces_size(), 1);
    workspace = resp.workspaces(0).id();
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(testsupport::ReadFile(home_.Lock()).c_str()));
  // atoi gives 0 for an empty file, and kill with 0 would signal the test's own process group; 1
  // is init. Neither may reach the kill below.
  ASSERT_GT(pid, 1);
  // The descriptor stays tied to this very process even if its number is used again, and it
  // becomes readable when the process ends. It needs no parent and child relation, as waitpid
  // would.
  corvane::sys::Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(exited);

  testsupport::CpuBurners load;
  // Guards answered, refused and signalled, which the clients and the test share.
  std::mutex mu;
  std::condition_variable more;
  std::vector<std::string> answered;
  std::vector<std::string> refused;  // before the signal
  bool signalled = false;
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; i++) {
    clients.emplace_back([&] {
      auto stub = v1::SessionService::NewStub(connect());
      for (;;) {
        grpc::ClientContext c;
        // Lets a client give up on a call that is never answered, so that the join below comes to
        // an end.
        c.set_deadline(std::chrono::system_clock::now() + 30s);
        v1::CreateSessionRequest req;
        req.set_workspace_id(workspace);
        req.set_role(v1::SESSION_ROLE_SERVER);
        req.add_command("sleep");
        req.add_command("1000");
        v1::CreateSessionResponse resp;
        grpc::Status status = stub->CreateSession(&c, req, &resp);
        // Taken after the call, so the creations themselves run side by side. Each client goes on
        // until its first failure, which counts against the daemon only if the signal had not been
        // sent.
        std::lock_guard lock(mu);
        if (!status.ok()) {
          if (!signalled) refused.push_back(status.error_message());
          return;
        }
        answered.push_back(resp.session().id());
        more.notify_all();
      }
    });
  }
  std::chrono::steady_clock::time_point start;
  {
    std::unique_lock lock(mu);
    // Ten answers make sure that the signal lands in the middle of the burst and that there are
    // sessions to look for afterwards.
    ASSERT_TRUE(more.wait_for(lock, 60s, [&] { return answered.size() >= 10 || !refused.empty(); }));
    // Sent under the lock together with setting signalled. A client whose call fails because of
    // the stop can only record it after that, so it is not taken for an early refusal.
    kill(pid, SIGTERM);
    start = std::chrono::steady_clock::now();
    signalled = true;
  }
  pollfd gone{exited.get(), POLLIN, 0};
  // Gives 1 when the daemon has ended and 0 after 20 seconds. The time is taken before the join,
  // so slow clients do not count towards the stop.
  int ended = corvane::sys::RetryEINTR([&] { return poll(&gone, 1, 20000); });
  auto took = std::chrono::steady_clock::now() - start;
  // Must come before the ASSERT, since destroying a thread that was not joined ends the whole test
  // program. It also makes it safe to read the vectors below without the lock.
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(ended, 1) << "the daemon is still running";
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("answered", static_cast<int>(answered.size()));
  // The message is built only when the check fails, so refused[0] is not touched while the vector
  // is empty.
  EXPECT_TRUE(refused.empty()) << refused[0];
  EXPECT_LT(took, 7s) << testsupport::ReadFile(home_.Log());
  // The file held the daemon's pid at the start. Empty now, it shows that the daemon went through
  // its own ending, as a killed process could not clear it.
  EXPECT_EQ(testsupport::ReadFile(home_.Lock()), "");

  home_.StartDaemon({"--session-bin", ORVIK_SESSION_BIN, "--idle-timeout", "0"});
  std::map<std::string, v1::Session> now;
  for (const v1::Session& s : Sessions()) now[s.id()] = s;
  for (const std::string& id : answered) {
    // Must come before now[id], which would add an empty session for a missing id, and that one
    // has no end time and would pass. Sessions that were created but not answered may be listed
    // too and are no failure.
    ASSERT_TRUE(now.count(id)) << "session " << id << " was answered and is gone";
    EXPECT_FALSE(now[id].has_ended_at()) << id;
  }
}

}  // namespace

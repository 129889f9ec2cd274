// The supervisor with real orvik-session hosts, a real store and bus, in a
// folder of its own per test.
#include "core/internal/session/supervisor/supervisor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/internal/ctx/timer_service.h"
#include "core/internal/notify/bus.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/input.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/test_fixture.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/unixsock/listener.h"
#include "core/internal/unixsock/private_dir.h"
#include "core/internal/workspace/manager.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/notification.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {
namespace {

using std::chrono::seconds;

using testing::Exists;
using testing::kWorkspace;

// The shared fixture, with a subscriber from the start and the workspace
// manager the supervisor asks about workspaces.
class SupervisorTest : public testing::Fixture {
 protected:
  void SetUp() override {
    // A fatal assertion in the base returns from the base's SetUp alone, so its failure has to be
    // tested for here before bus_ and store_ are used.
    testing::Fixture::SetUp();
    if (HasFatalFailure()) return;
    // Subscribing comes before any test can start a supervisor, so the first session_changed of a
    // session is already in reach of Drain.
    auto sub = bus_->Subscribe(ctx_, "", 0, nullptr);
    ASSERT_TRUE(sub.ok()) << sub.error();
    sub_ = *sub;
    // The manager gets plain pointers to the fixture's store and bus, so it has to be gone before
    // either of them.
    manager_.emplace(workspace::Config{.Store = &*store_, .Bus = bus_.get(), .Log = log::Logger()});
  }

  // The supervisor goes before the manager it was given.
  void TearDown() override {
    testing::Fixture::TearDown();
    // Members of this class are destroyed before those of the base. Without this reset, sup_ would
    // outlive manager_, whose address it got through Config::Workspaces.
    sup_.reset();
  }

  // Tests that change a setting begin from this config rather than the base's, which lacks the
  // pointer to the workspace manager.
  Config NewConfig() {
    Config c = testing::Fixture::NewConfig();
    c.Workspaces = &*manager_;
    return c;
  }

  // Declaring Start here hides the base's functions of that name, so the one-argument form is
  // forwarded. The form without arguments then picks up this class's NewConfig.
  Supervisor& Start(Config c) { return testing::Fixture::Start(std::move(c)); }
  Supervisor& Start() { return Start(NewConfig()); }

  // The events published so far.
  std::vector<events::EventRef> Drain() {
    while (auto ev = sub_->TryNext()) seen_.push_back(ev);
    // The result holds everything since the start of the test, not just what is new. A test can
    // therefore poll with Drain and still find the earlier events.
    return seen_;
  }

  // The statuses of session_changed events for id, in order, with the
  // payload kinds of everything about id.
  std::vector<std::string> History(const std::vector<events::EventRef>& evs, const std::string& id) {
    // Events of other kinds and of other sessions are skipped. A program that ends by itself and
    // is then closed gives SESSION_STATUS_STARTING first, SESSION_STATUS_EXITED later and
    // "removed" last.
    std::vector<std::string> out;
    for (const auto& ev : evs) {
      if (ev->has_session_changed() && ev->session_changed().id() == id) {
        out.push_back(corvane::v1::SessionStatus_Name(ev->session_changed().status()));
      } else if (ev->has_session_removed() && ev->session_removed() == id) {
        out.push_back("removed");
      }
    }
    return out;
  }

  std::shared_ptr<events::Subscription> sub_;
  std::optional<workspace::Manager> manager_;  // goes before the fixture's store
  std::vector<events::EventRef> seen_;
};

// The count goes 2, 1, 0, 0, 1: two creates, a kill that also closes, a kill that leaves the row,
// the close of that row, and a new session. The second 0 is the point, since closing an ended
// session must not take it off again.
TEST_F(SupervisorTest, LiveCountsSessionsAsTheyStartEndAndClose) {
  Supervisor& sup = Start();
  corvane::v1::Session a = MustCreate(Server({"sleep", "60"}));
  corvane::v1::Session b = MustCreate(Server({"sleep", "60"}));
  EXPECT_EQ(sup.Live(), 2);
  ASSERT_TRUE(sup.Kill(ctx_, a.id(), /*force=*/false, /*close_after=*/true).ok());
  EXPECT_EQ(sup.Live(), 1);
  // Ended, then closed: counted off once.
  ASSERT_TRUE(sup.Kill(ctx_, b.id(), /*force=*/false, /*close_after=*/false).ok());
  EXPECT_EQ(sup.Live(), 0);
  ASSERT_TRUE(sup.Close(ctx_, b.id()).ok());
  EXPECT_EQ(sup.Live(), 0);
  ASSERT_FALSE(MustCreate(Server({"sleep", "60"})).id().empty());
  EXPECT_EQ(sup.Live(), 1);
}

TEST_F(SupervisorTest, ExitCodeIsRecordedAndCloseRemovesEverything) {
  Supervisor& sup = Start();
  // The program ends on its own at once, yet the session handed back still says STARTING: it is
  // the state at creation, and later changes have to be read with Get.
  corvane::v1::Session s = MustCreate(Server({"sh", "-c", "exit 3"}));
  EXPECT_EQ(s.status(), corvane::v1::SESSION_STATUS_STARTING);
  EXPECT_EQ(s.io_socket(), RunFile(s.id() + ".io"));
  EXPECT_EQ(s.cwd(), dir_ / "ws");
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_EXITED));
  corvane::v1::Session ended = Get(s.id());
  ASSERT_TRUE(ended.has_exit_code());
  EXPECT_EQ(ended.exit_code(), 3);
  EXPECT_TRUE(ended.has_ended_at());
  // The row turns EXITED before the supervisor counts the session off, so the count is waited for
  // rather than compared straight away.
  EXPECT_TRUE(testsupport::WaitUntil("not live", [&] { return sup.Live() == 0; }));

  ASSERT_TRUE(sup.Close(ctx_, s.id()).ok());
  // Close deletes the row, so a later Get fails with the store's own not-found error and not with
  // one of the supervisor's.
  EXPECT_TRUE(errs::Is(sup.Get(ctx_, s.id()).error(), store::ErrNotFound));
  EXPECT_FALSE(Exists(RunFile(s.id() + ".log")));
  // Released, the lingering host goes with its sockets.
  EXPECT_TRUE(testsupport::WaitUntil("host gone", [&] { return !Exists(RunFile(s.id() + ".ctl")); }));
  std::vector<std::string> history = History(Drain(), s.id());
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front(), "SESSION_STATUS_STARTING");
  EXPECT_EQ(history.back(), "removed");
  // EXITED is searched for instead of expected at a fixed place, because the test leaves open
  // whether an idle event came between start and end.
  EXPECT_NE(std::find(history.begin(), history.end(), "SESSION_STATUS_EXITED"), history.end());
}

TEST_F(SupervisorTest, CloseRefusesARunningSession) {
  Supervisor& sup = Start();
  corvane::v1::Session s = MustCreate(Server({"sleep", "100"}));
  // Waiting for IDLE makes sure the refusal below is about a program that is up, not about a start
  // still under way.
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_IDLE));
  errs::Error err = sup.Close(ctx_, s.id());
  EXPECT_TRUE(errs::Is(err, ErrRunning));
  EXPECT_EQ(err.message(), "session: still running: session " + s.id());
  // A refused close changes nothing: the session still counts as live.
  EXPECT_EQ(sup.Live(), 1);
}

TEST_F(SupervisorTest, PromptIsTypedAsBracketedPasteThenCarriageReturn) {
  Supervisor& sup = Start();
  const std::string out = dir_ / "ws/typed";
  // cat -v writes control bytes as visible text, with ESC as ^[, so the paste markers can be
  // compared as plain characters. The prompt has a CR LF inside it to show what becomes of a line
  // break.
  CreateRequest req{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"sh", "-c", "cat -v > " + out},
                    .Prompt = "fix\r\nit"};
  corvane::v1::Session s = MustCreate(req);
  // The request names no agent kind, so "claude" is the kind filled in for an agent session that
  // leaves it out.
  EXPECT_EQ(s.agent_kind(), "claude");
  // The end marker with its newline is the last thing expected, so once it is there the file can
  // be compared as a whole. A plain wait for a non-empty file could catch half of it.
  ASSERT_TRUE(testsupport::WaitUntil("the prompt arrives", [&] {
    return testsupport::ReadFile(out).find("^[[201~\n") != std::string::npos;
  }, seconds(20)));
  // The pasted line break is the program's; the carriage return after the
  // paste ends the line.
  EXPECT_EQ(testsupport::ReadFile(out), "^[[200~fix\nit^[[201~\n");
  // Published once the row has changed.
  std::vector<std::string> history;
  // The idle event can trail the row, so the history is rebuilt on each try until it has two
  // entries; indexing below relies on that.
  ASSERT_TRUE(testsupport::WaitUntil("the idle event", [&] {
    history = History(Drain(), s.id());
    return history.size() >= 2;
  }));
  EXPECT_EQ(history[0], "SESSION_STATUS_STARTING");
  EXPECT_EQ(history[1], "SESSION_STATUS_IDLE");
  EXPECT_EQ(sup.Live(), 1);
}

TEST_F(SupervisorTest, KillEscalatesToSigkillForAProgramIgnoringHangup) {
  Config c = NewConfig();
  // A short grace keeps the test quick. The same one second is the lower bound checked after the
  // kill.
  c.KillGrace = seconds(1);
  Supervisor& sup = Start(c);
  const std::string ready = dir_ / "ws/ready";
  corvane::v1::Session s = MustCreate(Server({"sh", "-c", "trap '' HUP; touch " + ready + "; while :; do sleep 1; done"}));
  // The shell creates the file after setting its trap. Without this wait the hang-up could arrive
  // first and end the shell, and no escalation would be seen.
  ASSERT_TRUE(testsupport::WaitUntil("trap set", [&] { return Exists(ready); }, seconds(20)));
  auto begin = std::chrono::steady_clock::now();
  auto killed = sup.Kill(ctx_, s.id(), /*force=*/false, /*close_after=*/false);
  ASSERT_TRUE(killed.ok()) << killed.error();
  // Kill returns after the end is recorded, and the program ignores the hang-up, so less than the
  // grace would mean that SIGKILL was sent too early.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, seconds(1));
  EXPECT_EQ(killed->status(), corvane::v1::SESSION_STATUS_EXITED);
  // 137 is 128 + 9, the usual shell form for a program ended by signal 9, SIGKILL.
  EXPECT_EQ(killed->exit_code(), 137);
  // Killing it again sends nothing and closes it.
  auto again = sup.Kill(ctx_, s.id(), /*force=*/false, /*close_after=*/true);
  ASSERT_TRUE(again.ok()) << again.error();
  // The result still carries the recorded exit code, although the row itself is gone by the time
  // the call returns.
  EXPECT_EQ(again->exit_code(), 137);
  EXPECT_TRUE(errs::Is(sup.Get(ctx_, s.id()).error(), store::ErrNotFound));
}

TEST_F(SupervisorTest, ForcedKillEndsAtOnce) {
  Supervisor& sup = Start();
  corvane::v1::Session s = MustCreate(Server({"sh", "-c", "trap '' HUP; while :; do sleep 1; done"}));
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_IDLE));
  auto begin = std::chrono::steady_clock::now();
  auto killed = sup.Kill(ctx_, s.id(), /*force=*/true, /*close_after=*/false);
  ASSERT_TRUE(killed.ok()) << killed.error();
  // A kill that tried the hang-up first and waited out the default grace would take at least this
  // long.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kKillGrace);
  EXPECT_EQ(killed->exit_code(), 137);
}

TEST_F(SupervisorTest, AHostKilledWithSigkillIsLostAsVanished) {
  Supervisor& sup = Start();
  // The host is the program's parent.
  const std::string parent = dir_ / "ws/parent";
  // The shell writes its parent's pid, then exec puts sleep in its place, so the program remains a
  // direct child of the host.
  corvane::v1::Session s = MustCreate(Server({"sh", "-c", "echo $PPID > " + parent + "; exec sleep 100"}));
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_IDLE));
  pid_t host = 0;
  ASSERT_TRUE(testsupport::WaitUntil("host pid", [&] {
    std::string text = testsupport::ReadFile(parent);
    // The pid counts only once its newline is there. A partly written file could give 123 for
    // 12345, and the signal would go to some other process.
    host = text.find('\n') == std::string::npos ? 0 : std::atoi(text.c_str());
    // Zero must not get through: kill(0, SIGKILL) would signal the test's own process group.
    return host > 0;
  }));
  ASSERT_EQ(kill(host, SIGKILL), 0);
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_LOST));
  corvane::v1::Session lost = Get(s.id());
  // With the host gone nobody is left to report how the program ended, so the row gets a reason
  // but no exit code, and its socket path is cleared.
  EXPECT_EQ(lost.end_reason(), corvane::v1::SESSION_END_REASON_VANISHED);
  EXPECT_EQ(lost.io_socket(), "");
  EXPECT_FALSE(lost.has_exit_code());
  // The stale files go after the row has changed.
  for (const char* ext : {".ctl", ".io", ".lock"}) {
    EXPECT_TRUE(testsupport::WaitUntil(ext, [&] { return !Exists(RunFile(s.id() + ext)); }));
  }
  // Marked ended once the loss is recorded and published.
  EXPECT_TRUE(testsupport::WaitUntil("not live", [&] { return sup.Live() == 0; }));
  // The program, left without its host, ends at its terminal's hang-up.
  ASSERT_TRUE(sup.Close(ctx_, s.id()).ok());
}

TEST_F(SupervisorTest, AFailedStartLeavesNoRowAndNoHost) {
  Config c = NewConfig();
  // orvik-session cannot make its run folder under a file.
  c.Paths.Run = dir_ / "ws/missing/run";
  testsupport::WriteFile(dir_ / "ws/missing", "a file, not a folder");
  Supervisor& sup = Start(c);
  auto s = sup.Create(ctx_, Server({"sleep", "100"}));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(errs::Is(s.error(), ErrStart)) << s.error();
  // rfind from position 0 tests for a prefix. What follows it is the reason for the failure and is
  // left open.
  EXPECT_EQ(s.error().message().rfind("session: start failed: ", 0), 0u) << s.error();
  auto rows = store_->Sessions().Sessions(ctx_, {});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  // A start that fails is not announced either, so a client does not see a session appear that has
  // no row.
  for (const auto& ev : Drain()) EXPECT_FALSE(ev->has_session_changed());
  EXPECT_EQ(sup.Live(), 0);

  // A host program that cannot run at all says where it was looked for and
  // what to do.
  const std::string text = dir_ / "not-executable";
  // The first line would make this a valid script; the case is about a file that exists but may
  // not be executed.
  testsupport::WriteFile(text, "#!/bin/sh\n");
  const struct {
    std::string bin;
    std::string reason;
  } cases[] = {
      {dir_ / "no-such-program", "no such file or directory"},
      {text, "permission denied"},
  };
  for (const auto& c : cases) {
    Config bad = NewConfig();
    bad.SessionBin = c.bin;
    // The previous supervisor is dropped before the next one is started on the same store.
    sup_.reset();
    Supervisor& other = Start(bad);
    auto none = other.Create(ctx_, Server({"true"}));
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(errs::Is(none.error(), ErrStart)) << none.error();
    EXPECT_EQ(none.error().message(), "session: start failed: no executable " + c.bin + " (" + c.reason +
                                          "); reinstall Corvane; orvik-session must sit next to orvik");
    rows = store_->Sessions().Sessions(ctx_, {});
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());
  }
}

TEST_F(SupervisorTest, BadRequestsAreRefusedBeforeAnyRow) {
  Supervisor& sup = Start();
  struct Case {
    CreateRequest req;
    std::string want;
  };
  // Each request has one fault, with the fields left out at their defaults. kMaxPrompt is 65524,
  // so one byte more gives the 65525 in the message, and 21 attachments are one over the limit of
  // 20. An unknown workspace comes back with the store's error text unchanged.
  const Case cases[] = {
      {{.WorkspaceID = kWorkspace, .Role = "agent", .Prompt = std::string(kMaxPrompt + 1, 'x')},
       "session: invalid request: prompt of 65525 bytes exceeds 65524"},
      {{.WorkspaceID = kWorkspace, .Role = "shell", .Prompt = "hi"},
       "session: invalid request: only an agent session takes a prompt"},
      {{.WorkspaceID = kWorkspace, .Role = "server"}, "session: invalid request: a server session needs a command"},
      {{.WorkspaceID = kWorkspace, .Role = "pilot"}, "session: invalid request: unknown role \"pilot\""},
      {{.WorkspaceID = kWorkspace, .Role = "agent", .AgentKind = "nobody"},
       "session: invalid request: unknown agent \"nobody\""},
      {{.WorkspaceID = "nosuchwsaaaa", .Role = "server", .Command = {"true"}}, "store: not found"},
      {{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"true"},
        .Attachments = std::vector<PromptAttachment>(21, PromptAttachment{.StagedID = "", .Path = "/etc/hostname"})},
       "session: invalid request: 21 attachments exceed 20"},
      {{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"true"},
        .Attachments = {{.StagedID = "", .Path = "relative"}}},
       "session: invalid request: attachment 0 path is not an absolute text path"},
      {{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"true"},
        .Attachments = {{.StagedID = "", .Path = "/no/such/file"}}},
       "session: invalid request: attachment 0 path is not readable"},
      {{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"true"},
        .Attachments = {{.StagedID = "abcdefghijkl", .Path = ""}}},
       "session: an attached file expired; add it again"},
  };
  for (const Case& c : cases) {
    auto s = sup.Create(ctx_, c.req);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
  }
  // Looked at once after the loop: a row left behind by any of the cases would show up here.
  auto rows = store_->Sessions().Sessions(ctx_, {});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST_F(SupervisorTest, StartOnAttachStaysStartingWithItsPromptHeld) {
  Supervisor& sup = Start();
  // Nothing attaches in this test, so cat is not started and the prompt has no program to go to.
  CreateRequest req{.WorkspaceID = kWorkspace, .Role = "agent", .Command = {"cat"}, .Prompt = "later",
                    .StartOnAttach = true};
  corvane::v1::Session s = MustCreate(req);
  EXPECT_TRUE(errs::Is(sup.input().Paste(ctx_, s.id(), "x"), ErrNotStarted));
  // The paste flag makes the difference between this call and the next. Pasting needs a started
  // program and is refused, while just storing the file works before the start.
  auto put = sup.attachments().Put(ctx_, s.id(), "a.png", /*paste=*/true, "data");
  EXPECT_TRUE(errs::Is(put.error(), ErrNotStarted));
  auto stored = sup.attachments().Put(ctx_, s.id(), "a.PNG", /*paste=*/false, "data");
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The stored name keeps the extension in the case it was given. The path must have at least four
  // characters, or the subtraction wraps and substr throws.
  EXPECT_EQ(stored->substr(stored->size() - 4), ".PNG");
  EXPECT_EQ(Get(s.id()).status(), corvane::v1::SESSION_STATUS_STARTING);
}

TEST_F(SupervisorTest, StopWorkspaceKillsAndClosesEverySession) {
  Supervisor& sup = Start();
  // One session is still running and one has already ended, so the stop has to kill the first and
  // merely close the second. Both states are waited for, or the mix would depend on timing.
  corvane::v1::Session running = MustCreate(Server({"sleep", "100"}));
  corvane::v1::Session done = MustCreate(Server({"true"}));
  ASSERT_TRUE(WaitStatus(done.id(), corvane::v1::SESSION_STATUS_EXITED));
  ASSERT_TRUE(WaitStatus(running.id(), corvane::v1::SESSION_STATUS_IDLE));
  ASSERT_TRUE(sup.StopWorkspace(ctx_, kWorkspace).ok());
  auto rows = store_->Sessions().Sessions(ctx_, {});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(sup.Live(), 0);
}

TEST_F(SupervisorTest, TitlesBellsAndNotificationsOfTheHostArePassedOn) {
  Supervisor& sup = Start();
  const std::string go = dir_ / "ws/go";
  // Each report waits for the one before it to be seen.
  corvane::v1::Session s = MustCreate(Server(
      {"sh", "-c",
       "printf '\\033]0;\\342\\240\\213 Build ready\\007'; while [ ! -e " + go +
           " ]; do sleep 0.1; done; printf '\\007\\033]9;tests passed\\007'; exec sleep 100"}));
  ASSERT_TRUE(testsupport::WaitUntil("the title", [&] {
    auto got = sup.Get(ctx_, s.id());
    return got.ok() && got->title() == "\u280b Build ready";
  }, seconds(20)));
  // The raw title is kept as sent, while the display title loses the leading braille character and
  // the space after it.
  EXPECT_EQ(Get(s.id()).display_title(), "Build ready");
  testsupport::WriteFile(go, "");
  ASSERT_TRUE(testsupport::WaitUntil("the notification", [&] { return !notifications_->All().empty(); },
                                     seconds(20)));
  corvane::v1::SessionNotification n = notifications_->All()[0];
  EXPECT_EQ(n.session_id(), s.id());
  EXPECT_EQ(n.workspace_id(), kWorkspace);
  EXPECT_EQ(n.body(), "tests passed");
  EXPECT_EQ(n.source(), corvane::v1::NOTIFICATION_SOURCE_OSC);
  bool bell = false;
  bool titled = false;
  for (const auto& ev : Drain()) {
    // On an event of another kind bell() gives an empty string, which cannot equal a session id,
    // so no check of the kind is needed.
    bell = bell || ev->bell() == s.id();
    titled = titled || (ev->has_session_changed() && ev->session_changed().display_title() == "Build ready");
  }
  EXPECT_TRUE(bell);
  EXPECT_TRUE(titled);
}

TEST_F(SupervisorTest, AgentArgumentsCarryTheSessionIdAndThePrompt) {
  Config c = NewConfig();
  // With sh -c, the word after the script becomes $0. The "claude" ending the command below is
  // therefore not part of "$@", and the file shows just the arguments added by the supervisor.
  const std::string out = dir_ / "ws/args";
  // The agent writes its arguments, one per line.
  c.User.Agents["claude"] = config::Agent{
      .Command = {"sh", "-c", "printf '%s\\n' \"$@\" > " + out + "; exec sleep 100", "claude"},
      .Resume = {},
      .SessionIDArgs = {"--session-id", "{session_id}"},
      .PromptArgs = {"--", "{prompt}"}};
  // This agent passes the prompt without a "--" before it, which matters for the last request of
  // the test.
  c.User.Agents["bare"] = config::Agent{
      .Command = {"true"}, .Resume = {}, .SessionIDArgs = {}, .PromptArgs = {"{prompt}"}};
  Supervisor& sup = Start(c);
  CreateRequest req{.WorkspaceID = kWorkspace, .Role = "agent", .AgentKind = "claude", .Prompt = "-fix it"};
  corvane::v1::Session s = MustCreate(req);
  ASSERT_EQ(s.agent_session_id().size(), 36u);
  // In the 36-character form of a UUID, index 14 follows 8 digits, a dash, 4 digits and a dash. It
  // is the version digit, and 4 stands for a random UUID.
  EXPECT_EQ(s.agent_session_id()[14], '4');
  ASSERT_TRUE(testsupport::WaitUntil("the arguments", [&] { return !testsupport::ReadFile(out).empty(); },
                                     seconds(20)));
  // The session id arguments come first and the prompt arguments last, with both placeholders
  // filled in. The prompt starts with a dash but is accepted, since "--" stands before it.
  EXPECT_EQ(testsupport::ReadFile(out), "--session-id\n" + s.agent_session_id() + "\n--\n-fix it\n");
  // The row's command has no prompt.
  auto row = store_->Sessions().Session(ctx_, s.id());
  ASSERT_TRUE(row.ok());
  // The id being last shows that the "--" went together with the prompt, not just the prompt text.
  EXPECT_EQ(row->Command.back(), s.agent_session_id());
  auto project = store_->Projects().Project(ctx_, "pjaaaaaaaaaa");
  ASSERT_TRUE(project.ok());
  // Creating an agent session also records its kind on the project.
  EXPECT_EQ(project->LastAgent, "claude");

  // Without "--" the agent could take "-x" for an option, so the request is refused instead of
  // being started.
  CreateRequest dash{.WorkspaceID = kWorkspace, .Role = "agent", .AgentKind = "bare", .Prompt = "-x"};
  EXPECT_EQ(sup.Create(ctx_, dash).error().message(),
            "session: invalid request: a prompt starting with \"-\" needs \"--\" before {prompt} in the "
            "prompt_args of agent \"bare\"");
}

TEST_F(SupervisorTest, ExtraVariablesReplaceInheritedOnesAndSkipReservedNames) {
  Supervisor& sup = Start();
  const std::string out = dir_ / "ws/env";
  CreateRequest req = Server({"sh", "-c", "env > " + out + "; exec sleep 100"});
  // PATH replaces an inherited value and ZED is a plain addition. An empty name cannot form an
  // entry, and "A=B" would be read as variable A with the value "B=x". ORVIK_SESSION is set by the
  // supervisor and must keep its value.
  req.Env = {{"PATH", "/bin:/usr/bin"}, {"", "x"}, {"A=B", "x"}, {"ORVIK_SESSION", "forged"}, {"ZED", "z"}};
  corvane::v1::Session s = MustCreate(req);
  ASSERT_TRUE(testsupport::WaitUntil("the environment", [&] {
    return testsupport::ReadFile(out).find("ZED=z") != std::string::npos;
  }, seconds(20)));
  std::string env = testsupport::ReadFile(out);
  EXPECT_NE(env.find("PATH=/bin:/usr/bin\n"), std::string::npos) << env;
  // The old PATH must be gone, not merely joined by a second entry, since programs differ in which
  // duplicate they use.
  EXPECT_EQ(env.find("PATH=/usr/bin:/bin"), std::string::npos) << env;
  EXPECT_NE(env.find("ORVIK_SESSION=" + s.id()), std::string::npos) << env;
  EXPECT_EQ(env.find("forged"), std::string::npos) << env;
  // The session lists the names of its variables in sorted order; the copy gives the algorithms
  // below an ordinary vector.
  std::vector<std::string> keys(s.env_keys().begin(), s.env_keys().end());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "ZED"), keys.end());
  (void)sup;
}

TEST_F(SupervisorTest, AKillThatSeesNoEndReturnsTheSessionRunning) {
  Config c = NewConfig();
  c.KillGrace = std::chrono::milliseconds(500);
  Supervisor& sup = Start(c);
  // A row whose control socket accepts but never answers: the watch keeps
  // retrying and never records an end.
  store::Session row = store::testing::NewSession("abcdefghijk2", kWorkspace, "server");
  row.Status = "idle";
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, row).ok());
  // The socket's name has to match the row's id, and the listener stays in scope to the end of the
  // test so that connecting keeps working.
  auto listener = unixsock::Listen(RunFile("abcdefghijk2.ctl"));
  ASSERT_TRUE(listener.ok()) << listener.error();
  // Each signal waits out the call's time limit.
  auto closing = sup.Kill(ctx_, row.ID, /*force=*/false, /*close_after=*/true);
  // The close was asked for but depends on a recorded end. Without one the call fails and leaves
  // the row in place, as the next check shows.
  EXPECT_TRUE(errs::Is(closing.error(), ErrRunning)) << closing.error();
  EXPECT_EQ(Get(row.ID).status(), corvane::v1::SESSION_STATUS_IDLE);
  EXPECT_EQ(sup.Live(), 1);
  // The test's clean-up must not wait for it again.
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, row.ID, "vanished", clock::Now()).ok());
}

TEST_F(SupervisorTest, HostsOutliveTheSupervisorAndANewOneTakesThemOver) {
  Supervisor& first = Start();
  corvane::v1::Session s = MustCreate(Server({"sleep", "100"}));
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_IDLE));
  // Shutdown ends the supervisor's work but not the hosts, so the control socket is still there
  // afterwards.
  first.Shutdown();
  EXPECT_TRUE(Exists(RunFile(s.id() + ".ctl")));
  // From here on the reference first dangles and must not be used.
  sup_.reset();

  Supervisor& second = Start();
  auto killed = second.Kill(ctx_, s.id(), /*force=*/true, /*close_after=*/true);
  ASSERT_TRUE(killed.ok()) << killed.error();
  // The second supervisor did not start this program. It finds the session by its row and still
  // gets the real exit code, 128 + 9, through the host.
  EXPECT_EQ(killed->exit_code(), 137);
  EXPECT_TRUE(testsupport::WaitUntil("host gone", [&] { return !Exists(RunFile(s.id() + ".ctl")); }));
}

}  // namespace
}  // namespace corvane::session::supervisor

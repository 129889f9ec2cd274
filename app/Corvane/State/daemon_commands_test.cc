// DaemonCommands: the requests it builds and the errors it maps, against a
// scripted daemon; one table against the real orvikd checked through
// orvik's own listings; the recording fake.
#include "app/Corvane/State/daemon_commands.h"

#include <QTest>

#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Sources/scripted_daemon.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/json_message.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::state;
using corvane::orvikclient::ScriptedDaemon;
using corvane::orvikclient::AppVersion;
using corvane::orvikclient::DaemonConnection;
using orvikclient_test::FromJson;
using orvikclient_test::LogCapture;
using orvikclient_test::TestHome;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

// The event loop has to keep running here: a reply is resolved on the main thread, so calling
// result() straight away would block the very thread that must finish it. The limit is 120 s,
// above the 60 s of the slowest call awaited in these tests. Past it qFatal ends the whole
// program, since there is no result to return.
template <typename T>
T Await(QFuture<T> future) {
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, 120000)) qFatal("a daemon command never finished");
  return future.result();
}

// Opens one connection and hands the same one out on every call. The lambda owns a share of it, so
// the connection lives as long as any DaemonCommands made from it.
DaemonCommands::Connection To(const std::string& socket) {
  auto conn = DaemonConnection::Open(socket, AppVersion());
  return [conn]() -> errs::Result<std::shared_ptr<DaemonConnection>> { return conn; };
}

// Copies the detail out of err, so the result does not depend on err's lifetime; an error without
// a DaemonError gives nullopt.
std::optional<DaemonError> ErrorOf(const errs::Error& err) {
  const DaemonError* e = errs::Detail<DaemonError>(err);
  return e ? std::optional<DaemonError>(*e) : std::nullopt;
}

// The last request the scripted daemon got for method, parsed.
template <typename Message>
Message Last(const ScriptedDaemon& daemon, const std::string& method) {
  // Each match overwrites m, because ParseFromString clears the message first, so the latest
  // request is what remains. With no match m stays a default message, in which every field reads
  // as empty.
  Message m;
  for (const auto& r : daemon.requests()) {
    if (r.method == method) m.ParseFromString(r.bytes);
  }
  return m;
}

}  // namespace

// Each private slot is one test, and each sets up its own daemon, connection function or fake.
// What they still share is the process, and with it the flag in FromStatus that lets the "too old"
// line be logged once.
class DaemonCommandsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The connection function fails before there is anything to call on, so the error checked is the
  // function's own, passed through Close unchanged, and not one made from a gRPC status.
  void NotConnected() {
    DaemonCommands commands([]() -> errs::Result<std::shared_ptr<DaemonConnection>> {
      return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
    });
    errs::Error err = Await(commands.Close("s1"));
    QCOMPARE(err.message(), std::string("not connected to orvikd"));
    QCOMPARE(ErrorOf(err)->kind, DaemonError::Kind::kNotConnected);
  }

  // The requests as the daemon receives them: only the fields given.
  void RequestShapes() {
    TestHome home;
    std::string socket = (home.Path() + "/scripted.sock").toStdString();
    ScriptedDaemon daemon(socket);
    DaemonCommands commands(To(socket));

    QVERIFY(Await(commands.CreateShell("w1", std::nullopt, std::nullopt, std::nullopt)).ok());
    auto shell = Last<v1::CreateSessionRequest>(daemon, "/corvane.v1.SessionService/CreateSession");
    QCOMPARE(shell.workspace_id(), std::string("w1"));
    QCOMPARE(shell.role(), v1::SESSION_ROLE_SHELL);
    QCOMPARE(shell.cols(), 80u);
    QCOMPARE(shell.rows(), 24u);
    QVERIFY(shell.start_on_attach());
    QVERIFY(!shell.has_placement());
    QVERIFY(shell.cwd_from_session().empty());
    v1::LayoutPlacement placement;
    placement.set_pane_id("p");
    // The 80x24 default stands in for a missing grid, not for a zero inside a given one:
    // PaneGrid{0, 50} must arrive as 0 columns and 50 rows.
    QVERIFY(Await(commands.CreateShell("w1", placement, PaneGrid{0, 50}, "s0")).ok());
    shell = Last<v1::CreateSessionRequest>(daemon, "/corvane.v1.SessionService/CreateSession");
    QCOMPARE(shell.cols(), 0u);
    QCOMPARE(shell.rows(), 50u);
    QCOMPARE(shell.placement().pane_id(), std::string("p"));
    QCOMPARE(shell.cwd_from_session(), std::string("s0"));

    QVERIFY(Await(commands.SetViewed(std::nullopt)).ok());
    auto viewed = Last<v1::SetViewedRequest>(daemon, "/corvane.v1.SessionService/SetViewed");
    QVERIFY(viewed.session_id().empty());
    QCOMPARE(viewed.client_name(), std::string("app"));

    // archived is given as false, which must still be sent: the daemon tells "set to false" from
    // "leave alone" by the field's presence, not by its value.
    QVERIFY(Await(commands.Update("w1", std::nullopt, false, std::nullopt)).ok());
    auto update = Last<v1::UpdateWorkspaceRequest>(daemon, "/corvane.v1.WorkspaceService/UpdateWorkspace");
    QVERIFY(update.has_archived() && !update.archived());
    QVERIFY(!update.has_pinned() && !update.has_title());

    QVERIFY(Await(commands.RefreshChangeRequests(std::nullopt, std::nullopt)).ok());
    auto refresh = Last<v1::RefreshChangeRequestsRequest>(daemon, "/corvane.v1.ForgeService/RefreshChangeRequests");
    QVERIFY(refresh.workspace_id().empty() && refresh.project_id().empty());

    QVERIFY(Await(commands.AddProject("/tmp/x")).ok());
    auto add = Last<v1::AddProjectRequest>(daemon, "/corvane.v1.ProjectService/AddProject");
    QCOMPARE(add.path(), std::string("/tmp/x"));
    QVERIFY(add.name().empty());

    // An empty list is still a request of its own: the host arrives with no tokens.
    QVERIFY(Await(commands.SetForgeTokens("github.com", {})).ok());
    auto tokens = Last<v1::SetForgeTokensRequest>(daemon, "/corvane.v1.ForgeService/SetForgeTokens");
    QCOMPARE(tokens.host(), std::string("github.com"));
    QCOMPARE(tokens.tokens_size(), 0);

    // A response without a foreground gives none, not an empty one.
    auto fg = Await(commands.Foreground("s1"));
    QVERIFY(fg.ok());
    QVERIFY(!fg->has_value());
    auto restored = Await(commands.RestoreAll());
    QCOMPARE(*restored, 0);
  }

  // Status codes to errors; the "too old" line once per process; a call the
  // daemon never answers fails at its time-out.
  void Errors() {
    TestHome home;
    std::string socket = (home.Path() + "/scripted.sock").toStdString();
    ScriptedDaemon daemon(socket);
    DaemonCommands commands(To(socket));
    struct Case {
      grpc::Status status;
      DaemonError want;
    };
    const std::string method = "/corvane.v1.SessionService/CloseSession";
    // The last two rows have codes that FromStatus does not name, so both come out as kFailed with
    // the daemon's message kept. The INVALID_ARGUMENT row shows that an empty message stays empty.
    for (const Case& c : std::vector<Case>{
             {grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "session is running"),
              {DaemonError::Kind::kRefused, "session is running"}},
             {grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, ""), {DaemonError::Kind::kInvalid, ""}},
             {grpc::Status(grpc::StatusCode::NOT_FOUND, "no such session"),
              {DaemonError::Kind::kFailed, "no such session"}},
             {grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"), {DaemonError::Kind::kFailed, "gone"}},
         }) {
      // The answer has to be scripted before the call; each round replaces the one before it for
      // the same method.
      daemon.AnswerStatus(method, c.status);
      errs::Error err = Await(commands.Close("s1"));
      QVERIFY(ErrorOf(err).has_value());
      QVERIFY2(*ErrorOf(err) == c.want, err.message().c_str());
      QCOMPARE(err.message(), c.want.Description());
    }

    // The capture must be in place before the first UNIMPLEMENTED, as the line is logged just once
    // per process. For the same reason a test that runs earlier in this program must not provoke
    // that status, or the count below would be 0.
    LogCapture log;
    const QString too_old = "orvikd does not implement a call the app needs; it is older than the app";
    daemon.AnswerStatus("/corvane.v1.UsageService/GetPrices", grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
    for (int i = 0; i < 3; ++i) {
      errs::Error err = Await(commands.GetPrices()).error();
      QCOMPARE(err.message(), std::string("orvikd is older than this app and cannot do this yet"));
    }
    QCOMPARE(log.Count(too_old), 1);

    // No status ever comes from the daemon, so the call ends at its own 5 s time-out. gRPC then
    // reports DEADLINE_EXCEEDED, which falls under "any other status", and the text is gRPC's own.
    daemon.NeverAnswer("/corvane.v1.ForgeService/RemoveForgeHost");
    errs::Error late = Await(commands.RemoveForgeHost("github.com"));
    QCOMPARE(ErrorOf(late)->kind, DaemonError::Kind::kFailed);
    QCOMPARE(late.message(), std::string("Deadline Exceeded"));
  }

  // Against the real daemon, each step checked through orvik's listings.
  void RealDaemon() {
    TestHome home;
    home.StartDaemon();
    QString repo = home.InitRepo("repo");
    DaemonCommands commands(To(home.Socket()));

    auto project = Await(commands.AddProject(repo.toStdString()));
    QVERIFY2(project.ok(), project.error().message().c_str());
    auto workspaces = FromJson<v1::ListWorkspacesResponse>(home.Orvik({"ws", "ls", "-a", "--json"}).out);
    QCOMPARE(workspaces.workspaces_size(), 1);
    std::string ws = workspaces.workspaces(0).id();
    QCOMPARE(workspaces.workspaces(0).project_id(), project->id());

    // Runs orvik anew on each call, so it shows the daemon's present state and can be polled. The
    // session is returned by value because the parsed listing goes away with the call.
    auto session_in_ls = [&](const std::string& id) -> std::optional<v1::Session> {
      auto ls = FromJson<v1::ListSessionsResponse>(home.Orvik({"ls", "-a", "--json"}).out);
      for (const v1::Session& s : ls.sessions()) {
        if (s.id() == id) return s;
      }
      return std::nullopt;
    };

    auto shell = Await(commands.CreateShell(ws, std::nullopt, std::nullopt, std::nullopt));
    QVERIFY2(shell.ok(), shell.error().message().c_str());
    auto listed = session_in_ls(*shell);
    QVERIFY(listed);
    QCOMPARE(listed->workspace_id(), ws);
    QCOMPARE(listed->role(), v1::SESSION_ROLE_SHELL);

    // With close_after false the session stays listed after it ends, which lets the next line look
    // for ended_at. That line polls, so the test does not depend on the process being gone by the
    // time Kill is answered.
    QVERIFY(Await(commands.Kill(*shell, false)).ok());
    QVERIFY(QTest::qWaitFor([&] { auto s = session_in_ls(*shell); return s && s->has_ended_at(); }, 60000));
    QVERIFY(Await(commands.Close(*shell)).ok());
    QVERIFY(!session_in_ls(*shell));
    // A session already closed cannot be closed again. The test asks only for some DaemonError and
    // leaves its kind open.
    errs::Error again = Await(commands.Close(*shell));
    QVERIFY(!again.ok());
    QVERIFY(ErrorOf(again).has_value());

    QVERIFY(Await(commands.Update(ws, std::nullopt, true, std::string("Tidy"))).ok());
    workspaces = FromJson<v1::ListWorkspacesResponse>(home.Orvik({"ws", "ls", "-a", "--json"}).out);
    QVERIFY(workspaces.workspaces(0).has_archived_at());
    QCOMPARE(workspaces.workspaces(0).title(), std::string("Tidy"));
    // Only archived is given here, so the title set by the previous update has to survive.
    QVERIFY(Await(commands.Update(ws, std::nullopt, false, std::nullopt)).ok());
    workspaces = FromJson<v1::ListWorkspacesResponse>(home.Orvik({"ws", "ls", "--json"}).out);
    QCOMPARE(workspaces.workspaces_size(), 1);
    QCOMPARE(workspaces.workspaces(0).title(), std::string("Tidy"));

    auto setting = Await(commands.UpdateSetting("notifications", "false"));
    QVERIFY2(setting.ok(), setting.error().message().c_str());
    QCOMPARE(home.Orvik({"config", "get", "notifications"}).out, QByteArray("false\n"));
  }

  // The fake's calls are answered by hand, in any order.
  void RecordingFake() {
    RecordingCommands fake;
    // Both references lead to the same fake, so calls made through different interfaces land in
    // one list in the order made: SuggestSlug is 0, Update 1, Remove 2. Answer and Fail take these
    // indexes.
    CreationCommands& creation = fake;
    CleanupCommands& cleanup = fake;
    auto slug = creation.SuggestSlug("p1");
    auto update = cleanup.Update("w1", std::nullopt, false, std::nullopt);
    auto removed = cleanup.Remove("w2", true);
    QCOMPARE(fake.calls().size(), size_t(3));
    QCOMPARE(fake.calls()[1].name, std::string("Update"));
    QCOMPARE(fake.calls()[1].args, (std::vector<std::string>{"w1", "<none>", "false", "<none>"}));

    // An answer of the wrong type is turned down and uses nothing up: the same call takes a bool
    // on the next line.
    QVERIFY(!fake.Answer(2, std::string("wrong type")));
    QVERIFY(fake.Answer(2, true));
    QVERIFY(fake.Fail(0, DaemonError{DaemonError::Kind::kRefused, "no"}.ToError()));
    QVERIFY(fake.Answer(1));
    // A call can be answered once; the second attempt returns false.
    QVERIFY(!fake.Answer(1));
    // The futures are awaited only after each call has its answer, since nothing else would finish
    // them and Await would run into its limit.
    QCOMPARE(*Await(removed), true);
    QVERIFY(Await(update).ok());
    QCOMPARE(Await(slug).error().message(), std::string("no"));
  }
};

// Gives the tests a QCoreApplication, and so the event loop that Await needs, without a display.
// The .moc include below is required because the Q_OBJECT class is defined in a .cc file.
QTEST_GUILESS_MAIN(DaemonCommandsTest)
#include "daemon_commands_test.moc"

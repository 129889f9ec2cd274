// The dead pane's rules as one table over session, setting and restore
// state, and its one-shot wait on a fake clock.
#include "app/Corvane/State/dead_pane.h"

#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/dead_pane_model.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
using corvane::state::DeadPaneContentFor;
using corvane::state::DeadPaneModel;
using corvane::state::DeadPanePolicy;
using corvane::state::RestorePolicy;
namespace v1 = corvane::v1;
using std::chrono::milliseconds;

namespace {

// A marker with two uses: in the setting column the snapshot gets no entry at all, and in
// wantLabel the content must have no resume_label.
const QString kNone = QStringLiteral("<none>");
// Means that exit_code is left unset, so has_exit_code() is false. It must stay apart from the
// codes that rows really use, which include the negative -9.
const int kNoCode = -1000;
const QString kRestarted = QStringLiteral("Ended when you logged out or the computer restarted");

// Takes plain ints and casts them, so that a row can also pass numbers that match none of the
// compared values, such as 42.
v1::Session Session(int status, int end_reason, int role, const std::string& kind = "claude",
                    const std::string& agent_session = "", int code = kNoCode) {
  v1::Session s;
  s.set_id("s1");
  s.set_status(static_cast<v1::SessionStatus>(status));
  s.set_end_reason(static_cast<v1::SessionEndReason>(end_reason));
  s.set_role(static_cast<v1::SessionRole>(role));
  s.set_agent_kind(kind);
  s.set_agent_session_id(agent_session);
  if (code != kNoCode) s.set_exit_code(code);
  return s;
}

// With the default reason EndedByRestart is true, so the session waits under kOnOpen; with another
// reason the same session does not. The agent session id "abc" makes its label "Resume claude".
v1::Session LostAgent(int end_reason = v1::SESSION_END_REASON_RESTART) {
  return Session(v1::SESSION_STATUS_LOST, end_reason, v1::SESSION_ROLE_AGENT, "claude", "abc");
}

// The policy as the page reads it: from the daemon's settings.
DeadPanePolicy PolicyOfSetting(const QString& setting) {
  // Goes through a real DaemonState so that the key lookup in RestorePolicy is covered along with
  // the parsing of the text. The state can be read right after Apply returns.
  DaemonState state(std::chrono::system_clock::now());
  v1::Snapshot snapshot;
  if (setting != kNone) {
    v1::Setting* s = snapshot.add_settings();
    s->set_key("restore_after_restart");
    s->set_value(setting.toStdString());
  }
  state.Apply(StreamUpdate::Snapshot(snapshot));
  return RestorePolicy(state);
}

}  // namespace

// Content checks the pure rules row by row; the other tests drive a DeadPaneModel. Each of those
// has its own FakePauseClock, declared before the model so that it outlives it, and a wait ends
// when Fire is called, not after real time.
class DeadPaneTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test finds this by its name and runs Content once for each row. The values of a row must
  // follow the order of the columns added here, and the names and types must match the QFETCH
  // lines.
  void Content_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("agentSession");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("restoring");
    QTest::addColumn<bool>("gaveUp");
    QTest::addColumn<QString>("wantReason");
    QTest::addColumn<bool>("wantResuming");
    QTest::addColumn<QString>("wantLabel");
    // Copied into ints because a row value must have exactly its column's type; an enumerator
    // streamed directly would not match the int columns.
    const int exited = v1::SESSION_STATUS_EXITED, lost = v1::SESSION_STATUS_LOST;
    const int restart = v1::SESSION_END_REASON_RESTART, vanished = v1::SESSION_END_REASON_VANISHED;
    const int agent = v1::SESSION_ROLE_AGENT, shell = v1::SESSION_ROLE_SHELL, server = v1::SESSION_ROLE_SERVER;
    QTest::newRow("shell exited 1") << exited << 0 << 1 << shell << "" << "" << kNone << false << false
                                    << "Exited with code 1" << false << "Restart shell";
    QTest::newRow("exit code absent") << exited << 0 << kNoCode << agent << "claude" << "" << kNone << false << false
                                      << "Exited with code 0" << false << "Start claude again";
    QTest::newRow("negative exit code") << exited << 0 << -9 << server << "" << "" << kNone << false << false
                                        << "Exited with code -9" << false << "Run again";
    // An exited status wins over the restart reason: EndedByRestart also asks for a lost session,
    // so there is no wait and the exit code is shown.
    QTest::newRow("exited, restart reason") << exited << restart << 0 << agent << "claude" << "abc" << kNone << false
                                            << false << "Exited with code 0" << false << "Resume claude";
    // The label is filled in although the content waits, since resuming and resume_label are
    // worked out separately.
    QTest::newRow("restart, unset: waits") << lost << restart << kNoCode << agent << "claude" << "abc" << kNone << false
                                           << false << kRestarted << true << "Resume claude";
    QTest::newRow("restart, ask") << lost << restart << kNoCode << agent << "claude" << "abc" << "ask" << false << false
                                  << kRestarted << false << "Resume claude";
    QTest::newRow("restart, never") << lost << restart << kNoCode << agent << "claude" << "abc" << "never" << false
                                    << false << kRestarted << false << kNone;
    QTest::newRow("restart, other text") << lost << restart << kNoCode << agent << "claude" << "abc" << "Never" << false
                                         << false << kRestarted << true << "Resume claude";
    QTest::newRow("restart, empty text") << lost << restart << kNoCode << agent << "claude" << "abc" << "" << false
                                         << false << kRestarted << true << "Resume claude";
    QTest::newRow("restart, gave up") << lost << restart << kNoCode << agent << "claude" << "abc" << kNone << false
                                      << true << kRestarted << false << "Resume claude";
    QTest::newRow("restart server never waits") << lost << restart << kNoCode << server << "" << "" << kNone << false
                                                << false << kRestarted << false << "Run again";
    QTest::newRow("restart server, never") << lost << restart << kNoCode << server << "" << "" << "never" << false
                                           << false << kRestarted << false << kNone;
    // restoring outranks both the policy and gave_up, so the content waits, while kNever still
    // removes the label.
    QTest::newRow("restart, never, restoring") << lost << restart << kNoCode << agent << "claude" << "abc" << "never"
                                               << true << true << kRestarted << true << kNone;
    // The counterpart of the "restart, never" row: kNever removes the button only after a restart,
    // so a vanished session keeps it.
    QTest::newRow("vanished, never") << lost << vanished << kNoCode << agent << "claude" << "" << "never" << false
                                     << false << "This session stopped unexpectedly" << false << "Start claude again";
    // The user's restore waits even for an exited shell under kAsk, where the session alone would
    // not.
    QTest::newRow("exited, restoring") << exited << 0 << 2 << shell << "" << "" << "ask" << true << false
                                       << "Exited with code 2" << true << "Restart shell";
    // No status or role comparison matches, so both texts come from the last branches, with
    // "session" as the name.
    QTest::newRow("unknown numbers") << 42 << 9 << kNoCode << 42 << "" << "" << kNone << false << false
                                     << "This session stopped unexpectedly" << false << "Start session again";
    QTest::newRow("agent role, no kind") << lost << 0 << kNoCode << agent << "" << "x" << kNone << false << false
                                         << "This session stopped unexpectedly" << false << "Resume agent";
    // The escape byte must come out as a visible symbol. The literal is split after \x1b because
    // the d and e of "dex" would otherwise be read as more hex digits.
    QTest::newRow("kind shown visibly") << lost << 0 << kNoCode << agent << "co\x1b" "dex" << "" << kNone << false
                                        << false << "This session stopped unexpectedly" << false
                                        << "Start co\u241b" "dex again";
  }
  void Content() {
    QFETCH(int, status);
    QFETCH(int, reason);
    QFETCH(int, code);
    QFETCH(int, role);
    QFETCH(QString, kind);
    QFETCH(QString, agentSession);
    QFETCH(QString, setting);
    QFETCH(bool, restoring);
    QFETCH(bool, gaveUp);
    QFETCH(QString, wantReason);
    QFETCH(bool, wantResuming);
    QFETCH(QString, wantLabel);
    v1::Session s = Session(status, reason, role, kind.toStdString(), agentSession.toStdString(), code);
    // Both flags go straight in as arguments, so a row can combine states without a model or a
    // clock.
    auto c = DeadPaneContentFor(s, PolicyOfSetting(setting), restoring, gaveUp);
    QCOMPARE(QString::fromStdString(c.reason), wantReason);
    QCOMPARE(c.resuming, wantResuming);
    // Folds an absent label into the marker, so one comparison covers both rows with a button and
    // rows without.
    QCOMPARE(c.resume_label ? QString::fromStdString(*c.resume_label) : kNone, wantLabel);
  }

  // Waits once for the grace, however often it is updated, then shows the
  // ended state; only the user's restore waits again, and a failed one
  // goes back to ended.
  void WaitsOnceThenGivesUp() {
    FakePauseClock clock;
    DeadPaneModel model(LostAgent(), DeadPanePolicy::kOnOpen, &clock);
    // Attached after construction, so the counts below cover later changes only; the wait itself
    // has already begun in the constructor.
    QSignalSpy changed(&model, &DeadPaneModel::Changed);
    QVERIFY(model.content().resuming);
    QCOMPARE(clock.PendingLengths(), (std::vector<milliseconds>{milliseconds(10000)}));

    // An equal session and policy give equal content, so Refresh returns false and nothing is
    // emitted; grace_started_ prevents a second pause.
    model.Update(LostAgent(), DeadPanePolicy::kOnOpen);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(clock.started().size(), size_t(1));

    // Runs GiveUp, where the flag and the content change together but give a single signal.
    QVERIFY(clock.Fire());
    QCOMPARE(changed.count(), 1);
    QVERIFY(model.gave_up());
    QVERIFY(!model.content().resuming);
    QCOMPARE(QString::fromStdString(model.content().reason), kRestarted);
    QCOMPARE(model.content().resume_label, std::optional<std::string>("Resume claude"));

    // gave_up_ survives the update, so the content stays ended. No signal is emitted either, which
    // is why BeginRestore below brings the count to 2, not 3.
    model.Update(LostAgent(), DeadPanePolicy::kOnOpen);
    QVERIFY(!model.content().resuming);
    model.BeginRestore();
    QVERIFY(model.restoring());
    QVERIFY(model.content().resuming);
    QCOMPARE(changed.count(), 2);
    model.RestoreFailed();
    QVERIFY(!model.content().resuming);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(clock.started().size(), size_t(1));
  }

  // A session that now counts as ended otherwise stops the wait at once;
  // the grace running out later changes only gave_up.
  void UpdateEndsWaiting() {
    FakePauseClock clock;
    DeadPaneModel model(LostAgent(), DeadPanePolicy::kOnOpen, &clock);
    QSignalSpy changed(&model, &DeadPaneModel::Changed);
    // The content changes, but the running pause is not cancelled, so Fire below still has
    // something to run.
    model.Update(LostAgent(v1::SESSION_END_REASON_VANISHED), DeadPanePolicy::kOnOpen);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!model.content().resuming);
    auto ended = model.content();
    // GiveUp finds the same content, yet emits because gave_up_ went from false to true, which
    // makes the second signal.
    QVERIFY(clock.Fire());
    QCOMPARE(model.content(), ended);
    QVERIFY(model.gave_up());
    QCOMPARE(changed.count(), 2);
  }

  // The wait starts at the first moment the content waits, not before.
  void WaitStartsWhenPolicyAllows() {
    FakePauseClock clock;
    DeadPaneModel model(LostAgent(), DeadPanePolicy::kAsk, &clock);
    QVERIFY(!model.content().resuming);
    QVERIFY(clock.started().empty());
    // The session is the same; only the new policy makes the content wait, so Update has to try
    // the grace again after recomputing.
    model.Update(LostAgent(), DeadPanePolicy::kOnOpen);
    QVERIFY(model.content().resuming);
    QCOMPARE(clock.PendingLengths(), (std::vector<milliseconds>{milliseconds(10000)}));
  }

  // The user's restore waits without a grace of its own.
  void RestoreStartsNoGrace() {
    FakePauseClock clock;
    // An exited shell never waits by itself, so resuming can come only from BeginRestore here.
    v1::Session shell = Session(v1::SESSION_STATUS_EXITED, 0, v1::SESSION_ROLE_SHELL, "", "", 1);
    DeadPaneModel model(shell, DeadPanePolicy::kOnOpen, &clock);
    model.BeginRestore();
    QVERIFY(model.content().resuming);
    // Update reaches StartGraceIfWaiting with resuming set; the check of restoring_ is what keeps
    // a pause from starting.
    model.Update(shell, DeadPanePolicy::kOnOpen);
    QVERIFY(clock.started().empty());
    model.RestoreFailed();
    QVERIFY(!model.content().resuming);
    QVERIFY(clock.started().empty());
  }

  void TeardownCancelsWait() {
    FakePauseClock clock;
    // Held by pointer so that the model can be destroyed while the clock lives on to be inspected.
    auto model = std::make_unique<DeadPaneModel>(LostAgent(), DeadPanePolicy::kOnOpen, &clock);
    QCOMPARE(clock.PendingLengths().size(), size_t(1));
    model.reset();
    QVERIFY(clock.PendingLengths().empty());
    // With no pause left, the callback that captured the model cannot run after the model is gone.
    QVERIFY(!clock.Fire());
  }
};

// Runs without a GUI application, which is enough because the rules and the model use no widgets.
QTEST_GUILESS_MAIN(DeadPaneTest)
#include "dead_pane_test.moc"

// The restart notice over a daemon state fed by hand and settings in a
// real INI file: which sessions count, announcing once across runs, the
// policies, and resume all with its busy and failed states.
#include "app/Corvane/State/restart_notice.h"

#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Corvane/State/daemon_error.h"

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::DeadPanePolicy;
using corvane::state::RestartNotice;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

// The defaults describe a session that counts, so {"a"} is enough for one. The enum fields are
// ints so a test can also give a number outside the enum.
struct Made {
  std::string id;
  int status = v1::SESSION_STATUS_LOST;
  int end_reason = v1::SESSION_END_REASON_RESTART;
  int role = v1::SESSION_ROLE_AGENT;
};

v1::Snapshot SnapshotOf(const std::vector<Made>& sessions, const std::string& policy = "") {
  v1::Snapshot snapshot;
  for (const Made& m : sessions) {
    v1::Session* s = snapshot.add_sessions();
    s->set_id(m.id);
    s->set_status(static_cast<v1::SessionStatus>(m.status));
    s->set_end_reason(static_cast<v1::SessionEndReason>(m.end_reason));
    s->set_role(static_cast<v1::SessionRole>(m.role));
  }
  if (!policy.empty()) {
    v1::Setting* s = snapshot.add_settings();
    s->set_key("restore_after_restart");
    s->set_value(policy);
  }
  return snapshot;
}

DaemonState::Map<v1::Session> MapOf(const std::vector<Made>& sessions) {
  DaemonState::Map<v1::Session> map;
  v1::Snapshot snapshot = SnapshotOf(sessions);
  for (const v1::Session& s : snapshot.sessions()) map[s.id()] = s;
  return map;
}

// The resumes asked for, answered by the test.
struct Restores {
  // The returned function holds this object's address, so a test declares Restores before the
  // notice that calls it. Each call appends one promise, and its index in pending is the order of
  // the call.
  RestartNotice::RestoreAll Function() {
    return [this] {
      auto p = std::make_shared<QPromise<errs::Result<int>>>();
      p->start();
      pending.push_back(p);
      return p->future();
    };
  }
  // finish() runs the notice's continuation before it returns, so a test can check the outcome on
  // the next line. Each index can be answered once.
  void Answer(size_t i, errs::Result<int> r) {
    pending.at(i)->addResult(std::move(r));
    pending.at(i)->finish();
  }
  std::vector<std::shared_ptr<QPromise<errs::Result<int>>>> pending;
};

std::set<std::string> Ids(std::initializer_list<const char*> ids) { return {ids.begin(), ids.end()}; }

}  // namespace

// QTest's data columns and QFETCH carry the vector as a metatype, which needs this declaration,
// outside any namespace.
Q_DECLARE_METATYPE(std::vector<Made>)

class RestartNoticeTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  // Each call opens the same file anew, which is how a test stands in for another run of the
  // program.
  std::unique_ptr<QSettings> Settings() {
    return std::make_unique<QSettings>(dir_.filePath("corvane.conf"), QSettings::IniFormat);
  }
  QStringList Stored() {
    auto s = Settings();
    return s->value(RestartNotice::kAnnouncedKey).toStringList();
  }

 private Q_SLOTS:
  // Runs before each test function and each data row, so ids stored by one do not silence the
  // notice in the next.
  void init() { QFile::remove(dir_.filePath("corvane.conf")); }

  // Only sessions lost to a restart count, servers never.
  void Counted() {
    // vanished fails on the end reason, exited on the status and server on the role; odd has an
    // unknown role and still counts.
    auto sessions = MapOf({{"agent"},
                           {"shell", v1::SESSION_STATUS_LOST, v1::SESSION_END_REASON_RESTART, v1::SESSION_ROLE_SHELL},
                           {"server", v1::SESSION_STATUS_LOST, v1::SESSION_END_REASON_RESTART, v1::SESSION_ROLE_SERVER},
                           {"vanished", v1::SESSION_STATUS_LOST, v1::SESSION_END_REASON_VANISHED},
                           {"exited", v1::SESSION_STATUS_EXITED, v1::SESSION_END_REASON_RESTART},
                           {"odd", v1::SESSION_STATUS_LOST, v1::SESSION_END_REASON_RESTART, 42}});
    QCOMPARE(RestartNotice::RestartLost(sessions), Ids({"agent", "odd", "shell"}));
    QCOMPARE(RestartNotice::Unannounced(sessions, Ids({"shell", "gone"}), DeadPanePolicy::kAsk), Ids({"agent", "odd"}));
    QCOMPARE(RestartNotice::Unannounced(sessions, {}, DeadPanePolicy::kNever), std::set<std::string>{});
  }

  // Announced once, across runs; a single id survives the settings file.
  void OnceAcrossRuns_data() {
    QTest::addColumn<std::vector<Made>>("sessions");
    QTest::addColumn<QString>("message");
    QTest::newRow("one") << std::vector<Made>{{"s1"}} << "1 session ended when the computer restarted";
    // The ids come unsorted to show that the stored list is sorted, and the idle x must be neither
    // counted nor stored.
    QTest::newRow("three") << std::vector<Made>{{"s3"}, {"s1"}, {"s2"}, {"x", v1::SESSION_STATUS_IDLE, 0}}
                           << "3 sessions ended when the computer restarted";
  }
  void OnceAcrossRuns() {
    QFETCH(std::vector<Made>, sessions);
    QFETCH(QString, message);
    // Run 0 announces and stores; run 1 builds everything new over the same file, finds the ids
    // there and stays hidden.
    for (int run = 0; run < 2; ++run) {
      DaemonState state(std::chrono::system_clock::now());
      state.Apply(StreamUpdate::Snapshot(SnapshotOf(sessions)));
      auto settings = Settings();
      Restores restores;
      RestartNotice notice(state, restores.Function(), *settings);
      notice.Start();
      QCOMPARE(notice.is_shown(), run == 0);
      if (run == 0) QCOMPARE(QString::fromStdString(notice.Message()), message);
    }
    QStringList want;
    for (const Made& m : sessions) {
      if (m.status == v1::SESSION_STATUS_LOST) want.push_back(QString::fromStdString(m.id));
    }
    want.sort();
    QCOMPARE(Stored(), want);
  }

  // It follows the state; while disconnected nothing changes, not even a
  // shown notice whose sessions went.
  void FollowsState() {
    DaemonState state(std::chrono::system_clock::now());
    auto settings = Settings();
    Restores restores;
    RestartNotice notice(state, restores.Function(), *settings);
    notice.Start();
    QVERIFY(!notice.is_shown());
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}, {"b"}})));
    // The refresh is queued on a timer, so the check has to let the event loop turn.
    QTRY_VERIFY(notice.is_shown());
    QCOMPARE(notice.Count(), 2);
    state.Apply(StreamUpdate::Disconnected());
    // Called directly, so the check does not pass merely because a queued refresh has not run yet.
    notice.Refresh();
    QVERIFY(notice.is_shown());
    // a is no longer lost, though its end reason is still restart, so the count drops from 2 to 1.
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a", v1::SESSION_STATUS_IDLE}, {"b"}})));
    QTRY_COMPARE(notice.Count(), 1);
    QVERIFY(notice.is_shown());
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a", v1::SESSION_STATUS_IDLE}})));
    QTRY_VERIFY(!notice.is_shown());
  }

  // Under "never" nothing is announced or stored, and a shown notice
  // hides; stored ids of gone sessions stay until the next announcement.
  void PolicyAndPruning() {
    {
      DaemonState state(std::chrono::system_clock::now());
      state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}}, "never")));
      auto settings = Settings();
      Restores restores;
      RestartNotice notice(state, restores.Function(), *settings);
      notice.Start();
      QVERIFY(!notice.is_shown());
      QVERIFY(!settings->contains(RestartNotice::kAnnouncedKey));
      // Nothing was stored under never, so a is still fresh once the policy allows it.
      state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}}, "ask")));
      QTRY_VERIFY(notice.is_shown());
      // a is still restart-lost, so the count is 1 and only the policy hides the notice.
      state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}}, "never")));
      QTRY_VERIFY(!notice.is_shown());
    }
    QCOMPARE(Stored(), QStringList{"a"});
    DaemonState state(std::chrono::system_clock::now());
    // a has no session now, but without a fresh id nothing is written.
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({})));
    auto settings = Settings();
    Restores restores;
    RestartNotice notice(state, restores.Function(), *settings);
    notice.Start();
    QCOMPARE(Stored(), QStringList{"a"});
    // b is fresh, so the list is rewritten, and a, without a session, drops out.
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"b"}})));
    QTRY_VERIFY(notice.is_shown());
    QCOMPARE(Stored(), QStringList{"b"});
  }

  // Resume all: one at a time; success hides for good; a failure stays
  // up, escaped, until Dismiss or the next announcement.
  void Resume() {
    DaemonState state(std::chrono::system_clock::now());
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}})));
    auto settings = Settings();
    Restores restores;
    RestartNotice notice(state, restores.Function(), *settings);
    notice.Start();
    notice.ResumeAll();
    notice.ResumeAll();
    QVERIFY(notice.busy());
    QCOMPARE(restores.pending.size(), size_t(1));
    restores.Answer(0, errs::Result<int>(DaemonError{DaemonError::Kind::kFailed, "host\x1b gone\r\nretry"}.ToError()));
    QVERIFY(!notice.busy());
    QVERIFY(notice.is_shown());
    // The escape byte becomes a visible symbol and the CR LF pair one line feed.
    QCOMPARE(notice.Message(), std::string("Could not resume: host\u241b gone\nretry"));

    notice.ResumeAll();
    QVERIFY(!notice.failure());
    // Dismiss does not cancel the pending resume, so its answer still arrives and records a
    // failure on the hidden notice.
    notice.Dismiss();
    QVERIFY(!notice.is_shown());
    restores.Answer(1, errs::Result<int>(DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError()));
    QVERIFY(notice.failure() && !notice.is_shown());
    // Only b is fresh, but a is in shown_ from the first announcement and still lost, so the count
    // is 2.
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}, {"b"}})));
    QTRY_VERIFY(notice.is_shown());
    QVERIFY(!notice.failure());
    QCOMPARE(notice.Count(), 2);

    notice.ResumeAll();
    restores.Answer(2, errs::Result<int>(2));
    QVERIFY(!notice.is_shown() && !notice.busy());
    // Both are still lost, but both ids are stored, so nothing is fresh.
    state.Apply(StreamUpdate::Snapshot(SnapshotOf({{"a"}, {"b"}}, "ask")));
    // Lets a queued refresh run first; a check that the notice stays hidden would otherwise pass
    // too early.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(!notice.is_shown());
  }
};

QTEST_GUILESS_MAIN(RestartNoticeTest)
#include "restart_notice_test.moc"

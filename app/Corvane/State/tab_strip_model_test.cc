// The tab strip's stateless rules as tables, and the title edit as
// sequences of the calls the strip and the pane make.
#include "app/Corvane/State/tab_strip_model.h"

#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
namespace state = corvane::state;
namespace v1 = corvane::v1;
using namespace std::chrono_literals;

namespace {

// The session id defaults to "s-" plus the tab id, so Tab("a") refers to session "s-a" and tabs
// built with different ids never share a session by accident. An empty session argument cannot be
// used to build a tab without a session, because it selects this default.
v1::TabItem Tab(const std::string& id, const std::string& title = "", const std::string& session = "") {
  v1::TabItem t;
  t.set_id(id);
  t.set_title(title);
  t.set_session_id(session.empty() ? "s-" + id : session);
  return t;
}

// Role and status come in as plain ints so that table rows can carry them, even a number with no
// enumerator, such as the status 42 in Spoken_data. Attention, exit code and end reason stay unset
// here, and the tests that need them set them on the result.
v1::Session MakeSession(const std::string& kind, int role, int status) {
  v1::Session s;
  s.set_id("s");
  s.set_agent_kind(kind);
  s.set_role(static_cast<v1::SessionRole>(role));
  s.set_status(static_cast<v1::SessionStatus>(status));
  return s;
}

// What the callbacks received, one line each.
struct Calls {
  std::vector<std::string> lines;
  // The handlers capture this, so the Calls object must stay in place and alive for as long as the
  // model may call them. Only rename and move are recorded; the other callbacks keep their
  // do-nothing defaults.
  void Attach(state::TabStripModel& m) {
    // The quotes around the title keep an empty one visible: clearing a custom title is recorded
    // as rename a ''.
    m.on_rename = [this](const std::string& id, const std::string& title) {
      lines.push_back("rename " + id + " '" + title + "'");
    };
    m.on_move = [this](const std::string& id, int to) { lines.push_back("move " + id + " " + std::to_string(to)); };
  }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data slot once per row of
// its table. The tests build their own models and share no members, so they do not depend on their
// order. Because Q_OBJECT stands in a .cc file, the generated .moc must be included at the end.
class TabStripModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Width_data() {
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("want");
    // Three tabs have two gaps: 500 - 2 * 2 - 2 * 4 = 488, and 488 / 3 = 162.67 is cut to 162.
    QTest::newRow("3 in 500") << 500 << 3 << 162;
    // The share would be (500 - 18 - 8) / 10 = 47, so the lower bound of 120 applies and the tabs
    // take more room than the area has.
    QTest::newRow("10 in 500 scroll") << 500 << 10 << 120;
    QTest::newRow("1 in 1000 capped") << 1000 << 1 << 200;
    // A count of 0 must be answered before the division that shares out the width.
    QTest::newRow("none") << 300 << 0 << 200;
    QTest::newRow("floor") << 509 << 4 << 123;  // (509 - 14) / 4 = 123.75
    // Gaps and padding take 14 of the 3 pixels, which leaves -11 to share. The negative result
    // must still end at the lower bound.
    QTest::newRow("narrower than gaps") << 3 << 4 << 120;
  }
  void Width() {
    QFETCH(int, area);
    QFETCH(int, count);
    QFETCH(int, want);
    QCOMPARE(state::TabWidth(area, count), want);
  }

  void Numbers() {
    // Per tab count, the numbers shown left to right (0: none).
    auto numbers = [](int count, bool show, bool focused, bool editing) {
      std::vector<int> out;
      // Shown numbers start at 1, so 0 is free to stand for an empty optional.
      for (int i = 0; i < count; ++i) out.push_back(state::TabNumber(i, count, show, focused, editing).value_or(0));
      return out;
    };
    QCOMPARE(numbers(5, true, true, false), (std::vector<int>{1, 2, 3, 4, 5}));
    // The ninth tab is also the last, so it shows min(9, 9) = 9 and no tab is left without a
    // number.
    QCOMPARE(numbers(9, true, true, false), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Indexes 0 to 7 show 1 to 8, indexes 8 to 10 show nothing, and the last, index 11, shows
    // min(12, 9) = 9. The number 9 therefore means the last tab, not the ninth.
    QCOMPARE(numbers(12, true, true, false), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 9}));
    QCOMPARE(numbers(3, true, false, false), (std::vector<int>{0, 0, 0}));  // pane not focused
    QCOMPARE(numbers(3, true, true, true), (std::vector<int>{0, 0, 0}));    // a title is being edited
    QCOMPARE(numbers(3, false, true, false), (std::vector<int>{0, 0, 0}));
  }

  void NumbersHeldByAltAlone() {
    QVERIFY(state::NumbersHeld(Qt::AltModifier));
    // Qt sets KeypadModifier for keys on the keypad, and it does not count as a second held
    // modifier here.
    QVERIFY(state::NumbersHeld(Qt::AltModifier | Qt::KeypadModifier));
    QVERIFY(!state::NumbersHeld(Qt::NoModifier));
    QVERIFY(!state::NumbersHeld(Qt::ControlModifier));
    QVERIFY(!state::NumbersHeld(Qt::AltModifier | Qt::ShiftModifier));
    QVERIFY(!state::NumbersHeld(Qt::ControlModifier | Qt::AltModifier));
  }

  void TrailingSlot_data() {
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("hovering");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("want");
    using S = state::TrailingSlot;
    // These rows fix the order of precedence: each sets conditions of lower rank as well or clears
    // those of higher rank, so swapping two checks in Trailing makes a row fail.
    QTest::newRow("number over hover and selection") << true << true << true << 3 << int(S::kNumber);
    QTest::newRow("hovered with unread: close") << false << true << false << 2 << int(S::kClose);
    QTest::newRow("selected: close") << false << false << true << 0 << int(S::kClose);
    QTest::newRow("unread") << false << false << false << 1 << int(S::kUnread);
    QTest::newRow("nothing") << false << false << false << 0 << int(S::kNothing);
  }
  void TrailingSlot() {
    QFETCH(bool, number);
    QFETCH(bool, hovering);
    QFETCH(bool, selected);
    QFETCH(int, unread);
    QFETCH(int, want);
    QCOMPARE(int(state::Trailing(number, hovering, selected, unread)), want);
  }

  void Glyph_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("want");
    const int agent = v1::SESSION_ROLE_AGENT, shell = v1::SESSION_ROLE_SHELL;
    QTest::newRow("no session") << false << "" << 0 << "terminal";
    // The shell role is deliberate: a known kind decides the glyph whatever the role is. The role
    // matters only when the kind is empty, as the last rows with an empty kind show.
    QTest::newRow("claude") << true << "claude" << shell << "sparkle";
    QTest::newRow("codex") << true << "codex" << agent << "circle.hexagongrid";
    QTest::newRow("other kind") << true << "gemini" << shell << "cpu";
    QTest::newRow("agent without kind") << true << "" << agent << "cpu";
    QTest::newRow("shell") << true << "" << shell << "terminal";
    QTest::newRow("kind is case-sensitive") << true << "Claude" << agent << "cpu";
  }
  void Glyph() {
    QFETCH(bool, present);
    QFETCH(QString, kind);
    QFETCH(int, role);
    QFETCH(QString, want);
    const v1::Session s = MakeSession(kind.toStdString(), role, v1::SESSION_STATUS_IDLE);
    QCOMPARE(QString::fromStdString(state::AgentGlyph(present ? &s : nullptr)), want);
  }

  void Spoken_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("attention");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("want");
    QTest::addColumn<int>("exit_code");  // -1: none
    QTest::addColumn<bool>("restart");
    QTest::newRow("idle connected") << true << int(v1::SESSION_STATUS_IDLE) << false << true << "t" << -1 << false;
    QTest::newRow("idle disconnected") << true << int(v1::SESSION_STATUS_IDLE) << false << false << "t, Not connected"
                                       << -1 << false;
    QTest::newRow("idle asking for attention")
        << true << int(v1::SESSION_STATUS_IDLE) << true << true << "t, Needs attention" << -1 << false;
    QTest::newRow("working") << true << int(v1::SESSION_STATUS_WORKING) << false << true << "t, Working" << -1 << false;
    QTest::newRow("starting") << true << int(v1::SESSION_STATUS_STARTING) << false << true << "t, Working" << -1
                              << false;
    QTest::newRow("waiting") << true << int(v1::SESSION_STATUS_WAITING) << true << true << "t, Waiting" << -1 << false;
    QTest::newRow("lost") << true << int(v1::SESSION_STATUS_LOST) << false << true << "t, Error" << -1 << false;
    QTest::newRow("exited cleanly") << true << int(v1::SESSION_STATUS_EXITED) << false << true
                                    << "t, No running session" << -1 << false;
    QTest::newRow("no session") << false << 0 << false << true << "t, No running session" << -1 << false;
    // A lost connection outranks the missing session; the same tab while connected is spoken as
    // "No running session".
    QTest::newRow("no session disconnected") << false << 0 << false << false << "t, Not connected" << -1 << false;
    const int exited = v1::SESSION_STATUS_EXITED, lost = v1::SESSION_STATUS_LOST;
    // The exit code separates the two ends of an exited session: 2 is spoken as an error, 0 as no
    // running session. Attention is set in both rows and changes neither answer.
    QTest::newRow("exited with failure") << true << exited << true << true << "t, Error" << 2 << false;
    QTest::newRow("exited with 0") << true << exited << true << true << "t, No running session" << 0 << false;
    QTest::newRow("lost by a restart") << true << lost << false << true << "t, No running session" << -1 << true;
    // No enumerator has the value 42, so the status itself gives no words and attention decides.
    QTest::newRow("unknown status asking") << true << 42 << true << true << "t, Needs attention" << -1 << false;
  }
  void Spoken() {
    QFETCH(bool, present);
    QFETCH(int, status);
    QFETCH(bool, attention);
    QFETCH(bool, connected);
    QFETCH(QString, want);
    QFETCH(int, exit_code);
    QFETCH(bool, restart);
    v1::Session s = MakeSession("", v1::SESSION_ROLE_SHELL, status);
    s.set_attention(attention);
    // Negative values leave the field unset, so a row can tell a session with no exit code from
    // one that ended with 0.
    if (exit_code >= 0) s.set_exit_code(exit_code);
    if (restart) s.set_end_reason(v1::SESSION_END_REASON_RESTART);
    QCOMPARE(QString::fromStdString(state::SpokenLabel("t", present ? &s : nullptr, connected)), want);
  }

  void Titles() {
    v1::Session s = MakeSession("claude", v1::SESSION_ROLE_AGENT, v1::SESSION_STATUS_IDLE);
    // The escape character is replaced by the visible symbol U+241B, while the printable "[1m"
    // after it stays as it is.
    QCOMPARE(state::ShownTitle(Tab("a", "build\x1b[1m"), &s), std::string("build\u241b[1m"));
    QCOMPARE(state::ShownTitle(Tab("a"), &s), std::string("claude"));
    QCOMPARE(state::ShownTitle(Tab("a"), nullptr), std::string("session"));
    QCOMPARE(state::PlaceholderTitle(&s), std::string("claude"));
  }

  void UnreadCountsBySessionId() {
    state::DaemonState mirror(std::chrono::system_clock::now());
    v1::Snapshot snap;
    // The snapshot gets notifications but no sessions, so the counts below can come only from the
    // session ids stored in the notifications.
    auto note = [&](const std::string& id, const std::string& session) {
      v1::SessionNotification* n = snap.add_notifications();
      n->set_id(id);
      n->set_session_id(session);
    };
    note("n1", "s1");
    note("n2", "s1");
    note("n3", "gone");  // the mirror holds no such session
    mirror.Apply(StreamUpdate::Snapshot(snap));
    QCOMPARE(state::UnreadCount(mirror, "s1"), 2);
    QCOMPARE(state::UnreadCount(mirror, "gone"), 1);
    QCOMPARE(state::UnreadCount(mirror, "s2"), 0);
  }

  void Drops() {
    state::TabStripModel m;
    Calls calls;
    calls.Attach(m);
    m.SetTabs({Tab("a"), Tab("b"), Tab("c")});
    QVERIFY(!m.Drop("b", {}));
    QVERIFY(!m.Drop("b", {"b"}));            // on itself
    // Only the first string counts: "a" is a tab of this strip, but it comes second and does not
    // rescue the drop.
    QVERIFY(!m.Drop("b", {"/tmp/x", "a"}));  // text from elsewhere, or a tab of another pane
    QVERIFY(m.Drop("a", {"c", "junk"}));
    QVERIFY(m.Drop("c", {"a"}));
    // The recorder does not reorder the model's tabs, so the second drop still sees a, b, c and
    // sends c's index 2. The three refused drops left no line.
    QCOMPARE(calls.lines, (std::vector<std::string>{"move c 0", "move a 2"}));
  }

  void EqualWritesNotify() {
    state::TabStripModel m;
    // The spies must exist before the first write, since they count only signals emitted after
    // their creation.
    QSignalSpy tabs(&m, &state::TabStripModel::TabsChanged);
    QSignalSpy selected(&m, &state::TabStripModel::SelectedChanged);
    m.SetTabs({Tab("a"), Tab("b")});
    m.SetTabs({Tab("a"), Tab("b")});
    m.SetSelected("a");
    m.SetSelected("a");
    // The second, equal write of tabs and of selection emits nothing. The two differing lists that
    // follow bring the tabs count from 1 to 3.
    QCOMPARE(tabs.count(), 1);
    QCOMPARE(selected.count(), 1);
    m.SetTabs({Tab("a"), Tab("b", "x")});  // one field of one tab
    m.SetTabs({Tab("a")});
    QCOMPARE(tabs.count(), 3);
  }

  // The commit decisions, each from a fresh edit of tab "a" whose custom
  // title is custom, shown as shown, the field ending with typed.
  void Commit_data() {
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("want");
    // The text differs from the empty custom title but equals the title the edit started from, so
    // merely opening and closing the editor does not turn an automatic title into a custom one.
    QTest::newRow("unchanged automatic title") << ""
                                               << "claude"
                                               << "claude"
                                               << "";
    QTest::newRow("unchanged custom title") << "build"
                                            << "build"
                                            << "build"
                                            << "";
    QTest::newRow("spaces trimmed") << ""
                                    << "claude"
                                    << "  fix ci \n"
                                    << "rename a 'fix ci'";
    // An empty title is a real answer here: it differs from "build" and is sent, which is how a
    // custom title is removed.
    QTest::newRow("cleared custom title") << "build"
                                          << "build"
                                          << ""
                                          << "rename a ''";
    // The blank trims to an empty text, which differs from "claude" but equals the custom title
    // the tab already has, so there is nothing to send.
    QTest::newRow("cleared without custom title") << ""
                                                  << "claude"
                                                  << " "
                                                  << "";
    QTest::newRow("same as custom after trim") << "build"
                                               << "build"
                                               << " build "
                                               << "";
    QTest::newRow("automatic title typed as custom") << ""
                                                     << "claude"
                                                     << "claude "
                                                     << "rename a 'claude'";
  }
  void Commit() {
    QFETCH(QString, custom);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, want);
    state::TabStripModel m;
    Calls calls;
    calls.Attach(m);
    m.SetTabs({Tab("a", custom.toStdString())});
    m.BeginRename("a");
    m.StartDraft(shown.toStdString());
    m.SetDraft(typed.toStdString());
    m.CommitRename("a", m.draft());
    // The edit must close in every row, including those that send nothing.
    QVERIFY(!m.editing());
    QVERIFY(!m.original());
    QCOMPARE(calls.lines, want.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{want.toStdString()});
  }

  void EditSequence() {
    state::TabStripModel m;
    Calls calls;
    calls.Attach(m);
    m.SetTabs({Tab("a"), Tab("b"), Tab("c")});

    m.BeginRename("zz");  // unknown tab
    QVERIFY(!m.editing());

    m.BeginRename("a");
    QCOMPARE(m.editing(), std::optional<std::string>("a"));
    QCOMPARE(m.draft(), std::string());
    m.StartDraft("one");
    m.StartDraft("two");  // later calls of the same edit change nothing
    QCOMPARE(m.original(), std::optional<std::string>("one"));
    QCOMPARE(m.draft(), std::string("one"));
    m.SetDraft("first");
    m.BeginRename("a");  // already being edited: the draft stays
    QCOMPARE(m.draft(), std::string("first"));

    // Opening another tab's editor commits this edit first.
    m.BeginRename("b");
    // The callback has already run when BeginRename returns, with the draft "first" set against
    // the original "one".
    QCOMPARE(calls.lines, (std::vector<std::string>{"rename a 'first'"}));
    QCOMPARE(m.editing(), std::optional<std::string>("b"));
    // Original and draft start over with each edit; a leftover original would make StartDraft
    // ignore b's title.
    QVERIFY(!m.original());
    QCOMPARE(m.draft(), std::string());

    // b's editor never started: ending it cancels and sends nothing.
    m.EndRename();
    QVERIFY(!m.editing());
    QCOMPARE(calls.lines.size(), size_t(1));

    // A commit for a tab other than the edited one, or after the edit
    // closed, does nothing.
    m.BeginRename("c");
    m.StartDraft("c");
    m.SetDraft("new");
    m.CommitRename("b", "x");
    QCOMPARE(m.editing(), std::optional<std::string>("c"));
    m.CancelRename();
    QCOMPARE(m.draft(), std::string("new"));  // cancel keeps the text
    m.CommitRename("c", "new");
    QCOMPARE(calls.lines.size(), size_t(1));

    // The tab went away under the edit.
    m.BeginRename("c");
    m.StartDraft("c");
    m.SetTabs({Tab("a"), Tab("b")});
    // The text differs from the original "c", so the absent tab is what holds the rename back.
    m.CommitRename("c", "gone");
    QVERIFY(!m.editing());
    QCOMPARE(calls.lines.size(), size_t(1));
  }

  void FocusCheck() {
    // The clock is declared before the model because it must outlive it, and locals are destroyed
    // in reverse order.
    FakePauseClock clock;
    state::TabStripModel m(&clock);
    Calls calls;
    calls.Attach(m);
    m.SetTabs({Tab("a"), Tab("b")});

    // The field never took focus: committed after half a second.
    m.BeginRename("a");
    m.StartDraft("a");
    m.SetDraft("typed");
    bool focus = false;
    // The returned pause has to be kept, since dropping it cancels the check. The lambda reads
    // focus by reference, so the value that counts is the one at the moment the clock fires.
    auto pause = m.WatchFocus("a", [&] { return focus; });
    QCOMPARE(clock.PendingLengths(), (std::vector<std::chrono::milliseconds>{500ms}));
    QVERIFY(clock.Fire());
    QVERIFY(!m.editing());
    QCOMPARE(calls.lines, (std::vector<std::string>{"rename a 'typed'"}));

    // The field holds focus: the edit stays open.
    m.BeginRename("b");
    m.StartDraft("b");
    focus = true;
    pause = m.WatchFocus("b", [&] { return focus; });
    QVERIFY(clock.Fire());
    QCOMPARE(m.editing(), std::optional<std::string>("b"));

    // The field went away first: the check never runs.
    focus = false;
    pause = m.WatchFocus("b", [&] { return focus; });
    pause.reset();
    QVERIFY(!clock.Fire());
    // The open edit is the telling check: b's draft equals its original, so a commit would have
    // closed the edit without adding a line to calls.
    QCOMPARE(m.editing(), std::optional<std::string>("b"));
    QCOMPARE(calls.lines.size(), size_t(1));
  }
};

// The guiless main creates a QCoreApplication only, so the test needs no display; nothing in it
// opens a window.
QTEST_GUILESS_MAIN(TabStripModelTest)
#include "tab_strip_model_test.moc"

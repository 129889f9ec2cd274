// The close flow against the recording commands and a recording prompter:
// which calls each kind of tab gets, when the user is asked and with what
// text, and what is shown when calls fail. The message box prompter
// offscreen.
#include "app/Corvane/Panes/tab_closer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/Corvane/Panes/recording_kill_prompter.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::orvikclient::StreamUpdate;
using corvane::panes::KillPrompter;
using corvane::panes::MessageBoxKillPrompter;
using corvane::panes::RecordingKillPrompter;
using corvane::panes::TabCloseCommands;
using corvane::panes::TabClosePage;
using corvane::panes::TabCloser;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

using Call = std::vector<std::string>;

errs::Error Failure(DaemonError::Kind kind, const std::string& message) {
  return DaemonError{kind, message}.ToError();
}

v1::Session Session(int status, int role, const std::string& agent = "") {
  v1::Session s;
  s.set_id("s1");
  s.set_workspace_id("w1");
  s.set_status(static_cast<v1::SessionStatus>(status));
  s.set_role(static_cast<v1::SessionRole>(role));
  s.set_agent_kind(agent);
  return s;
}

v1::Session IdleShell() { return Session(v1::SESSION_STATUS_IDLE, v1::SESSION_ROLE_SHELL); }

v1::SessionForeground Foreground(bool known, bool busy, const std::string& program) {
  v1::SessionForeground f;
  f.set_known(known);
  f.set_busy(busy);
  f.set_program(program);
  return f;
}

// One page with one tab t1 of session s1 in workspace w1 ("api").
struct Page {
  explicit Page(std::optional<v1::Session> session, std::optional<bool> confirm = std::nullopt)
      : state(std::chrono::system_clock::now()),
        closer(state, TabCloseCommands::Of(fake),
               TabClosePage{[this](const std::string&, const std::string&) { return exited; },
                            [this]() -> QWidget* { return in_window ? &window : nullptr; },
                            [this](const std::string& message, const errs::Error& err) {
                              shown.push_back(message + ": " + err.message());
                            }},
               &prompter) {
    Set(std::move(session), confirm);
    tab.set_id("t1");
    tab.set_session_id("s1");
  }

  void Set(std::optional<v1::Session> session, std::optional<bool> confirm = std::nullopt) {
    v1::Snapshot snapshot;
    v1::Workspace* w = snapshot.add_workspaces();
    w->set_id("w1");
    w->set_name("api");
    if (session) *snapshot.add_sessions() = *session;
    if (confirm) {
      v1::Setting* s = snapshot.add_settings();
      s->set_key("confirm_busy_close");
      s->set_value(*confirm ? "true" : "false");
    }
    state.Apply(StreamUpdate::Snapshot(snapshot));
  }

  void Close() {
    closer.CloseTab(tab, "w1", [this] { ++ended; });
  }

  std::vector<Call> Calls() const { return fake.CallLines(); }
  std::vector<std::string> Prompts() const {
    std::vector<std::string> out;
    for (const auto& a : prompter.asked) out.push_back(a.text);
    return out;
  }

  RecordingCommands fake;
  RecordingKillPrompter prompter;
  QWidget window;
  bool in_window = true;
  bool exited = false;
  std::vector<std::string> shown;
  int ended = 0;
  DaemonState state;
  TabCloser closer;
  v1::TabItem tab;
};

}  // namespace

Q_DECLARE_METATYPE(std::optional<v1::SessionForeground>)

class TabCloserTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A tab without a session in the state leaves the layout by an edit;
  // an ended session is closed whatever the setting, nothing asked.
  void WithoutLiveSession() {
    Page unknown(std::nullopt);
    unknown.Close();
    QCOMPARE(unknown.Calls(), (std::vector<Call>{{"Edit", "w1"}}));
    auto edit = std::any_cast<v1::LayoutEdit>(unknown.fake.calls()[0].request);
    QCOMPARE(edit.close_tab().tab_id(), std::string("t1"));
    QVERIFY(unknown.fake.Fail(0, Failure(DaemonError::Kind::kNotConnected, "")));
    QCOMPARE(unknown.shown, std::vector<std::string>{"Could not close the tab: not connected to orvikd"});
    QCOMPARE(unknown.ended, 1);

    for (int status : {v1::SESSION_STATUS_EXITED, v1::SESSION_STATUS_LOST}) {
      for (bool confirm : {true, false}) {
        Page ended(Session(status, v1::SESSION_ROLE_AGENT, "claude"), confirm);
        ended.Close();
        QCOMPARE(ended.Calls(), (std::vector<Call>{{"Close", "s1"}}));
        QVERIFY(ended.fake.Answer(0));
        QVERIFY(ended.prompter.asked.empty());
        QCOMPARE(ended.ended, 1);
      }
    }
  }

  // A busy status always asks, the setting off or not, by the short name.
  void BusyAsks() {
    Page page(Session(v1::SESSION_STATUS_WORKING, v1::SESSION_ROLE_AGENT, "claude"), false);
    page.Close();
    QVERIFY(page.fake.calls().empty());
    QCOMPARE(page.Prompts(), std::vector<std::string>{"Kill claude in api?"});
    QCOMPARE(page.prompter.asked[0].window, &page.window);
    page.prompter.AnswerNext(true);
    QCOMPARE(page.Calls(), (std::vector<Call>{{"Kill", "s1", "true"}}));
    QVERIFY(page.fake.Answer(0));
    QCOMPARE(page.ended, 1);
    QVERIFY(page.shown.empty());
  }

  // A quiet session with the setting on: the daemon's foreground decides.
  void ForegroundDecides_data() {
    QTest::addColumn<std::optional<v1::SessionForeground>>("foreground");
    QTest::addColumn<QString>("prompt");  // empty: killed at once
    QTest::newRow("vim") << std::optional(Foreground(true, true, "vim")) << "Kill vim in api?";
    QTest::newRow("no program") << std::optional(Foreground(true, true, "")) << "Kill shell in api?";
    QTest::newRow("not busy") << std::optional(Foreground(true, false, "sh")) << "";
    QTest::newRow("unknown") << std::optional(Foreground(false, true, "vim")) << "";
    QTest::newRow("none") << std::optional<v1::SessionForeground>() << "";
    QTest::newRow("control") << std::optional(Foreground(true, true, "v\x1bim")) << "Kill v\u241bim in api?";
  }
  void ForegroundDecides() {
    QFETCH(std::optional<v1::SessionForeground>, foreground);
    QFETCH(QString, prompt);
    Page page(IdleShell());
    page.Close();
    QCOMPARE(page.Calls(), (std::vector<Call>{{"Foreground", "s1"}}));
    QVERIFY(page.fake.Answer(0, foreground));
    if (prompt.isEmpty()) {
      QVERIFY(page.prompter.asked.empty());
      QCOMPARE(page.Calls().back(), (Call{"Kill", "s1", "true"}));
    } else {
      QCOMPARE(page.Prompts(), std::vector<std::string>{prompt.toStdString()});
      QCOMPARE(page.fake.calls().size(), size_t(1));
    }
  }

  // The setting off kills a quiet session without asking the daemon; a
  // failed foreground request asks by the short name.
  void SettingAndFailure() {
    Page off(IdleShell(), false);
    off.Close();
    QCOMPARE(off.Calls(), (std::vector<Call>{{"Kill", "s1", "true"}}));

    Page failed(IdleShell());
    failed.Close();
    QVERIFY(failed.fake.Fail(0, Failure(DaemonError::Kind::kFailed, "deadline exceeded")));
    QCOMPARE(failed.Prompts(), std::vector<std::string>{"Kill shell in api?"});
    QVERIFY(failed.shown.empty());
  }

  // The state is read again after the foreground request.
  void ChangedWhileAsking() {
    Page exited(IdleShell());
    exited.Close();
    exited.Set(Session(v1::SESSION_STATUS_EXITED, v1::SESSION_ROLE_SHELL));
    QVERIFY(exited.fake.Answer(0, std::optional(Foreground(true, true, "vim"))));
    QCOMPARE(exited.Calls(), (std::vector<Call>{{"Foreground", "s1"}, {"Close", "s1"}}));

    Page gone(IdleShell());
    gone.Close();
    gone.Set(std::nullopt);
    QVERIFY(gone.fake.Answer(0, std::optional(Foreground(true, true, "vim"))));
    QCOMPARE(gone.Calls(), (std::vector<Call>{{"Foreground", "s1"}, {"Edit", "w1"}}));
    QVERIFY(gone.prompter.asked.empty() && exited.prompter.asked.empty());

    Page now_busy(IdleShell());
    now_busy.Close();
    now_busy.Set(Session(v1::SESSION_STATUS_WORKING, v1::SESSION_ROLE_SHELL));
    QVERIFY(now_busy.fake.Answer(0, std::optional<v1::SessionForeground>()));
    QCOMPARE(now_busy.Prompts(), std::vector<std::string>{"Kill shell in api?"});
  }

  // Cancel sends nothing and ends the flow, so that the next close asks
  // again; a close of a tab whose flow runs starts nothing.
  void CancelThenAgain() {
    Page page(Session(v1::SESSION_STATUS_WAITING, v1::SESSION_ROLE_AGENT, "codex"));
    page.Close();
    page.Close();
    QCOMPARE(page.prompter.asked.size(), size_t(1));
    QVERIFY(page.closer.IsClosing("t1"));
    page.prompter.AnswerNext(false);
    QVERIFY(page.fake.calls().empty());
    QVERIFY(!page.closer.IsClosing("t1"));
    QCOMPARE(page.ended, 1);
    page.Close();
    QCOMPARE(page.Prompts(), (std::vector<std::string>{"Kill codex in api?", "Kill codex in api?"}));
  }

  // Without a window, a close that needs a question does nothing at all.
  void NoWindow() {
    Page page(Session(v1::SESSION_STATUS_WORKING, v1::SESSION_ROLE_SHELL));
    page.in_window = false;
    page.Close();
    QVERIFY(page.fake.calls().empty() && page.prompter.asked.empty());
    QCOMPARE(page.ended, 1);
  }

  // A terminal that has exited: its session is closed; a refusal goes on
  // as for a live session, any other failure is shown.
  void ExitedTerminal() {
    Page refused(Session(v1::SESSION_STATUS_WORKING, v1::SESSION_ROLE_SHELL));
    refused.exited = true;
    refused.Close();
    QCOMPARE(refused.Calls(), (std::vector<Call>{{"Close", "s1"}}));
    QVERIFY(refused.fake.Fail(0, Failure(DaemonError::Kind::kRefused, "session is running")));
    QCOMPARE(refused.Prompts(), std::vector<std::string>{"Kill shell in api?"});
    QVERIFY(refused.shown.empty());

    Page failed(Session(v1::SESSION_STATUS_WORKING, v1::SESSION_ROLE_SHELL));
    failed.exited = true;
    failed.Close();
    QVERIFY(failed.fake.Fail(0, Failure(DaemonError::Kind::kFailed, "socket closed")));
    QCOMPARE(failed.shown, std::vector<std::string>{"Could not close the tab: socket closed"});
    QVERIFY(failed.prompter.asked.empty());
  }

  // A failed kill falls back to a close; only when that fails as well is
  // anything shown, and then the kill's error.
  void KillFallsBack() {
    Page saved(IdleShell(), false);
    saved.Close();
    QVERIFY(saved.fake.Fail(0, Failure(DaemonError::Kind::kFailed, "kill failed")));
    QCOMPARE(saved.Calls().back(), (Call{"Close", "s1"}));
    QVERIFY(saved.fake.Answer(1));
    QVERIFY(saved.shown.empty());
    QCOMPARE(saved.ended, 1);

    Page both(IdleShell(), false);
    both.Close();
    QVERIFY(both.fake.Fail(0, Failure(DaemonError::Kind::kFailed, "kill failed")));
    QVERIFY(both.fake.Fail(1, Failure(DaemonError::Kind::kRefused, "close refused")));
    QCOMPARE(both.shown, std::vector<std::string>{"Could not close the tab: kill failed"});
  }

  void Prompt() {
    v1::Workspace w;
    w.set_name("api");
    QCOMPARE(TabCloser::KillPrompt("vim", &w), std::string("Kill vim in api?"));
    QCOMPARE(TabCloser::KillPrompt("vim", nullptr), std::string("Kill vim in this workspace?"));
    w.set_title("a\nb\u202e");
    QCOMPARE(TabCloser::KillPrompt("v\tim\x07", &w), std::string("Kill v\tim\u2407 in a\u240ab\ufffd?"));
  }

  // The message box: window-modal, "Kill" then "Cancel", plain text.
  void MessageBox() {
    QWidget window;
    window.resize(400, 300);
    window.show();
    MessageBoxKillPrompter prompter;
    std::vector<bool> answers;
    for (int i = 0; i < 2; ++i) {
      prompter.Ask(&window, "Kill <b>vim</b> in api?", [&](bool kill) { answers.push_back(kill); });
      QMessageBox* box = nullptr;
      QTRY_VERIFY((box = window.findChild<QMessageBox*>()) != nullptr && box->isVisible());
      QCOMPARE(box->windowModality(), Qt::WindowModal);
      QCOMPARE(box->text(), QStringLiteral("Kill <b>vim</b> in api?"));
      QCOMPARE(box->textFormat(), Qt::PlainText);
      QList<QAbstractButton*> buttons = box->buttons();
      QCOMPARE(buttons.size(), 2);
      QCOMPARE(box->buttonRole(buttons[0]) == QMessageBox::AcceptRole ? buttons[0]->text() : buttons[1]->text(),
               QStringLiteral("Kill"));
      QCOMPARE(box->defaultButton()->text(), QStringLiteral("Kill"));
      if (i == 0) {
        box->defaultButton()->click();
      } else {
        QTest::keyClick(box, Qt::Key_Escape);
      }
      QTRY_COMPARE(answers.size(), size_t(i + 1));
      QTRY_VERIFY(window.findChild<QMessageBox*>() == nullptr);
    }
    QCOMPARE(answers, (std::vector<bool>{true, false}));
  }
};

QTEST_MAIN(TabCloserTest)
#include "tab_closer_test.moc"

// The clean-up sheet offscreen over the recording commands: the progress
// line, the rows and their detail lines, a run that fails once (the sheet
// stays) and one that succeeds (it closes), and "Nothing to clean up.".
#include "app/Corvane/Sheets/cleanup_sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/Corvane/Sheets/sheet_host.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::orvikclient::StreamUpdate;
using corvane::sheets::CleanupModel;
using corvane::sheets::CleanupSheet;
using corvane::sheets::SheetHost;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;

namespace {

// Visibility is judged relative to w, so a hidden label such as the empty error line does not
// count even though it is still a child. The text must match exactly.
bool Shows(QWidget* w, const QString& text) {
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (l->isVisibleTo(w) && l->text() == text) return true;
  }
  return false;
}

// The sheet is declared after the model, the commands and the mirror, so it is destroyed before
// them. One recorder serves as both the forge and the clean-up commands, which puts every call in
// a single numbered sequence.
struct Rig {
  Rig() {
    v1::Snapshot s;
    v1::Project* p = s.add_projects();
    p->set_id("p1");
    p->set_name("app");
    for (const char* id : {"w1", "w2"}) {
      v1::Workspace* w = s.add_workspaces();
      w->set_id(id);
      w->set_project_id("p1");
      w->set_kind(v1::WORKSPACE_KIND_WORKTREE);
      w->set_name(std::string("ws-") + id);
    }
    state.Apply(StreamUpdate::Snapshot(s));
    model = std::make_shared<CleanupModel>(std::nullopt, &state);
    sheet = std::make_unique<CleanupSheet>(model, &fake, &fake, [this] { ++closes; });
  }
  v1::ListCleanupCandidatesResponse Answer() const {
    v1::ListCleanupCandidatesResponse r;
    v1::CleanupCandidate* a = r.add_candidates();
    a->set_workspace_id("w1");
    a->set_number(12);
    a->set_action(v1::CLEANUP_ACTION_REMOVE);
    // A minute past three full days, and below 100 seconds past two hours, so the time the test
    // itself takes does not change the expected ages.
    a->mutable_merged_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 3 * 86400 - 60);
    v1::CleanupCandidate* b = r.add_candidates();
    b->set_workspace_id("w2");
    b->set_number(13);
    b->set_action(v1::CLEANUP_ACTION_ARCHIVE);
    b->mutable_closed_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 7300);
    return r;
  }
  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands fake;
  std::shared_ptr<CleanupModel> model;
  std::unique_ptr<CleanupSheet> sheet;
  int closes = 0;
};

}  // namespace

class CleanupSheetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void RunsAndClosesAfterACleanRun() {
    // Detail passes no locale to AgeText, which then uses the default one; fixing it here fixes
    // the words.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    // Showing the sheet triggers its load, which is call 0.
    r.sheet->show();
    QCOMPARE(r.fake.CallLines()[0], (std::vector<std::string>{"ListCleanupCandidates", "<none>", "true"}));
    QVERIFY(Shows(r.sheet.get(), "Checking pull requests\u2026") || !r.sheet->clean_up_button()->isEnabled());
    r.sheet->Archive();  // nothing yet
    QCOMPARE(r.fake.calls().size(), 1u);
    QVERIFY(r.fake.Answer(0, r.Answer()));
    // QTRY runs the event loop until the condition holds, giving queued work the chance to reach
    // the sheet.
    QTRY_COMPARE(r.sheet->boxes().size(), 2u);
    QTRY_VERIFY(Shows(r.sheet.get(), "Remove \u00b7 app \u00b7 #12 \u00b7 merged 3 days ago"));
    QVERIFY(Shows(r.sheet.get(), "Archive \u00b7 app \u00b7 #13 \u00b7 closed 2 hours ago"));

    // The second fails: the sheet stays with the failure on its row.
    r.sheet->clean_up_button()->click();
    // A second start during the run is ignored: the count stays at the load plus the removal of
    // w1.
    r.sheet->Archive();  // already started
    QCOMPARE(r.fake.calls().size(), 2u);
    QVERIFY(r.fake.Answer(1, false));
    // Call 2, for w2, exists only because call 1 was answered on the line before.
    QVERIFY(r.fake.Fail(2, DaemonError{DaemonError::Kind::kFailed, "locked"}.ToError()));
    QTRY_VERIFY(Shows(r.sheet.get(), "locked"));
    QCOMPARE(r.closes, 0);
    // w1 succeeded and left, so the one remaining row is w2.
    QCOMPARE(r.sheet->boxes().size(), 1u);

    // The retry succeeds and the sheet closes itself.
    QTRY_VERIFY(r.sheet->clean_up_button()->isEnabled());
    r.sheet->clean_up_button()->click();
    // Only w2 is retried, as call 3 after the load and the two actions of the first run.
    QVERIFY(r.fake.Answer(3));
    QTRY_COMPARE(r.closes, 1);
  }

  // On the window, Return is Clean Up, whichever button comes first.
  void ReturnCleansUp() {
    // The rig's own sheet is never shown here, so it loads nothing; call 0 comes from the second
    // sheet, which the host presents over the same model.
    Rig r;
    QWidget window;
    window.resize(800, 600);
    window.show();
    SheetHost host(&window);
    int ended = 0;
    host.Present([&] { ++ended; }, [&](SheetHost::Close close) {
      return new CleanupSheet(r.model, &r.fake, &r.fake, std::move(close));
    });
    QApplication::setActiveWindow(host.sheet());
    QVERIFY(QTest::qWaitForWindowActive(host.sheet()));
    QVERIFY(r.fake.Answer(0, r.Answer()));
    // Answering the load starts no action by itself; only the key press below does.
    QTRY_COMPARE(r.fake.calls().size(), 1u);
    QTRY_VERIFY(host.sheet()->findChild<QCheckBox*>() != nullptr);
    QWidget* focus = QApplication::focusWidget();
    // The key goes to whatever has the focus, or to the sheet when nothing has, so the test does
    // not depend on which widget was focused first.
    QTest::keyClick(focus != nullptr ? focus : host.sheet(), Qt::Key_Return);
    QTRY_COMPARE(r.fake.calls().size(), 2u);
    QVERIFY(r.fake.Answer(1, false));
    QTRY_COMPARE(r.fake.calls().size(), 3u);
    QVERIFY(r.fake.Answer(2));
    // Counts the host's end callback, not r.closes, because this sheet was given the host's close
    // function.
    QTRY_COMPARE(ended, 1);
  }

  void NothingToCleanUp() {
    Rig r;
    r.sheet->show();
    QVERIFY(r.fake.Answer(0, v1::ListCleanupCandidatesResponse()));
    QTRY_VERIFY(Shows(r.sheet.get(), "Nothing to clean up."));
    QVERIFY(!r.sheet->clean_up_button()->isEnabled());
    r.sheet->cancel_button()->click();
    // Cancel calls the close function directly from the click, so no waiting is needed.
    QCOMPARE(r.closes, 1);
  }
};

// Real widgets are created, so this needs a full QApplication.
QTEST_MAIN(CleanupSheetTest)
#include "cleanup_sheet_test.moc"

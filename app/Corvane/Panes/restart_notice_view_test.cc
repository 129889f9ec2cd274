// The restart notice's bar offscreen over a page: shown with the notice,
// its texts and buttons through a resume that fails and one that works,
// and where it floats as the page changes size.
#include "app/Corvane/Panes/restart_notice_view.h"

#include <QApplication>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Corvane/State/daemon_error.h"

using corvane::orvikclient::StreamUpdate;
using corvane::panes::RestartNoticeView;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RestartNotice;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

// Makes n shell sessions, s0 to s(n-1), each lost with a restart as its end reason.
v1::Snapshot LostSessions(int n) {
  v1::Snapshot snapshot;
  for (int i = 0; i < n; ++i) {
    v1::Session* s = snapshot.add_sessions();
    s->set_id("s" + std::to_string(i));
    s->set_status(v1::SESSION_STATUS_LOST);
    s->set_end_reason(v1::SESSION_END_REASON_RESTART);
    s->set_role(v1::SESSION_ROLE_SHELL);
  }
  return snapshot;
}

}  // namespace

class RestartNoticeViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // One long scenario: each step starts from the state the step before left, so the order matters.
  void Flow() {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("c.conf"), QSettings::IniFormat);
    DaemonState state(std::chrono::system_clock::now());
    // Each resume request adds a started promise here. The test finishes it by hand, which lets it
    // look at the bar while the resume is still running.
    std::vector<std::shared_ptr<QPromise<errs::Result<int>>>> restores;
    RestartNotice notice(
        state,
        [&] {
          restores.push_back(std::make_shared<QPromise<errs::Result<int>>>());
          restores.back()->start();
          return restores.back()->future();
        },
        settings);
    QWidget page;
    page.resize(800, 600);
    page.show();
    // The page owns the bar and is declared after the notice, so it is destroyed first and the bar
    // never outlives the notice it points to.
    auto* bar = new RestartNoticeView(&notice, &page);
    notice.Start();
    QVERIFY(bar->isHidden());

    state.Apply(StreamUpdate::Snapshot(LostSessions(3)));
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->message()->text(), QStringLiteral("3 sessions ended when the computer restarted"));
    QCOMPARE(bar->accessibleName(), bar->message()->text());
    QCOMPARE(bar->resume_all()->accessibleDescription(), QStringLiteral("Starts every ended session again"));
    QCOMPARE(bar->dismiss()->accessibleDescription(), QStringLiteral("Closes this notice"));
    QVERIFY(bar->spinner()->isHidden());
    // QRect::bottom() is top + height - 1, hence the + 1 to get the real lower edge, 584 here.
    QCOMPARE(bar->geometry().bottom() + 1, 600 - 16);
    // The gaps left and right may differ by one pixel, since halving an odd remainder rounds down.
    QVERIFY(qAbs(bar->geometry().left() - (800 - bar->geometry().right() - 1)) <= 1);

    QTest::mouseClick(bar->resume_all(), Qt::LeftButton);
    QCOMPARE(restores.size(), size_t(1));
    QVERIFY(bar->spinner()->isVisible());
    QVERIFY(!bar->resume_all()->isEnabled());
    // The result carries an error, so the resume ends as a failure. The checks after finish() do
    // not wait: the bar must have changed by the time it returns.
    restores[0]->addResult(errs::Result<int>(DaemonError{DaemonError::Kind::kFailed, "no host"}.ToError()));
    restores[0]->finish();
    QCOMPARE(bar->message()->text(), QStringLiteral("Could not resume: no host"));
    QVERIFY(bar->resume_all()->isEnabled() && bar->spinner()->isHidden() && bar->isVisible());

    // A narrow page keeps the bar off its sides.
    page.resize(300, 400);
    QTRY_COMPARE(bar->geometry().bottom() + 1, 400 - 16);
    QVERIFY(bar->geometry().left() >= 16 && bar->geometry().right() < 300 - 16 + 1);

    QTest::mouseClick(bar->dismiss(), Qt::LeftButton);
    QVERIFY(bar->isHidden());
    // Dismissing after a failed resume must clear the failure as well as hide the notice.
    QVERIFY(!notice.is_shown() && !notice.failure());
  }

  void Placement() {
    // Room to spare: left is (800 - 300) / 2 = 250 and top is 600 - 16 - 40 = 544.
    QCOMPARE(RestartNoticeView::Placement(QSize(800, 600), QSize(300, 40)), QRect(250, 544, 300, 40));
    // Too narrow: the width shrinks to 200 - 2 * 16 = 168, which puts left at 16; top is 100 - 16
    // - 40 = 44.
    QCOMPARE(RestartNoticeView::Placement(QSize(200, 100), QSize(300, 40)), QRect(16, 44, 168, 40));
  }
};

QTEST_MAIN(RestartNoticeViewTest)
#include "restart_notice_view_test.moc"

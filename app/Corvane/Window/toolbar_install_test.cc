// The toolbar on the real main window: its buttons drive the window's
// history and columns, the columns' collapse comes back to the toolbar,
// and a mark-read the daemon refuses becomes an alert. No daemon answers:
// the commands fail as when it is away.
#include "app/Corvane/Window/toolbar_install.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/Corvane/Settings/notification_authorizing.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/Window/header_view.h"
#include "app/Corvane/Window/history_button.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/Window/unread_popover.h"
#include "app/Corvane/Window/window_rig_testing.h"
#include "app/Corvane/Window/window_toolbar.h"
#include "app/Vitrel/Sources/terminal_app.h"

namespace v1 = corvane::v1;
using corvane::settings::NotificationsModel;
using corvane::settings::NotificationStatus;
using corvane::window::MainWindowController;
using corvane::window::WindowToolbar;
using corvane::window::testing::Allowed;

namespace {

struct Rig {
  Rig() {
    settings = std::make_unique<QSettings>(dir.path() + "/corvane.conf", QSettings::IniFormat);
    orvik = corvane::window::testing::WaitingOrvik(dir.path());
    f.Project("p", "app");
    for (const char* id : {"alpha", "beta"}) f.Workspace(id, "p").set_path(dir.path().toStdString());
    f.snapshot().mutable_workspaces(0)->mutable_change_request()->set_number(7);
    f.Workspace("waiting", "p").mutable_activity()->set_severity(v1::SEVERITY_WAITING);
    v1::SessionNotification* n = f.snapshot().add_notifications();
    n->set_id("n1");
    n->set_session_id("s1");
    n->set_workspace_id("alpha");
    n->set_title("done");
    f.State();
    corvane::vitrel::TerminalApp::Options o;
    o.bus = QDBusConnection(QStringLiteral("none"));
    terminal = std::make_unique<corvane::vitrel::TerminalApp>(std::move(o));
    MainWindowController::Options w;
    w.state = &f.Mirror();
    w.commands = &commands;
    w.terminal = terminal.get();
    w.launcher = corvane::state::PaneLauncher{orvik.toStdString()};
    w.settings = settings.get();
    w.beep = [this] { ++beeps; };
    window = std::make_unique<MainWindowController>(std::move(w));
    toolbar = corvane::window::InstallWindowToolbar(*window, f.Mirror(), commands, notifications);
    window->show();
  }
  ~Rig() { window.reset(); }

  QTemporaryDir dir;
  QString orvik;
  std::unique_ptr<QSettings> settings;
  corvane::sidebar::testing::Fixture f;
  corvane::state::DaemonCommands commands{
      []() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
        return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
      }};
  std::unique_ptr<corvane::vitrel::TerminalApp> terminal;
  Allowed authorizer;
  NotificationsModel notifications{&authorizer};
  std::unique_ptr<MainWindowController> window;
  WindowToolbar* toolbar = nullptr;
  int beeps = 0;
};

}  // namespace

class ToolbarInstallTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ButtonsDriveTheWindow() {
    Rig r;
    QCOMPARE(r.window->toolbar(), static_cast<QToolBar*>(r.toolbar));
    QVERIFY(!r.toolbar->back_button()->isEnabled());

    // Two visits: Back is offered, and goes to the first.
    r.window->sidebar().Select("alpha", true);
    r.window->sidebar().Select("beta", true);
    QTRY_VERIFY(r.toolbar->back_button()->isEnabled());
    QVERIFY(!r.toolbar->forward_button()->isEnabled());
    Q_EMIT r.toolbar->back_menu()->aboutToShow();
    QVERIFY(!r.toolbar->back_menu()->actions().isEmpty());
    QCOMPARE(r.toolbar->back_menu()->actions().at(0)->text(), QStringLiteral("alpha\tapp"));
    r.toolbar->back_button()->SetHoldDelay(std::chrono::hours(1));
    QTest::mouseClick(r.toolbar->back_button(), Qt::LeftButton);
    QCOMPARE(r.window->sidebar().selection().value_or("-"), std::string("alpha"));
    QTRY_VERIFY(r.toolbar->forward_button()->isEnabled());
    QTest::mouseClick(r.toolbar->forward_button(), Qt::LeftButton);
    QCOMPARE(r.window->sidebar().selection().value_or("-"), std::string("beta"));

    // The inspector button opens the column and says so.
    QVERIFY(r.window->inspector_collapsed());
    QCOMPARE(r.toolbar->inspector_button()->accessibleName(), QStringLiteral("Show Inspector"));
    QTest::mouseClick(r.toolbar->inspector_button(), Qt::LeftButton);
    QVERIFY(!r.window->inspector_collapsed());
    QTRY_COMPARE(r.toolbar->inspector_button()->accessibleName(), QStringLiteral("Hide Inspector"));
    // So does the menu's command, which the toolbar does not see coming.
    r.window->Perform(corvane::shortcuts::ShortcutId::kToggleInspector);
    QTRY_COMPARE(r.toolbar->inspector_button()->accessibleName(), QStringLiteral("Show Inspector"));

    // Hiding the sidebar shows the waiting pill; the pill brings it back.
    QVERIFY(!r.toolbar->Item(WindowToolbar::kWaitingPill)->isVisible());
    QTest::mouseClick(r.toolbar->sidebar_toggle_button(), Qt::LeftButton);
    QVERIFY(r.window->sidebar_collapsed());
    QTRY_VERIFY(r.toolbar->Item(WindowToolbar::kWaitingPill)->isVisible());
    QCOMPARE(r.toolbar->waiting_button()->text(), QStringLiteral("1 waiting"));
    QTest::mouseClick(r.toolbar->waiting_button(), Qt::LeftButton);
    QVERIFY(!r.window->sidebar_collapsed());
    QTRY_VERIFY(!r.toolbar->Item(WindowToolbar::kWaitingPill)->isVisible());

    // The title band is on it: a double-click on the header's crumbs stays
    // theirs, one on the empty middle maximises.
    r.window->sidebar().Select("alpha", true);
    r.toolbar->on_toggle_inspector = [] {};
    QTRY_VERIFY(r.toolbar->header()->crumb_button()->isVisible());
    QTest::mouseDClick(r.toolbar->header()->crumb_button(), Qt::LeftButton);
    QVERIFY(!r.window->isMaximized());
    QTest::mouseDClick(r.toolbar->widgetForAction(r.toolbar->Item("flexibleSpace")), Qt::LeftButton);
    QTRY_VERIFY(r.window->isMaximized());
    r.window->showNormal();
  }

  void RefusedMarkReadIsAnAlert() {
    Rig r;
    r.toolbar->ToggleUnread();
    auto* popover = r.toolbar->popover();
    QVERIFY(popover->isVisible());
    QTest::mouseClick(popover->mark_all_button(), Qt::LeftButton);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = r.window->findChild<QMessageBox*>()) != nullptr);
    QCOMPARE(box->text(), QStringLiteral("Could not mark the notifications read"));
    QCOMPARE(box->informativeText(), QStringLiteral("not connected to orvikd"));
    // The rows stay until the daemon says they were read.
    QCOMPARE(popover->rows().size(), size_t(1));
    // Gone while the window is whole: the window follows the focus, which
    // moves as a dialog goes.
    delete box;
  }
};

QTEST_MAIN(ToolbarInstallTest)
#include "toolbar_install_test.moc"

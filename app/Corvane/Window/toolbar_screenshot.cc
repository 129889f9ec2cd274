// Draws the window toolbar over a made-up mirror, once with the sidebar
// column shown and once collapsed (the waiting pill then shows), with a
// workspace on a stack selected, unread notifications and the capsule
// slot empty; then, the sidebar still collapsed, with orvikd not
// responding for 12 s (the capsule and its Restart Daemon button); saves
// the three as PNGs, for review by eye.
//
//   corvane_toolbar_screenshot out-dir
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/Corvane/Connection/connection_capsule.h"
#include "app/Corvane/Connection/fake_ticker.h"
#include "app/Corvane/Settings/notification_authorizing.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/Window/window_toolbar.h"

namespace v1 = corvane::v1;
namespace settings = corvane::settings;

namespace {

// Stands in for the system's permission prompt. Both answers are futures that are already
// finished, so the notifications model gets "authorized" with no user and no event loop needed.
class Allowed : public settings::NotificationAuthorizing {
 public:
  QFuture<settings::NotificationStatus> AuthorizationStatus() override {
    return QtFuture::makeReadyFuture(settings::NotificationStatus::kAuthorized);
  }
  QFuture<bool> RequestAuthorization() override { return QtFuture::makeReadyFuture(true); }
};

// Gives the toolbar something to draw in each of its items: a title, a diff, git marks, a stack,
// waiting workspaces and unread notifications. It must run before the fixture's State is read in
// main.
void Fill(corvane::sidebar::testing::Fixture& f) {
  f.Project("app", "corvane");
  auto& w = f.Workspace("w-parser", "app", 1);
  w.set_title("parser rewrite");
  w.set_branch("parser");
  w.set_path("/tmp");
  w.mutable_diff()->set_files(7);
  w.mutable_diff()->set_added(120);
  w.mutable_diff()->set_removed(48);
  w.mutable_git()->set_upstream("origin/parser");
  w.mutable_git()->set_ahead_upstream(2);
  v1::Stack* stack = w.mutable_stack();
  stack->set_base_branch("main");
  const v1::CIState cis[] = {v1::CI_STATE_PASSING, v1::CI_STATE_PENDING, v1::CI_STATE_FAILING};
  // Gives each layer a different look: 101 passes, 102 is pending and the current one, 103 fails
  // and needs a restack.
  for (int i = 0; i < 3; ++i) {
    v1::StackLayer* l = stack->add_layers();
    l->set_number(static_cast<uint64_t>(101 + i));
    l->set_ci(cis[i]);
    l->set_current(i == 1);
    l->set_needs_restack(i == 2);
  }
  // Two waiting workspaces make the pill read "2 waiting". They are not the selected one, so the
  // header stays that of w-parser.
  for (const char* id : {"w-a", "w-b"}) f.Workspace(id, "app", 2).mutable_activity()->set_severity(v1::SEVERITY_WAITING);
  // The three notifications have ids n0 to n2 and a session each, so the bell's badge shows 3.
  for (int i = 0; i < 3; ++i) {
    v1::SessionNotification* n = f.snapshot().add_notifications();
    n->set_id("n" + std::to_string(i));
    n->set_session_id("s" + std::to_string(i));
    n->set_workspace_id("w-parser");
    n->set_title("Waiting for input");
  }
}

// Restarts that never end: the capsule's button is only drawn.
class IdleLauncher : public corvane::orvikclient::DaemonLaunching {
 public:
  void EnsureRunning(std::function<void(corvane::errs::Result<corvane::orvikclient::LaunchInfo>)>) override {}
  void Restart(const std::string&, std::function<void(corvane::errs::Error)>) override {}
  void Kill(std::function<void(corvane::errs::Error)>) override {}
};

// Makes a flat coloured block for one splitter column. A QLabel paints no background of its own,
// so without autoFillBackground the palette's Window colour would not show. The label has no
// parent yet; the splitter takes ownership when it is added.
QWidget* Column(const QString& text, const QColor& color) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  QPalette p = label->palette();
  p.setColor(QPalette::Window, color);
  label->setPalette(p);
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_toolbar_screenshot out-dir\n");
    // Exit code 2 means wrong usage; 1 is kept for an image that could not be saved.
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Settings live in a temporary directory, so the run neither reads nor changes the user's own.
  // It is declared before the QSettings, which therefore writes itself out before the directory is
  // removed.
  QTemporaryDir dir;
  QSettings defaults(dir.path() + "/corvane.conf", QSettings::IniFormat);
  corvane::sidebar::testing::Fixture f;
  Fill(f);
  corvane::sidebar::SidebarController sidebar(f.State(), defaults);
  Allowed authorizer;
  settings::NotificationsModel notifications(&authorizer);

  QMainWindow window;
  auto* split = new QSplitter;
  split->addWidget(Column(QStringLiteral("sidebar"), QColor(0xec, 0xec, 0xee)));
  split->addWidget(Column(QStringLiteral("page"), QColor(0x1e, 0x1e, 0x22)));
  // The widths add up to the 1160 the window is resized to below.
  split->setSizes({260, 900});
  window.setCentralWidget(split);
  bool collapsed = false;
  auto* toolbar = new corvane::window::WindowToolbar(f.Mirror(), notifications, sidebar, split);
  // The toolbar asks for the flag through this callback and captures it by reference, so a later
  // change shows at the next Refresh. Hiding the splitter's column does not set the flag.
  toolbar->sidebar_collapsed = [&] { return collapsed; };
  // Back is enabled with w-a as its one entry and forward is disabled, so both looks of the arrows
  // are in the image.
  toolbar->navigation_state = [] { return corvane::window::Navigation{true, false, {"w-a"}}; };
  window.addToolBar(toolbar);
  window.resize(1160, 160);
  window.show();
  toolbar->Start();
  // With w-parser selected, ToolbarStateOf has a shown workspace, which the header, the diff item
  // and the folder depend on.
  sidebar.Select("w-parser", false);
  toolbar->Refresh();

  // The link to a daemon that stopped answering 12 s ago.
  IdleLauncher launcher;
  // The fake ticker's time is set 12 s ahead of the system clock, so the outage can be drawn at
  // that age without a real wait.
  corvane::connection::FakeTicker ticker(std::chrono::system_clock::now() + std::chrono::seconds(12));
  corvane::connection::ConnectionModel link(
      &f.Mirror(), &launcher,
      corvane::state::DaemonCommands([]() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
        // Every request for a connection fails with kNotConnected, so no daemon is contacted.
        return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
      }),
      "stable", dir.path().toStdString());

  int rc = 0;
  auto save = [&](const char* name) {
    // Saving does not create the directory: if it is missing, each save fails and rc becomes 1.
    // The remaining images are still tried.
    if (!toolbar->grab().save(out.filePath(QString::fromLatin1(name)))) rc = 1;
  };
  // A zero timer fires once the events already queued are handled. Nesting the steps therefore
  // lets the layout changes of one step settle before the next grab; grabbing right after Refresh
  // could catch the old layout. The lambdas use main's locals by reference, which works because
  // main stays in exec until quit.
  QTimer::singleShot(0, &window, [&] {
    save("toolbar-sidebar.png");
    collapsed = true;
    split->widget(0)->hide();
    toolbar->Refresh();
    QTimer::singleShot(0, &window, [&] {
      save("toolbar-collapsed.png");
      // The mirror is disconnected and the capsule put in its slot before Refresh, so that the
      // last image has both.
      f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
      toolbar->SetConnectionWidget(new corvane::connection::ConnectionCapsule(&link, &ticker));
      toolbar->Refresh();
      QTimer::singleShot(0, &window, [&] {
        save("toolbar-not-responding.png");
        app.quit();
      });
    });
  });
  app.exec();
  return rc;
}

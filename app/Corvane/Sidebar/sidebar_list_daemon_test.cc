// The sidebar's list, offscreen, over the real daemon in a home of its own
// with real git repositories: keys on the list, a workspace with a running
// session archived from its menu through the alert, a folder dropped on
// the list, and the collapsed groups kept for the next run.
#include <QApplication>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QTreeView>

#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Sidebar/sidebar_view.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::sidebar::ActionSeams;
using corvane::sidebar::Alert;
using corvane::sidebar::MenuEntry;
using corvane::sidebar::SidebarActions;
using corvane::sidebar::SidebarController;
using corvane::sidebar::SidebarItemModel;
using corvane::sidebar::SidebarView;
using orvikclient_test::TestHome;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;
using std::chrono::seconds;

namespace {

constexpr int kWaitMs = 60000;

// The alerts answered with scripted buttons, none shown.
struct Answers {
  std::vector<Alert> shown;
  std::vector<int> buttons;
  ActionSeams Seams() {
    ActionSeams seams;
    seams.present = [this](const Alert& alert) {
      shown.push_back(alert);
      int button = buttons.empty() ? -1 : buttons.front();
      if (!buttons.empty()) buttons.erase(buttons.begin());
      return QtFuture::makeReadyFuture(button);
    };
    seams.busy = [] { return false; };
    return seams;
  }
};

std::string Named(const state::DaemonState& mirror, const std::string& name) {
  for (const auto& [id, w] : mirror.workspaces()) {
    if (w.name() == name) return id;
  }
  return "";
}

// One run of the sidebar: the stream to the daemon, its mirror, the
// controller over the settings file, and the list shown.
struct Run {
  explicit Run(const TestHome& home)
      : launcher(ORVIK_BIN, seconds(60), seconds(60), seconds(60)),
        stream(&launcher, orvikclient::AppVersion()),
        mirror(std::chrono::system_clock::now()),
        commands([this]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
          if (auto live = stream.LiveConnection()) return live;
          return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
        }),
        settings(home.Path() + "/corvane.conf", QSettings::IniFormat),
        controller(mirror, settings),
        actions(controller, mirror, commands, answers.Seams()),
        view(controller, actions, mirror, [](const std::string&) {}) {
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &mirror, &state::DaemonState::Apply);
    view.SetClock([this] { return clock; });
    view.resize(300, 700);
    view.show();
    stream.Start();
  }
  ~Run() { stream.Stop(); }

  SidebarItemModel& model() { return view.model(); }
  QTreeView* list() { return view.list(); }
  void Key(Qt::Key key) { QTest::keyClick(list(), key); }
  std::string Selected() const { return controller.selection().value_or("-"); }
  // The row's menu entry of that text, run as the menu would.
  bool RunEntry(const std::string& row, const std::string& text) {
    for (MenuEntry& e : view.MenuAt(model().IndexOf(row))) {
      if (e.text == text && e.enabled && e.action) {
        e.action();
        return true;
      }
    }
    return false;
  }

  orvikclient::DaemonLauncher launcher;
  orvikclient::EventStream stream;
  state::DaemonState mirror;
  state::DaemonCommands commands;
  QSettings settings;
  SidebarController controller;
  Answers answers;
  SidebarActions actions;
  std::chrono::milliseconds clock{0};
  SidebarView view;
};

}  // namespace

class SidebarListDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ListOverTheDaemon() {
    TestHome home;
    home.StartDaemon();
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    for (const char* name : {"alpha", "beta"}) {
      TestHome::Ran made = home.Orvik({"ws", "new", name, "--project", "repo"});
      QVERIFY2(made.code == 0, made.err.constData());
    }
    std::vector<std::string> sessions;
    for (int i = 0; i < 2; ++i) {
      TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/alpha", "--role", "shell", "--", "sleep", "1000"});
      QVERIFY2(run.code == 0, run.err.constData());
      sessions.push_back(QString::fromUtf8(run.out).section('\n', 0, 0).toStdString());
    }

    std::string project;
    {
      Run run(home);
      int activated = 0;
      run.controller.on_activate = [&] { ++activated; };
      QTRY_VERIFY_WITH_TIMEOUT(run.mirror.connected() && !Named(run.mirror, "beta").empty() &&
                                   run.mirror.sessions().size() == 2,
                               kWaitMs);
      const std::string checkout = Named(run.mirror, "checkout");
      const std::string alpha = Named(run.mirror, "alpha");
      const std::string beta = Named(run.mirror, "beta");
      project = run.mirror.projects().begin()->first;
      const std::string first_session = alpha + "/" + sessions[0];
      // The list shows the daemon's rows; the launch selection is made.
      QTRY_VERIFY_WITH_TIMEOUT(run.model().IndexOf(first_session).isValid(), kWaitMs);
      QVERIFY(run.controller.selection().has_value());

      // Arrows: down through the rows, into the session rows; left back to
      // the workspace, left again folds its sessions, right shows them.
      run.list()->setFocus();
      run.controller.Select(checkout, true);
      run.Key(Qt::Key_Down);
      QCOMPARE(run.Selected(), alpha);
      run.Key(Qt::Key_Down);
      QCOMPARE(run.Selected(), first_session);
      run.Key(Qt::Key_Left);
      QCOMPARE(run.Selected(), alpha);
      run.Key(Qt::Key_Left);
      QVERIFY(run.controller.collapsed().contains("workspace:" + alpha));
      QVERIFY(!run.model().IndexOf(first_session).isValid());
      run.Key(Qt::Key_Right);
      QVERIFY(run.model().IndexOf(first_session).isValid());
      // Type-select and Return.
      run.Key(Qt::Key_B);
      QCOMPARE(run.Selected(), beta);
      run.Key(Qt::Key_Return);
      QCOMPARE(activated, 1);

      // Archiving alpha from its menu: the daemon refuses while its
      // sessions run; the alert's first button kills them and archives.
      run.controller.Select(alpha, true);
      run.answers.buttons = {0};
      QVERIFY(run.RunEntry(alpha, "Archive"));
      QTRY_VERIFY_WITH_TIMEOUT(run.mirror.workspaces().at(alpha).has_archived_at(), kWaitMs);
      QCOMPARE(run.answers.shown.size(), size_t(1));
      QCOMPARE(run.answers.shown[0].buttons, (std::vector<std::string>{"Kill Sessions and Archive", "Cancel"}));
      auto ended = [&](const std::string& id) {
        auto s = run.mirror.sessions().find(id);
        return s == run.mirror.sessions().end() || s->second.status() == v1::SESSION_STATUS_EXITED ||
               s->second.status() == v1::SESSION_STATUS_LOST;
      };
      QTRY_VERIFY_WITH_TIMEOUT(ended(sessions[0]) && ended(sessions[1]), kWaitMs);
      TestHome::Ran listed = home.Orvik({"ws", "ls"});
      QVERIFY2(listed.code == 0 && !listed.out.contains("alpha") && listed.out.contains("beta"),
               listed.out.constData());
      // The row leaves the list and the selection goes to its neighbour.
      QTRY_VERIFY_WITH_TIMEOUT(!run.model().IndexOf(alpha).isValid(), kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(run.Selected(), beta, kWaitMs);
      QCOMPARE(run.list()->currentIndex(), run.model().IndexOf(beta));

      // A folder dropped on the list becomes a project.
      const QString other = home.InitRepo("other");
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(other)});
      const QPoint at = run.list()->viewport()->rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(run.list()->viewport(), &enter);
      QVERIFY(run.view.drop_targeted());
      QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(run.list()->viewport(), &drop);
      QVERIFY(drop.isAccepted());
      QVERIFY(!run.view.drop_targeted());
      QTRY_COMPARE_WITH_TIMEOUT(run.mirror.projects().size(), size_t(2), kWaitMs);

      // The project's header folds its group.
      QTRY_VERIFY_WITH_TIMEOUT(run.model().IndexOf("project:" + project).isValid(), kWaitMs);
      const QRect header = run.list()->visualRect(run.model().IndexOf("project:" + project));
      QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {}, header.center());
      QVERIFY(run.controller.collapsed().contains("project:" + project));
    }

    // The next run starts with the same groups folded.
    Run again(home);
    QVERIFY(again.controller.collapsed().contains("project:" + project));
    QTRY_VERIFY_WITH_TIMEOUT(again.mirror.connected() && again.model().IndexOf("project:" + project).isValid(),
                             kWaitMs);
    const QModelIndex header = again.model().IndexOf("project:" + project);
    QVERIFY(again.model().SectionAt(header)->collapsed);
    QVERIFY(!again.list()->isExpanded(header));
  }
};

QTEST_MAIN(SidebarListDaemonTest)
#include "sidebar_list_daemon_test.moc"

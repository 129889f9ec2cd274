// The inspector against the real daemon in a home of its own: a project
// whose remote is on github.com, with no account for it, shows why there is
// no pull-request list; its refresh goes to the daemon, whose refusal the
// footer shows.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/inspector_view.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::window::InspectorModel;
using corvane::window::InspectorView;
using corvane::window::ProjectList;
using orvikclient_test::TestHome;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;
using std::chrono::seconds;

namespace {

constexpr int kWaitMs = 60000;

bool Shows(QWidget* view, const QString& text) {
  for (QLabel* l : view->findChildren<QLabel*>()) {
    if (l->isVisibleTo(view) && l->text() == text) return true;
  }
  return false;
}

}  // namespace

class InspectorDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void RefreshGoesToTheDaemon() {
    TestHome home;
    home.StartDaemon();
    const QString repo = home.InitRepo("repo");
    QProcess git;
    git.setWorkingDirectory(repo);
    git.start("git", {"remote", "add", "origin", "https://github.com/mirelot/repo.git"});
    QVERIFY(git.waitForFinished(kWaitMs));
    TestHome::Ran added = home.Orvik({"project", "add", repo});
    QVERIFY2(added.code == 0, added.err.constData());

    orvikclient::DaemonLauncher launcher(ORVIK_BIN, seconds(60), seconds(60), seconds(60));
    orvikclient::EventStream stream(&launcher, orvikclient::AppVersion());
    state::DaemonState mirror(std::chrono::system_clock::now());
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &mirror, &state::DaemonState::Apply);
    state::DaemonCommands commands([&]() -> corvane::errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
      if (auto conn = stream.LiveConnection()) return conn;
      return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
    });
    QSettings settings(home.Path() + "/corvane.conf", QSettings::IniFormat);
    corvane::sidebar::SidebarController sidebar(mirror, settings);
    InspectorModel model(sidebar, mirror);
    InspectorView view(model, commands);
    view.resize(300, 800);
    view.show();
    stream.Start();
    QTRY_VERIFY_WITH_TIMEOUT(mirror.connected() && !mirror.workspaces().empty(), kWaitMs);
    sidebar.SelectInitialIfNeeded();
    QTRY_VERIFY_WITH_TIMEOUT(model.Workspace() != nullptr, kWaitMs);
    // The daemon learns the remote's host once its pull-request poller has
    // looked at the repository.
    QTRY_VERIFY_WITH_TIMEOUT(model.Workspace() && model.Workspace()->forge_host() == "github.com", kWaitMs);
    QVERIFY(model.ProjectPullRequests() == ProjectList::NotSetUp("github.com"));
    QTRY_VERIFY_WITH_TIMEOUT(Shows(&view, "Not set up for github.com"), kWaitMs);

    QPushButton* refresh = nullptr;
    for (QPushButton* b : view.findChildren<QPushButton*>()) {
      if (b->text() == "Refresh") refresh = b;
    }
    QVERIFY(refresh != nullptr);
    refresh->click();
    QVERIFY(model.IsRefreshing());
    QTRY_VERIFY_WITH_TIMEOUT(!model.refreshing(), kWaitMs);
    // The view follows the model in the next turn of the event loop.
    QTRY_VERIFY(refresh->isEnabled());
    // Without an account the daemon refuses; the footer says so in red,
    // for this workspace.
    QVERIFY(model.refresh_error());
    QCOMPARE(model.refresh_error()->workspace, model.Workspace()->id());
    QCOMPARE(model.RefreshMessage(), std::optional<std::string>("No forge access is set up for github.com"));
    QTRY_VERIFY_WITH_TIMEOUT(Shows(&view, "No forge access is set up for github.com"), kWaitMs);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InspectorDaemonTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "inspector_daemon_test.moc"

// The sidebar against the real daemon in a home of its own: workspaces made
// and changed with orvik land in the right groups through the event stream,
// and the selection follows an archived workspace to its neighbour.
#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::sidebar::SidebarController;
using corvane::sidebar::testing::Describe;
using orvikclient_test::TestHome;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;
using std::chrono::seconds;

namespace {

constexpr int kWaitMs = 60000;

// The id of the workspace with that name, "" while the mirror lacks it.
std::string WorkspaceNamed(const state::DaemonState& mirror, const std::string& name) {
  for (const auto& [id, w] : mirror.workspaces()) {
    if (w.name() == name) return id;
  }
  return "";
}

}  // namespace

class SidebarDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void CreatedWorkspacesLandInTheirGroups() {
    TestHome home;
    home.StartDaemon();
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);

    orvikclient::DaemonLauncher launcher(ORVIK_BIN, seconds(60), seconds(60), seconds(60));
    orvikclient::EventStream stream(&launcher, orvikclient::AppVersion());
    state::DaemonState mirror(std::chrono::system_clock::now());
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &mirror, &state::DaemonState::Apply);
    QSettings settings(home.Path() + "/corvane.conf", QSettings::IniFormat);
    SidebarController sidebar(mirror, settings);
    std::vector<std::string> selected;
    sidebar.on_select = [&](const std::optional<std::string>& w, const std::optional<std::string>&, bool) {
      selected.push_back(w.value_or("-"));
    };
    stream.Start();
    QTRY_VERIFY_WITH_TIMEOUT(mirror.connected() && mirror.projects().size() == 1, kWaitMs);
    const std::string project = mirror.projects().begin()->first;
    const std::string checkout = WorkspaceNamed(mirror, "checkout");
    QVERIFY(!checkout.empty());

    TestHome::Ran made = home.Orvik({"ws", "new", "feat", "--project", "repo"});
    QVERIFY2(made.code == 0, made.err.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!WorkspaceNamed(mirror, "feat").empty(), kWaitMs);
    const std::string feat = WorkspaceNamed(mirror, "feat");
    QTRY_COMPARE_WITH_TIMEOUT(Describe(sidebar.Sections()), "project:" + project + "[" + checkout + " " + feat + "]",
                              kWaitMs);

    sidebar.SelectInitialIfNeeded();
    QCOMPARE(sidebar.selection(), std::optional<std::string>(checkout));

    QCOMPARE(home.Orvik({"ws", "pin", "repo/feat"}).code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(Describe(sidebar.Sections()),
                              "pinned[" + feat + "] project:" + project + "[" + checkout + "]", kWaitMs);
    auto sections = sidebar.Sections();
    QCOMPARE(sections[0].rows[0].project, std::optional<std::string>("repo"));
    QCOMPARE(sections[1].hoisted.Text(), std::optional<std::string>("1 pinned"));

    // Archived from elsewhere while selected here: the neighbour recorded
    // for it takes the selection once the mirror drops it from the list.
    sidebar.Select(feat, true);
    sidebar.SetArchiveNeighbour(feat, checkout);
    QCOMPARE(home.Orvik({"ws", "archive", "repo/feat"}).code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(Describe(sidebar.Sections()), "project:" + project + "[" + checkout + "]", kWaitMs);
    sidebar.DropStaleSelection();
    QCOMPARE(sidebar.selection(), std::optional<std::string>(checkout));
    QCOMPARE(selected, (std::vector<std::string>{checkout, feat, checkout}));

    // Opening it again shows Archived first.
    QVERIFY(sidebar.SelectSession(feat, "none"));
    QVERIFY(sidebar.show_archived());
    QCOMPARE(Describe(sidebar.Sections()),
             "project:" + project + "[" + checkout + "] archived[" + feat + "]");
    stream.Stop();
  }
};

QTEST_GUILESS_MAIN(SidebarDaemonTest)
#include "sidebar_daemon_test.moc"

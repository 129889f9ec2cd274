// The inspector and its pull-request list built under a light chrome that
// then follows a navy terminal background (or built under it), and the
// whole main window when its chrome goes dark after it is up, offscreen:
// every text they paint keeps its contrast against what it is painted on
// (4.5 for body text; 3 for large and secondary text, lone symbols and the
// white of a current segment on the accent), the segment picker's labels
// among them.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/painted_text_testing.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Window/chrome_appearance.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/inspector_view.h"
#include "app/Corvane/Window/pull_requests_view.h"
#include "app/Corvane/Window/window_rig_testing.h"

using corvane::sidebar::SidebarController;
using corvane::state::PaintedText;
using corvane::state::RecordingCommands;
using namespace corvane::window;
namespace v1 = corvane::v1;

namespace {

v1::ChangeRequest Change(uint64_t number, const std::string& title, const std::string& branch) {
  v1::ChangeRequest cr;
  cr.set_number(number);
  cr.set_title(title);
  cr.set_url("https://github.com/o/r/pull/" + std::to_string(number));
  cr.set_head_branch(branch);
  cr.set_base_branch("main");
  cr.set_state(v1::CHANGE_STATE_OPEN);
  cr.mutable_opened_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 7200);
  return cr;
}

// Project "app" with its checkout and a worktree whose pull request has a
// stack and checks; the inspector builds the project's list over the
// recording commands.
struct Rig {
  QTemporaryDir dir;
  QSettings defaults{dir.path() + "/corvane.conf", QSettings::IniFormat};
  corvane::sidebar::testing::Fixture f;
  RecordingCommands commands;
  PullRequestLists lists;
  std::unique_ptr<SidebarController> sidebar;
  std::unique_ptr<InspectorModel> model;
  QWidget window;
  InspectorView* view = nullptr;

  Rig() {
    f.Project("p", "app").set_pr_polling(true);
    v1::Workspace& checkout = f.Workspace("checkout", "p", 1);
    checkout.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    checkout.set_branch("main");
    checkout.set_forge_host("github.com");
    v1::Workspace& w = f.Workspace("w1", "p", 2);
    w.set_forge_host("github.com");
    w.set_branch("feat-c");
    *w.mutable_change_request() = Change(12, "Speed up the parser", "feat-c");
    w.mutable_change_request()->mutable_fetched_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 240);
    v1::CICheck* check = w.mutable_change_request()->mutable_ci()->add_checks();
    check->set_name("build");
    check->set_state(v1::CI_STATE_FAILING);
    check->set_url("https://github.com/o/r/runs/1");
    w.mutable_change_request()->mutable_ci()->set_total(1);
    w.mutable_change_request()->mutable_ci()->set_failed(1);
    w.mutable_stack()->set_base_branch("main");
    for (const char* branch : {"feat-b", "feat-c"}) {
      v1::StackLayer* l = w.mutable_stack()->add_layers();
      l->set_branch(branch);
      l->set_number(11);
      l->set_state(v1::CHANGE_STATE_OPEN);
      l->set_current(std::string(branch) == "feat-c");
    }
    w.mutable_git()->set_upstream("origin/feat-c");
    v1::ForgeHost* host = f.snapshot().add_forge_hosts();
    host->set_host("github.com");
    host->set_state(v1::FORGE_HOST_STATE_OK);
    sidebar = std::make_unique<SidebarController>(f.State(), defaults);
    model = std::make_unique<InspectorModel>(*sidebar, f.State());
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    view = new InspectorView(*model, commands, &window);
    view->make_pull_request_list = [this](const PullRequestListRequest& r) -> QWidget* {
      return new PullRequestsView({&lists, r.project, r.name, &f.Mirror(), &commands, r.on_checkout, r.host, r.scroll},
                                  {});
    };
    column->addWidget(view);
    window.resize(300, 1400);
    window.show();
  }

  // The list's answer: one pull request to review, with an author.
  void AnswerList() {
    for (size_t i = 0; i < commands.calls().size(); ++i) {
      if (commands.calls()[i].name != "ListPullRequests") continue;
      v1::ListPullRequestsResponse r;
      r.mutable_review_requested()->set_total(1);
      v1::ProjectPullRequest* pr = r.mutable_review_requested()->add_items();
      *pr->mutable_change_request() = Change(5, "Fix the login form", "fix-login");
      pr->set_author("octocat");
      pr->set_can_create(true);
      r.mutable_mine()->set_total(0);
      r.mutable_all_open()->set_total(1);
      r.mutable_loaded_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 240);
      commands.Answer(i, r);
    }
  }
};

// A lone symbol (a check's mark) is read as an icon, not as text.
bool Symbol(const QString& text) { return text.size() == 1 && !text[0].isLetterOrNumber(); }

bool Large(const QFont& font) {
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
  return points >= 18 || (points >= 14 && font.weight() >= QFont::Bold);
}

// The texts of root that fall short of their bar, one line each; painted
// gets every text painted.
QStringList Faults(QWidget* root, QStringList* painted) {
  QStringList faults;
  for (const PaintedText& t : corvane::state::PaintTexts(root)) {
    *painted << t.text;
    // The current segment's white on the accent is the design's own pair.
    const bool on_accent = t.ground.rgb() == root->palette().color(QPalette::Highlight).rgb();
    const bool secondary = t.ink.rgb() == SecondaryTextColor(root->palette(), false).rgb() || Large(t.font) ||
                           Symbol(t.text) || on_accent;
    const double least = secondary ? 3.0 : 4.5;
    const double ratio = corvane::state::Contrast(t.ink, t.ground);
    if (ratio < least) {
      faults << QStringLiteral("\"%1\" %2 on %3: %4 < %5")
                    .arg(t.text, t.ink.name(), t.ground.name())
                    .arg(ratio, 0, 'f', 2)
                    .arg(least);
    }
  }
  return faults;
}

}  // namespace

class DarkChromeContrastTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void TextsKeepTheirContrast_data() {
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<bool>("dark_first");    // the chrome dark before the panel is built
    QTest::addColumn<QStringList>("texts");  // must be among those painted
    const QStringList worktree{"Speed up the parser", "feat-b", "build", "Branch", "origin/feat-c"};
    const QStringList checkout{"To review 1", "Mine 0", "All open 1", "Fix the login form", "octocat",
                               "fix-login", "Loaded 4 min ago"};
    for (bool dark_first : {false, true}) {
      const char* when = dark_first ? "built dark" : "dark after";
      QTest::addRow("worktree, %s: stack, pull request, checks, branch", when) << "w1" << dark_first << worktree;
      QTest::addRow("checkout, %s: the project's pull requests", when) << "checkout" << dark_first << checkout;
    }
  }
  void TextsKeepTheirContrast() {
    QFETCH(QString, workspace);
    QFETCH(bool, dark_first);
    QFETCH(QStringList, texts);
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(&r.window));
    // The terminal's navy background: the chrome follows it dark.
    const QColor navy(0x1b, 0x23, 0x36);
    if (dark_first) ApplyChrome(r.window, navy, Appearance::kLight);
    r.sidebar->Select(workspace.toStdString(), true);
    r.view->Sync();
    r.AnswerList();
    QCoreApplication::processEvents();
    ApplyChrome(r.window, navy, Appearance::kLight);
    QCOMPARE(AppearanceOf(r.window.palette()), Appearance::kDark);
    QCoreApplication::processEvents();

    QStringList painted;
    const QStringList faults = Faults(&r.window, &painted);
    for (const QString& text : texts) {
      QVERIFY2(painted.contains(text), qPrintable(text + " not in " + painted.join(" | ")));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }

  // The whole main window, its tab strip, header and diff among them, when
  // the terminal's background turns navy after it is up.
  void MainWindowFollows() {
    corvane::window::testing::WindowRig r("plain");
    r.window->sidebar().Select("alpha", true);
    r.window->ToggleInspector();
    QCoreApplication::processEvents();
    ApplyChrome(*r.window, QColor(0x1b, 0x23, 0x36), Appearance::kLight);
    QCoreApplication::processEvents();
    QStringList painted;
    const QStringList faults = Faults(r.window.get(), &painted);
    for (const QString& text : {"tab plain", "title plain", "\u22120", "title plain"}) {
      QVERIFY2(painted.contains(text), qPrintable(text + " not in " + painted.join(" | ")));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }
};

QTEST_MAIN(DarkChromeContrastTest)
#include "dark_chrome_contrast_test.moc"

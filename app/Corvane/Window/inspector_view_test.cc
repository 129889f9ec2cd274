// The inspector panel offscreen over a real mirror and sidebar controller,
// with the recording fake for its refresh.
#include "app/Corvane/Window/inspector_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/Corvane/Window/chrome_appearance.h"
#include "app/Corvane/Window/elided_label.h"

using corvane::sidebar::SidebarController;
using corvane::sidebar::testing::Fixture;
using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
using corvane::window::ElidedLabel;
using corvane::window::InspectorModel;
using corvane::window::InspectorView;
using corvane::window::PullRequestListRequest;
namespace v1 = corvane::v1;

namespace {

// The longest a QTRY wait may last, not a fixed delay: the wait ends as soon as its condition
// holds, so a passing test spends little of it.
constexpr int kWaitMs = 5000;

// Project p ("app", polling on) with worktrees w1 and w2 on github.com,
// whose account is fine; the panel shown, 300 wide.
struct Rig {
  // Members are made in this order and destroyed in reverse. The settings file lies in dir, so dir
  // must come first; view comes after model and commands because both must outlive it.
  QTemporaryDir dir;
  QSettings defaults{dir.path() + "/corvane.conf", QSettings::IniFormat};
  Fixture f;
  RecordingCommands commands;
  // Held by pointer so that the constructor body can fill the fixture before the controller, the
  // model and the view are made from it.
  std::unique_ptr<SidebarController> sidebar;
  std::unique_ptr<InspectorModel> model;
  std::unique_ptr<InspectorView> view;
  // The links the view let through, in the order clicked. A link refused by the view never gets
  // here.
  std::vector<QUrl> opened;

  Rig() {
    f.Project("p", "app").set_pr_polling(true);
    f.Workspace("w1", "p", 1).set_forge_host("github.com");
    f.Workspace("w2", "p", 2).set_forge_host("github.com");
    v1::ForgeHost* host = f.snapshot().add_forge_hosts();
    host->set_host("github.com");
    host->set_state(v1::FORGE_HOST_STATE_OK);
    // Each object takes the one made before it, so the projects, workspaces and host must already
    // be in the snapshot and this order must stay.
    sidebar = std::make_unique<SidebarController>(f.State(), defaults);
    model = std::make_unique<InspectorModel>(*sidebar, f.State());
    view = std::make_unique<InspectorView>(*model, commands);
    // Replaces the default, QDesktopServices, so that a click in a test is recorded and starts no
    // browser.
    view->open_url = [this](const QUrl& url) { opened.push_back(url); };
    // A fixed clock, so that "Last updated" has one right answer: data fetched at 10:00 UTC on
    // that day reads as 2 hours old.
    view->now = [] { return QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC); };
    view->locale = QLocale(QLocale::English, QLocale::UnitedStates);
    view->resize(300, 2000);
    // A hidden view puts off its updates until it is shown, so without this the tests would read a
    // panel that was never built.
    view->show();
  }
  // Gives the message inside the fixture's snapshot, not a copy. An edit through it reaches the
  // panel only after Apply(), or after f.State() and a turn of the event loop. An unknown id ends
  // the program, which is why nothing is returned after the loop.
  v1::Workspace& Ws(const std::string& id) {
    for (v1::Workspace& w : *f.snapshot().mutable_workspaces()) {
      if (w.id() == id) return w;
    }
    qFatal("no workspace %s", id.c_str());
  }
  // The mirror updated and the panel brought up to date.
  void Apply() {
    f.State();
    // The view would otherwise wait for the next turn of the event loop, and a test that reads
    // Texts() straight away would see the panel as it was.
    view->Sync();
  }
  void Select(const std::string& id) {
    sidebar->Select(id, true);
    view->Sync();
  }

  // Every visible text of the panel top to bottom, left to right: labels,
  // shortened labels, buttons (in brackets; "[-x]" when disabled).
  QStringList Texts() {
    struct Item {
      QPoint at;
      QString text;
    };
    std::vector<Item> items;
    for (QWidget* w : view->findChildren<QWidget*>()) {
      // Asks whether the widget would show if the view did, so hidden sections and the page not in
      // front are left out, while rows merely scrolled out of sight still count.
      if (!w->isVisibleTo(view.get())) continue;
      QString text;
      // Tried first so that the full text is taken even where the label has room for only a part.
      // Unlike the two branches below, this one also keeps an empty text.
      if (auto* e = qobject_cast<ElidedLabel*>(w)) {
        text = e->full_text();
      } else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty()) continue;
        text = l->text();
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Buttons that carry only an icon have no text and are left out, which is why the layers'
        // menu buttons are missing from the expected lists.
        if (b->text().isEmpty()) continue;
        text = (b->isEnabled() ? "[" : "[-") + b->text() + "]";
      } else {
        continue;
      }
      // Positions are turned into the view's own coordinates, since those of widgets with
      // different parents can't be compared.
      items.push_back({w->mapTo(view.get(), QPoint(0, 0)), text});
    }
    // Only texts with exactly the same top count as one row and are ordered by x. One that starts
    // a pixel lower comes after the whole row, even if it is further left.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return a.at.y() != b.at.y() ? a.at.y() < b.at.y() : a.at.x() < b.at.x();
    });
    QStringList out;
    for (const Item& i : items) out << i.text;
    return out;
  }
  // Takes the bare text, without the brackets of Texts(), and finds disabled buttons too. With
  // several of the same text it gives the first in child order, not the topmost; null when none is
  // visible. Menu items are actions, not buttons, and are never found.
  QAbstractButton* Button(const QString& text) {
    for (auto* b : view->findChildren<QAbstractButton*>()) {
      if (b->text() == text && b->isVisibleTo(view.get())) return b;
    }
    return nullptr;
  }
  // The items of each layer's actions menu, top row first.
  std::vector<QStringList> LayerMenus() {
    std::vector<std::pair<int, QStringList>> menus;
    for (auto* b : view->findChildren<QToolButton*>()) {
      // The buttons have no text to go by, so they are known by their accessible name.
      if (b->accessibleName() != "Layer actions" || !b->menu()) continue;
      QStringList items;
      for (QAction* a : b->menu()->actions()) items << a->text();
      // The height is kept beside the items because child order need not be the order on screen;
      // the sort below uses the height alone.
      menus.push_back({b->mapTo(view.get(), QPoint(0, 0)).y(), items});
    }
    std::sort(menus.begin(), menus.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QStringList> out;
    for (auto& m : menus) out.push_back(m.second);
    return out;
  }
};

// Layers are added from the base upwards, and the panel shows the last one added at the top.
// Number 0 makes a layer that has no pull request yet and so no link. The result points into w, so
// a caller can change the state, link or flags set here.
v1::StackLayer* AddLayer(v1::Workspace& w, const std::string& branch, uint64_t number) {
  v1::StackLayer* l = w.mutable_stack()->add_layers();
  l->set_branch(branch);
  l->set_number(number);
  l->set_state(v1::CHANGE_STATE_OPEN);
  if (number != 0) l->set_url("https://github.com/o/r/pull/" + std::to_string(number));
  return l;
}

// Matches a whole text, not a part of one, and gives -1 when it is absent. The cast is there
// because indexOf may return a type wider than int.
int IndexOf(const QStringList& texts, const QString& text) { return static_cast<int>(texts.indexOf(text)); }

}  // namespace

// Each slot makes its own Rig, so no mirror, selection or panel carries over from one test to the
// next, and the slots can be run alone or in another order.
class InspectorViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void NothingSelected() {
    Rig r;
    QCOMPARE(r.Texts(), QStringList{"No workspace selected"});
    r.Select("w1");
    QVERIFY(r.Texts().contains("[Refresh Workspace]"));
    // The workspace leaves the mirror while still selected.
    r.f.snapshot().mutable_workspaces()->erase(r.f.snapshot().mutable_workspaces()->begin());
    r.Apply();
    QCOMPARE(r.Texts(), QStringList{"No workspace selected"});
  }

  // Built under a light chrome that then goes dark: every text keeps its
  // contrast against the panel's background.
  void TextsFollowADarkChrome() {
    Rig r;
    r.Select("w1");
    // Set after the sections were built, so a label whose colour was fixed while building would
    // keep its dark text on the dark ground and fail below.
    r.view->setPalette(corvane::window::ForcedPalette(corvane::window::Appearance::kDark));
    const QColor ground = r.view->palette().color(QPalette::Window);
    // Relative luminance and contrast ratio as WCAG defines them: each channel is made linear,
    // then weighted. White on black gives (1 + 0.05) / (0 + 0.05) = 21, equal colours give 1.
    auto luminance = [](const QColor& c) {
      auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    int checked = 0;
    for (QLabel* label : r.view->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(r.view.get()) || label->text().isEmpty()) continue;
      const double a = luminance(label->palette().color(QPalette::WindowText)), b = luminance(ground);
      // The lighter one goes on top, so the ratio is the same for light text on dark and dark text
      // on light.
      const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
      QVERIFY2(ratio >= 3.0, qPrintable(label->text() + QString(" at %1").arg(ratio)));
      ++checked;
    }
    // Without this the test would pass if no label were visible and the loop checked nothing.
    QVERIFY(checked > 0);
  }

  void StackThenPullRequestThenChecks() {
    Rig r;
    v1::Workspace& w = r.Ws("w1");
    w.set_branch("feat-c");
    w.mutable_stack()->set_base_branch("main");
    AddLayer(w, "feat-a", 10)->set_state(v1::CHANGE_STATE_MERGED);
    // No number: the row reads "not pushed" where the others have "#10" and "#12".
    AddLayer(w, "feat-b", 0);
    v1::StackLayer* c = AddLayer(w, "feat-c", 12);
    c->set_current(true);
    c->set_review(v1::REVIEW_STATE_APPROVED);
    c->set_ci(v1::CI_STATE_FAILING);
    c->set_needs_restack(true);
    v1::ChangeRequest* pr = w.mutable_change_request();
    pr->set_number(12);
    pr->set_title("Speed up <b>the</b> parser");
    pr->set_url("https://github.com/o/r/pull/12");
    pr->set_base_branch("feat-b");
    pr->set_head_branch("feat-c");
    pr->set_state(v1::CHANGE_STATE_OPEN);
    pr->set_mergeable(v1::MERGEABLE_CONFLICTS);
    pr->set_stale(true);
    // Two hours before the rig's clock, which gives "Last updated 2 hours ago".
    pr->mutable_fetched_at()->set_seconds(QDateTime(QDate(2026, 12, 19), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
    // The counts are set apart from the checks listed below. The heading follows the counts: it
    // says "1 pending" although no listed check has the pending state.
    pr->mutable_ci()->set_total(3);
    pr->mutable_ci()->set_passed(1);
    pr->mutable_ci()->set_failed(1);
    pr->mutable_ci()->set_pending(1);
    auto check = [&](const char* name, v1::CIState state, const char* url) {
      v1::CICheck* k = pr->mutable_ci()->add_checks();
      k->set_name(name);
      k->set_state(state);
      k->set_url(url);
    };
    check("build", v1::CI_STATE_PASSING, "https://github.com/o/r/runs/1");
    check("lint", v1::CI_STATE_NONE, "https://github.com/o/r/runs/2");
    // The only link that leaves the workspace's host, github.com, so its row is shown disabled.
    check("deploy", v1::CI_STATE_FAILING, "https://ci.example.com/7");
    w.mutable_git()->set_upstream("origin/feat-c");
    w.mutable_git()->set_ahead_upstream(3);
    w.mutable_git()->set_behind_upstream(2);
    w.mutable_diff()->set_files(2);
    w.mutable_diff()->set_added(12);
    w.mutable_diff()->set_removed(3);
    w.mutable_diff()->set_base("HEAD");
    r.Apply();
    r.Select("w1");

    const QStringList t = r.Texts();
    // The layers come out in reverse of the order added, with the stack's base branch, "main",
    // under them. The whole list is compared, so an extra or misplaced text fails as well as a
    // missing one.
    const QStringList expected = {
        "Stack",
        "#12", "\u2717", "feat-c", "Open \u00b7 Approved",   // the top, current
        "not pushed", "feat-b", "Open",
        "#10", "feat-a", "Merged",
        "main",
        "Pull Request #12",
        "Speed up <b>the</b> parser",  // as plain text
        "feat-b \u2190 feat-c",
        "Open \u00b7 Has conflicts",
        "3 local commits not pushed \u00b7 Remote has newer commits",
        "Last updated 2 hours ago",
        "[Open PR in Browser]", "[Copy Branch Name]",
        "Checks \u00b7 1/3 passed \u00b7 1 failing \u00b7 1 pending",
        "[build]", "[lint]", "[-deploy]",
        "Branch",
        "origin/feat-c", "\u21913 \u21932",
        "Changes",
        "+12", "\u22123", "\u00b7 2 files",
        "[Refresh]",
    };
    QCOMPARE(t, expected);

    // Current: no fix; merged: no fix; not pushed: no link.
    const std::vector<QStringList> menus = r.LayerMenus();
    // Checked before indexing: QCOMPARE leaves the test on failure, so menus[2] is never read from
    // a shorter list. The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(menus.size(), size_t(3));
    QCOMPARE(menus[0], (QStringList{"Open PR in Browser", "Copy Branch Name"}));
    QCOMPARE(menus[1], (QStringList{"Fix This Layer in a New Workspace", "Copy Branch Name"}));
    QCOMPARE(menus[2], (QStringList{"Open PR in Browser", "Copy Branch Name"}));

    // A check on another host: disabled with its help; one on the host opens.
    QAbstractButton* deploy = r.Button("deploy");
    QCOMPARE(deploy->toolTip(), "No page on github.com");
    // Dimmed, its name still stands out from the panel.
    {
      const QImage drawn = deploy->grab().toImage();
      const QColor ground = r.view->palette().color(QPalette::Window);
      // Starts at the lightest gray, so a button that draws nothing leaves a difference of zero or
      // less and fails.
      int darkest = 255;
      for (int y = 0; y < drawn.height(); ++y) {
        // The leftmost 18 columns are skipped, so that what is drawn there isn't taken for the
        // name.
        for (int x = 18; x < drawn.width(); ++x) darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
      }
      // The name must be darker than the panel by 60 of 255 gray levels: on a ground of 240, some
      // pixel has to be 180 or less. This holds for dark text on a light panel only.
      QVERIFY2(qGray(ground.rgb()) - darkest >= 60, qPrintable(QString("%1 on %2").arg(darkest).arg(qGray(ground.rgb()))));
    }
    QCOMPARE(r.Button("build")->toolTip(), "Open the check's page");
    r.Button("build")->click();
    r.Button("Open PR in Browser")->click();
    QCOMPARE(r.opened, (std::vector<QUrl>{QUrl("https://github.com/o/r/runs/1"), QUrl("https://github.com/o/r/pull/12")}));
  }

  void LayerActions() {
    Rig r;
    v1::Workspace& w = r.Ws("w1");
    AddLayer(w, "base-layer", 4)->set_url("http://github.com/o/r/pull/4");  // http: never opened
    AddLayer(w, "top", 5)->set_current(true);
    r.Apply();
    std::vector<std::pair<std::string, std::string>> fixes;
    r.view->fix_layer = [&](const std::string& b, const std::string& p) { fixes.push_back({b, p}); };
    r.Select("w1");
    // A stack without a pull request of the workspace: no Pull Request section.
    QVERIFY(!r.Texts().contains("Pull Request"));
    QVERIFY(!r.Texts().contains("No pull request"));
    const std::vector<QStringList> menus = r.LayerMenus();
    // Row 1 is the lower layer, as "top" was added last. Its http link is refused, so the item
    // that opens the pull request is missing.
    QCOMPARE(menus[1], (QStringList{"Fix This Layer in a New Workspace", "Copy Branch Name"}));
    for (auto* b : r.view->findChildren<QToolButton*>()) {
      // Tool buttons without a menu give an empty list here, so that no null menu is read.
      for (QAction* a : b->menu() ? b->menu()->actions() : QList<QAction*>{}) {
        if (a->text() == "Fix This Layer in a New Workspace") a->trigger();
      }
    }
    // A single call, though every menu was searched: the current layer offers no fix. The handler
    // gets the branch first, then the project's id.
    QCOMPARE(fixes, (std::vector<std::pair<std::string, std::string>>{{"base-layer", "p"}}));
  }

  void SevenLayersAndSixtyChecks() {
    Rig r;
    v1::Workspace& w = r.Ws("w1");
    for (int i = 1; i <= 7; ++i) AddLayer(w, "layer-" + std::to_string(i), static_cast<uint64_t>(i));
    v1::ChangeRequest* pr = w.mutable_change_request();
    pr->set_number(7);
    pr->mutable_ci()->set_total(60);
    for (int i = 0; i < 60; ++i) pr->mutable_ci()->add_checks()->set_name("check " + std::to_string(i));
    r.Apply();
    r.Select("w1");
    QCOMPARE(r.LayerMenus().size(), size_t(7));
    const QStringList t = r.Texts();
    QVERIFY(IndexOf(t, "#7") < IndexOf(t, "#1"));
    int checks = 0;
    // The prefix includes the mark of a disabled button, so a check that was enabled would not be
    // counted and the total would fall below 60.
    for (const QString& s : t) checks += s.startsWith("[-check ") ? 1 : 0;
    QCOMPARE(checks, 60);  // no links: all disabled

    // A total but no checks: no Checks section.
    pr->mutable_ci()->clear_checks();
    r.Apply();
    const QStringList after = r.Texts();
    QVERIFY(std::none_of(after.begin(), after.end(), [](const QString& s) { return s.startsWith("Checks"); }));
  }

  void InPlaceOfAPullRequest() {
    Rig r;
    std::vector<PullRequestListRequest> made;
    r.Select("w1");
    // No list to embed yet: the text for none.
    QCOMPARE(r.Texts(), (QStringList{"Pull Request", "No pull request", "[Refresh Workspace]"}));

    // Setting the handler raises no signal and changes no input of the view. It is the new
    // workspace kind below that makes the panel look again and ask for the list.
    r.view->make_pull_request_list = [&](const PullRequestListRequest& request) {
      made.push_back(request);
      return new QLabel("the list of " + QString::fromStdString(request.name));
    };
    r.Ws("w1").set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    r.Apply();
    QCOMPARE(r.Texts(), (QStringList{"the list of app", "[Refresh Workspace]"}));
    QCOMPARE(made.size(), size_t(1));
    QCOMPARE(made[0].project, "p");
    QCOMPARE(made[0].host, "github.com");
    QVERIFY(made[0].on_checkout);
    // A change elsewhere in the workspace keeps the list it made.
    r.Ws("w1").mutable_diff()->set_added(3);
    r.Apply();
    QCOMPARE(made.size(), size_t(1));
    QVERIFY(r.Texts().contains("the list of app"));

    QVERIFY(r.Texts().contains("+3"));
    // The diff goes too, so that no Changes section appears in the exact list compared below.
    r.Ws("w1").clear_diff();
    r.f.snapshot().mutable_projects(0)->set_pr_polling(false);
    r.Apply();
    QCOMPARE(r.Texts(), (QStringList{"Pull Request", "Pull requests are off for this project.", "[Refresh]"}));

    int accounts = 0;
    r.view->open_accounts = [&] { ++accounts; };
    // Polling is still off from the step before. The account's state is what the panel reports, so
    // it comes before the note that pull requests are off.
    r.f.snapshot().mutable_forge_hosts(0)->set_state(v1::FORGE_HOST_STATE_NOT_SET_UP);
    r.Ws("w1").set_forge_host("github.com");
    r.Apply();
    QCOMPARE(r.Texts(), (QStringList{"Pull Request", "Not set up for github.com", "[Set Up Accounts\u2026]", "[Refresh]"}));
    r.Button("Set Up Accounts\u2026")->click();
    QCOMPARE(accounts, 1);
  }

  void BranchRows() {
    Rig r;
    v1::Workspace& w = r.Ws("w1");
    w.set_branch("feat");
    w.mutable_git()->set_upstream("origin/feat");
    w.mutable_git()->set_base("origin/main");
    // The count behind is left unset and reads as 0, hence "4 ahead, 0 behind" in both the arrows
    // and the spoken name.
    w.mutable_git()->set_ahead_base(4);
    r.Apply();
    r.Select("w1");
    QStringList t = r.Texts();
    QVERIFY(t.contains("origin/feat"));
    QVERIFY(t.contains("origin/main"));
    QVERIFY(t.contains("\u21914 \u21930"));
    bool spoken = false;
    // The arrows mean little when read aloud, so the row must carry the counts in words as its
    // accessible name.
    for (QWidget* c : r.view->findChildren<QWidget*>()) spoken |= c->accessibleName() == "origin/main: 4 ahead, 0 behind";
    QVERIFY(spoken);

    // The base is the branch's own remote: no base row; nothing but the
    // header and the note without an upstream.
    w.mutable_git()->set_upstream("");
    // The branch is "feat", so "origin/feat" is its own remote and comparing against it as a base
    // would say nothing new.
    w.mutable_git()->set_base("origin/feat");
    w.mutable_git()->set_base_moved(true);
    r.Apply();
    t = r.Texts();
    // Only the texts from the heading to the end are compared, which also shows that no other row
    // follows the note.
    QCOMPARE(t.mid(IndexOf(t, "Branch")), (QStringList{"Branch", "The base has new commits on the forge", "[Refresh Workspace]"}));

    w.clear_git();
    r.Apply();
    QVERIFY(!r.Texts().contains("Branch"));
  }

  void RefreshFooter() {
    Rig r;
    r.Select("w1");
    r.Button("Refresh Workspace")->click();
    // The call is recorded during the click itself, whereas the footer follows through the event
    // loop and has to be waited for.
    QCOMPARE(r.commands.CallLines(), (std::vector<std::vector<std::string>>{{"RefreshChangeRequests", "w1", "<none>"}}));
    // The button keeps its text while disabled, and Button() finds disabled ones, so the same
    // lookup serves before, during and after the refresh.
    QTRY_VERIFY_WITH_TIMEOUT(!r.Button("Refresh Workspace")->isEnabled(), kWaitMs);
    QVERIFY(r.view->findChild<QProgressBar*>()->isVisibleTo(r.view.get()));
    // Answers the first recorded call, index 0. The message carries an escape character, which the
    // footer must show as the visible sign U+241B, with the "[0m" after it left as plain text.
    QVERIFY(r.commands.Fail(0, DaemonError{DaemonError::Kind::kFailed, "forge: rate limited\x1b[0m"}.ToError()));
    QTRY_VERIFY_WITH_TIMEOUT(r.Texts().contains("forge: rate limited\u241b[0m"), kWaitMs);
    QVERIFY(r.Button("Refresh Workspace")->isEnabled());
    QVERIFY(!r.view->findChild<QProgressBar*>()->isVisibleTo(r.view.get()));
    // The error belongs to the workspace it came from: it is gone under w2 and back under w1,
    // without another refresh.
    r.Select("w2");
    QVERIFY(!r.Texts().contains("forge: rate limited\u241b[0m"));
    r.Select("w1");
    QVERIFY(r.Texts().contains("forge: rate limited\u241b[0m"));
  }

  void HostileTextsAreEscaped() {
    Rig r;
    v1::Workspace& w = r.Ws("w1");
    w.set_branch("b\x1b]0;x\x07");
    v1::ChangeRequest* pr = w.mutable_change_request();
    pr->set_title("fix\u202e\n<img src=x>");
    pr->set_head_branch("h\x7f");
    pr->mutable_ci()->set_total(1);
    pr->mutable_ci()->add_checks()->set_name("ci\u2028job");
    r.Apply();
    r.Select("w1");
    const QStringList t = r.Texts();
    // The direction override U+202E becomes U+FFFD and the line break becomes U+240A, so the title
    // stays on one line in its true order, and the tag is shown as typed.
    QVERIFY(t.contains("fix\ufffd\u240a<img src=x>"));
    // No base branch was set, so the text before the arrow is empty and only the space remains.
    // The delete character shows as U+2421.
    QVERIFY(t.contains(" \u2190 h\u2421"));
    QVERIFY(t.contains("[-ci\u2424job]"));  // no link: disabled
    // A host that looks like markup is not read as markup in the tooltips.
    w.set_forge_host("<b>evil</b>");
    // Without changed lines there is no Changes section, and so no tooltip that names the base.
    w.mutable_diff()->set_added(1);
    w.mutable_diff()->set_base("<i>base</i>");
    r.Apply();
    const auto shown = corvane::state::TipShown;
    QCOMPARE(shown(r.Button("ci\u2424job")->toolTip()), "No page on <b>evil</b>");
    bool diff_tip = false;
    for (QWidget* c : r.view->findChildren<QWidget*>()) {
      diff_tip |= shown(c->toolTip()) == "Changes since the merge base with <i>base</i>, committed and uncommitted";
    }
    QVERIFY(diff_tip);
    // Copied as it is.
    r.Button("Copy Branch Name")->click();
    // Some platforms, such as one without a screen, may keep no clipboard contents; the copied
    // text is compared only where there is something to read.
    if (QGuiApplication::clipboard()->supportsSelection() || !QGuiApplication::clipboard()->text().isNull()) {
      QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(w.branch()));
    }
  }

  void BuildsOnlyWhatChanged() {
    Rig r;
    r.Select("w1");
    // Later counts are compared with this one, as the number of builds it took to get here doesn't
    // matter.
    const int built = r.view->builds();
    // Another workspace's change, and a snapshot that repeats the mirror.
    r.Ws("w2").set_branch("elsewhere");
    r.Apply();
    r.Apply();
    QCOMPARE(r.view->builds(), built);
    // A burst in one turn: one build at the next.
    for (int i = 0; i < 50; ++i) {
      r.Ws("w1").set_branch("b" + std::to_string(i));
      // Publishes each change without Sync(), so the view has to schedule its own update.
      r.f.State();
    }
    // The event loop hasn't run since the burst began, so nothing may have been built yet.
    QCOMPARE(r.view->builds(), built);
    QTRY_COMPARE_WITH_TIMEOUT(r.view->builds(), built + 1, kWaitMs);
    // One more turn, to catch a second build that was queued behind the first.
    QCoreApplication::processEvents();
    QCOMPARE(r.view->builds(), built + 1);
  }

  // A change of the checks alone keeps the other sections and sets the
  // check rows again in place; another count of checks adds or drops rows.
  void SectionsKeptAcrossChanges() {
    Rig r;
    v1::Workspace& w = r.Ws("w1");
    AddLayer(w, "a", 1);
    v1::ChangeRequest* pr = w.mutable_change_request();
    pr->set_number(1);
    pr->mutable_ci()->set_total(2);
    for (const char* name : {"build", "lint"}) {
      v1::CICheck* c = pr->mutable_ci()->add_checks();
      c->set_name(name);
      c->set_state(v1::CI_STATE_PENDING);
      c->set_url(std::string("https://github.com/o/r/runs/") + name);
    }
    r.Apply();
    r.Select("w1");
    auto label = [&](const QString& text) -> QWidget* {
      for (QLabel* l : r.view->findChildren<QLabel*>()) {
        if (l->text() == text) return l;
      }
      return nullptr;
    };
    // A QPointer turns null when its widget is deleted, so it tells a kept section from one made
    // anew, even if the new one has the same text or address.
    QPointer<QWidget> stack = label("Stack");
    QPointer<QWidget> title = label("Pull Request #1");
    QPointer<QAbstractButton> build = r.Button("build");
    QVERIFY(stack && title && build);

    pr->mutable_ci()->mutable_checks(0)->set_state(v1::CI_STATE_PASSING);
    // Moves the link off the workspace's host, so the kept row must also go from enabled to
    // disabled when it is set again.
    pr->mutable_ci()->mutable_checks(1)->set_url("https://elsewhere.example/1");
    pr->mutable_ci()->set_passed(1);
    r.Apply();
    QVERIFY(stack && title);
    QCOMPARE(r.Button("build"), build.data());
    QVERIFY(!r.Button("lint")->isEnabled());
    // Counts of zero are left out of the heading, so neither "failing" nor "pending" follows.
    QVERIFY(r.Texts().contains("Checks \u00b7 1/2 passed"));

    pr->mutable_ci()->add_checks()->set_name("deploy");
    r.Apply();
    QVERIFY(r.Button("deploy"));
    QCOMPARE(r.Button("build"), build.data());
    pr->mutable_ci()->clear_checks();
    r.Apply();
    // Null straight after Apply(), with no turn of the event loop between: the row is deleted at
    // once, not left for later.
    QVERIFY(!build);
    QVERIFY(stack);
  }
};

int main(int argc, char** argv) {
  // Has to exist before any widget is made, and so before the first test creates its Rig.
  QApplication app(argc, argv);
  InspectorViewTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "inspector_view_test.moc"

// The pull-request list's widgets offscreen: the wrapping layout's table,
// the segment labels, a row's chips and menu, and the list over the
// recording commands: loading, segments, keys, links, copies and reloads.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "app/Corvane/State/plain_tip.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/Corvane/Window/elided_label.h"
#include "app/Corvane/Window/pull_request_parts.h"
#include "app/Corvane/Window/pull_request_row.h"
#include "app/Corvane/Window/pull_requests_view.h"
#include "app/Corvane/Window/wrapping_row.h"

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
using namespace corvane::window;
namespace v1 = corvane::v1;
using Kind = PullRequestsModel::Action::Kind;

namespace {

// Tests the pull-request widgets without a daemon, on hand-built protobuf messages. Pr makes one
// open pull request, and Rig puts a PullRequestsView over a DaemonState and a RecordingCommands,
// so a test plays the daemon by answering a recorded call by its index. Index 0 is the load made
// by the time the view is shown, and it has to be answered before rows can appear. The view may
// follow a model change on a later pass of the event loop, hence the QTRY macros around what it
// shows.
v1::ProjectPullRequest Pr(uint64_t number, std::string title, std::string workspace = "", bool can_create = true) {
  v1::ProjectPullRequest pr;
  v1::ChangeRequest* cr = pr.mutable_change_request();
  cr->set_number(number);
  cr->set_title(std::move(title));
  cr->set_url("https://github.com/o/r/pull/" + std::to_string(number));
  cr->set_head_branch("feat-" + std::to_string(number));
  cr->set_state(v1::CHANGE_STATE_OPEN);
  pr.set_author("octocat");
  pr.set_workspace_id(std::move(workspace));
  pr.set_can_create(can_create);
  return pr;
}

// Chips' texts, in order.
std::vector<std::string> ChipTexts(const PullRequestRow& row) {
  std::vector<std::string> texts;
  // findChildren walks the object tree, so the order compared is that in which the chips became
  // children, not where the layout put them.
  for (Chip* c : row.chip_line()->findChildren<Chip*>()) texts.push_back(c->text());
  return texts;
}

// Holds a view for project p1 with what it depends on, and records its outward effects in jumps,
// copies and opened, so tests can compare exact lists.
struct Rig {
  explicit Rig(std::string project_name = "app") {
    // The one workspace is a checkout named "checkout" on branch "main". The differing texts let a
    // test tell which of the two a row shows.
    v1::Snapshot s;
    v1::Workspace* w = s.add_workspaces();
    w->set_id("w1");
    w->set_project_id("p1");
    w->set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    w->set_name("checkout");
    w->set_branch("main");
    state.Apply(StreamUpdate::Snapshot(s));
    // The last handler alone is set: it records the workspace a jump goes to. "github.com" is the
    // host that links are held against in ListLoadsAndActs.
    view = std::make_unique<PullRequestsView>(
        PullRequestsView::Inputs{&lists, "p1", project_name, &state, &fake, true, "github.com", nullptr},
        PullRequestHandlers{nullptr, nullptr, nullptr, [this](const std::string& w) { jumps.push_back(w); }});
    // Replacing copy and open_url keeps the tests away from the desktop's clipboard and browser.
    view->copy = [this](const std::string& text) { copies.push_back(text); };
    view->open_url = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
  }
  v1::ListPullRequestsResponse Answer() const {
    v1::ListPullRequestsResponse r;
    // Totals are set apart from the items: review_requested has two of each, while all_open claims
    // 40 and carries none. #7 names workspace w1, the one in the snapshot, so its row can be tied
    // to it.
    r.mutable_review_requested()->set_total(2);
    *r.mutable_review_requested()->add_items() = Pr(5, "First");
    *r.mutable_review_requested()->add_items() = Pr(7, "Second", "w1");
    r.mutable_mine()->set_total(0);
    r.mutable_all_open()->set_total(40);
    // The load time is now, because the header is expected to say "Loaded just now".
    r.mutable_loaded_at()->set_seconds(QDateTime::currentSecsSinceEpoch());
    return r;
  }
  void Send(QWidget* to, Qt::Key key) { QTest::keyClick(to, key); }

  // The view is declared last and so destroyed first, while the state, commands and lists it was
  // given pointers to still exist.
  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands fake;
  PullRequestLists lists;
  std::vector<std::string> jumps, copies, opened;
  std::unique_ptr<PullRequestsView> view;
};

// Looks for a label whose whole text equals the given one. isVisibleTo ignores whether w itself is
// on screen, but passes over labels hidden inside it.
bool Shows(QWidget* w, const QString& text) {
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (l->isVisibleTo(w) && l->text() == text) return true;
  }
  return false;
}

}  // namespace

class PullRequestViewsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void WrappingRowArranges() {
    struct Case {
      const char* name;
      int width;
      std::vector<QSize> sizes;
      QSize size;
      std::vector<QPoint> origins;
    };
    // Traced with spacing 4: at width 100, 50 + 4 + 46 is exactly 100 and stays on one line, and
    // the 1 wide item starts the next at 14 + 4 = 18, for a height of 18 + 14 = 32. At width 60
    // the first line is 20 + 4 + 20 = 44 wide and 18 high, so the third item lands at 22 and the
    // height is 36. An item wider than the row is cut to 50 in the size and still takes a line of
    // its own.
    const std::vector<Case> cases = {
        {"none", 100, {}, QSize(0, 0), {}},
        {"unlimited: one line", -1, {{30, 10}, {40, 12}}, QSize(74, 12), {{0, 0}, {34, 0}}},
        {"exact fit stays", 100, {{50, 14}, {46, 14}, {1, 14}}, QSize(100, 32), {{0, 0}, {54, 0}, {0, 18}}},
        {"tallest sets the line", 60, {{20, 14}, {20, 18}, {20, 14}}, QSize(44, 36), {{0, 0}, {24, 0}, {0, 22}}},
        {"too wide stays first, width cut", 50, {{80, 10}, {10, 10}}, QSize(50, 24), {{0, 0}, {0, 14}}},
    };
    for (const Case& c : cases) {
      WrappingRow::Arrangement a = WrappingRow::Arrange(c.width, c.sizes, 4);
      QVERIFY2(a.size == c.size, c.name);
      QVERIFY2(a.origins == c.origins, c.name);
    }
    // As a layout its height follows the width it is given.
    QWidget host;
    auto* row = new WrappingRow(4, &host);
    for (int i = 0; i < 3; ++i) {
      auto* w = new QWidget;
      w->setFixedSize(40, 16);
      row->addWidget(w);
    }
    // Three items of 40 need 40 * 3 + 4 * 2 = 128, which fits in 200. In 90 two fit (84), and the
    // third wraps, giving 16 + 4 + 16 = 36.
    QCOMPARE(row->heightForWidth(200), 16);
    QCOMPARE(row->heightForWidth(90), 36);
    host.resize(90, 36);
    // The host is not shown, so the geometry is set by hand to make the layout place its items.
    row->setGeometry(QRect(0, 0, 90, 36));
    QCOMPARE(row->itemAt(2)->geometry().topLeft(), QPoint(0, 20));
  }

  void SegmentsAndChips() {
    PullRequestsModel model;
    PullRequestSegments picker(&model);
    // Without a response the labels count 0 rather than leaving the number out.
    QCOMPARE(picker.button(PullRequestsModel::Segment::kReviewRequested)->text(), "To review 0");
    QCOMPARE(picker.button(PullRequestsModel::Segment::kAllOpen)->text(), "All open 0");
    int changes = 0;
    connect(&model, &PullRequestsModel::Changed, [&] { ++changes; });
    // The model starts on this segment, so the click selects nothing new and must not emit
    // Changed; otherwise listeners would rebuild for nothing.
    picker.button(PullRequestsModel::Segment::kReviewRequested)->click();
    QCOMPARE(changes, 0);
    picker.button(PullRequestsModel::Segment::kMine)->click();
    QCOMPARE(model.segment(), PullRequestsModel::Segment::kMine);

    struct Case {
      const char* name;
      // May be null, for a pull request left as Pr made it; the loop tests it first, since calling
      // an empty std::function throws.
      std::function<void(v1::ProjectPullRequest&)> edit;
      std::vector<std::string> chips;
    };
    // The cases fix which states give no chip, that a review asked of the viewer takes the place
    // of the approval chip, and the order CI, draft, fork.
    const std::vector<Case> cases = {
        {"none", nullptr, {}},
        {"none for NONE and REQUIRED",
         [](auto& pr) {
           pr.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_NONE);
           pr.mutable_change_request()->set_review(v1::REVIEW_STATE_REQUIRED);
         },
         {}},
        {"your review over approved",
         [](auto& pr) {
           pr.set_review_requested(true);
           pr.mutable_change_request()->set_review(v1::REVIEW_STATE_APPROVED);
         },
         {"your review"}},
        {"draft fork passing",
         [](auto& pr) {
           pr.set_fork(true);
           pr.mutable_change_request()->set_state(v1::CHANGE_STATE_DRAFT);
           pr.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_PASSING);
         },
         {"CI", "draft", "from a fork"}},
    };
    for (const Case& c : cases) {
      PullRequestRow::Inputs in;
      in.pr = Pr(1, "t");
      if (c.edit) c.edit(in.pr);
      PullRequestRow row(in, [](const auto&) {}, [] {});
      row.resize(300, row.sizeHint().height());
      QVERIFY2(ChipTexts(row) == c.chips, c.name);
      // Holds for rows with and without chips: the line either asks for at least 22 itself or is
      // kept at 22 by its minimum height, so rows do not differ in height for want of chips.
      QVERIFY2(row.chip_line()->sizeHint().height() >= PullRequestRow::kChipLineHeight ||
                   row.chip_line()->minimumHeight() == PullRequestRow::kChipLineHeight,
               c.name);
    }
  }

  void RowMenuAndPlatter() {
    PullRequestRow::Inputs in;
    // The title carries a raw escape character, which the row has to show as the visible symbol
    // U+241B in its text and its tooltip.
    in.pr = Pr(3, "Fix\x1b[2J");
    // "dirty" is the reason against checking out here. It turns that action off and comes back in
    // the menu as a disabled line below it.
    std::vector<PullRequestsModel::Action> actions = PullRequestsModel::Actions(in.pr, true, "dirty");
    in.menu = PullRequestsModel::Menu(in.pr, actions);
    in.primary = PullRequestsModel::Primary(actions);
    std::vector<Kind> performed;
    PullRequestRow row(in, [&](const auto& a) { performed.push_back(a.kind); }, [] {});
    QMenu menu;
    row.FillMenu(&menu);
    std::vector<std::string> items;
    for (QAction* a : menu.actions()) {
      items.push_back(a->isSeparator() ? "--" : a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
    }
    // Open on GitHub is off because in.url was left unset, although the pull request itself
    // carries a link.
    QCOMPARE(items, (std::vector<std::string>{"Review with Agent\u2026", "Open in New Workspace",
                                              "Check Out Here (off)", "dirty (off)", "--", "Open on GitHub (off)",
                                              "Copy Branch"}));
    // Titles are shown escaped; the platter shows only while hovered or selected.
    QVERIFY(row.texts().contains("Fix\u241b[2J"));
    // The row paints its texts; the title's whole text is the tooltip over it.
    row.resize(300, row.sizeHint().height());
    // The row is not shown, so its layout is run by hand. The tooltip depends on the room the
    // layout gives each text, and (100, 10) has to lie within the title's.
    row.layout()->activate();
    QHelpEvent tip(QEvent::ToolTip, QPoint(100, 10), row.mapToGlobal(QPoint(100, 10)));
    QCoreApplication::sendEvent(&row, &tip);
    QTRY_COMPARE(QToolTip::text(), corvane::state::PlainTip("Fix\u241b[2J"));
    QToolTip::hideText();
    // Either form is right before the first hover: the platter is built on demand, so it may not
    // exist yet.
    QVERIFY(row.platter() == nullptr || !row.platter()->isVisibleTo(&row));
    // Enter and leave are sent as events, so the test does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&row, &enter);
    QVERIFY(row.platter() != nullptr && row.platter()->isVisibleTo(&row));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&row, &leave);
    QVERIFY(!row.platter()->isVisibleTo(&row));
    // The first row holds its own copy of the inputs, so this changes the second row alone, which
    // has its platter from the start.
    in.selected = true;
    PullRequestRow chosen(in, [&](const auto& a) { performed.push_back(a.kind); }, [] {});
    QVERIFY(chosen.platter()->isVisibleTo(&chosen));
    QTest::mouseDClick(&chosen, Qt::LeftButton);
    // Both rows record into performed, so the single entry also shows that hovering the first one
    // ran no action.
    QCOMPARE(performed, std::vector<Kind>{Kind::kReview});
  }

  void ListLoadsAndActs() {
    Rig r;
    r.view->resize(300, 600);
    r.view->show();
    // The last argument is "false" for the view's own load; the Refresh button, clicked at the end
    // of this test, sends "true".
    QCOMPARE(r.fake.CallLines()[0], (std::vector<std::string>{"ListPullRequests", "p1", "false"}));
    QVERIFY(!r.view->refresh_button()->isEnabled());
    QVERIFY(r.fake.Answer(0, r.Answer()));
    QTRY_COMPARE(r.view->rows().size(), 2u);
    QVERIFY(r.view->refresh_button()->isEnabled());
    QTRY_VERIFY(Shows(r.view.get(), "Loaded just now"));
    QCOMPARE(*r.view->rows()[1]->inputs().workspace_name, "main");  // a checkout by its branch

    // Keys: Down selects the first, Up on the first stays, Return runs the primary.
    QWidget* list = r.view->list();
    list->setFocus();
    // The single entry in jumps further down proves that this Return did nothing.
    r.Send(list, Qt::Key_Return);  // nothing selected: passed on
    r.Send(list, Qt::Key_Down);
    PullRequestsModel* model = r.lists.ModelFor("p1");
    QCOMPARE(model->selected(), std::optional<uint64_t>(5));
    r.Send(list, Qt::Key_Up);
    QCOMPARE(model->selected(), std::optional<uint64_t>(5));
    r.Send(list, Qt::Key_Down);
    QCOMPARE(model->selected(), std::optional<uint64_t>(7));
    // #7 is already open in w1, so its primary action is to go there.
    r.Send(list, Qt::Key_Return);
    QCOMPARE(r.jumps, std::vector<std::string>{"w1"});

    // Links: https on the forge host only; copies are raw.
    v1::ProjectPullRequest pr = Pr(9, "x");
    // Three links are tried, but opened ends with one entry: the http link and the one on another
    // host are dropped without a call to open_url.
    r.view->Perform({Kind::kOpenOnGitHub}, pr);
    pr.mutable_change_request()->set_url("http://github.com/o/r/pull/9");
    r.view->Perform({Kind::kOpenOnGitHub}, pr);
    pr.mutable_change_request()->set_url("https://evil.example/o/r/pull/9");
    r.view->Perform({Kind::kOpenOnGitHub}, pr);
    // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one
    // of them.
    pr.mutable_change_request()->set_head_branch("a\x1b" "b");
    r.view->Perform({Kind::kCopyBranch}, pr);
    r.view->Perform({Kind::kCopyLink}, pr);
    QCOMPARE(r.opened, std::vector<std::string>{"https://github.com/o/r/pull/9"});
    QCOMPARE(r.copies, (std::vector<std::string>{"a\x1b" "b", "https://evil.example/o/r/pull/9"}));

    // An empty segment; the Refresh button asks the forge.
    model->SetSegment(PullRequestsModel::Segment::kMine);
    // Answer gave Mine no items, so the list shows its empty text.
    QTRY_VERIFY(Shows(r.view.get(), "No pull requests"));
    r.view->refresh_button()->click();
    QCOMPARE(r.fake.CallLines().back(), (std::vector<std::string>{"ListPullRequests", "p1", "true"}));
  }

  // A project name that looks like markup shows as text in the title and
  // its tooltip.
  void ProjectNameShowsAsText() {
    Rig r("<b>x</b><img src=q>");
    // The needle is a tag that a label would render as an image if it took the name for rich text,
    // so finding it as text shows the name was not interpreted.
    corvane::state::ShownAsText shown = corvane::state::FindShowing(r.view.get(), "<img src=q>");
    QCOMPARE(shown.labels, 1);
    QCOMPARE(shown.tips, 1);
    QVERIFY2(shown.faults.isEmpty(), qPrintable(shown.faults.join('\n')));
  }

  void WorkspaceChangesReloadOnce() {
    Rig r;
    r.view->show();
    QVERIFY(r.fake.Answer(0, r.Answer()));
    // Events for p1 change the known checkout w1, while those for another project bring in a
    // workspace w9 that the view has to ignore.
    auto change = [&](const std::string& project, const std::string& branch) {
      v1::Event e;
      v1::Workspace* w = e.mutable_workspace_changed();
      w->set_id(project == "p1" ? "w1" : "w9");
      w->set_project_id(project);
      w->set_kind(v1::WORKSPACE_KIND_CHECKOUT);
      w->set_branch(branch);
      r.state.Apply(StreamUpdate::Event(e));
    };
    change("p2", "other");  // another project
    QCOMPARE(r.fake.calls().size(), 1u);
    change("p1", "feature");
    QCOMPARE(r.fake.calls().size(), 2u);
    // Two changes during a load cause one further load, sent once the running one is answered:
    // calls go from 2 to 3, not to 4. The answer to that third call starts no other.
    change("p1", "feature-2");  // while loading: folded
    change("p1", "feature-3");
    QCOMPARE(r.fake.calls().size(), 2u);
    QVERIFY(r.fake.Answer(1, r.Answer()));
    QCOMPARE(r.fake.calls().size(), 3u);
    QVERIFY(r.fake.Answer(2, r.Answer()));
    QCOMPARE(r.fake.calls().size(), 3u);
  }

  void ReloadKeepsRowsUntilTheListChanges() {
    Rig r;
    r.view->show();
    v1::ListPullRequestsResponse answer = r.Answer();
    QVERIFY(r.fake.Answer(0, answer));
    QTRY_COMPARE(r.view->rows().size(), 2u);
    // A QPointer turns null when its row is deleted. A plain pointer could match a new row that
    // happened to get the same address.
    QPointer<PullRequestRow> kept = r.view->rows()[0];
    PullRequestsModel* model = r.lists.ModelFor("p1");

    // An equal answer leaves the rows; the header follows the load.
    model->Reload("p1", &r.fake);
    QTRY_VERIFY(!r.view->refresh_button()->isEnabled());
    // The same message is sent again, load time included, so nothing in the answer differs.
    QVERIFY(r.fake.Answer(1, answer));
    QTRY_VERIFY(r.view->refresh_button()->isEnabled());
    // Gives a queued rebuild the chance to run before the rows are checked; without it the test
    // could pass too early.
    QCoreApplication::processEvents();
    QVERIFY(kept);
    QCOMPARE(r.view->rows()[0], kept.data());

    // A changed answer, and a new selection, are shown.
    answer.mutable_review_requested()->mutable_items(0)->mutable_change_request()->set_title("Renamed");
    model->Reload("p1", &r.fake);
    QVERIFY(r.fake.Answer(2, answer));
    // The row is looked up anew on each try, since a changed answer may replace the widgets.
    QTRY_COMPARE(r.view->rows()[0]->accessibleName(), "#5 Renamed");
    model->SetSelected(7);
    QTRY_VERIFY(r.view->rows()[1]->inputs().selected);
    QVERIFY(r.view->rows()[1]->platter()->isVisibleTo(r.view->rows()[1]));
  }
};

QTEST_MAIN(PullRequestViewsTest)
#include "pull_request_views_test.moc"

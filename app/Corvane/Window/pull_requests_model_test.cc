// PullRequestsModel and PullRequestLists over the recording commands: the
// load gate, reloads folded into one more load, failures and cancellation,
// and the pure rules (actions, primary, menu, moved, age text, reviews text).
#include "app/Corvane/Window/pull_requests_model.h"

#include <QTest>

#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
using corvane::window::PullRequestLists;
using corvane::window::PullRequestsModel;
namespace v1 = corvane::v1;
using Action = PullRequestsModel::Action;
using Kind = PullRequestsModel::Action::Kind;
using Entry = PullRequestsModel::MenuEntry;

namespace {

// Gives the three segments different shapes: review_requested has a total but no items, mine has
// one item, and all_open is absent.
v1::ListPullRequestsResponse Answer(uint32_t reviews) {
  v1::ListPullRequestsResponse r;
  r.mutable_review_requested()->set_total(reviews);
  r.mutable_mine()->add_items()->mutable_change_request()->set_number(7);
  return r;
}

v1::ProjectPullRequest Pr(std::string workspace, bool can_create, bool fork, std::string blocked = "") {
  v1::ProjectPullRequest pr;
  pr.set_workspace_id(std::move(workspace));
  pr.set_can_create(can_create);
  pr.set_fork(fork);
  pr.set_blocked_reason(std::move(blocked));
  return pr;
}

}  // namespace

// Qt Test runs each private slot as a test. Every slot makes its own model and commands, so the
// call indexes passed to Answer and Fail start at 0 in each.
class PullRequestsModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ReloadsFoldIntoOne() {
    RecordingCommands fake;
    PullRequestsModel model;
    QFuture<void> first = model.Load("p1", false, &fake);
    QVERIFY(model.loading());
    // The running load wins even over refresh, because Load checks loading_ first.
    model.Load("p1", true, &fake);  // dropped
    for (int i = 0; i < 3; ++i) model.Reload("p1", &fake);
    QCOMPARE(fake.calls().size(), 1u);
    QCOMPARE(fake.CallLines()[0], (std::vector<std::string>{"ListPullRequests", "p1", "false"}));
    QVERIFY(fake.Answer(0, Answer(1)));
    // The follow-up has already gone out by the time the first answer has been delivered, and the
    // three reloads account for just this one call.
    QCOMPARE(fake.calls().size(), 2u);
    QVERIFY(!first.isFinished());  // waits for the follow-up
    QVERIFY(fake.Answer(1, Answer(2)));
    QVERIFY(first.isFinished());
    // The pending flag was used up by the follow-up, so its answer starts no third request.
    QCOMPARE(fake.calls().size(), 2u);
    QCOMPARE(model.response()->review_requested().total(), 2u);
    model.Load("p1", false, &fake);  // attempted
    QCOMPARE(fake.calls().size(), 2u);

    // The version follows the answer's content, not its arrival.
    const uint64_t version = model.response_version();
    // Unlike the Load above, Reload clears the attempted mark, so call 2 is really sent.
    model.Reload("p1", &fake);
    QVERIFY(fake.Answer(2, Answer(2)));
    QCOMPARE(model.response_version(), version);
    model.Reload("p1", &fake);
    // A total of 4 differs from the stored 2, so the version goes up by one; the equal answer
    // before it left the version alone.
    QVERIFY(fake.Answer(3, Answer(4)));
    QCOMPARE(model.response_version(), version + 1);
    QCOMPARE(model.response()->review_requested().total(), 4u);
  }

  void FailuresKeepTheOldAnswer() {
    RecordingCommands fake;
    PullRequestsModel model;
    model.Load("p1", false, &fake);
    // Covers the escaping as well: the control byte 0x07 must come out as the visible symbol
    // U+2407.
    QVERIFY(fake.Fail(0, DaemonError{DaemonError::Kind::kFailed, "rate\x07limited"}.ToError()));
    QCOMPARE(model.failure(), std::optional<std::string>("rate\u2407limited"));
    QVERIFY(!model.loading());
    model.Load("p1", false, &fake);  // attempted: nothing
    QCOMPARE(fake.calls().size(), 1u);
    // refresh passes the gate that has just dropped the plain Load.
    model.Load("p1", true, &fake);
    QCOMPARE(fake.CallLines()[1], (std::vector<std::string>{"ListPullRequests", "p1", "true"}));
    QVERIFY(fake.Answer(1, Answer(3)));
    QVERIFY(!model.failure());
    model.Reload("p1", &fake);
    QVERIFY(fake.Fail(2, DaemonError{DaemonError::Kind::kNotConnected, ""}.ToError()));
    QCOMPARE(model.failure(), std::optional<std::string>("not connected to orvikd"));
    // The total of 3 comes from call 1: the failed call 2 set the failure but left the answer in
    // place.
    QCOMPARE(model.response()->review_requested().total(), 3u);
  }

  void AbandonedRequestShowsNothingAndLoadsAgain() {
    PullRequestsModel model;
    {
      RecordingCommands fake;
      model.Load("p1", false, &fake);
    }  // the commands went away with the call pending
    // Runs the event loop, for up to 10 s, until the cancellation has reached the model and ended
    // the load.
    QVERIFY(QTest::qWaitFor([&] { return !model.loading(); }, 10000));
    QVERIFY(!model.failure());
    RecordingCommands fake;
    // A plain Load is the proof here: had the attempted mark survived the cancellation, it would
    // be dropped and the new commands would record no call.
    model.Load("p1", false, &fake);
    QCOMPARE(fake.calls().size(), 1u);
  }

  // Meets each way to have no rows: no answer yet, a segment present without items, and a segment
  // missing from the answer. Only mine has its one item.
  void RowsFollowTheSegment() {
    RecordingCommands fake;
    PullRequestsModel model;
    QVERIFY(model.Rows().empty());
    model.Load("p1", false, &fake);
    QVERIFY(fake.Answer(0, Answer(0)));
    QVERIFY(model.Rows().empty());
    model.SetSegment(PullRequestsModel::Segment::kMine);
    QCOMPARE(model.Rows().size(), 1u);
    model.SetSegment(PullRequestsModel::Segment::kAllOpen);
    QVERIFY(model.Rows().empty());
  }

  // Each case runs the real chain: Actions from the pull request and the checkout state, then Menu
  // and Primary from that result. The field blocked is the checkout's reason, while the last
  // argument of Pr is the pull request's own.
  void ActionsMenusAndPrimary() {
    struct Case {
      const char* name;
      v1::ProjectPullRequest pr;
      bool on_checkout;
      std::string blocked;
      std::vector<Entry> menu;
      std::optional<Kind> primary;
    };
    const Action review{Kind::kReview}, open_new{Kind::kOpenInNewWorkspace}, web{Kind::kOpenOnGitHub},
        branch{Kind::kCopyBranch}, link{Kind::kCopyLink};
    // The first case sets both reasons and on_checkout, yet expects no note and no checkout entry,
    // since the workspace decides alone. In the blocked checkout case the action keeps the raw
    // byte 0x02 and only the note shows U+2402.
    const std::vector<Case> cases = {
        {"workspace wins", Pr("w1", false, false, "x"), true, "R", {{Action{Kind::kJump, {}, "w1"}, {}}, {web, {}}},
         Kind::kJump},
        {"off the checkout", Pr("", true, false), false, "R",
         {{review, {}}, {open_new, {}}, {web, {}}, {branch, {}}}, Kind::kReview},
        {"fork copies the link", Pr("", true, true), false, "", {{review, {}}, {open_new, {}}, {web, {}}, {link, {}}},
         Kind::kReview},
        {"blocked checkout gets a note", Pr("", true, false), true, "dirty\x02tree",
         {{review, {}},
          {open_new, {}},
          {Action{Kind::kCheckOutHere, "dirty\x02tree", {}}, {}},
          {std::nullopt, "dirty\u2402tree"},
          {web, {}},
          {branch, {}}},
         Kind::kReview},
        {"free checkout", Pr("", true, false), true, "",
         {{review, {}}, {open_new, {}}, {Action{Kind::kCheckOutHere}, {}}, {web, {}}, {branch, {}}}, Kind::kReview},
        {"cannot create", Pr("", false, false, "fork\x1b"), true, "R",
         {{web, {}}, {link, {}}, {std::nullopt, "fork\u241b"}}, std::nullopt},
        {"cannot create, no reason", Pr("", false, false), false, "", {{web, {}}, {link, {}}}, std::nullopt},
    };
    for (const Case& c : cases) {
      std::vector<Action> actions = PullRequestsModel::Actions(c.pr, c.on_checkout, c.blocked);
      QVERIFY2(PullRequestsModel::Menu(c.pr, actions) == c.menu, c.name);
      std::optional<Action> primary = PullRequestsModel::Primary(actions);
      // Only the kind is compared; the menu check has already covered the workspace id and the
      // blocked reason.
      QVERIFY2((primary ? std::optional(primary->kind) : std::nullopt) == c.primary, c.name);
    }
  }

  void Moved() {
    const std::vector<uint64_t> shown = {5, 7, 9};
    struct Case {
      std::optional<uint64_t> current;
      int step;
      std::optional<uint64_t> moved;
    };
    // 8 is not among the rows, so it behaves like no selection and +1 starts at 5. The cases for 9
    // with +1 and 5 with -1 check that the ends hold.
    const std::vector<Case> cases = {{std::nullopt, 1, 5}, {std::nullopt, -1, 9}, {9, 1, 9},
                                     {5, -1, 5},           {8, 1, 5},             {7, 1, 9}};
    for (const Case& c : cases) QCOMPARE(PullRequestsModel::Moved(c.current, c.step, shown), c.moved);
    QCOMPARE(PullRequestsModel::Moved(5, 1, {}), std::nullopt);
  }

  void AgeText() {
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    // Pairs sit on both sides of each change of unit, for instance 86399 s, which is 23 full
    // hours, and 86400 s, which is 1 day. -10 stands for a load time 10 s in the future.
    const std::vector<std::pair<int, std::string>> cases = {
        {59, "Loaded just now"},     {60, "Loaded 1 min ago"},    {3599, "Loaded 59 min ago"},
        {3600, "Loaded 1 h ago"},    {86399, "Loaded 23 h ago"},  {86400, "Loaded 1 day ago"},
        {172799, "Loaded 1 day ago"}, {172800, "Loaded 2 days ago"}, {-10, "Loaded just now"},
    };
    for (const auto& [ago, text] : cases) QCOMPARE(PullRequestsModel::AgeText(now.addSecs(-ago), now), text);
    // 59999 ms is cut down to 59 s; rounding to the nearest second would give 60 and so 1 min.
    QCOMPARE(PullRequestsModel::AgeText(now.addMSecs(-59999), now), "Loaded just now");
  }

  void ReviewsText() {
    RecordingCommands fake;
    PullRequestLists lists;
    QCOMPARE(lists.ReviewsText("p1"), std::nullopt);
    PullRequestsModel* model = lists.ModelFor("p1");
    QCOMPARE(lists.ModelFor("p1"), model);
    // The model exists now but has no answer, which must read the same as having no model.
    QCOMPARE(lists.ReviewsText("p1"), std::nullopt);
    const std::vector<std::pair<uint32_t, std::optional<std::string>>> cases = {
        {0, std::nullopt}, {1, "1 review"}, {12, "12 reviews"}};
    // i doubles as the call index: each reload is answered before the next one, so none is folded
    // and each sends one call.
    for (size_t i = 0; i < cases.size(); ++i) {
      model->Reload("p1", &fake);
      QVERIFY(fake.Answer(i, Answer(cases[i].first)));
      QCOMPARE(lists.ReviewsText("p1"), cases[i].second);
    }
    QCOMPARE(lists.ReviewCount("p2"), std::nullopt);
  }
};

// A core application without a GUI is enough, as the tests need an event loop but no widgets.
QTEST_GUILESS_MAIN(PullRequestsModelTest)
#include "pull_requests_model_test.moc"

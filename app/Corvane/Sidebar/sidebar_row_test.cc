// How rows are drawn and spoken, as tables over row values.
#include "app/Corvane/Sidebar/sidebar_row.h"

#include <QTest>

using corvane::sidebar::Badge;
using corvane::sidebar::MarkColor;
using corvane::sidebar::PRMark;
using corvane::sidebar::Row;
using corvane::sidebar::SidebarRow;
using corvane::sidebar::TimePoint;
using corvane::state::DotColor;
using corvane::state::DotStyle;
namespace v1 = corvane::v1;
using Trailing = SidebarRow::Trailing;
using RowDot = SidebarRow::RowDot;

namespace {

// Fills in just the session facts. Row::status and Row::severity keep their defaults, so a test
// that needs them sets them itself, as SpokenLabels does for its live session. An exit_code of 0
// leaves the proto field unset, so this helper cannot describe a session that exited with code 0.
Row Child(v1::SessionStatus status, int exit_code = 0) {
  Row r;
  v1::Session s;
  s.set_status(status);
  if (exit_code != 0) s.set_exit_code(exit_code);
  r.session = corvane::sidebar::SessionFacts::Of(s);
  return r;
}

// A row with one child per status, all of them folded: folded_sessions is set to the number of
// children, so three statuses give the 3 of "3 sessions" or "3 ended".
Row Folded(std::vector<v1::SessionStatus> statuses) {
  Row r;
  r.title = "w";
  for (auto s : statuses) r.children.push_back(Child(s));
  r.folded_sessions = static_cast<int>(r.children.size());
  return r;
}

}  // namespace

class SidebarRowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Pins which input decides the dot when several could. The want of nullopt means no dot at all,
  // which is different from the hollow tertiary ring.
  void Dots() {
    struct Case {
      const char* name;
      v1::Severity severity;
      v1::SessionStatus status;
      bool connected;
      std::optional<RowDot> want;
    };
    // Read together, the cases give the order of the checks. Severity none without a live status
    // yields no dot even offline; then a lost connection hides everything else, so an error on a
    // working session still reads "Not connected". The halo follows the status and not the
    // severity: starting and working share SEVERITY_WORKING and the same green style, but only
    // working has the ring. In the same way a waiting status turns SEVERITY_ATTENTION into the
    // orange "Waiting".
    const std::vector<Case> cases = {
        {"nothing running", v1::SEVERITY_NONE, v1::SESSION_STATUS_EXITED, true, std::nullopt},
        {"nothing running, offline", v1::SEVERITY_NONE, v1::SESSION_STATUS_UNSPECIFIED, false, std::nullopt},
        {"offline", v1::SEVERITY_ERROR, v1::SESSION_STATUS_WORKING, false,
         RowDot{DotStyle{false, DotColor::kTertiary, "Not connected"}, false}},
        {"idle ring", v1::SEVERITY_NONE, v1::SESSION_STATUS_IDLE, true,
         RowDot{DotStyle{false, DotColor::kTertiary, "Idle"}, false}},
        {"working", v1::SEVERITY_WORKING, v1::SESSION_STATUS_WORKING, true,
         RowDot{DotStyle{true, DotColor::kGreen, "Working"}, true}},
        {"starting", v1::SEVERITY_WORKING, v1::SESSION_STATUS_STARTING, true,
         RowDot{DotStyle{true, DotColor::kGreen, "Working"}, false}},
        {"error while idle", v1::SEVERITY_ERROR, v1::SESSION_STATUS_IDLE, true,
         RowDot{DotStyle{true, DotColor::kRed, "Error"}, false}},
        {"waiting beats attention", v1::SEVERITY_ATTENTION, v1::SESSION_STATUS_WAITING, true,
         RowDot{DotStyle{true, DotColor::kOrange, "Waiting"}, true}},
        {"attention", v1::SEVERITY_ATTENTION, v1::SESSION_STATUS_IDLE, true,
         RowDot{DotStyle{true, DotColor::kAccent, "Needs attention"}, false}},
        {"ended with a severity", v1::SEVERITY_IDLE, v1::SESSION_STATUS_LOST, true,
         RowDot{DotStyle{false, DotColor::kTertiary, "No running session"}, false}},
    };
    for (const Case& c : cases) {
      // QVERIFY2 leaves the slot at the first mismatch and prints the case's name, so cases after
      // a failing one have not been run.
      auto got = SidebarRow::Dot(c.severity, c.status, c.connected);
      QVERIFY2(got == c.want, c.name);
    }
  }

  void MarkColors() {
    // A mark with number 1, no CI state and not out of date, so the change state is the one thing
    // that varies. It is wrapped in an optional because a row may have no pull request.
    auto pr = [](v1::ChangeState s) { return std::optional<PRMark>(PRMark{1, s, {}, false}); };
    QCOMPARE(SidebarRow::BranchColor(std::nullopt), MarkColor::kSecondary);
    QCOMPARE(SidebarRow::BranchColor(pr(v1::CHANGE_STATE_OPEN)), MarkColor::kGreen);
    // A draft keeps the same secondary colour as a branch without a pull request; green is for one
    // that is open.
    QCOMPARE(SidebarRow::BranchColor(pr(v1::CHANGE_STATE_DRAFT)), MarkColor::kSecondary);
    QCOMPARE(SidebarRow::BranchColor(pr(v1::CHANGE_STATE_MERGED)), MarkColor::kPurple);
    QCOMPARE(SidebarRow::BranchColor(pr(v1::CHANGE_STATE_CLOSED)), MarkColor::kRed);
    QCOMPARE(SidebarRow::BranchColor(pr(v1::CHANGE_STATE_UNSPECIFIED)), MarkColor::kSecondary);
    QCOMPARE(SidebarRow::CiColor(v1::CI_STATE_PENDING), std::optional<MarkColor>(MarkColor::kOrange));
    QCOMPARE(SidebarRow::CiColor(v1::CI_STATE_PASSING), std::optional<MarkColor>(MarkColor::kGreen));
    QCOMPARE(SidebarRow::CiColor(v1::CI_STATE_FAILING), std::optional<MarkColor>(MarkColor::kRed));
    // NONE and UNSPECIFIED both mean that no CI dot is drawn, rather than a dot in a neutral
    // colour.
    QCOMPARE(SidebarRow::CiColor(v1::CI_STATE_NONE), std::nullopt);
    QCOMPARE(SidebarRow::CiColor(v1::CI_STATE_UNSPECIFIED), std::nullopt);
  }

  void FoldsAndDetail() {
    // One live child among three is enough for "sessions", and the number still counts the two
    // that have ended.
    QCOMPARE(SidebarRow::FoldedText(Folded({v1::SESSION_STATUS_EXITED, v1::SESSION_STATUS_WORKING,
                                            v1::SESSION_STATUS_LOST})),
             std::optional<std::string>("3 sessions"));
    Row ended = Folded({v1::SESSION_STATUS_EXITED, v1::SESSION_STATUS_LOST, v1::SESSION_STATUS_EXITED});
    QCOMPARE(SidebarRow::FoldedText(ended), std::optional<std::string>("3 ended"));
    // The three children stay and just folded_sessions drops to 0, which shows that the text
    // depends on what is folded and not on there being children.
    Row open = ended;
    open.folded_sessions = 0;
    QCOMPARE(SidebarRow::FoldedText(open), std::nullopt);

    struct Case {
      const char* name;
      std::optional<std::string> lead, status, branch;
      bool folded;
      std::string want;
    };
    // The separator stands between parts that are present, so a row with one part has none. The
    // escape byte in "fe\x1bt" comes out as the visible symbol U+241B; the hex escape stops before
    // the t because t is not a hex digit.
    const std::vector<Case> cases = {
        {"folded alone", {}, {}, {}, true, "3 ended"},
        {"lead alone", "app", {}, {}, false, "app"},
        {"lead and branch", "app", {}, "fe\x1bt", false, "app \u00b7 fe\u241bt"},
        {"setting up", "app", "Setting up\u2026", {}, true, "app \u00b7 Setting up\u2026 \u00b7 3 ended"},
        {"branch and folded", {}, {}, "main", true, "main \u00b7 3 ended"},
    };
    for (const Case& c : cases) {
      Row r = c.folded ? ended : Row();
      r.detail_lead = c.lead;
      r.detail_status = c.status;
      r.detail_branch = c.branch;
      QCOMPARE(std::string(c.name) + ": " + SidebarRow::DetailText(r), std::string(c.name) + ": " + c.want);
    }

    Row bare;
    QVERIFY(!SidebarRow::HasDetail(bare));
    // Every entry changes one thing on an empty row, and that alone must call for a detail line.
    // An empty PRMark counts because its presence is what matters, and one removed line counts
    // although added stays 0.
    std::vector<std::function<void(Row&)>> each = {
        [](Row& r) { r.detail_lead = "app"; },
        [](Row& r) { r.detail_branch = "b"; },
        [](Row& r) { r.detail_status = "s"; },
        [&](Row& r) { r = ended; },
        [](Row& r) { r.removed = 1; },
        [](Row& r) { r.pr = PRMark{}; },
        [](Row& r) {
          v1::Workspace w;
          w.mutable_git()->set_unpublished(true);
          r.git = corvane::sidebar::GitMarks(w);
        },
        [](Row& r) { r.needs_restack = true; },
    };
    // A new Row each round keeps one entry's change from helping the next. The entries have no
    // names, so a failure prints the index.
    for (size_t i = 0; i < each.size(); ++i) {
      Row r;
      each[i](r);
      QVERIFY2(SidebarRow::HasDetail(r), std::to_string(i).c_str());
    }
  }

  void TrailingElement() {
    // A fixed clock makes the waiting time exact: a wait that began at 400 s and is seen at 1000 s
    // has lasted 600 s, hence "waiting 10m" below.
    const TimePoint now = TimePoint(std::chrono::seconds(1000));
    Row r;
    r.severity = v1::SEVERITY_WORKING;
    r.status = v1::SESSION_STATUS_WORKING;
    // Slot 3 is passed but show_slot is false, and there is no badge, so the choice falls through
    // to the dot.
    QCOMPARE(SidebarRow::TrailingOf(r, 3, false, true, now),
             (Trailing{Trailing::Kind::kDot, "", RowDot{DotStyle{true, DotColor::kGreen, "Working"}, true},
                       MarkColor::kAccent}));
    r.badge = Badge::Unread(4);
    QCOMPARE(SidebarRow::TrailingOf(r, 3, false, true, now),
             (Trailing{Trailing::Kind::kCount, "4", std::nullopt, MarkColor::kAccent}));
    // The slot wins over any badge while it is shown.
    QCOMPARE(SidebarRow::TrailingOf(r, 3, true, true, now),
             (Trailing{Trailing::Kind::kSlot, "Ctrl+3", std::nullopt, MarkColor::kSecondary}));
    // Asking for slots does not help a row that has no slot number: it keeps its badge.
    QCOMPARE(SidebarRow::TrailingOf(r, std::nullopt, true, true, now).kind, Trailing::Kind::kCount);
    r.badge = Badge::Waiting(TimePoint(std::chrono::seconds(400)));
    QCOMPARE(SidebarRow::TrailingOf(r, {}, false, true, now),
             (Trailing{Trailing::Kind::kPill, "waiting 10m", std::nullopt, MarkColor::kOrange}));
    r.badge = Badge::Exited(2);
    QCOMPARE(SidebarRow::TrailingOf(r, {}, false, true, now),
             (Trailing{Trailing::Kind::kPill, "exit 2", std::nullopt, MarkColor::kRed}));
    // With the badge gone and nothing live, Dot gives none, so the result equals a default
    // Trailing, whose kind is kNothing.
    r.badge.reset();
    r.severity = v1::SEVERITY_NONE;
    r.status = v1::SESSION_STATUS_EXITED;
    QCOMPARE(SidebarRow::TrailingOf(r, {}, false, true, now), Trailing{});
  }

  void SpokenLabels() {
    QCOMPARE(SidebarRow::PullRequestSpoken(PRMark{12, v1::CHANGE_STATE_OPEN, v1::CI_STATE_FAILING, true}),
             std::string("pull request 12 open, checks failing, out of date"));
    // A state or CI value that is unspecified or none adds no words and no stray comma.
    QCOMPARE(SidebarRow::PullRequestSpoken(PRMark{7, v1::CHANGE_STATE_UNSPECIFIED, v1::CI_STATE_NONE, false}),
             std::string("pull request 7"));
    QCOMPARE(SidebarRow::PullRequestSpoken(PRMark{7, v1::CHANGE_STATE_DRAFT, v1::CI_STATE_PENDING, false}),
             std::string("pull request 7 draft, checks pending"));

    // The parts of the label are given together so that one comparison fixes their order: title,
    // detail, folded text, badge or dot, line counts, pull request, git marks, restack.
    Row r = Folded({v1::SESSION_STATUS_EXITED, v1::SESSION_STATUS_WORKING});
    // The two unreadable characters are treated differently: the direction override U+202E becomes
    // the replacement character U+FFFD, while the newline in the branch becomes its own symbol,
    // U+240A.
    r.title = "fix\u202e it";
    r.detail_lead = "app";
    r.detail_branch = "feat\n";
    r.severity = v1::SEVERITY_WORKING;
    r.status = v1::SESSION_STATUS_WORKING;
    // Zero added lines are still spoken because the removed count is above 0.
    r.added = 0;
    r.removed = 3;
    r.pr = PRMark{5, v1::CHANGE_STATE_MERGED, v1::CI_STATE_PASSING, false};
    v1::Workspace w;
    w.mutable_git()->set_ahead_upstream(2);
    r.git = corvane::sidebar::GitMarks(w);
    r.needs_restack = true;
    const TimePoint now = TimePoint(std::chrono::seconds(100));
    QCOMPARE(SidebarRow::SpokenLabel(r, true, now),
             std::string("fix\ufffd it, app, feat\u240a, 2 sessions, Working, 0 added, 3 removed, pull request 5 "
                         "merged, checks passing, 2 to push, needs restack"));
    // The badge's words take the place of the dot's label, so "Working" is gone and the rest is
    // unchanged.
    r.badge = Badge::Unread(2);
    QCOMPARE(SidebarRow::SpokenLabel(r, true, now),
             std::string("fix\ufffd it, app, feat\u240a, 2 sessions, 2 unread, 0 added, 3 removed, pull request 5 "
                         "merged, checks passing, 2 to push, needs restack"));
    Row plain;
    plain.title = "w";
    plain.badge = Badge::Lost();
    QCOMPARE(SidebarRow::SpokenLabel(plain, true, now), std::string("w, lost"));
    plain.badge.reset();
    QCOMPARE(SidebarRow::SpokenLabel(plain, true, now), std::string("w, No running session"));  // no activity yet
    // The default severity still gave a dot with a label; SEVERITY_NONE without a live status
    // gives none, which leaves the title alone.
    plain.severity = v1::SEVERITY_NONE;
    QCOMPARE(SidebarRow::SpokenLabel(plain, true, now), std::string("w"));

    // An ended session is spoken with its note, here the exit code, where a live one has the dot's
    // label.
    Row session = Child(v1::SESSION_STATUS_EXITED, 137);
    session.title = "shell\x07";
    QCOMPARE(SidebarRow::SessionSpokenLabel(session, true), std::string("shell\u2407, exited 137"));
    Row live = Child(v1::SESSION_STATUS_WORKING);
    live.title = "agent";
    live.status = v1::SESSION_STATUS_WORKING;
    QCOMPARE(SidebarRow::SessionSpokenLabel(live, true), std::string("agent, Working"));
    // Losing the connection replaces the label of a live session, since its last known status may
    // no longer hold.
    QCOMPARE(SidebarRow::SessionSpokenLabel(live, false), std::string("agent, Not connected"));
  }
};

// The tests work on values and draw nothing, so a QCoreApplication without a display is enough.
// The .moc file is included below because the Q_OBJECT class is defined in this .cc file.
QTEST_GUILESS_MAIN(SidebarRowTest)
#include "sidebar_row_test.moc"

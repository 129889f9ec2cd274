// Navigation over sections built from mirror states, and the summaries:
// a table per function.
#include "app/Corvane/Sidebar/sidebar_navigation.h"

#include <QTest>

#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/Sidebar/sidebar_summary.h"

using corvane::sidebar::Section;
using corvane::sidebar::SidebarModel;
using corvane::sidebar::Summary;
using corvane::sidebar::testing::Fixture;
namespace sb = corvane::sidebar;
namespace v1 = corvane::v1;
using Ids = std::vector<std::string>;
using Opt = std::optional<std::string>;

namespace {

// Needs attention [a1 a2], Pinned [p1], project app [w1 … w9 with two
// sessions under w1], project docs [docs Docs2 dx].
void Build(Fixture& f) {
  f.Project("p", "app", 0);
  f.Project("q", "docs", 1);
  for (const char* id : {"a1", "a2"}) {
    // The waiting severity is what lifts these two out of project app, so the tests expect them
    // ahead of the pinned and project rows.
    f.Workspace(id, "p").mutable_activity()->set_severity(v1::SEVERITY_WAITING);
  }
  f.Workspace("p1", "p").set_pinned(true);
  for (int i = 1; i <= 9; ++i) f.Workspace("w" + std::to_string(i), "p", i);
  f.Session("s1", "w1", 1);
  f.Session("s2", "w1", 2);
  f.Workspace("docs", "q", 1);
  // Id and title differ here, so a search for "do" that returns d2 shows that titles are matched
  // and not ids.
  f.Workspace("d2", "q", 2).set_title("Docs2");
  f.Workspace("dx", "q", 3).set_title("dx");
}

// Writes none as "-", which no id in these tables uses. An empty string stays empty, so a move to
// the end and no move at all compare as different.
std::string Str(const Opt& id) { return id.value_or("-"); }

}  // namespace

// Qt Test runs each private slot as a test function of its own, and those that need sections build
// their own Fixture, so none relies on another having run. Several table loops compare strings
// that join the inputs with the result, so a failing QCOMPARE shows which case broke.
class SidebarNavigationTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void OrderAndSlots() {
    Fixture f;
    Build(f);
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    Ids all = {"a1", "a2", "p1", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "docs", "d2", "dx"};
    QCOMPARE(sb::Order(sections), all);
    auto numbered = sb::Slots(sections);
    QCOMPARE(numbered.size(), size_t(9));
    QCOMPARE(numbered.at("a1"), 1);
    // a1, a2 and p1 take 1 to 3 and w1 to w6 take 4 to 9, which leaves w7 as the tenth row without
    // a number.
    QCOMPARE(numbered.at("w6"), 9);
    QVERIFY(!numbered.contains("w7"));
    QVERIFY(!numbered.contains("w1/s1"));

    auto folded = SidebarModel::Sections(f.State(), {"attention", "workspace:w1"}, false, {});
    QCOMPARE(sb::Order(folded).front(), std::string("p1"));  // a folded workspace row still counts
    QCOMPARE(sb::Slots(folded).at("p1"), 1);
    // With the attention rows gone p1 is 1 and w1 is 2, so w8 lands on 9. Had folding w1 removed
    // it from the count, w8 would be 8.
    QCOMPARE(sb::Slots(folded).at("w8"), 9);
    QVERIFY(!sb::Slots(folded).contains("a1"));
  }

  void StepNeighbourAndMoves() {
    const Ids ids = {"a", "b", "c"};
    struct Case {
      Opt current;
      bool forward;
      Opt want;
    };
    // The first four cases step inside the list and around both ends. The last four have an
    // unlisted or absent current, which enters at the front going forward and at the back going
    // backward.
    const std::vector<Case> steps = {
        {"a", true, "b"}, {"c", true, "a"}, {"a", false, "c"}, {"b", false, "a"},
        {"gone", true, "a"}, {"gone", false, "c"}, {{}, true, "a"}, {{}, false, "c"},
    };
    for (const Case& c : steps) {
      QCOMPARE(Str(c.current) + (c.forward ? ">" : "<") + Str(sb::Step(ids, c.current, c.forward)),
               Str(c.current) + (c.forward ? ">" : "<") + Str(c.want));
    }
    QCOMPARE(sb::Step({}, "a", true), Opt());
    // A single id steps onto itself, since (0 + 1) % 1 is 0.
    QCOMPARE(sb::Step({"a"}, "a", true), Opt("a"));

    QCOMPARE(sb::Neighbour("a", ids), Opt("b"));
    QCOMPARE(sb::Neighbour("c", ids), Opt("b"));
    QCOMPARE(sb::Neighbour("a", {"a"}), Opt());
    QCOMPARE(sb::Neighbour("x", ids), Opt());

    // b moving down expects "", a real move to the end, while c moving down expects none because
    // it is last already.
    const std::vector<std::tuple<std::string, bool, Opt>> moves = {
        {"a", true, {}}, {"c", false, {}}, {"b", false, ""}, {"a", false, "c"},
        {"c", true, "b"}, {"b", true, "a"}, {"x", true, {}},
    };
    for (const auto& [id, up, want] : moves) {
      QCOMPARE(id + (up ? "^" : "v") + Str(sb::MoveTarget(id, up, ids)), id + (up ? "^" : "v") + Str(want));
    }
    // A lone project is both first and last; the check for the last place has to answer before the
    // one that returns the end.
    QCOMPARE(sb::MoveTarget("a", false, {"a"}), Opt());
  }

  void NextAttention() {
    Fixture f;
    Build(f);
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    // w3 is not an attention row, so the walk starts at the first one, just as it does without a
    // selection.
    QCOMPARE(sb::NextAttention(sections, "w3"), Opt("a1"));
    QCOMPARE(sb::NextAttention(sections, {}), Opt("a1"));
    QCOMPARE(sb::NextAttention(sections, "a1"), Opt("a2"));
    QCOMPARE(sb::NextAttention(sections, "a2"), Opt("a1"));
    auto collapsed = SidebarModel::Sections(f.State(), {"attention"}, false, {});
    // Collapsing the group takes its rows out of Order but must not stop this step.
    QCOMPARE(sb::NextAttention(collapsed, "a1"), Opt("a2"));

    Fixture calm;
    calm.Project("p", "app");
    calm.Workspace("w", "p");
    QCOMPARE(sb::NextAttention(SidebarModel::Sections(calm.State(), {}, false, {}), "w"), Opt());
  }

  void TypeSelect() {
    Fixture f;
    Build(f);
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    struct Case {
      std::string text;
      Opt current;
      Opt want;
    };
    // Titles in order: a1 a2 p1 w1..w9 docs Docs2 dx.
    const std::vector<Case> cases = {
        {"d", "docs", "d2"},   {"d", "dx", "docs"},    // moves on, wraps to the top
        {"do", "docs", "docs"}, {"DO", "d2", "d2"},     // a prefix may keep the current row
        {"do", "dx", "docs"},   {"w", {}, "w1"},       {"w", "gone", "w1"},
        {"d", {}, "docs"},      {"zz", "docs", {}},    {"", "docs", {}},
        {"a", "w9", "a1"},
    };
    // From dx, the last of 15 rows, a single "d" starts at index 15, wraps to 0 and meets docs
    // first. From docs it starts one row further and finds d2, whereas "do" starts on docs itself
    // and keeps it.
    for (const Case& c : cases) {
      QCOMPARE(c.text + "@" + Str(c.current) + "=" + Str(sb::TypeSelect(c.text, sections, c.current)),
               c.text + "@" + Str(c.current) + "=" + Str(c.want));
    }
    // Rows of a collapsed group are out of reach.
    auto collapsed = SidebarModel::Sections(f.State(), {"project:q"}, false, {});
    // Every title beginning with d is in project q, so collapsing that group leaves nothing to
    // match.
    QCOMPARE(sb::TypeSelect("d", collapsed, {}), Opt());
  }

  void LaunchSelection() {
    struct Case {
      const char* name;
      std::function<void(Fixture&)> build;
      std::set<std::string> collapsed;
      Opt want;
    };
    // Calling the mutable accessor marks the timestamp as present, which is what makes a workspace
    // count as viewed.
    auto viewed = [](v1::Workspace& w, int64_t s, int32_t n = 0) {
      w.mutable_last_viewed_at()->set_seconds(s);
      w.mutable_last_viewed_at()->set_nanos(n);
    };
    const std::vector<Case> cases = {
        {"nothing", [](Fixture&) {}, {}, {}},
        {"empty project", [](Fixture& f) { f.Project("p", "app"); }, {}, {}},
        {"latest viewed, in a collapsed group",
         [&](Fixture& f) {
           Build(f);
           // v1 and v2 share the second 10, so the nanos decide and 7 beats 5; v0 at second 9
           // loses to both.
           viewed(f.Workspace("v1", "q"), 10, 5);
           viewed(f.Workspace("v2", "q"), 10, 7);
           viewed(f.Workspace("v0", "p"), 9);
         },
         {"project:q"}, "v2"},
        {"ties to the smaller id",
         [&](Fixture& f) {
           f.Project("p", "app");
           // b is added before a with the same time, so the expected a cannot come from insertion
           // order.
           viewed(f.Workspace("b", "p"), 10);
           viewed(f.Workspace("a", "p"), 10);
         },
         {}, "a"},
        {"archived never",
         [&](Fixture& f) {
           f.Project("p", "app");
           auto& old = f.Workspace("old", "p");
           viewed(old, 99);
           // Viewed at 99 against 5 for w, this row would win if archived workspaces were not
           // skipped.
           old.mutable_archived_at()->set_seconds(1);
           viewed(f.Workspace("w", "p"), 5);
         },
         {}, "w"},
        {"nothing viewed: Needs attention first, collapsed or not", [](Fixture& f) { Build(f); }, {"attention"},
         "a1"},
        {"nothing viewed: then Pinned",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("w", "p");
           // z is added after w, so it can only win through the pinned group standing before the
           // project group.
           f.Workspace("z", "p").set_pinned(true);
         },
         {}, "z"},
        {"nothing viewed: first project group with rows",
         [](Fixture& f) {
           f.Project("p", "app", 0);
           f.Project("q", "docs", 1);
           f.Workspace("w", "q");
           // The only workspace of p is archived, so neither the rowless group nor the archived
           // row may be chosen and the answer comes from q.
           f.Workspace("old", "p").mutable_archived_at()->set_seconds(1);
         },
         {}, "w"},
    };
    for (const Case& c : cases) {
      // A fresh fixture for each case keeps the workspaces of one from showing up in the next.
      Fixture f;
      c.build(f);
      const auto& state = f.State();
      auto sections = SidebarModel::Sections(state, c.collapsed, true, {});
      QCOMPARE(std::string(c.name) + ": " + Str(sb::LaunchSelection(state, sections)),
               std::string(c.name) + ": " + Str(c.want));
    }
  }

  void Summaries() {
    auto row = [](v1::Severity severity, v1::SessionStatus status) {
      sb::Row r;
      r.severity = severity;
      r.status = status;
      return r;
    };
    Section s;
    QCOMPARE(sb::GroupSummary(s), std::nullopt);
    s.rows = {row(v1::SEVERITY_IDLE, v1::SESSION_STATUS_IDLE)};
    QCOMPARE(sb::GroupSummary(s), (Summary{"1 workspace", 0, v1::SEVERITY_IDLE, v1::SESSION_STATUS_IDLE}));
    s.rows = {row(v1::SEVERITY_WORKING, v1::SESSION_STATUS_WORKING), row(v1::SEVERITY_WAITING, v1::SESSION_STATUS_WAITING),
              row(v1::SEVERITY_IDLE, v1::SESSION_STATUS_IDLE)};
    // The idle row counts as a workspace but not as active, hence 3 and 2. Waiting outranks
    // working, and the status comes from the same row as the severity.
    QCOMPARE(sb::GroupSummary(s),
             (Summary{"3 workspaces \u00b7 2 active", 2, v1::SEVERITY_WAITING, v1::SESSION_STATUS_WAITING}));
    // Equally urgent rows: the first one's status.
    s.rows = {row(v1::SEVERITY_ERROR, v1::SESSION_STATUS_EXITED), row(v1::SEVERITY_ERROR, v1::SESSION_STATUS_LOST),
              row(static_cast<v1::Severity>(9), v1::SESSION_STATUS_IDLE)};
    // The cast value 9 is expected to outrank error and to count as active, so the summary takes
    // the idle status of that row.
    QCOMPARE(sb::GroupSummary(s),
             (Summary{"3 workspaces \u00b7 3 active", 3, static_cast<v1::Severity>(9), v1::SESSION_STATUS_IDLE}));
    s.rows.pop_back();
    // With that row gone two error rows tie, and the exited one stands first.
    QCOMPARE(sb::GroupSummary(s)->status, v1::SESSION_STATUS_EXITED);

    const std::vector<std::tuple<int64_t, int64_t, Opt>> diffs = {
        {0, 0, {}}, {12, 3, "+12 \u22123"}, {5, 0, "+5 \u22120"}, {0, 7, "+0 \u22127"}, {-1, 0, {}},
    };
    // Both counts are written as soon as one of them is at least 1, so {5, 0} still shows a zero
    // after the minus sign. {0, 0} and {-1, 0} give none.
    for (const auto& [added, removed, want] : diffs) QCOMPARE(sb::DiffText(added, removed), want);

    auto session = [](v1::SessionStatus status, std::optional<int> code, v1::SessionEndReason reason) {
      v1::Session s;
      s.set_status(status);
      // Set only when given, so that an exit code of 0 ("exited 0") stays distinct from no code at
      // all ("exited").
      if (code) s.set_exit_code(*code);
      s.set_end_reason(reason);
      return s;
    };
    const std::vector<std::pair<v1::Session, Opt>> notes = {
        {session(v1::SESSION_STATUS_EXITED, 0, {}), "exited 0"},
        {session(v1::SESSION_STATUS_EXITED, 137, {}), "exited 137"},
        {session(v1::SESSION_STATUS_EXITED, {}, {}), "exited"},
        {session(v1::SESSION_STATUS_LOST, {}, v1::SESSION_END_REASON_RESTART), "ended"},
        {session(v1::SESSION_STATUS_LOST, {}, v1::SESSION_END_REASON_VANISHED), "lost"},
        {session(v1::SESSION_STATUS_IDLE, 3, {}), {}},
        {session(static_cast<v1::SessionStatus>(40), {}, {}), {}},
    };
    // A lost session reads "ended" after a restart and "lost" when it vanished. An idle session
    // gets no note even with an exit code set, and neither does the status value 40.
    for (const auto& [s2, want] : notes) QCOMPARE(sb::SessionNote(s2), want);
  }
};

// Starts a QCoreApplication only, so the tests run without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(SidebarNavigationTest)
#include "sidebar_navigation_test.moc"

// The sidebar's sections over mirror states built from snapshots: one table
// for the grouping and the folds, then the rows' own fields and texts.
#include "app/Corvane/Sidebar/sidebar_model.h"

#include <QTest>
#include <functional>
#include <set>

#include "app/Corvane/Sidebar/sidebar_fixture.h"

using corvane::sidebar::Badge;
using corvane::sidebar::Hoisted;
using corvane::sidebar::RelativeDuration;
using corvane::sidebar::Row;
using corvane::sidebar::Section;
using corvane::sidebar::SidebarModel;
using corvane::sidebar::TimePoint;
using corvane::sidebar::testing::Describe;
using corvane::sidebar::testing::Fixture;
namespace v1 = corvane::v1;

namespace {

// Goes through mutable_activity, so a workspace without an activity gets one; the activity's
// status, unread count and since are left as they were.
void Severity(v1::Workspace& w, v1::Severity s) { w.mutable_activity()->set_severity(s); }

// Sets the status alone. Exit code and end reason stay untouched, so a test that needs a failed
// exit or a restart sets those itself.
void Ended(v1::Session& s, v1::SessionStatus status) { s.set_status(status); }

// Looks through workspace rows and the session rows below them, so both "w" and "w/a" are valid
// ids. The result points into sections, which must outlive it; null means that no group lists the
// id.
const Row* Find(const std::vector<Section>& sections, const std::string& id) {
  for (const Section& s : sections) {
    for (const Row& r : s.rows) {
      if (r.id == id) return &r;
      for (const Row& c : r.children) {
        if (c.id == id) return &c;
      }
    }
  }
  return nullptr;
}

// Everything a row holds, its session rows' included, in one line.
std::string Fields(const Row& r) {
  // An absent text prints as "-" and a present but empty one as nothing, so a row that loses an
  // optional field reads differently from one that holds "".
  auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  // The badge's text is taken at the epoch rather than at the current time, so two builds of the
  // same state can't differ by the moment they were printed.
  std::string out = r.id + "{" + r.title + "|" + opt(r.project) + "|" + r.branch + "|" + opt(r.detail_lead) + "|" +
                    opt(r.detail_branch) + "|" + opt(r.detail_status) + "|" + std::to_string(r.added) + "|" +
                    std::to_string(r.removed) + "|" + (r.pr ? std::to_string(r.pr->number) : "-") + "|" +
                    (r.badge ? r.badge->Text(TimePoint{}) : "-") + "|" + std::to_string(r.severity) + "|" +
                    std::to_string(r.status) + "|" + std::to_string(r.unread) + "|" + (r.attention ? "a" : "") + "|" +
                    std::to_string(r.folded_sessions) + "|" + r.workspace->name() + "|" +
                    (r.session ? r.session->id + ":" + std::to_string(r.session->status) : "-");
  // Session rows go inside the parent's braces, so a child that is missing, moved or stale changes
  // the parent's text too.
  for (const Row& c : r.children) out += " " + Fields(c);
  return out + "}";
}

// Flattens a whole build, including group order, the "-" of a collapsed group and the header's
// counts. The kept and the full build are compared as these strings, so a difference in any
// printed part fails the step.
std::string Fields(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    out += s.Id() + (s.collapsed ? "-" : "") + "(" + s.title + "," + s.hoisted.Text().value_or("") + ")[";
    for (const Row& r : s.rows) out += Fields(r);
    out += "] ";
  }
  return out;
}

// Takes the Section::Id() form, such as "project:p". The pointer is into the given vector, and
// null when there is no such group.
const Section* FindSection(const std::vector<Section>& sections, const std::string& id) {
  for (const Section& s : sections) {
    if (s.Id() == id) return &s;
  }
  return nullptr;
}

// Seconds after the epoch, so tests state both ends of a duration as plain numbers and never read
// the clock.
TimePoint At(int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

}  // namespace

// Qt Test runs each private slot as a test of its own. The slots share no members and build their
// own Fixture, so they can run alone or in another order.
class SidebarModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row of the table fills an empty mirror and compares one string. In it, groups appear in
  // display order as id[rows], "-" after the id marks a collapsed group, parentheses hold session
  // rows, and "~2" says that two session rows are folded away.
  void Groups() {
    struct Case {
      const char* name;
      std::function<void(Fixture&)> build;
      std::set<std::string> collapsed;
      bool show_archived;
      std::optional<std::string> selected;
      std::string want;
    };
    // One session exited and the other lost, because both count as ended. The four cases that
    // share this differ only in the collapsed set and the selection, so those alone explain a fold
    // that opens or closes.
    auto two_ended = [](Fixture& f) {
      f.Project("p", "app");
      f.Workspace("w", "p");
      Ended(f.Session("a", "w", 1), v1::SESSION_STATUS_EXITED);
      Ended(f.Session("b", "w", 2), v1::SESSION_STATUS_LOST);
    };
    const std::vector<Case> cases = {
        {"empty mirror", [](Fixture&) {}, {}, false, {}, ""},
        {"empty project keeps its group, Archived only when shown",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("old", "p").mutable_archived_at()->set_seconds(5);
         },
         {}, false, {}, "project:p[]"},
        {"archived shown, in no other group",
         [](Fixture& f) {
           f.Project("p", "app");
           auto& w = f.Workspace("old", "p");
           w.mutable_archived_at()->set_seconds(5);
           // Pinned and waiting would each hoist a live workspace. Setting both shows that being
           // archived outranks them, so the row appears once, under Archived.
           w.set_pinned(true);
           Severity(w, v1::SEVERITY_WAITING);
         },
         {}, true, {}, "project:p[] archived[old]"},
        {"archived shown while empty", [](Fixture& f) { f.Project("p", "app"); }, {}, true, {},
         "project:p[] archived[]"},
        {"archived newest first, then id",
         [](Fixture& f) {
           // The 9 s one comes first. Of the three at 5 s, d is a nanosecond newer, so it leads,
           // and a and b tie exactly and fall back to their ids: c d a b.
           f.Project("p", "app");
           f.Workspace("a", "p").mutable_archived_at()->set_seconds(5);
           f.Workspace("c", "p").mutable_archived_at()->set_seconds(9);
           f.Workspace("b", "p").mutable_archived_at()->set_seconds(5);
           auto& d = f.Workspace("d", "p");
           d.mutable_archived_at()->set_seconds(5);
           d.mutable_archived_at()->set_nanos(1);
         },
         {}, true, {}, "project:p[] archived[c d a b]"},
        {"pinned and waiting goes to Needs attention only",
         [](Fixture& f) {
           f.Project("p", "app");
           auto& w = f.Workspace("w1", "p");
           w.set_pinned(true);
           // Meets the conditions of two groups; Needs attention is decided before Pinned, which
           // keeps a workspace from being listed twice.
           Severity(w, v1::SEVERITY_WAITING);
           f.Workspace("w2", "p").set_pinned(true);
           f.Workspace("w3", "p");
         },
         {}, false, {}, "attention[w1] pinned[w2] project:p[w3]"},
        {"error stays in its project",
         [](Fixture& f) {
           f.Project("p", "app");
           Severity(f.Workspace("w", "p"), v1::SEVERITY_ERROR);
         },
         {}, false, {}, "project:p[w]"},
        {"Needs attention: waiting before ready, then project name, title, id",
         [](Fixture& f) {
           // The names differ in case on purpose: byte order would put "Zeta" before "alpha",
           // lower-cased order puts alpha first. Hence a1 precedes z1, while ready comes last
           // because severity is compared before the project name. Within alpha, t leads a1 by its
           // title, although its id sorts later.
           f.Project("p", "Zeta");
           f.Project("q", "alpha");
           Severity(f.Workspace("ready", "p"), v1::SEVERITY_ATTENTION);
           Severity(f.Workspace("z1", "p"), v1::SEVERITY_WAITING);
           Severity(f.Workspace("a1", "q"), v1::SEVERITY_WAITING);
           auto& t = f.Workspace("t", "q");
           t.set_title("A first");
           Severity(t, v1::SEVERITY_WAITING);
         },
         {}, false, {}, "attention[t a1 z1 ready] project:q[] project:p[]"},
        {"pinned by title ignoring case, then id",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("b", "p").set_pinned(true);
           auto& a = f.Workspace("x", "p");
           // Lower-cased, "B" equals "b", so the ids decide and b comes before x. Compared by
           // bytes, the capital would have put x ahead of a.
           a.set_title("B");
           a.set_pinned(true);
           f.Workspace("a", "p").set_pinned(true);
         },
         {}, false, {}, "pinned[a b x] project:p[]"},
        {"projects by position, then name ignoring case, then id",
         [](Fixture& f) {
           // Position 0 puts p3 first whatever its name. The others share position 1: "alpha" and
           // "Alpha" are equal once lower-cased and go by id, p0 then p2, and beta follows
           // although p1 is a smaller id than p2.
           f.Project("p3", "first", 0);
           f.Project("p1", "beta", 1);
           f.Project("p2", "Alpha", 1);
           f.Project("p0", "alpha", 1);
         },
         {}, false, {}, "project:p3[] project:p0[] project:p2[] project:p1[]"},
        {"project rows oldest first, then id",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("late", "p", 9);
           f.Workspace("b", "p", 1);
           f.Workspace("a", "p", 1);
         },
         {}, false, {}, "project:p[a b late]"},
        {"missing project: no group, still pinned",
         [](Fixture& f) {
           // The mirror holds no project "gone". Pinned doesn't need one, so lone is still listed,
           // whereas hidden has no group to go to and appears nowhere.
           f.Workspace("lone", "gone").set_pinned(true);
           f.Workspace("hidden", "gone");
         },
         {}, false, {}, "pinned[lone]"},
        {"collapsed sections keep their rows",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("w", "p");
           // Severity attention hoists a workspace just as waiting does. Both groups are collapsed
           // here, yet their rows must still be built: collapsing is a flag for the views, not a
           // filter.
           Severity(f.Workspace("a", "p"), v1::SEVERITY_ATTENTION);
         },
         {"project:p", "attention"}, false, {}, "attention-[a] project:p-[w]"},
        {"one session has no children",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("w", "p");
           f.Session("a", "w");
         },
         {}, false, {}, "project:p[w]"},
        {"two sessions: children in creation order",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("w", "p");
           // The ids run against the creation times, so w/b before w/a can only come from sorting
           // by time.
           f.Session("b", "w", 1);
           f.Session("a", "w", 2);
         },
         {}, false, {}, "project:p[w(w/b w/a)]"},
        {"all ended folds", two_ended, {}, false, {}, "project:p[w(w/a w/b)~2]"},
        {"opened keeps it open", two_ended, {"opened:w"}, false, {}, "project:p[w(w/a w/b)]"},
        {"selected session row keeps it open", two_ended, {}, false, "w/b", "project:p[w(w/a w/b)]"},
        {"selected workspace row does not", two_ended, {}, false, "w", "project:p[w(w/a w/b)~2]"},
        {"one live session keeps it open",
         [](Fixture& f) {
           f.Project("p", "app");
           f.Workspace("w", "p");
           Ended(f.Session("a", "w", 1), v1::SESSION_STATUS_EXITED);
           f.Session("b", "w", 2);
         },
         {}, false, {}, "project:p[w(w/a w/b)]"},
        {"workspace key folds live sessions",
         [](Fixture& f) {
           // With both keys in the set, "workspace:w" wins over "opened:w", and it folds even
           // while sessions are live. The children are still built; only the folded count changes.
           f.Project("p", "app");
           f.Workspace("w", "p");
           f.Session("a", "w", 1);
           f.Session("b", "w", 2);
         },
         {"workspace:w", "opened:w"}, false, {}, "project:p[w(w/a w/b)~2]"},
    };
    for (const Case& c : cases) {
      Fixture f;
      c.build(f);
      std::string got = Describe(SidebarModel::Sections(f.State(), c.collapsed, c.show_archived, c.selected));
      // The case's name is part of both strings, so a failure tells which case it was. QCOMPARE
      // returns from the slot on a mismatch, so the cases after it don't run.
      QCOMPARE(std::string(c.name) + ": " + got, std::string(c.name) + ": " + c.want);
    }
  }

  // Kept rows give the sections a full build gives, step after step, and
  // a change to one workspace builds that workspace's row alone.
  void KeptRowsMatchAFullBuild() {
    // Six workspaces with two live sessions each: w0 to w3 in p, w4 and w5 in q. Every row
    // therefore starts with children, which lets the steps below reach the session rows through
    // the cache as well.
    Fixture f;
    f.Project("p", "app", 0);
    f.Project("q", "tools", 1);
    for (int i = 0; i < 6; ++i) {
      const std::string id = "w" + std::to_string(i);
      f.Workspace(id, i < 4 ? "p" : "q", i).set_branch("b" + std::to_string(i));
      f.Session(id + "a", id, 1);
      f.Session(id + "b", id, 2);
    }
    f.Tabs("w0", {{"w0a", "build"}, {"w0b", "build"}});
    // Looks the workspace up by id each time, because removing an entry shifts the indexes after
    // it. An unknown id yields the first entry, so a step must name a workspace that is still in
    // the snapshot.
    auto ws = [&](const std::string& id) -> v1::Workspace& {
      for (v1::Workspace& w : *f.snapshot().mutable_workspaces()) {
        if (w.id() == id) return w;
      }
      return *f.snapshot().mutable_workspaces(0);
    };
    // The same lookup for sessions, with the same rule: the id must still be present when the step
    // runs.
    auto session = [&](const std::string& id) -> v1::Session& {
      for (v1::Session& s : *f.snapshot().mutable_sessions()) {
        if (s.id() == id) return s;
      }
      return *f.snapshot().mutable_sessions(0);
    };
    // Changes to the snapshot add up from step to step, but the view state does not: collapsed,
    // archived and selected are given in full by each step. Leaving out w3 in a later step would
    // unfold that workspace and alter its counts.
    struct Step {
      const char* name;
      std::function<void()> change;
      int rebuilt;  // workspace rows built anew
      bool shapes;  // membership and order kept
      std::set<std::string> collapsed = {};
      bool archived = false;
      std::optional<std::string> selected = std::nullopt;
    };
    const std::set<std::string> w3 = {"workspace:w3"};
    // The order matters, since the expected counts are relative to the build before. Renaming p
    // rebuilds only w2: it was just moved to Needs attention and so shows the project's name,
    // while rows within p's group don't. Session, tab and selection changes keep the shapes;
    // workspace, project and collapsed-set changes decide them again, even if only one row or none
    // is rebuilt.
    const std::vector<Step> steps = {
        {"first build", [] {}, 6, false},
        {"nothing changed", [] {}, 0, true},
        {"a session's status", [&] { session("w1a").set_status(v1::SESSION_STATUS_WORKING); }, 1, true},
        {"a tab's title", [&] { f.snapshot().mutable_layouts(0)->mutable_pane_layout()->mutable_root()->mutable_pane()
                                    ->mutable_tabs(1)->set_title("test"); }, 1, true},
        {"a workspace to Needs attention", [&] { Severity(ws("w2"), v1::SEVERITY_WAITING); }, 1, false},
        {"its project renamed", [&] { f.snapshot().mutable_projects(0)->set_name("renamed"); }, 1, false},
        {"a workspace's sessions folded", [] {}, 1, false, w3},
        {"all ended: folded", [&] {
           // Both sessions end in one step, as a single live one would keep w4 open. No workspace
           // message changes, so membership and order are kept and only w4's row is built anew.
           session("w4a").set_status(v1::SESSION_STATUS_EXITED);
           session("w4b").set_status(v1::SESSION_STATUS_EXITED);
         }, 1, true, w3},
        {"all ended, one selected: open", [] {}, 1, true, w3, false, "w4/w4a"},
        {"another row selected", [] {}, 1, true, w3, false, "w0"},
        {"a session removed", [&] { f.snapshot().mutable_sessions()->DeleteSubrange(0, 1); }, 1, true, w3},
        {"a workspace archived and shown", [&] { ws("w5").mutable_archived_at()->set_seconds(9); }, 1, false, w3,
         true},
        {"a workspace removed", [&] { f.snapshot().mutable_workspaces()->DeleteSubrange(1, 1); }, 0, false, w3, true},
        {"and back, renamed", [&] { f.Workspace("w1", "p", 1).set_name("again"); }, 1, false, w3, true},
        {"a snapshot as held", [] {}, 0, true, w3, true},
    };
    corvane::sidebar::RowCache cache;
    for (const Step& step : steps) {
      step.change();
      // Taken once per step, so that the three builds below read the same mirror.
      const corvane::state::DaemonState& state = f.State();
      const std::string kept =
          Fields(SidebarModel::Sections(state, step.collapsed, step.archived, step.selected, &cache));
      const std::string full = Fields(SidebarModel::Sections(state, step.collapsed, step.archived, step.selected));
      QVERIFY2(kept == full, (std::string(step.name) + ":\n" + kept + "\n" + full).c_str());
      // Counts workspace rows only, as the cache does; children are not included. After w1 is
      // removed, 5 are listed and 0 rebuilt, so 5 must be reused; when it returns, 6 are listed
      // and 1 rebuilt, again 5.
      int listed = 0;
      for (const Section& s : SidebarModel::Sections(state, step.collapsed, step.archived, step.selected)) {
        listed += static_cast<int>(s.rows.size());
      }
      // The builds without a cache in between leave its counters alone, so they still describe the
      // kept build of this step.
      QVERIFY2(cache.reused() == listed - step.rebuilt,
               (std::string(step.name) + ": reused " + std::to_string(cache.reused())).c_str());
      QVERIFY2(cache.shapes_reused() == step.shapes, step.name);
    }
  }

  void HoistedCounts() {
    Fixture f;
    f.Project("p", "app");
    auto& waiting = f.Workspace("w1", "p", 1);
    waiting.set_pinned(true);
    // Pinned as well as waiting, but counted once, as waiting. With w2 that makes 2 waiting, and
    // only w3 counts as pinned.
    Severity(waiting, v1::SEVERITY_WAITING);
    waiting.mutable_activity()->set_status(v1::SESSION_STATUS_WAITING);
    Severity(f.Workspace("w2", "p", 2), v1::SEVERITY_WAITING);
    auto& pinned = f.Workspace("w3", "p", 3);
    pinned.set_pinned(true);
    // Error doesn't hoist by itself; the pin does. It is still the most urgent severity lent, so
    // the header takes severity and status from this row rather than from the waiting ones.
    Severity(pinned, v1::SEVERITY_ERROR);
    pinned.mutable_activity()->set_status(v1::SESSION_STATUS_EXITED);
    f.Workspace("w4", "p", 4);
    f.Project("q", "other");
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    const Section* p = FindSection(sections, "project:p");
    QVERIFY(p);
    QCOMPARE(p->hoisted, (Hoisted{2, 0, 1, v1::SEVERITY_ERROR, v1::SESSION_STATUS_EXITED}));
    QCOMPARE(p->hoisted.Text(), std::optional<std::string>("2 waiting \u00b7 1 pinned"));
    // A project that lends nothing and a group that isn't a project both keep the zero value.
    QCOMPARE(FindSection(sections, "project:q")->hoisted, Hoisted{});
    QCOMPARE(FindSection(sections, "attention")->hoisted, Hoisted{});

    QCOMPARE((Hoisted{0, 3, 0, {}, {}}).Text(), std::optional<std::string>("3 ready"));
    QCOMPARE((Hoisted{1, 1, 1, {}, {}}).Text(), std::optional<std::string>("1 waiting \u00b7 1 ready \u00b7 1 pinned"));
    // No counts give no text at all, not an empty one, so a header can tell that there is nothing
    // to show.
    QCOMPARE(Hoisted{}.Text(), std::nullopt);
  }

  void SortKeysLowerCodePoints() {
    // Covers ASCII, accented Latin, the two mixed in one word, Greek, and an emoji outside the
    // basic plane, which must come through as one code point and not as a surrogate pair.
    const std::vector<std::pair<std::string, std::u32string>> cases = {
        {"", U""},
        {"Alpha-9 Zed", U"alpha-9 zed"},
        {"\u00c4rger \u00c9t\u00e9", U"\u00e4rger \u00e9t\u00e9"},
        {"MIX\u00c9d", U"mix\u00e9d"},
        {"\u03a3\u039f\u03a6\u0399\u0391", U"\u03c3\u03bf\u03c6\u03b9\u03b1"},
        {"emoji \U0001F600 X", U"emoji \U0001F600 x"},
    };
    for (const auto& [text, key] : cases) QVERIFY2(corvane::sidebar::SortKey(text) == key, text.c_str());
  }

  void Titles() {
    // Numbers count per title, and the first one stays bare: the agent in between takes no number
    // and doesn't interrupt the count of shells.
    QCOMPARE(SidebarModel::OrdinalTitles({"shell", "shell", "agent", "shell"}),
             (std::vector<std::string>{"shell", "shell 2", "agent", "shell 3"}));

    Fixture f;
    f.Project("p", "app");
    f.Workspace("w", "p");
    f.Session("a", "w", 1);
    f.Session("b", "w", 2);
    f.Session("c", "w", 3);
    // Its own title would be "build", but the tab below calls it "shell". The tab title is applied
    // before numbering, so it becomes the fourth shell. The empty tab title of b names nothing,
    // and b keeps the default.
    f.Session("d", "w", 4).set_title("build");
    f.Tabs("w", {{"b", ""}, {"d", "shell"}});  // the user's tab title counts as the session's
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    std::vector<std::string> titles;
    for (const Row& c : Find(sections, "w")->children) titles.push_back(c.title);
    QCOMPARE(titles, (std::vector<std::string>{"shell", "shell 2", "shell 3", "shell 4"}));
  }

  void DetailLine() {
    struct Case {
      const char* name;
      v1::WorkspaceKind kind;
      std::string title, branch;
      bool hoisted;  // waiting: shown with its project's name
      bool setting_up;
      std::string want_title;
      // Expected parts of the detail line; none means that the part is absent, which differs from
      // an empty text.
      std::optional<std::string> lead, branch_part, status;
    };
    const std::vector<Case> cases = {
        {"untitled checkout", v1::WORKSPACE_KIND_CHECKOUT, "", "main", false, false, "main", "checkout", {}, {}},
        {"titled checkout", v1::WORKSPACE_KIND_CHECKOUT, "Docs", "main", false, false, "Docs", "checkout", "main", {}},
        {"checkout, detached, untitled", v1::WORKSPACE_KIND_CHECKOUT, "", "", false, false, "checkout", {}, {}, {}},
        {"checkout hoisted", v1::WORKSPACE_KIND_CHECKOUT, "Docs", "main", true, false, "Docs", "app", "main", {}},
        {"worktree in its group", v1::WORKSPACE_KIND_WORKTREE, "", "feat", false, false, "checkout", {}, "feat", {}},
        {"worktree hoisted", v1::WORKSPACE_KIND_WORKTREE, "Fix", "feat", true, false, "Fix", "app", "feat", {}},
        {"setting up", v1::WORKSPACE_KIND_WORKTREE, "", "feat", false, true, "checkout", {}, {}, "Setting up\u2026"},
    };
    for (const Case& c : cases) {
      Fixture f;
      f.Project("p", "app");
      auto& w = f.Workspace("w", "p");
      // Untitled rows show which source stands in for the title: an untitled checkout takes its
      // branch, "main", and falls back to this name when detached, while an untitled worktree
      // takes the name even though it has branch "feat".
      w.set_name("checkout");
      w.set_kind(c.kind);
      w.set_title(c.title);
      w.set_branch(c.branch);
      // Waiting moves the row out of its project's group, which is what makes the project's name
      // appear on it and lead the detail line.
      if (c.hoisted) Severity(w, v1::SEVERITY_WAITING);
      if (c.setting_up) w.set_status(v1::WORKSPACE_STATUS_SETTING_UP);
      auto sections = SidebarModel::Sections(f.State(), {}, false, {});
      const Row* row = Find(sections, "w");
      QVERIFY2(row, c.name);
      QCOMPARE(std::string(c.name) + ": " + row->title, std::string(c.name) + ": " + c.want_title);
      QVERIFY2(row->detail_lead == c.lead, c.name);
      QVERIFY2(row->detail_branch == c.branch_part, c.name);
      QVERIFY2(row->detail_status == c.status, c.name);
      QVERIFY2(row->project == (c.hoisted ? std::optional<std::string>("app") : std::nullopt), c.name);
      // The raw branch stays on the row even where the detail line leaves it out, as when it
      // already serves as the title or the workspace is setting up.
      QCOMPARE(row->branch, c.branch);
    }
  }

  void Badges() {
    using Build = std::function<void(Fixture&, v1::Workspace&)>;
    struct Case {
      const char* name;
      Build build;
      std::string want;  // "" for none
    };
    // The cases pin down which badge wins: waiting over lost and unread, lost over a failed exit
    // and unread. Sessions that ended without a failure to report give way to the unread count.
    const std::vector<Case> cases = {
        {"nothing", [](Fixture&, v1::Workspace&) {}, ""},
        {"unread", [](Fixture&, v1::Workspace& w) { w.mutable_activity()->set_unread(3); }, "3"},
        {"waiting beats lost and unread",
         [](Fixture& f, v1::Workspace& w) {
           w.mutable_activity()->set_status(v1::SESSION_STATUS_WAITING);
           w.mutable_activity()->mutable_since()->set_seconds(1000);
           w.mutable_activity()->set_unread(2);
           Ended(f.Session("a", "w"), v1::SESSION_STATUS_LOST);
         },
         "waiting 5m"},
        {"waiting with an unset since counts from the epoch",
         [](Fixture&, v1::Workspace& w) { w.mutable_activity()->set_status(v1::SESSION_STATUS_WAITING); }, "waiting 21m"},
        {"lost beats exit",
         [](Fixture& f, v1::Workspace& w) {
           // The unread count and the newer session's failed exit both compete with the older lost
           // session, and it still wins, so creation order doesn't matter between the two kinds.
           w.mutable_activity()->set_unread(2);
           f.Session("a", "w", 1).set_status(v1::SESSION_STATUS_LOST);
           auto& b = f.Session("b", "w", 2);
           b.set_status(v1::SESSION_STATUS_EXITED);
           b.set_exit_code(1);
         },
         "lost"},
        {"lost by a restart is no badge",
         [](Fixture& f, v1::Workspace&) {
           auto& a = f.Session("a", "w");
           a.set_status(v1::SESSION_STATUS_LOST);
           a.set_end_reason(v1::SESSION_END_REASON_RESTART);
         },
         ""},
        {"exit 0 is no badge",
         [](Fixture& f, v1::Workspace& w) {
           // Exit code 0 is no failure, so the badge falls through to the unread count.
           w.mutable_activity()->set_unread(4);
           auto& a = f.Session("a", "w");
           a.set_status(v1::SESSION_STATUS_EXITED);
           a.set_exit_code(0);
         },
         "4"},
        {"the newest failed exit wins",
         [](Fixture& f, v1::Workspace&) {
           // Newest is by creation, not by code: b's 1 beats a's older 2. The still newer c has no
           // exit code, so it is passed over instead of hiding b.
           auto& a = f.Session("a", "w", 1);
           a.set_status(v1::SESSION_STATUS_EXITED);
           a.set_exit_code(2);
           auto& b = f.Session("b", "w", 2);
           b.set_status(v1::SESSION_STATUS_EXITED);
           b.set_exit_code(1);
           auto& c = f.Session("c", "w", 3);
           c.set_status(v1::SESSION_STATUS_EXITED);  // no code
         },
         "exit 1"},
    };
    // 1300 s against a since of 1000 s is 300 s, "5m". An unset since counts as 0, and 1300 / 60
    // cut to whole minutes is "21m".
    const TimePoint now = At(1300);
    for (const Case& c : cases) {
      Fixture f;
      f.Project("p", "app");
      auto& w = f.Workspace("w", "p");
      c.build(f, w);
      auto sections = SidebarModel::Sections(f.State(), {}, false, {});
      const Row* row = Find(sections, "w");
      QVERIFY2(row, c.name);
      std::string got = row->badge ? row->badge->Text(now) : "";
      QCOMPARE(std::string(c.name) + ": " + got, std::string(c.name) + ": " + c.want);
    }
  }

  void SessionRows() {
    Fixture f;
    f.Project("p", "app");
    auto& w = f.Workspace("w", "p");
    // The diff and the unread count belong to the workspace; the loop below checks that its
    // session rows don't repeat them.
    w.mutable_diff()->set_added(12);
    w.mutable_activity()->set_unread(5);
    auto& lost = f.Session("a", "w", 1);
    lost.set_status(v1::SESSION_STATUS_LOST);
    auto& failed = f.Session("b", "w", 2);
    failed.set_status(v1::SESSION_STATUS_EXITED);
    failed.set_exit_code(-9);
    auto& restarted = f.Session("c", "w", 3);
    restarted.set_status(v1::SESSION_STATUS_LOST);
    // Lost like the first session, but because of a restart, which clears both the badge and the
    // error severity.
    restarted.set_end_reason(v1::SESSION_END_REASON_RESTART);
    auto& asking = f.Session("d", "w", 4);
    asking.set_attention(true);
    asking.set_status(static_cast<v1::SessionStatus>(42));  // newer than this client
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    const Row* row = Find(sections, "w");
    QVERIFY(row);
    QCOMPARE(row->children.size(), size_t(4));
    struct Want {
      std::string badge;
      v1::Severity severity;
    };
    // In creation order, matching the children by index. The last one's severity comes from its
    // attention flag, as its status number is unknown here.
    const std::vector<Want> want = {{"lost", v1::SEVERITY_ERROR},
                                    {"exit -9", v1::SEVERITY_ERROR},
                                    {"", v1::SEVERITY_NONE},
                                    {"", v1::SEVERITY_ATTENTION}};
    for (size_t i = 0; i < want.size(); ++i) {
      const Row& c = row->children[i];
      QCOMPARE(c.badge ? c.badge->Text({}) : "", want[i].badge);
      QCOMPARE(c.severity, want[i].severity);
      QCOMPARE(c.added, int64_t{0});
      QCOMPARE(c.unread, int64_t{0});
      QVERIFY(c.git.IsEmpty());
      QVERIFY(c.children.empty());
      QVERIFY(!c.project && !c.detail_lead);
    }
    // The unknown number reaches the row unchanged instead of being replaced by a default.
    QCOMPARE(row->children[3].status, static_cast<v1::SessionStatus>(42));
    QVERIFY(row->children[3].attention);
    QCOMPARE(row->added, int64_t{12});
    QCOMPARE(row->unread, int64_t{5});
  }

  void Marks() {
    Fixture f;
    f.Project("p", "app");
    auto& w = f.Workspace("w", "p");
    auto* cr = w.mutable_change_request();
    cr->set_number(17);
    cr->set_state(v1::CHANGE_STATE_OPEN);
    cr->mutable_ci()->set_state(v1::CI_STATE_FAILING);
    cr->set_stale(true);
    w.mutable_stack()->add_layers();
    // Only the second of the two layers needs it; one such layer is enough to mark the whole row.
    w.mutable_stack()->add_layers()->set_needs_restack(true);
    w.mutable_git()->set_ahead_upstream(2);
    f.Workspace("plain", "p");
    auto sections = SidebarModel::Sections(f.State(), {}, false, {});
    const Row* row = Find(sections, "w");
    // Number, state and staleness come from the change request itself, the CI state from the
    // summary nested in it.
    QCOMPARE(row->pr, (corvane::sidebar::PRMark{17, v1::CHANGE_STATE_OPEN, v1::CI_STATE_FAILING, true}));
    QVERIFY(row->needs_restack);
    QCOMPARE(row->git.ahead_upstream(), int64_t{2});
    // Without a change request the mark is absent, not a PRMark full of zeros.
    const Row* plain = Find(sections, "plain");
    QVERIFY(!plain->pr);
    QVERIFY(!plain->needs_restack);
    QVERIFY(plain->git.IsEmpty());
  }

  void Durations() {
    // Pairs of elapsed seconds and text, "" for none. They sit on both sides of each unit's
    // boundary, as units are cut rather than rounded: 3599 s is still "59m", 86399 s "23h", and
    // 200000 s, a little over 2.3 days, "2d".
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {-30, ""},   {0, ""},     {59, ""},     {60, "1m"},      {3599, "59m"},
        {3600, "1h"}, {86399, "23h"}, {86400, "1d"}, {200000, "2d"},
    };
    for (const auto& [seconds, want] : cases) {
      // Starting from 1000 s keeps the -30 case, a since in the future, at a point in time after
      // the epoch.
      auto got = RelativeDuration::Short(At(1000), At(1000 + seconds));
      QCOMPARE(std::to_string(seconds) + " " + got.value_or(""), std::to_string(seconds) + " " + want);
    }
    // Sub-second parts are cut, not rounded.
    QCOMPARE(RelativeDuration::Short(At(0), At(60) - std::chrono::milliseconds(1)), std::nullopt);
    // Under a minute there is no duration to append, so the word stands alone with no trailing
    // space.
    QCOMPARE(Badge::Waiting(At(0)).Text(At(59)), std::string("waiting"));
    QCOMPARE(Badge::Exited(-9).Text({}), std::string("exit -9"));
    QCOMPARE(Badge::Unread(3).Text({}), std::string("3"));
    QCOMPARE(Badge::Lost().Text({}), std::string("lost"));
  }
};

// Runs the slots under a QCoreApplication, which needs no display. The moc include below is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(SidebarModelTest)
#include "sidebar_model_test.moc"

// The header's title rules, crumbs, fitting and marks, and the diff
// summary, as tables.
#include "app/Corvane/Window/header_title.h"

#include <QTest>

#include "app/Corvane/Window/diff_summary.h"

namespace v1 = corvane::v1;
using corvane::window::Crumb;
using corvane::window::CrumbLine;
using corvane::window::CrumbsOf;
using corvane::window::DiffSummaryOf;
using corvane::window::Fitted;
using corvane::window::HeaderTitle;
using corvane::window::SpokenCrumbs;
using corvane::window::TitleOf;

namespace {

// Leaves the stack, the change request and the diff unset, so a workspace has no crumbs until a
// case adds one of the first two.
v1::Workspace Workspace(v1::WorkspaceKind kind, const std::string& name, const std::string& title,
                        const std::string& branch = "") {
  v1::Workspace w;
  w.set_kind(kind);
  w.set_name(name);
  w.set_title(title);
  w.set_branch(branch);
  return w;
}

// Appends to the stack, which mutable_stack() creates on the first call; the order of the calls is
// the order of the crumbs. A number of 0 makes the crumb show the branch instead.
void AddLayer(v1::Workspace& w, uint64_t number, const std::string& branch, v1::CIState ci = v1::CI_STATE_NONE,
              bool current = false, bool restack = false) {
  v1::StackLayer* l = w.mutable_stack()->add_layers();
  l->set_number(number);
  l->set_branch(branch);
  l->set_ci(ci);
  l->set_current(current);
  l->set_needs_restack(restack);
}

// The title's fields in one line: "title|project|branch|crumbs".
std::string Describe(const HeaderTitle& t) {
  // A missing project prints as "-", so it can't be mistaken for an empty one, which would print
  // nothing between the bars.
  return t.title + "|" + t.project.value_or("-") + "|" + t.branch + "|" + CrumbLine(t.crumbs);
}

}  // namespace

class HeaderTitleTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Titles() {
    struct Case {
      const char* name;
      v1::Workspace workspace;
      std::optional<std::string> project;
      std::string want;
    };
    const auto checkout = v1::WORKSPACE_KIND_CHECKOUT;
    const auto worktree = v1::WORKSPACE_KIND_WORKTREE;
    // An untitled checkout in project "app" takes "app" as its title, and the project part then
    // drops out because it repeats the title. An empty project name counts as unknown and falls
    // through to "checkout". In the last row control characters turn into their visible pictures
    // (ESC into U+241B) and the bidirectional override U+202E into U+FFFD.
    const Case cases[] = {
        {"untitled checkout: the project's name, no project part", Workspace(checkout, "checkout", "", "main"), "app",
         "app|-|main|"},
        {"untitled checkout, unknown project", Workspace(checkout, "checkout", "", "main"), std::nullopt,
         "checkout|-|main|"},
        {"untitled checkout, unnamed project", Workspace(checkout, "checkout", ""), "", "checkout|-||"},
        {"titled checkout", Workspace(checkout, "checkout", "Main line", "main"), "app", "Main line|app|main|"},
        {"worktree by name", Workspace(worktree, "fix-login", "", "fix"), "app", "fix-login|app|fix|"},
        {"worktree titled as its project", Workspace(worktree, "x", "app"), "app", "app|-||"},
        {"hostile names escaped", Workspace(worktree, "n", "a\x1b[2Jb\u202Ec", "br\nx"), "p\x07",
         "a\u241b[2Jb\uFFFDc|p\u2407|br\u240Ax|"},
    };
    for (const Case& c : cases) {
      QCOMPARE(Describe(TitleOf(c.workspace, c.project)), c.want);
    }
  }

  void Crumbs() {
    struct Case {
      const char* name;
      v1::Workspace workspace;
      std::string line;
    };
    v1::Workspace seven = Workspace(v1::WORKSPACE_KIND_WORKTREE, "w", "");
    seven.mutable_stack()->set_base_branch("main");
    // Numbers run from 11 to 17; with the base that makes eight crumbs, and fitting to five keeps
    // main, the ellipsis and the last three.
    for (int i = 1; i <= 7; ++i) AddLayer(seven, static_cast<uint64_t>(10 + i), "l" + std::to_string(i));
    // Index 6 is the last layer, #17, which survives the fitting, so its mark can be checked.
    seven.mutable_stack()->mutable_layers(6)->set_ci(v1::CI_STATE_FAILING);

    v1::Workspace mixed = Workspace(v1::WORKSPACE_KIND_WORKTREE, "w", "");
    // The stack itself gets no base branch, so the crumbs must take this one.
    mixed.mutable_change_request()->set_base_branch("develop");
    AddLayer(mixed, 0, "local\tonly\x01", v1::CI_STATE_PENDING);
    AddLayer(mixed, 7, "has-branch", v1::CI_STATE_PASSING, true, true);
    // 42 is a CI state without a name here; the crumb must show no mark for it.
    AddLayer(mixed, 8, "b", static_cast<v1::CIState>(42));

    v1::Workspace bare = Workspace(v1::WORKSPACE_KIND_WORKTREE, "w", "");
    AddLayer(bare, 3, "x");

    v1::Workspace pr = Workspace(v1::WORKSPACE_KIND_WORKTREE, "w", "");
    pr.mutable_change_request()->set_number(12);
    pr.mutable_change_request()->set_base_branch("main");
    pr.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_PENDING);

    v1::Workspace pr_no_ci = Workspace(v1::WORKSPACE_KIND_WORKTREE, "w", "");
    pr_no_ci.mutable_change_request()->set_number(4);

    // With a number of 0 there is no pull request to show, and the base alone makes no breadcrumb.
    v1::Workspace pr_zero = Workspace(v1::WORKSPACE_KIND_WORKTREE, "w", "", "feature");
    pr_zero.mutable_change_request()->set_base_branch("main");

    const Case cases[] = {
        {"seven layers and a base fit to five", seven, "main › … › #15 › #16 › #17 ✗"},
        {"stack base falls back to the pull request's; branch without number; unknown CI unmarked", mixed,
         "develop › local\tonly\u2401 ● › #7 ✓ › #8"},
        {"no base at all", bare, "#3"},
        {"pull request without stack", pr, "main › #12 ●"},
        {"pull request without CI or base", pr_no_ci, "#4"},
        {"pull request number 0: no crumbs", pr_zero, ""},
    };
    for (const Case& c : cases) {
      // TitleOf and not CrumbsOf, so that the line is compared after fitting.
      QCOMPARE(CrumbLine(TitleOf(c.workspace, std::nullopt).crumbs), c.line);
    }

    // The fields beyond the text: current and restack come from the layer.
    std::vector<Crumb> crumbs = CrumbsOf(mixed);
    QCOMPARE(crumbs.size(), size_t(4));
    QVERIFY(!crumbs[0].ci.has_value());
    QVERIFY(crumbs[2].current && crumbs[2].restack);
    QVERIFY(!crumbs[1].current && !crumbs[1].restack);
    // This workspace sets no current flag anywhere; CrumbsOf marks the pull request itself.
    QVERIFY(CrumbsOf(pr).back().current);

    // The spoken label lists the five, the ellipsis included, marks
    // without colour and nothing for current or restack.
    QCOMPARE(SpokenCrumbs(TitleOf(seven, std::nullopt).crumbs), std::string("Stack: main, …, #15, #16, #17 ✗"));
    QCOMPARE(SpokenCrumbs(CrumbsOf(mixed)), std::string("Stack: develop, local\tonly\u2401 ●, #7 ✓, #8"));
  }

  void Fitting() {
    auto named = [](int n) {
      std::vector<Crumb> out;
      for (int i = 1; i <= n; ++i) out.push_back(Crumb{std::to_string(i), std::nullopt, false, false});
      return out;
    };
    struct Case {
      int count;
      int max;
      std::string want;
    };
    // The ellipsis takes a place of its own, so six crumbs into five leave out two, 2 and 3. A
    // limit of 3 is the smallest that shortens; at 2 all eight stay.
    const Case cases[] = {
        {8, 5, "1 › … › 6 › 7 › 8"}, {5, 5, "1 › 2 › 3 › 4 › 5"}, {6, 5, "1 › … › 4 › 5 › 6"},
        {8, 3, "1 › … › 8"},          {8, 2, "1 › 2 › 3 › 4 › 5 › 6 › 7 › 8"}, {0, 5, ""},
    };
    for (const Case& c : cases) {
      std::vector<Crumb> fitted = Fitted(named(c.count), c.max);
      QCOMPARE(CrumbLine(fitted), c.want);
    }
    QCOMPARE(Fitted(named(9), 5).size(), size_t(5));
  }

  void Summary() {
    struct Case {
      bool has_diff;
      uint32_t files, added, removed;
      std::string want;
    };
    // Three added lines in 0 files still make a summary, but all zeros make none, whether or not a
    // diff is present.
    const Case cases[] = {
        {true, 0, 3, 0, "+3 −0 · 0 files"}, {true, 1, 2, 5, "+2 −5 · 1 file"}, {true, 12, 0, 0, "+0 −0 · 12 files"},
        {true, 0, 0, 0, "-"},               {false, 0, 0, 0, "-"},
    };
    for (const Case& c : cases) {
      v1::Workspace w;
      // Calling mutable_diff() makes the diff present even when every count is 0, which sets the
      // fourth row apart from the fifth.
      if (c.has_diff) {
        w.mutable_diff()->set_files(c.files);
        w.mutable_diff()->set_added(c.added);
        w.mutable_diff()->set_removed(c.removed);
      }
      auto s = DiffSummaryOf(w);
      QCOMPARE(s ? s->Spoken() : std::string("-"), c.want);
    }
    // The minus sign is U+2212, not a hyphen.
    v1::Workspace w;
    w.mutable_diff()->set_removed(4);
    QCOMPARE(DiffSummaryOf(w)->removed, std::string("\u22124"));
  }
};

// Runs without an application object, which suffices while the slots build no widgets.
QTEST_APPLESS_MAIN(HeaderTitleTest)
#include "header_title_test.moc"

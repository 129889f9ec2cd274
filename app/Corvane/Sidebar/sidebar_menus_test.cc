// The context menus' entries for rows and project headers, connected and
// not, and what the view-state entries do.
#include "app/Corvane/Sidebar/sidebar_menus.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"

using corvane::sidebar::MenuEntry;
using corvane::sidebar::MenuTargets;
using corvane::sidebar::Row;
using corvane::sidebar::SidebarActions;
using corvane::sidebar::SidebarController;
using corvane::sidebar::SidebarMenus;
using corvane::sidebar::testing::Fixture;
using corvane::sidebar::testing::MenuTexts;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;
namespace state = corvane::state;

namespace {

// Returns a reference into the given vector. Passing a temporary menu works only while the whole
// call, such as Entry(...).action(), is one expression; keep the menu in a variable to use an
// entry longer.
const MenuEntry& Entry(const std::vector<MenuEntry>& entries, const std::string& text) {
  for (const MenuEntry& e : entries) {
    if (e.text == text) return e;
  }
  // Aborts the test run, so a misspelled label can't go on to call some other entry's action.
  qFatal("no entry %s", text.c_str());
}

// A controller and actions over the fixture's mirror, with commands that
// never reach a daemon.
struct Rig {
  explicit Rig(Fixture& f)
      : settings(dir.path() + "/corvane.conf", QSettings::IniFormat),
        controller(f.State(), settings),
        commands([]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
          // Each command asks for a connection and gets this error, so the tests below run just
          // the entries that copy, change view state or call a window callback.
          return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
        }),
        actions(controller, f.State(), commands, {}) {}

  MenuTargets Targets() {
    // The lambda captures this Rig, so entries that copy must not run after it is gone.
    return MenuTargets{controller, actions, [this](const std::string& path) { copied.push_back(path); }};
  }

  // Members are built in this order and destroyed in reverse: settings needs the directory's path,
  // actions needs controller and commands, and the directory goes last, after the settings that
  // use a file in it.
  QTemporaryDir dir;
  QSettings settings;
  SidebarController controller;
  state::DaemonCommands commands;
  SidebarActions actions;
  std::vector<std::string> copied;
};

}  // namespace

class SidebarMenusTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void RowMenus() {
    Fixture f;
    f.Project("p", "app");
    auto& old = f.Workspace("old", "p", 1);
    old.set_pinned(true);
    old.mutable_archived_at()->set_seconds(3);
    // The escape character and the space check that the path is copied unchanged. The space also
    // ends the hex escape; a hex digit there would become part of it.
    old.set_path("/src/a\x1b b");
    f.Session("s1", "old", 1);
    f.Session("s2", "old", 2);
    auto& checkout = f.Workspace("c", "p", 2);
    checkout.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    f.Workspace("w", "p", 3);
    f.Session("a", "w", 1);
    f.Session("b", "w", 2);
    Rig rig(f);
    // The workspace "old" is archived, so archived rows are turned on before the sections are
    // built; otherwise the lookup below could not find it.
    rig.controller.ToggleShowArchived();
    auto sections = rig.controller.Sections();
    // Looks in the sections built above, which later folds don't change; code that needs the
    // current fold state has to call Sections() again.
    auto row = [&](const std::string& id) {
      std::optional<Row> r = SidebarMenus::RowFor(id, sections);
      if (!r) qFatal("no row %s", id.c_str());
      return *r;
    };
    // In want, brackets mark a disabled entry and "-" a separator.
    struct Case {
      std::string id;
      bool connected;
      std::string want;
    };
    // The cases cover a pinned and archived workspace, a checkout without sessions (so neither a
    // sessions toggle nor Delete), a session row, and a disconnected workspace, where the sessions
    // toggle, Copy Path and Reveal stay enabled.
    const std::vector<Case> cases = {
        {"old", true, "Unpin, Unarchive, Rename\u2026, Hide Sessions, Delete\u2026, -, Copy Path, Reveal in Sidebar"},
        {"c", true, "Pin, Archive, Rename\u2026, -, Copy Path, Reveal in Sidebar"},
        {"w/b", true, "Pin, Archive, Rename\u2026, Hide Sessions, Delete\u2026, -, Copy Path, Reveal in Sidebar"},
        {"w", false,
         "[Pin], [Archive], [Rename\u2026], Hide Sessions, [Delete\u2026], -, Copy Path, Reveal in Sidebar"},
    };
    for (const Case& c : cases) {
      // The id is put in front of both sides so that a failure names its case.
      QCOMPARE(c.id + ": " + MenuTexts(SidebarMenus::RowMenu(row(c.id), c.connected, rig.Targets())),
               c.id + ": " + c.want);
    }
    QCOMPARE(SidebarMenus::RowFor("nothing", sections), std::nullopt);

    // The entries of a session row act on its workspace.
    auto menu = SidebarMenus::RowMenu(row("w/b"), true, rig.Targets());
    Entry(menu, "Hide Sessions").action();
    QVERIFY(rig.controller.collapsed().contains("workspace:w"));
    // The sections are built anew here, as the earlier ones predate the fold and would still give
    // "Hide Sessions". The menu is kept in a variable because two statements use it.
    auto folded = SidebarMenus::RowMenu(SidebarMenus::RowFor("w", rig.controller.Sections()).value(), true,
                                        rig.Targets());
    QCOMPARE(Entry(folded, "Show Sessions").enabled, true);
    Entry(folded, "Show Sessions").action();
    QVERIFY(!rig.controller.collapsed().contains("workspace:w"));

    // Copy Path writes the raw path; Reveal selects and opens.
    Entry(SidebarMenus::RowMenu(row("old"), false, rig.Targets()), "Copy Path").action();
    QCOMPARE(rig.copied, std::vector<std::string>{"/src/a\x1b b"});
    // Folds the project first, so that Reveal has a group to open; the row itself comes from the
    // sections built before the fold.
    rig.controller.SetCollapsed("project:p", true);
    Entry(SidebarMenus::RowMenu(row("w/a"), true, rig.Targets()), "Reveal in Sidebar").action();
    QCOMPARE(rig.controller.selection(), std::optional<std::string>("w/a"));
    QVERIFY(!rig.controller.collapsed().contains("project:p"));
    // The count is 1 after the single Reveal, which shows that the entry asks for the row to be
    // revealed as well as selecting it.
    QCOMPARE(rig.controller.reveal_request(), 1);
  }

  void ProjectMenus() {
    Fixture f;
    v1::Project& a = f.Project("A", "alpha", 0);
    a.set_path("/src/alpha");
    f.Project("B", "beta", 1);
    f.Project("C", "gamma", 2);
    Rig rig(f);
    std::vector<std::string> news;
    // A call without a project would be recorded as "-", so it can't be mistaken for one with an
    // id.
    rig.controller.on_new_workspace = [&](const std::optional<std::string>& id) { news.push_back(id.value_or("-")); };
    const std::vector<std::string> order = {"A", "B", "C"};
    auto menu = [&](const std::string& id, bool connected) {
      return SidebarMenus::ProjectMenu(f.State().projects().at(id), order, connected, rig.Targets());
    };
    // The first project in the order can't move up, the middle one can go both ways, and the last
    // can't move down.
    QCOMPARE(MenuTexts(menu("A", true)),
             std::string("New Workspace, Project Settings\u2026, -, [Move Up], Move Down, -, Copy Path, -, Remove "
                         "Project\u2026"));
    QCOMPARE(MenuTexts(menu("B", true)),
             std::string("New Workspace, Project Settings\u2026, -, Move Up, Move Down, -, Copy Path, -, Remove "
                         "Project\u2026"));
    QCOMPARE(MenuTexts(menu("C", true)),
             std::string("New Workspace, Project Settings\u2026, -, Move Up, [Move Down], -, Copy Path, -, Remove "
                         "Project\u2026"));
    // B has neighbours on both sides, so here its moves are disabled by the missing connection
    // alone; Copy Path stays enabled.
    QCOMPARE(MenuTexts(menu("B", false)),
             std::string("[New Workspace], [Project Settings\u2026], -, [Move Up], [Move Down], -, Copy Path, -, "
                         "[Remove Project\u2026]"));
    Entry(menu("A", true), "Copy Path").action();
    QCOMPARE(rig.copied, std::vector<std::string>{"/src/alpha"});
    Entry(menu("B", true), "New Workspace").action();
    QCOMPARE(news, std::vector<std::string>{"B"});
    // A project missing from the order moves nowhere.
    std::string unordered = MenuTexts(SidebarMenus::ProjectMenu(f.State().projects().at("A"), {}, true, rig.Targets()));
    // Connected, yet both moves are disabled, because an empty order yields no target in either
    // direction.
    QVERIFY(unordered.find("[Move Up], [Move Down]") != std::string::npos);
  }
};

// The menus are plain data, so a core application without a GUI is enough to run these tests.
QTEST_GUILESS_MAIN(SidebarMenusTest)
#include "sidebar_menus_test.moc"

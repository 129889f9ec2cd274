// The sidebar controller over mirror states built from snapshots, with its
// collapsed set in a real settings file.
#include "app/Corvane/Sidebar/sidebar_controller.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Sidebar/sidebar_fixture.h"

using corvane::sidebar::Section;
using corvane::sidebar::SidebarController;
using corvane::sidebar::testing::Describe;
using corvane::sidebar::testing::Fixture;
namespace v1 = corvane::v1;
using Opt = std::optional<std::string>;
using Keys = std::set<std::string>;
using std::chrono::milliseconds;

namespace {

// The callbacks as lines: "select <workspace> <session> user|auto".
struct Calls {
  std::vector<std::string> lines;
  void Attach(SidebarController& c) {
    c.on_select = [this](const Opt& w, const Opt& s, bool user) {
      lines.push_back("select " + w.value_or("-") + " " + s.value_or("-") + (user ? " user" : " auto"));
    };
  }
  std::string Take() {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "; ") + l;
    lines.clear();
    return out;
  }
};

// A settings file of its own per test.
struct Defaults {
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/corvane.conf"; }
  std::unique_ptr<QSettings> Open() const { return std::make_unique<QSettings>(path(), QSettings::IniFormat); }
  QStringList Stored() const { return QSettings(path(), QSettings::IniFormat).value("SidebarCollapsed").toStringList(); }
};

// Project app with w1 (sessions a, b), w2, w3; project docs with d1.
void Build(Fixture& f) {
  f.Project("p", "app", 0);
  f.Project("q", "docs", 1);
  f.Workspace("w1", "p", 1);
  f.Session("a", "w1", 1);
  f.Session("b", "w1", 2);
  f.Workspace("w2", "p", 2);
  f.Workspace("w3", "p", 3);
  f.Workspace("d1", "q", 1);
}

// A controller over a fixture filled by Build (and then extra), with a
// settings file of its own and its callbacks recorded.
struct Rig {
  explicit Rig(const std::function<void(Fixture&)>& extra = nullptr) {
    Build(f);
    if (extra) extra(f);
    controller = std::make_unique<SidebarController>(f.State(), *settings);
    calls.Attach(*controller);
  }
  Defaults defaults;
  std::unique_ptr<QSettings> settings = defaults.Open();
  Fixture f;
  Calls calls;
  std::unique_ptr<SidebarController> controller;
};

void KeyWith(Qt::Key key, Qt::KeyboardModifiers mods, QEvent::Type type = QEvent::KeyPress) {
  QObject target;
  QKeyEvent event(type, key, mods);
  QCoreApplication::sendEvent(&target, &event);
}

}  // namespace

class SidebarControllerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void CollapsedSetIsKeptSorted() {
    Defaults d;
    Fixture f;
    Build(f);
    {
      auto settings = d.Open();
      SidebarController c(f.State(), *settings);
      QVERIFY(c.collapsed().empty());
      QSignalSpy changed(&c, &SidebarController::CollapsedChanged);
      c.SetCollapsed("project:p1", true);
      QCOMPARE(d.Stored(), QStringList{"project:p1"});
      c.SetCollapsed("pinned", true);
      QCOMPARE(d.Stored(), (QStringList{"pinned", "project:p1"}));
      c.SetCollapsed("pinned", true);  // no change: saved, not told
      QCOMPARE(changed.count(), 2);
      c.SetCollapsed("opened:\u00e9", true);
      c.SetCollapsed("opened:z", true);
      QCOMPARE(d.Stored(), (QStringList{"opened:z", "opened:\u00e9", "pinned", "project:p1"}));
    }
    // The next run of the program reads them back.
    auto settings = d.Open();
    SidebarController again(f.State(), *settings);
    QCOMPARE(again.collapsed(), (Keys{"opened:z", "opened:\u00e9", "pinned", "project:p1"}));
  }

  void Select() {
    Rig r;
    SidebarController& c = *r.controller;
    Calls& calls = r.calls;
    QSignalSpy changed(&c, &SidebarController::SelectionChanged);
    c.Select(std::nullopt, true);
    QCOMPARE(calls.Take(), "");
    c.Select("w2", true);
    c.Select("w2", true);
    QCOMPARE(calls.Take(), "select w2 - user");
    QCOMPARE(changed.count(), 1);
    c.Select("w1/b", false);
    QCOMPARE(calls.Take(), "select w1 b auto");
    c.Select("gone", true);
    QCOMPARE(calls.Take(), "select - - user");
    QCOMPARE(c.selection(), Opt());
    c.DropStaleSelection();  // the cleared selection stays cleared
    QCOMPARE(calls.Take(), "");
  }

  void SelectSession() {
    Rig r([](Fixture& f) {
      f.Session("only", "w2");
      f.Workspace("old", "p", 9).mutable_archived_at()->set_seconds(5);
      f.Session("gone-s", "old");
    });
    SidebarController& c = *r.controller;
    Calls& calls = r.calls;
    // A workspace with one session has no session row: its row is selected.
    QVERIFY(c.SelectSession("w2", "only"));
    QCOMPARE(c.selection(), Opt("w2"));
    QCOMPARE(calls.Take(), "select w2 only user");
    // No test for an unchanged selection here.
    QVERIFY(c.SelectSession("w2", "only"));
    QCOMPARE(calls.Take(), "select w2 only user");
    QVERIFY(c.SelectSession("w1", "b"));
    QCOMPARE(c.selection(), Opt("w1/b"));
    QCOMPARE(calls.Take(), "select w1 b user");
    QVERIFY(!c.show_archived());
    QVERIFY(c.SelectSession("old", "gone-s"));
    QVERIFY(c.show_archived());
    QCOMPARE(c.selection(), Opt("old"));
    QVERIFY(!c.SelectSession("nothing", "x"));
    QCOMPARE(c.selection(), Opt("old"));
  }

  void InitialAndStaleSelection() {
    Defaults d;
    auto settings = d.Open();
    Fixture f;
    Build(f);
    for (auto& w : *f.snapshot().mutable_workspaces()) {
      if (w.id() == "w3") w.mutable_last_viewed_at()->set_seconds(50);
    }
    SidebarController c(f.Mirror(), *settings);
    Calls calls;
    calls.Attach(c);
    c.SelectInitialIfNeeded();  // not connected yet
    QCOMPARE(calls.Take(), "");
    f.State();
    c.SelectInitialIfNeeded();
    QCOMPARE(calls.Take(), "select w3 - auto");
    c.SelectInitialIfNeeded();
    QCOMPARE(calls.Take(), "");

    // A closed session gives way to its workspace row.
    c.Select("w1/a", true);
    calls.Take();
    auto* sessions = f.snapshot().mutable_sessions();
    sessions->erase(sessions->begin());  // "a"
    f.State();
    c.DropStaleSelection();
    QCOMPARE(calls.Take(), "select w1 - auto");

    // An archived workspace gives way to the neighbour recorded for it,
    // unless Archived is shown; a deleted one leaves nothing selected.
    c.Select("w2", true);
    calls.Take();
    c.SetArchiveNeighbour("w2", "w3");
    for (auto& w : *f.snapshot().mutable_workspaces()) {
      if (w.id() == "w2") w.mutable_archived_at()->set_seconds(7);
    }
    f.State();
    c.DropStaleSelection();
    QCOMPARE(calls.Take(), "select w3 - auto");
    auto* workspaces = f.snapshot().mutable_workspaces();
    for (int i = 0; i < workspaces->size(); ++i) {
      if (workspaces->Get(i).id() == "w3") workspaces->DeleteSubrange(i, 1);
    }
    f.State();
    c.DropStaleSelection();
    QCOMPARE(calls.Take(), "select - - auto");

    // A stale selection at connection time is cleared, then replaced.
    c.Select("d1", true);
    calls.Take();
    workspaces->RemoveLast();  // the last one added: d1
    f.State();
    c.SelectInitialIfNeeded();
    QCOMPARE(calls.Take(), "select - - auto; select w1 - auto");
  }

  void SlotsStepsAndAttention() {
    Rig r;
    SidebarController& c = *r.controller;
    Calls& calls = r.calls;
    Fixture& f = r.f;
    const Defaults& d = r.defaults;
    c.SelectSlot(4);
    QCOMPARE(calls.Take(), "select d1 - user");
    c.SelectSlot(5);
    QCOMPARE(calls.Take(), "");
    c.Step(true);
    QCOMPARE(calls.Take(), "select w1 - user");  // wraps
    c.Select("w1/b", true);
    calls.Take();
    c.Step(true);  // from a session row: its workspace is the current one
    QCOMPARE(calls.Take(), "select w2 - user");
    c.Step(false);
    c.Step(false);
    QCOMPARE(calls.Take(), "select w1 - user; select d1 - user");

    c.SetCollapsed("attention", true);
    QSignalSpy reveals(&c, &SidebarController::RevealRequested);
    QVERIFY(!c.SelectNextNeedingAttention());
    QVERIFY(c.collapsed().contains("attention"));
    QCOMPARE(c.reveal_request(), 0);
    for (auto& w : *f.snapshot().mutable_workspaces()) {
      if (w.id() == "w3") w.mutable_activity()->set_severity(v1::SEVERITY_ATTENTION);
    }
    f.State();
    QVERIFY(c.SelectNextNeedingAttention());
    QVERIFY(!c.collapsed().contains("attention"));
    QCOMPARE(c.selection(), Opt("w3"));
    QCOMPARE(c.reveal_request(), 1);
    QCOMPARE(reveals.count(), 1);
    QVERIFY(!d.Stored().contains("attention"));
  }

  void TypeSelectPrefixTiming() {
    Defaults d;
    auto settings = d.Open();
    Fixture f;
    f.Project("p", "app");
    for (const char* title : {"ab-x", "axe", "b-w", "c-one", "x-ray"}) f.Workspace(title, "p");
    SidebarController c(f.State(), *settings);
    struct Key {
      std::string text;
      int at_ms;
      bool handled;
      Opt selection;
    };
    const std::vector<Key> keys = {
        {"a", 0, true, "ab-x"},
        {"b", 900, true, "ab-x"},     // "ab", not "b"
        {"c", 2000, true, "c-one"},   // a new prefix after the pause
        {"a", 3100, true, "ab-x"},    // likewise, and it moves on past c-one, wrapping
        {"x", 4100, true, "axe"},     // exactly one second later: "ax"
        {"q", 4500, false, "axe"},    // "axq" matches nothing
        {"e", 4600, false, "axe"},    // the prefix stayed: "axqe"
    };
    for (const Key& k : keys) {
      std::string where = k.text + "@" + std::to_string(k.at_ms);
      QCOMPARE(where + (c.TypeSelect(k.text, milliseconds(k.at_ms)) ? " handled" : " no"),
               where + (k.handled ? " handled" : " no"));
      QCOMPARE(where + " " + c.selection().value_or("-"), where + " " + k.selection.value_or("-"));
    }
    QCOMPARE(c.reveal_request(), 5);
  }

  void ArrowsAndSessionLists() {
    Rig r;
    SidebarController& c = *r.controller;
    Calls& calls = r.calls;
    Fixture& f = r.f;
    const Defaults& d = r.defaults;
    QVERIFY(!c.HandleArrow(true));  // nothing selected
    c.Select("w1/a", true);
    calls.Take();
    QVERIFY(!c.HandleArrow(true));
    QVERIFY(c.HandleArrow(false));
    QCOMPARE(calls.Take(), "select w1 - user");
    QVERIFY(!c.HandleArrow(true));   // already open
    QVERIFY(c.HandleArrow(false));   // folds
    QCOMPARE(c.collapsed(), Keys{"workspace:w1"});
    QVERIFY(!c.HandleArrow(false));
    QVERIFY(c.HandleArrow(true));
    QCOMPARE(c.collapsed(), Keys{});
    c.Select("w2", true);
    QVERIFY(!c.HandleArrow(true) && !c.HandleArrow(false));  // no session rows

    // Folding the workspace whose session row is selected moves the
    // selection to the workspace row.
    c.Select("w1/b", true);
    calls.Take();
    c.SetSessionsShown("w1", false);
    QCOMPARE(calls.Take(), "select w1 - auto");
    QCOMPARE(c.collapsed(), Keys{"workspace:w1"});

    // Showing a list whose sessions have all ended keeps it open; with one
    // still live only the fold goes.
    c.SetSessionsShown("w1", true);
    QCOMPARE(c.collapsed(), Keys{});
    for (auto& s : *f.snapshot().mutable_sessions()) s.set_status(v1::SESSION_STATUS_EXITED);
    f.State();
    c.SetCollapsed("workspace:w1", true);
    c.SetSessionsShown("w1", true);
    QCOMPARE(c.collapsed(), Keys{"opened:w1"});
    QCOMPARE(d.Stored(), QStringList{"opened:w1"});
    c.SetSessionsShown("w1", false);
    QCOMPARE(c.collapsed(), Keys{"workspace:w1"});
  }

  void CollapseExpandAndReveal() {
    Rig r([](Fixture& f) {
      f.Workspace("pin", "q").set_pinned(true);
      f.Workspace("old", "q", 8).mutable_archived_at()->set_seconds(5);
    });
    SidebarController& c = *r.controller;
    const Defaults& d = r.defaults;
    c.ToggleShowArchived();
    QVERIFY(c.show_archived());
    c.CollapseAll();
    QCOMPARE(c.collapsed(), (Keys{"project:p", "project:q", "workspace:w1"}));
    QVERIFY(c.show_archived());
    c.ExpandAll();
    QCOMPARE(c.collapsed(), Keys{"opened:w1"});
    QVERIFY(c.show_archived());

    QSignalSpy reveals(&c, &SidebarController::RevealRequested);
    c.Reveal();  // nothing selected
    QCOMPARE(reveals.count(), 0);
    c.CollapseAll();
    c.Select("w1/a", true);
    c.Reveal();
    QCOMPARE(c.collapsed(), (Keys{"opened:w1", "project:q"}));
    QCOMPARE(d.Stored(), (QStringList{"opened:w1", "project:q"}));
    QCOMPARE(c.reveal_request(), 1);

    // A row of the collapsed Archived section: revealing it opens the
    // section.
    c.SetCollapsed("archived", true);
    c.Select("old", true);
    c.Reveal();
    QVERIFY(!c.collapsed().contains("archived"));
    QCOMPARE(c.reveal_request(), 2);
    c.ToggleShowArchived();
    QVERIFY(!c.show_archived());
    c.SetCollapsed("archived", true);
    c.ToggleShowArchived();
    QVERIFY(!c.collapsed().contains("archived"));
  }

  // The sections are kept between changes, and every change of the mirror
  // or of the view state is seen by the next lookup.
  void SectionsFollowEveryChange() {
    Rig r;
    SidebarController& c = *r.controller;
    const std::vector<Section>* kept = &c.Sections();
    QCOMPARE(&c.Sections(), kept);
    QCOMPARE(c.Find("w1/b")->title, std::string("shell 2"));
    QVERIFY(c.Find("w9") == nullptr);

    r.f.Workspace("w9", "q", 9);
    r.f.State();
    QVERIFY(c.Find("w9") != nullptr);
    QCOMPARE(Describe(c.Sections()), std::string("project:p[w1(w1/a w1/b) w2 w3] project:q[d1 w9]"));
    r.f.snapshot().mutable_sessions(1)->set_title("tests");
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Event([&] {
      corvane::v1::Event e;
      *e.mutable_session_changed() = r.f.snapshot().sessions(1);
      return e;
    }()));
    QCOMPARE(c.Find("w1/b")->title, std::string("tests"));
    // An observer of the mirror connected before the sections were last
    // built sees the change when it asks from its slot, and the sections
    // are still told stale once.
    r.f.Workspace("w7", "q", 7);
    r.f.State();
    QObject observer;
    bool seen = false;
    QObject::connect(&r.f.Mirror(), &corvane::state::DaemonState::WorkspacesChanged, &observer,
                     [&] { seen = c.Find("w8") != nullptr; });
    QVERIFY(c.Find("w7") != nullptr);
    QSignalSpy stale(&c, &SidebarController::SectionsInvalidated);
    r.f.Workspace("w8", "q", 8);
    r.f.State();
    QVERIFY(seen);
    QCOMPARE(stale.count(), 1);
    QVERIFY(c.Find("w8") != nullptr);
    // View state: a collapsed group, the archived toggle, the selection
    // that keeps a finished workspace open.
    c.SetCollapsed("project:p", true);
    QVERIFY(c.Sections()[0].collapsed);
    c.ToggleShowArchived();
    QCOMPARE(c.Sections().back().Id(), std::string("archived"));
  }

  // WorkspaceOf answers from the mirror alone what Find answers from the
  // sections, for every kind of row id, listed or not.
  void WorkspaceOfAgreesWithFind() {
    Rig r([](Fixture& f) {
      f.Workspace("old", "q", 4).mutable_archived_at()->set_seconds(5);
      f.Session("o1", "old", 1);
      f.Session("o2", "old", 2);
      f.Workspace("lost", "gone", 5);  // its project is not in the mirror
      f.Workspace("lostwait", "gone", 6).mutable_activity()->set_severity(v1::SEVERITY_WAITING);
      f.Workspace("lostready", "gone", 7).mutable_activity()->set_severity(v1::SEVERITY_ATTENTION);
      f.Workspace("lostpin", "gone", 8).set_pinned(true);
      f.Session("c", "lostpin", 1);
      f.Session("d", "lostpin", 2);
      f.Session("e", "lostwait", 1);  // the only session: no row of its own
      f.Workspace("waits", "p", 9).mutable_activity()->set_severity(v1::SEVERITY_WAITING);
      f.Session("g", "waits", 1);
      f.Session("h", "waits", 2);
    });
    SidebarController& c = *r.controller;
    std::vector<std::string> ids{"", "/", "w1/", "/a", "nope", "w1/nope", "w2/a", "w1/a/b"};
    for (const auto& [id, w] : r.f.Mirror().workspaces()) {
      ids.push_back(id);
      for (const auto& [sid, s] : r.f.Mirror().sessions()) ids.push_back(id + "/" + sid);
    }
    for (bool archived : {false, true}) {
      if (archived != c.show_archived()) c.ToggleShowArchived();
      for (const std::string& id : ids) {
        const auto* row = c.Find(id);
        const v1::Workspace* w = c.WorkspaceOf(id);
        QVERIFY2((row == nullptr) == (w == nullptr), (id + (archived ? " (archived shown)" : "")).c_str());
        if (row) {
          QCOMPARE(w->id(), row->workspace->id());
          QCOMPARE(w, &r.f.Mirror().workspaces().at(row->workspace->id()));
        }
      }
    }
    QVERIFY(c.WorkspaceOf("old/o1") != nullptr);
    QVERIFY(c.WorkspaceOf("lost") == nullptr);
    QVERIFY(c.WorkspaceOf("lostpin/c") != nullptr);
    QVERIFY(c.WorkspaceOf("lostwait/e") == nullptr);
  }

  void SelectionValidity() {
    Rig r([](Fixture& f) { f.Workspace("old", "q").mutable_archived_at()->set_seconds(5); });
    QCOMPARE(r.controller->SelectionValidity(), (std::vector<std::string>{"a", "b", "d1", "old/archived", "showArchived=false",
                                                              "w1", "w2", "w3"}));
  }

  void ControlHeld() {
    Defaults d;
    auto settings = d.Open();
    Fixture f;
    SidebarController c(f.State(), *settings);
    c.Start();
    c.Start();  // once
    QSignalSpy changed(&c, &SidebarController::ControlHeldChanged);
    // As X11 sends them: the state before the key, which QKeyEvent turns
    // into the state after it for a modifier key.
    KeyWith(Qt::Key_Control, Qt::NoModifier);
    QVERIFY(c.control_held());
    KeyWith(Qt::Key_Shift, Qt::ControlModifier);
    QVERIFY(!c.control_held());
    KeyWith(Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, QEvent::KeyRelease);
    QVERIFY(c.control_held());
    KeyWith(Qt::Key_Control, Qt::ControlModifier, QEvent::KeyRelease);
    QVERIFY(!c.control_held());
    QCOMPARE(changed.count(), 4);
    KeyWith(Qt::Key_Alt, Qt::ControlModifier);
    QVERIFY(!c.control_held());
    KeyWith(Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier);  // a key pad digit under Control
    QVERIFY(c.control_held());
    // Another application takes the keyboard while Control is down.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(!c.control_held());
  }
};

QTEST_MAIN(SidebarControllerTest)
#include "sidebar_controller_test.moc"

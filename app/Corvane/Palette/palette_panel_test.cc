// The panel over an offscreen host window, driven by keyboard and mouse
// events: opening in each mode, moving over enabled rows, running,
// dismissing, "No matches", and rows that change while it is open.
#include "app/Corvane/Palette/palette_panel.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/Corvane/Window/chrome_appearance.h"

using namespace corvane::palette;
using corvane::shortcuts::ShortcutId;
namespace v1 = corvane::v1;

namespace {

Item Ws(const std::string& id, const QString& title) { return {Target::Workspace(id), title, "orvik", "", true}; }
Item Cmd(ShortcutId id, const QString& title, bool enabled = true) {
  return {Target::Command(id), title, "", "Ctrl+Shift+X", enabled};
}

// A host window with a focused widget standing for the terminal, and a
// panel whose rows come from the fixture's lists, filtered by a plain
// prefix so the test reads without scores.
struct Fixture {
  QWidget host;
  QLineEdit* terminal = new QLineEdit(&host);
  QPushButton* button = nullptr;
  PalettePanel panel{&host};
  std::vector<Item> workspaces = {Ws("a", "alpha"), Ws("b", "beta"), Ws("c", "gamma")};
  std::vector<Item> commands = {Cmd(ShortcutId::kSplitLeft, "Split Left", false), Cmd(ShortcutId::kFind, "Find"),
                                Cmd(ShortcutId::kSplitUp, "Split Up", false), Cmd(ShortcutId::kToggleZoom, "Zoom"),
                                Cmd(ShortcutId::kEqualize, "Equalize", false)};
  std::vector<Item> ran;
  std::vector<QWidget*> cancelled;
  int beeps = 0;
  bool host_had_focus_at_run = false;

  Fixture() {
    host.resize(1200, 800);
    terminal->setGeometry(0, 500, 300, 30);
    panel.items = [this](Mode m, const QString& q) {
      std::vector<Item> out;
      for (const Item& i : m == Mode::kWorkspaces ? workspaces : commands) {
        if (i.title.startsWith(q, Qt::CaseInsensitive)) out.push_back(i);
      }
      return out;
    };
    panel.run = [this](const Item& i) {
      host_had_focus_at_run = !panel.isVisible() && terminal->hasFocus();
      ran.push_back(i);
    };
    panel.cancelled = [this](QWidget* w) { cancelled.push_back(w); };
    panel.beep = [this] { ++beeps; };
    host.show();
    QApplication::setActiveWindow(&host);
    QVERIFY(QTest::qWaitForWindowActive(&host));
    terminal->setFocus();
  }
  void Key(Qt::Key k) { QTest::keyClick(panel.field(), k); }
  void Type(const QString& s) { QTest::keyClicks(panel.field(), s); }
  void ClickRow(int row) {
    QListWidget* list = panel.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
};

}  // namespace

class PalettePanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void OpensInEachMode() {
    Fixture f;
    f.panel.Show(Mode::kCommands);
    QVERIFY(f.panel.isVisible());
    QCOMPARE(f.panel.geometry(), QRect(1200 / 2 - 280, 80, 560, 380));
    QCOMPARE(f.panel.field()->placeholderText(), QString("Run a command"));
    QVERIFY(f.panel.field()->hasFocus());
    QCOMPARE(f.panel.selection(), std::optional<size_t>(1));  // the first enabled command
    // PALETTE_SCREENSHOT=file.png keeps a picture of the open palette.
    if (qEnvironmentVariableIsSet("PALETTE_SCREENSHOT")) f.host.grab().save(qEnvironmentVariable("PALETTE_SCREENSHOT"));

    // The other mode in place: query cleared, same spot, same remembered focus.
    f.Type("z");
    f.panel.Show(Mode::kWorkspaces);
    QVERIFY(f.panel.field()->text().isEmpty());
    QCOMPARE(f.panel.field()->placeholderText(), QString("Switch to workspace"));
    QCOMPARE(f.panel.rows().size(), size_t(3));
    QCOMPARE(f.panel.selection(), std::optional<size_t>(1));
    f.Key(Qt::Key_Escape);
    QVERIFY(!f.panel.isVisible());
    QCOMPARE(f.cancelled, std::vector<QWidget*>({f.terminal}));
    QVERIFY(f.terminal->hasFocus());
    QVERIFY(!f.panel.mode());
  }

  // More rows than it shows: the vertical scroll bar takes its width from
  // the rows, never a horizontal one, and every chord ends left of it.
  void ChordsClearTheScrollBar() {
    Fixture f;
    for (int i = 0; i < 30; ++i) f.commands.push_back(Cmd(ShortcutId::kFind, QString("Find %1").arg(i)));
    f.panel.Show(Mode::kCommands);
    QListWidget* list = f.panel.list();
    QTRY_VERIFY(list->verticalScrollBar()->isVisible());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    for (int row = 0; row < list->count(); ++row) {
      QVERIFY2(list->visualItemRect(list->item(row)).right() < list->viewport()->width(), qPrintable(QString::number(row)));
    }
  }

  void MovesOverEnabledRows() {
    Fixture f;
    f.panel.Show(Mode::kCommands);
    // Rows: 0 off, 1 Find, 2 off, 3 Zoom, 4 off.
    f.Key(Qt::Key_Up);
    QCOMPARE(f.panel.selection(), std::optional<size_t>(1));  // stops at the first
    f.Key(Qt::Key_Down);
    QCOMPARE(f.panel.selection(), std::optional<size_t>(3));  // skips the disabled row
    f.Key(Qt::Key_Down);
    QCOMPARE(f.panel.selection(), std::optional<size_t>(3));  // no wrapping
    f.Key(Qt::Key_Return);
    QCOMPARE(f.ran.size(), size_t(1));
    QVERIFY(f.ran[0].target == Target::Command(ShortcutId::kToggleZoom));
    QVERIFY(f.host_had_focus_at_run);
    QVERIFY(f.cancelled.empty());
  }

  void NoSelectionAndDisabledRows() {
    Fixture f;
    f.commands = {Cmd(ShortcutId::kSplitLeft, "Split Left", false), Cmd(ShortcutId::kSplitUp, "Split Up", false)};
    f.panel.Show(Mode::kCommands);
    QCOMPARE(f.panel.selection(), std::nullopt);
    f.Key(Qt::Key_Return);
    QVERIFY(f.ran.empty() && f.panel.isVisible());
    f.ClickRow(1);
    QCOMPARE(f.beeps, 1);
    QVERIFY(f.panel.isVisible() && f.ran.empty());

    // Typing a miss, then deleting it, brings rows and selection back.
    f.commands = {Cmd(ShortcutId::kFind, "Find"), Cmd(ShortcutId::kSplitUp, "Split Up", false),
                  Cmd(ShortcutId::kToggleZoom, "Zoom")};
    f.panel.Reload(false);
    QCOMPARE(f.panel.rows().size(), size_t(3));
    f.Type("q");  // no match
    QVERIFY(f.panel.NoMatchesShown());
    QCOMPARE(f.panel.selection(), std::nullopt);
    f.Key(Qt::Key_Backspace);
    QVERIFY(!f.panel.NoMatchesShown());
    QCOMPARE(f.panel.selection(), std::optional<size_t>(0));
    f.Type("Zo");
    QCOMPARE(f.panel.rows().size(), size_t(1));
    QCOMPARE(f.panel.selection(), std::optional<size_t>(0));
  }

  void ClickRunsAndClickElsewhereHides() {
    Fixture f;
    f.panel.Show(Mode::kWorkspaces);
    f.ClickRow(2);
    QCOMPARE(f.ran.size(), size_t(1));
    QVERIFY(f.ran[0].target == Target::Workspace("c"));
    QVERIFY(!f.panel.isVisible());

    f.panel.Show(Mode::kWorkspaces);
    QVERIFY(f.panel.field()->hasFocus());
    QTest::mouseClick(f.terminal, Qt::LeftButton);
    QVERIFY(!f.panel.isVisible());
    QVERIFY(f.cancelled.empty());
    QVERIFY(f.terminal->hasFocus());
    QCOMPARE(f.ran.size(), size_t(1));
  }

  void LiveRowsKeepTheSelectedTarget() {
    Fixture f;
    f.panel.Show(Mode::kWorkspaces);
    f.Key(Qt::Key_Down);
    QVERIFY(f.panel.rows()[*f.panel.selection()].target == Target::Workspace("c"));
    // A workspace added before it and one renamed: "c" stays selected.
    f.workspaces = {Ws("z", "aleph"), Ws("a", "alpha 2"), Ws("b", "beta"), Ws("c", "gamma")};
    f.panel.RefreshLater();
    QTRY_COMPARE(f.panel.rows().size(), size_t(4));
    QVERIFY(f.panel.rows()[*f.panel.selection()].target == Target::Workspace("c"));
    // It disappears: the default selection.
    f.workspaces = {Ws("z", "aleph"), Ws("a", "alpha 2")};
    f.panel.RefreshLater();
    QTRY_COMPARE(f.panel.rows().size(), size_t(2));
    QCOMPARE(f.panel.selection(), std::optional<size_t>(1));
    // A refresh that lands after the query changed does nothing more.
    f.workspaces.push_back(Ws("b", "beta"));
    f.panel.RefreshLater();
    f.Type("al");
    QCoreApplication::processEvents();
    QCOMPARE(f.panel.rows().size(), size_t(2));
  }

  // Under a dark terminal on a light desktop the window's forced palette
  // reaches the panel: its texts stay legible.
  void DarkChrome() {
    Fixture f;
    corvane::window::ApplyChrome(f.host, QColor(0x1e, 0x1e, 0x1e), corvane::window::Appearance::kLight);
    f.panel.Show(Mode::kWorkspaces);
    QVERIFY(*corvane::window::Luminance(f.panel.palette().color(QPalette::Text)) > 0.5);
    QVERIFY(*corvane::window::Luminance(f.panel.palette().color(QPalette::Base)) < 0.1);
    QCOMPARE(corvane::window::SecondaryTextColor(f.panel.palette(), false),
             corvane::window::SecondaryText(corvane::window::Appearance::kDark));
    if (qEnvironmentVariableIsSet("PALETTE_SCREENSHOT_DARK"))
      f.host.grab().save(qEnvironmentVariable("PALETTE_SCREENSHOT_DARK"));
  }

  // The panel over the real rows of a mirror: the daemon renames the
  // selected workspace, then archives it, while the palette is open.
  void FollowsTheMirror() {
    Fixture f;
    corvane::state::DaemonState state(std::chrono::system_clock::now());
    auto ws = [](const std::string& id, const std::string& name, int64_t viewed) {
      v1::Workspace w;
      w.set_id(id);
      w.set_project_id("p");
      w.set_kind(v1::WORKSPACE_KIND_WORKTREE);
      w.set_name(name);
      w.mutable_last_viewed_at()->set_seconds(viewed);
      return w;
    };
    v1::Snapshot snap;
    *snap.add_workspaces() = ws("w1", "one", 30);
    *snap.add_workspaces() = ws("w2", "two", 20);
    *snap.add_workspaces() = ws("w3", "three", 10);
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snap));
    f.panel.items = [&](Mode, const QString& q) { return WorkspaceItems(state, {}, q, std::string("w1")); };
    QObject::connect(&state, &corvane::state::DaemonState::WorkspacesChanged, &f.panel, &PalettePanel::RefreshLater);
    f.panel.Show(Mode::kWorkspaces);
    f.Key(Qt::Key_Down);
    QCOMPARE(f.panel.rows()[*f.panel.selection()].title, QString("three"));

    auto change = [&](v1::Workspace w) {
      v1::Event e;
      *e.mutable_workspace_changed() = std::move(w);
      state.Apply(corvane::orvikclient::StreamUpdate::Event(e));
    };
    change(ws("w3", "three renamed", 10));
    QTRY_COMPARE(f.panel.rows()[2].title, QString("three renamed"));
    QCOMPARE(f.panel.selection(), std::optional<size_t>(2));
    v1::Workspace archived = ws("w3", "three renamed", 10);
    archived.mutable_archived_at()->set_seconds(1);
    change(archived);
    QTRY_COMPARE(f.panel.rows().size(), size_t(2));
    QCOMPARE(f.panel.selection(), std::optional<size_t>(1));  // the default again
    f.Key(Qt::Key_Return);
    QCOMPARE(f.ran.size(), size_t(1));
    QVERIFY(f.ran[0].target == Target::Workspace("w2"));
  }
};

QTEST_MAIN(PalettePanelTest)
#include "palette_panel_test.moc"

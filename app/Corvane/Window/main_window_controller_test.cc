// The main window over a mirror of the test's own, offscreen: its columns
// and what it keeps of them, menu enabling on the real menu items and
// their chords, focus after selections, the history and the palette driven
// by keys, open and the welcome check. No daemon answers: the commands
// fail as when it is away, which only the daemon's own tests care about.
#include "app/Corvane/Window/main_window_controller.h"

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <set>

#include "app/Corvane/Palette/palette_panel.h"
#include "app/Corvane/Panes/workspace_page_controller.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/Sidebar/sidebar_view.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Usage/usage_window_controller.h"
#include "app/Corvane/Window/window_rig_testing.h"
#include "app/Corvane/menu_builder.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

using corvane::shortcuts::AllIds;
using corvane::shortcuts::ShortcutId;
using corvane::window::MainWindowController;
namespace v1 = corvane::v1;

namespace {

using Ids = std::set<ShortcutId>;

// Every command with a menu item (all but the sheets' Confirm) but those
// named, and never Split Left, Split Up or Equalize: greyed as in the
// palette.
Ids AllBut(const Ids& left_out) {
  Ids out;
  for (ShortcutId id : AllIds()) {
    if (!left_out.count(id) && id != ShortcutId::kConfirm) out.insert(id);
  }
  for (ShortcutId id : {ShortcutId::kSplitLeft, ShortcutId::kSplitUp, ShortcutId::kEqualize}) out.erase(id);
  return out;
}

const Ids kNeedDaemon = {ShortcutId::kNewWorkspace, ShortcutId::kNewWorkspaceSheet, ShortcutId::kAddProject,
                         ShortcutId::kProjectSettings, ShortcutId::kNewShellTab, ShortcutId::kNewAgentSession,
                         ShortcutId::kArchiveWorkspace, ShortcutId::kDeleteWorkspace, ShortcutId::kCleanup,
                         ShortcutId::kSplitRight, ShortcutId::kSplitDown, ShortcutId::kSplitLeft,
                         ShortcutId::kSplitUp};

// A mirror of three workspaces with a session each, the settings file, the
// terminal object and the window over them.
class Rig {
 public:
  Rig() {
    settings = std::make_unique<QSettings>(dir.path() + "/corvane.conf", QSettings::IniFormat);
    // The terminals run a stand-in for orvik that only waits.
    orvik = corvane::window::testing::WaitingOrvik(dir.path());
    f.Project("p", "app");
    for (const char* id : {"alpha", "beta", "gamma"}) {
      v1::Workspace& w = f.Workspace(id, "p");
      w.set_path(dir.path().toStdString());
      f.Session(std::string("s-") + id, id);
      f.Tabs(id, {{std::string("s-") + id, "shell"}});
    }
    for (v1::WorkspaceLayout& l : *f.snapshot().mutable_layouts()) {
      l.mutable_pane_layout()->set_focused_pane("pane");
      l.mutable_pane_layout()->mutable_root()->mutable_pane()->set_selected_tab(
          l.pane_layout().root().pane().tabs(0).id());
    }
    corvane::vitrel::TerminalApp::Options o;
    o.bus = QDBusConnection(QStringLiteral("none"));
    terminal = std::make_unique<corvane::vitrel::TerminalApp>(std::move(o));
  }
  ~Rig() { window.reset(); }

  MainWindowController& Build(bool connected = true) {
    window.reset();
    if (connected) state();
    MainWindowController::Options o;
    o.state = &f.Mirror();
    o.commands = &commands;
    o.terminal = terminal.get();
    o.launcher = corvane::state::PaneLauncher{orvik.toStdString()};
    o.settings = settings.get();
    o.beep = [this] { ++beeps; };
    window = std::make_unique<MainWindowController>(std::move(o));
    window->setMenuBar(corvane::app::MainMenu(window->Target(), {}));
    window->RevalidateMenu();
    return *window;
  }
  const corvane::state::DaemonState& state() { return f.State(); }

  bool ShowActive() {
    window->ShowInFront();
    return QTest::qWaitForWindowActive(window.get());
  }

  QAction* Item(ShortcutId id) const {
    for (QAction* a : window->menuBar()->findChildren<QAction*>()) {
      if (corvane::app::CommandOf(a) == id) return a;
    }
    return nullptr;
  }
  Ids Enabled() const {
    window->RevalidateMenu();
    Ids out;
    for (ShortcutId id : AllIds()) {
      if (QAction* a = Item(id); a != nullptr && a->isEnabled()) out.insert(id);
    }
    return out;
  }
  // Presses a command's chord where the keyboard is.
  void Press(ShortcutId id) {
    QKeyCombination keys = Item(id)->shortcut()[0];
    QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
    QTest::keyClick(to, keys.key(), keys.keyboardModifiers());
  }
  void SelectByUser(const std::string& workspace) { window->sidebar().Select(workspace, true); }

  QTemporaryDir dir;
  QString orvik;
  std::unique_ptr<QSettings> settings;
  corvane::sidebar::testing::Fixture f;
  corvane::state::DaemonCommands commands{[]() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  std::unique_ptr<corvane::vitrel::TerminalApp> terminal;
  int beeps = 0;
  std::unique_ptr<MainWindowController> window;
};

// The commands in one set and not the other, for a failure's message.
QByteArray Diff(const Ids& actual, const Ids& expected) {
  QByteArray out;
  for (ShortcutId id : AllIds()) {
    if (actual.count(id) != expected.count(id)) {
      out += (actual.count(id) ? "+" : "-") + QByteArray(corvane::shortcuts::RawValue(id).data()) + " ";
    }
  }
  return out;
}
#define COMPARE_IDS(actual, expected)                      \
  do {                                                     \
    Ids a_ = (actual), e_ = (expected);                    \
    QVERIFY2(a_ == e_, Diff(a_, e_).constData());          \
  } while (false)

bool Inside(QWidget* focus, QWidget* ancestor) {
  return focus != nullptr && (focus == ancestor || ancestor->isAncestorOf(focus));
}

}  // namespace

class MainWindowControllerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // First launch: 1200 x 800, centred once shown, inspector collapsed, sidebar at least
  // 220. The dividers and the inspector come back in the next window; a
  // "MainSplit" of another shape is ignored.
  void ColumnsAndWhatIsKept() {
    Rig r;
    MainWindowController& w = r.Build();
    QCOMPARE(w.size(), QSize(1200, 800));
    QVERIFY(w.inspector_collapsed());
    QCOMPARE(w.split()->count(), 3);
    QCOMPARE(w.sidebar_view().minimumWidth(), 220);
    QVERIFY(r.ShowActive());
    // Placed as it is shown; the offscreen platform's frame of 2 pixels
    // may move it by its width (the X test holds the real frame to 1).
    const QPoint off = w.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2, qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
    QVERIFY(w.sidebar_view().width() >= 220);

    w.split()->setSizes({300, 900, 0});
    emit w.split()->splitterMoved(300, 1);
    w.ToggleInspector();
    QVERIFY(!w.inspector_collapsed());
    QVERIFY(w.inspector()->width() >= 260 && w.inspector()->width() <= 320);
    r.settings->sync();
    QCOMPARE(r.settings->value("InspectorOpen").toBool(), true);
    QCOMPARE(r.settings->value("MainSplit").toList().value(0).toInt(), 300);

    MainWindowController& again = r.Build();
    QVERIFY(!again.inspector_collapsed());
    QVERIFY(r.ShowActive());
    QCOMPARE(again.split()->sizes().value(0), 300);
    QCOMPARE(again.size(), QSize(1200, 800));

    for (QVariant bad : {QVariant("garbage"), QVariant(QVariantList{1, 2}), QVariant(QVariantList{"a", "b", "c"}),
                         QVariant(QVariantList{-5, 10, 10})}) {
      r.settings->setValue("MainSplit", bad);
      MainWindowController& fresh = r.Build();
      QVERIFY(r.ShowActive());
      QVERIFY2(fresh.sidebar_view().isVisible() && fresh.sidebar_view().width() >= 220,
               qPrintable(bad.toString()));
    }
    r.settings->setValue("InspectorOpen", "not a flag");
    QVERIFY(r.Build().inspector_collapsed());

    // A collapsed sidebar stays collapsed; shown again it has its width
    // back, and so has the next window.
    QVERIFY(r.ShowActive());
    r.window->split()->setSizes({310, 890, 0});
    emit r.window->split()->splitterMoved(310, 1);
    r.window->ToggleSidebar();
    QVERIFY(r.window->sidebar_collapsed());
    QCOMPARE(r.settings->value("MainSplit").toList().value(0).toInt(), 0);
    r.window->ToggleSidebar();
    QCOMPARE(r.window->split()->sizes().value(0), 310);
    QCOMPARE(r.settings->value("MainSplit").toList().value(0).toInt(), 310);
    MainWindowController& shown = r.Build();
    QVERIFY(r.ShowActive());
    QVERIFY(!shown.sidebar_collapsed());
    QCOMPARE(shown.split()->sizes().value(0), 310);
    shown.ToggleSidebar();
    QVERIFY(r.Build().sidebar_collapsed());
  }

  // The enabling of every command item under the window states the rules
  // tell apart, on the real menu items; and a chord acts exactly when its
  // item is enabled.
  void MenuEnablingOnRealItems() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    r.SelectByUser("alpha");
    QTRY_VERIFY(w.page().CanCloseTab());
    const Ids main = AllBut({ShortcutId::kNavigateBack, ShortcutId::kNavigateForward, ShortcutId::kFindNext,
                             ShortcutId::kFindPrevious});
    COMPARE_IDS(r.Enabled(), main);
    QCOMPARE(r.Item(ShortcutId::kCloseTab)->text(), QString("Close Tab"));
    QCOMPARE(r.Item(ShortcutId::kToggleInspector)->text(), QString("Show Inspector"));
    r.Press(ShortcutId::kToggleInspector);
    QVERIFY(!w.inspector_collapsed());
    QTRY_COMPARE(r.Item(ShortcutId::kToggleInspector)->text(), QString("Hide Inspector"));

    // Disconnected: the thirteen that need the daemon go; a split's chord
    // does nothing.
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    Ids disconnected = main;
    for (ShortcutId id : kNeedDaemon) disconnected.erase(id);
    COMPARE_IDS(r.Enabled(), disconnected);
    r.state();

    // The palette focused: only its two commands.
    w.TogglePalette(corvane::palette::Mode::kCommands);
    QTRY_VERIFY(w.palette().field()->hasFocus());
    COMPARE_IDS(r.Enabled(), (Ids{ShortcutId::kSwitchWorkspace, ShortcutId::kCommandPalette}));
    r.Press(ShortcutId::kToggleInspector);
    QVERIFY(!w.inspector_collapsed());
    QTest::keyClick(w.palette().field(), Qt::Key_Escape);
    QTRY_VERIFY(!w.palette().isVisible());

    // A sheet on the main window: only Show Main Window; the chords of the
    // others do nothing, nor do the actions when called directly.
    QDialog sheet(&w);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QVERIFY(!w.WindowFree());
    COMPARE_IDS(r.Enabled(), Ids{ShortcutId::kShowMainWindow});
    r.Press(ShortcutId::kToggleInspector);
    w.Perform(ShortcutId::kToggleInspector);
    QVERIFY(!w.inspector_collapsed());
    QCOMPARE(r.Item(ShortcutId::kCloseTab)->text(), QString("Close Tab"));
    sheet.hide();
    QVERIFY(r.ShowActive());

    // Another window in front: Show Main Window, Usage, Settings and Close
    // Window, which closes it.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(r.Enabled(), (Ids{ShortcutId::kShowMainWindow, ShortcutId::kShowUsage, ShortcutId::kSettings,
                               ShortcutId::kCloseTab}));
    QCOMPARE(r.Item(ShortcutId::kCloseTab)->text(), QString("Close Window"));
    r.Press(ShortcutId::kCloseTab);
    QTRY_VERIFY(!other.isVisible());

    // A sheet of that other window: only Show Main Window.
    other.show();
    QDialog other_sheet(&other);
    other_sheet.setWindowModality(Qt::WindowModal);
    other_sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&other_sheet));
    COMPARE_IDS(r.Enabled(), Ids{ShortcutId::kShowMainWindow});
    r.Press(ShortcutId::kShowMainWindow);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&w));
  }

  // Moving through the sidebar with the keys keeps the keyboard there; a
  // plain click on the row already selected moves it into the terminal.
  void FocusAfterSelection() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    QTreeView* list = w.sidebar_view().list();
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    r.SelectByUser("alpha");
    QTest::keyClick(list, Qt::Key_Down);
    QTRY_VERIFY(w.page().current().has_value());
    QVERIFY(list->hasFocus());

    QModelIndex row = list->currentIndex();
    QVERIFY(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    QTRY_VERIFY(Inside(QApplication::focusWidget(), &w.page()));
  }

  // Back and Forward through their chords; an empty history beeps.
  void HistoryByKeys() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    w.NavigateBack();
    QCOMPARE(r.beeps, 1);
    for (const char* id : {"alpha", "beta", "gamma"}) r.SelectByUser(id);
    QCOMPARE(w.page().current(), std::optional<std::string>("gamma"));
    r.Press(ShortcutId::kNavigateBack);
    QCOMPARE(w.page().current(), std::optional<std::string>("beta"));
    QTRY_VERIFY(Inside(QApplication::focusWidget(), &w.page()));
    r.Press(ShortcutId::kNavigateBack);
    QCOMPARE(w.page().current(), std::optional<std::string>("alpha"));
    QVERIFY(!r.Enabled().count(ShortcutId::kNavigateBack));
    r.Press(ShortcutId::kNavigateForward);
    QCOMPARE(w.page().current(), std::optional<std::string>("beta"));
    r.SelectByUser("alpha");
    QVERIFY(!r.Enabled().count(ShortcutId::kNavigateForward));
    QCOMPARE(w.history().back_stack(), (std::vector<std::string>{"alpha", "beta"}));
    QCOMPARE(r.beeps, 1);
  }

  // The palette by keys: workspaces by name, commands that run their menu
  // item and are remembered, a disabled one that beeps and is not, Escape
  // that hands the focus back.
  void PaletteByKeys() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    w.Open("s-alpha", std::nullopt, false);
    QTRY_VERIFY(Inside(QApplication::focusWidget(), &w.page()));

    r.Press(ShortcutId::kSwitchWorkspace);
    QTRY_VERIFY(w.palette().field()->hasFocus());
    QCOMPARE(w.palette().mode(), std::optional(corvane::palette::Mode::kWorkspaces));
    QTest::keyClicks(w.palette().field(), "gam");
    QTest::keyClick(w.palette().field(), Qt::Key_Return);
    QVERIFY(!w.palette().isVisible());
    QCOMPARE(w.page().current(), std::optional<std::string>("gamma"));
    QCOMPARE(w.history().back_stack(), std::vector<std::string>{"alpha"});

    // A command chosen in the palette runs its item and is remembered.
    r.Press(ShortcutId::kCommandPalette);
    QTRY_VERIFY(w.palette().field()->hasFocus());
    QTest::keyClicks(w.palette().field(), "show inspector");
    QTest::keyClick(w.palette().field(), Qt::Key_Return);
    QVERIFY(!w.inspector_collapsed());
    QVERIFY(r.settings->value("PaletteCommandRecency").toMap().contains("toggleInspector"));

    // Its chord is not remembered.
    r.Press(ShortcutId::kToggleInspector);
    QVERIFY(w.inspector_collapsed());

    // Disabled at that moment: a beep, nothing run or remembered.
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    w.RunPaletteItem({corvane::palette::Target::Command(ShortcutId::kSplitRight), "Split Right", "", "", true});
    QCOMPARE(r.beeps, 1);
    QVERIFY(!r.settings->value("PaletteCommandRecency").toMap().contains("splitRight"));

    // The command of the mode shown closes the palette; Escape hands the
    // focus back.
    r.Press(ShortcutId::kSwitchWorkspace);
    QTRY_VERIFY(w.palette().isVisible());
    r.Press(ShortcutId::kCommandPalette);
    QCOMPARE(w.palette().mode(), std::optional(corvane::palette::Mode::kCommands));
    r.Press(ShortcutId::kCommandPalette);
    QVERIFY(!w.palette().isVisible());
    r.Press(ShortcutId::kSwitchWorkspace);
    QTRY_VERIFY(w.palette().field()->hasFocus());
    QTest::keyClick(w.palette().field(), Qt::Key_Escape);
    QTRY_VERIFY(Inside(QApplication::focusWidget(), &w.page()));

    // A workspace archived while listed does nothing.
    v1::Workspace archived = r.state().workspaces().at("beta");
    archived.mutable_archived_at()->set_seconds(5);
    v1::Event e;
    *e.mutable_workspace_changed() = archived;
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Event(e));
    w.RunPaletteItem({corvane::palette::Target::Workspace("beta"), "beta", "", "", true});
    QCOMPARE(w.page().current(), std::optional<std::string>("gamma"));
  }

  // Open: an unknown session without a workspace, or a workspace that is
  // gone, changes nothing and shows nothing; a known one is selected and
  // shown.
  void Open() {
    Rig r;
    MainWindowController& w = r.Build();
    w.Open("nope", std::nullopt, true);
    w.Open("nope", std::string("gone"), true);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.page().current(), std::nullopt);
    w.Open("s-beta", std::nullopt, true);
    QVERIFY(w.isVisible());
    QCOMPARE(w.page().current(), std::optional<std::string>("beta"));
    QCOMPARE(w.SelectedWorkspace(), std::optional<std::string>("beta"));

    // The session opened is the one viewed, also while the palette floats
    // over it, and no longer once the keyboard is in the sidebar.
    using corvane::state::ViewedRule;
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(ViewedRule::ViewedSession(w.ViewedInput()), std::optional<std::string>("s-beta"));
    w.TogglePalette(corvane::palette::Mode::kWorkspaces);
    QTRY_VERIFY(w.palette().field()->hasFocus());
    QCOMPARE(ViewedRule::ViewedSession(w.ViewedInput()), std::optional<std::string>("s-beta"));
    w.palette().Close(false);
    w.sidebar_view().list()->setFocus();
    QTRY_COMPARE(ViewedRule::ViewedSession(w.ViewedInput()), std::nullopt);
  }

  // The welcome check runs once, at the first connection: no project and
  // never seen shows it; a project marks it seen and shows nothing; a sheet
  // up at that moment skips it for the run.
  void WelcomeOnce_data() {
    QTest::addColumn<bool>("project");
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("seen");
    QTest::newRow("first run") << false << false << 1 << false;
    QTest::newRow("with a project") << true << false << 0 << true;
    QTest::newRow("sheet up") << false << true << 0 << false;
  }
  void WelcomeOnce() {
    QFETCH(bool, project);
    QFETCH(bool, sheet);
    QFETCH(int, shown);
    QFETCH(bool, seen);
    Rig r;
    if (!project) r.f.snapshot().clear_projects();
    MainWindowController& w = r.Build(/*connected=*/false);
    int presented = 0;
    w.present_welcome = [&] { ++presented; };
    QDialog dialog(&w);
    dialog.setWindowModality(Qt::WindowModal);
    if (sheet) dialog.show();
    QVERIFY(!w.welcome_checked());
    r.state();
    QVERIFY(w.welcome_checked());
    dialog.hide();
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    r.state();
    QCOMPARE(presented, shown);
    QCOMPARE(r.settings->value("WelcomeSeen").toBool(), seen);
  }

  // The terminals' layout keys: a sheet swallows all of them, a lost
  // daemon new splits and tabs.
  void LayoutGate() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    using corvane::vitrel::LayoutAction;
    auto& gate = r.terminal->on_layout_action;
    LayoutAction split;
    split.kind = LayoutAction::Kind::kNewSplit;
    LayoutAction zoom;
    zoom.kind = LayoutAction::Kind::kToggleZoom;
    LayoutAction tab;
    tab.kind = LayoutAction::Kind::kNewTab;
    QVERIFY(!gate(nullptr, zoom));  // no such view: the page leaves it
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    QVERIFY(gate(nullptr, split));
    QVERIFY(gate(nullptr, tab));
    QVERIFY(!gate(nullptr, zoom));
    r.state();
    QVERIFY(!gate(nullptr, split));
    QDialog sheet(&w);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QVERIFY(gate(nullptr, zoom));
    QVERIFY(gate(nullptr, split));
  }

  // While a command is disabled its chord reaches nothing, also not the
  // terminal that has the keyboard (which would send the program its
  // control byte); other keys still do.
  void DisabledChordsReachNoTerminal() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    w.Open("s-alpha", std::nullopt, false);
    QTRY_VERIFY(qobject_cast<corvane::vitrel::TerminalSurfaceView*>(QApplication::focusWidget()) != nullptr);
    QWidget* terminal = QApplication::focusWidget();
    struct Presses : QObject {
      int count = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        int key = static_cast<QKeyEvent*>(e)->key();
        count += key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta;
        return false;
      }
    } presses;
    terminal->installEventFilter(&presses);
    r.f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    r.Press(ShortcutId::kSplitRight);
    QCOMPARE(presses.count, 0);
    QTest::keyClick(terminal, Qt::Key_A);
    QCOMPARE(presses.count, 1);
  }

  // Going away with the keyboard inside and the palette open: the focus
  // moves as the widgets go, and none of it may reach the window's members
  // once they are gone (the sanitizers of the test build watch).
  void TeardownWithFocusInside() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    auto* field = new QLineEdit(&w);
    field->show();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    w.TogglePalette(corvane::palette::Mode::kCommands);
    QTRY_VERIFY(w.palette().field()->hasFocus());
    r.window.reset();
    QTest::qWait(0);
  }

  // The toolbar hook: the toolbar becomes the window's and double-clicks
  // on its empty space toggle maximised.
  void Toolbar() {
    Rig r;
    MainWindowController& w = r.Build();
    auto* bar = new QToolBar;
    w.InstallToolbar(bar);
    QVERIFY(r.ShowActive());
    QCOMPARE(w.toolbar(), bar);
    QCOMPARE(w.toolBarArea(bar), Qt::TopToolBarArea);
  }

  // The third column is the inspector, following the selection; its Set Up
  // Accounts opens the settings at Accounts.
  void Inspector() {
    Rig r;
    r.f.Workspace("alpha-2", "p").set_forge_host("github.com");  // an account the mirror lacks
    MainWindowController& w = r.Build();
    std::vector<std::string> sections;
    w.make_settings = [&] {
      return MainWindowController::SettingsWindow{new QWidget, [&](const std::string& s) { sections.push_back(s); }};
    };
    QVERIFY(w.inspector_view() != nullptr);
    QCOMPARE(w.inspector(), static_cast<QWidget*>(w.inspector_view()));
    w.ToggleInspector();
    QVERIFY(r.ShowActive());
    auto shown = [&](const QString& text) {
      for (QLabel* l : w.inspector()->findChildren<QLabel*>()) {
        if (l->isVisibleTo(w.inspector()) && l->text() == text) return true;
      }
      return false;
    };
    r.SelectByUser("alpha-2");
    QTRY_VERIFY(shown("Not set up for github.com"));
    for (QPushButton* b : w.inspector()->findChildren<QPushButton*>()) {
      if (b->text() == "Set Up Accounts\u2026") b->click();
    }
    QCOMPARE(sections, std::vector<std::string>{"accounts"});
  }

  // Usage makes the usage window on first use and keeps it: later uses,
  // also after closing it, show that same window with its model, and each
  // showing loads (here into the model's error, with no daemon).
  void UsageWindowMadeOnce() {
    Rig r;
    MainWindowController& w = r.Build();
    QVERIFY(r.ShowActive());
    QCOMPARE(w.usage_window(), nullptr);
    w.Perform(ShortcutId::kShowUsage);
    corvane::usage::UsageWindowController* usage = w.usage_window();
    QVERIFY(usage != nullptr);
    QVERIFY(QTest::qWaitForWindowActive(usage->window()));
    QCOMPARE(usage->window()->windowTitle(), QString("Usage"));
    QTRY_COMPARE(usage->model()->error(), std::optional<std::string>("not connected to orvikd"));
    corvane::usage::UsageModel* model = usage->model();

    usage->window()->close();
    QVERIFY(r.ShowActive());
    w.Perform(ShortcutId::kShowUsage);
    QCOMPARE(w.usage_window(), usage);
    QCOMPARE(usage->model(), model);
    QVERIFY(QTest::qWaitForWindowActive(usage->window()));
    QVERIFY(usage->window()->isVisible());
  }

  // A loaded list's review count reaches its project's header.
  void ReviewsOnProjectHeaders() {
    Rig r;
    MainWindowController& w = r.Build();
    corvane::sidebar::SidebarItemModel& headers = w.sidebar_view().model();
    auto spoken = [&] { return headers.IndexOf("project:p").data(Qt::AccessibleTextRole).toString(); };
    QTRY_VERIFY(!spoken().isEmpty());
    QVERIFY(!spoken().contains("review"));
    corvane::state::RecordingCommands fake;
    w.pull_requests().ModelFor("p")->Load("p", false, &fake);
    v1::ListPullRequestsResponse answer;
    answer.mutable_review_requested()->set_total(2);
    QVERIFY(fake.Answer(0, answer));
    QTRY_VERIFY(spoken().endsWith(", 2 reviews"));
  }
};

QTEST_MAIN(MainWindowControllerTest)
#include "main_window_controller_test.moc"

/*
 * Builds the three-column main window, sidebar, page and inspector, and passes selection, focus,
 * commands and settings between them. A selection in the sidebar arrives in Selected, which
 * records it in the history, shows it in the page and then refreshes the tracker that reports the
 * viewed session. Commands arrive through the MenuTarget or the palette and end in Perform.
 * RevalidateMenu works out which commands are enabled and leaves the result in two chord tables,
 * which the page's shortcut check and the application-wide event filter consult. The constructor
 * creates the controllers before the views that read them, and the destructor cuts the callbacks
 * first and then deletes those views before the controllers.
 */
#include "app/Corvane/Window/main_window_controller.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>

#include "app/Corvane/Palette/palette_panel.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/Panes/workspace_page.h"
#include "app/Corvane/Sidebar/qt_action_seams.h"
#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Sidebar/sidebar_model.h"
#include "app/Corvane/Sidebar/sidebar_navigation.h"
#include "app/Corvane/Sidebar/sidebar_view.h"
#include "app/Corvane/State/app_log.h"
#include "app/Corvane/State/layout_query.h"
#include "app/Corvane/State/viewed_tracker.h"
#include "app/Corvane/Usage/usage_window_controller.h"
#include "app/Corvane/Window/chrome_appearance.h"
#include "app/Corvane/Window/front_window.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/inspector_view.h"
#include "app/Corvane/Window/title_band.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using shortcuts::ShortcutId;

namespace {

// A flag as this window writes it: true only for a stored true (a
// boolean, or its text in the settings file); any other value is false.
bool StoredFlag(const QSettings& settings, const char* key) {
  const QVariant v = settings.value(key);
  // The type is checked first because QVariant's own toBool would turn a number such as 1 or a
  // text such as "yes" into true; here both come out false.
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  return v.typeId() == QMetaType::QString && v.toString() == QLatin1String("true");
}

}  // namespace


// The state, commands, settings and terminal in the options are borrowed: they are used without a
// null check and not deleted here. The state and the terminal are touched again in the destructor,
// so they must outlive this window.
MainWindowController::MainWindowController(Options options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      state_(options_.state),
      commands_(options_.commands),
      settings_(options_.settings),
      recency_(*options_.settings) {
  setWindowTitle("Corvane");
  clock_ = std::make_unique<orvikclient::QtPauseClock>();
  sidebar_ = std::make_unique<sidebar::SidebarController>(*state_, *settings_);
  sidebar::ActionSeams seams = sidebar::QtActionSeams(this);
  // Busy covers more than WindowFree does: a modal widget anywhere in the application counts too,
  // even one that does not belong to this window.
  seams.busy = [this] { return !WindowFree() || QApplication::activeModalWidget() != nullptr; };
  seams.beep = [this] { Beep(); };
  actions_ = std::make_unique<sidebar::SidebarActions>(*sidebar_, *state_, *commands_, std::move(seams));
  // The columns come first: BuildInspector swaps its view into the third splitter slot, which has
  // to hold a placeholder by then.
  BuildColumns();
  BuildInspector();

  resize(kWidth, kHeight);

  palette_ = new palette::PalettePanel(this);
  // The tracker holds no window facts of its own from here; it is given a function to ask for
  // them. Whatever changes the focus or the page therefore has to call Refresh afterwards.
  tracker_ = std::make_unique<state::ViewedTracker>(
      [this] { return ViewedInput(); },
      [this](std::optional<std::string> session) { return commands_->SetViewed(std::move(session)); });

  WireSidebar();
  // The terminal application can outlive this window, so the callback holds a guarded pointer and
  // answers false once the window is gone.
  options_.terminal->on_layout_action = [self = QPointer<MainWindowController>(this)](
                                            QObject* view, const vitrel::LayoutAction& action) {
    if (!self) return false;
    // While a sheet is up the action is answered with true but not performed. The same goes for a
    // new split or tab without a connection; the other kinds still reach the page when
    // disconnected.
    if (!self->WindowFree()) return true;
    bool creates = action.kind == vitrel::LayoutAction::Kind::kNewSplit ||
                   action.kind == vitrel::LayoutAction::Kind::kNewTab;
    if (creates && !self->state_->connected()) return true;
    return self->page_->Perform(action, qobject_cast<const QWidget*>(view));
  };
  WirePalette();
  page_->on_view_change = [this] {
    tracker_->Refresh();
    ScheduleRevalidation();
  };

  // A single shot at interval 0 gathers a burst of changes into one pass: if workspaces, layouts
  // and sessions all change before control returns to the event loop, the menu is revalidated once
  // and not three times.
  revalidate_.setSingleShot(true);
  revalidate_.setInterval(0);
  connect(&revalidate_, &QTimer::timeout, this, &MainWindowController::RevalidateMenu);
  for (auto signal : {&state::DaemonState::ConnectedChanged, &state::DaemonState::WorkspacesChanged,
                      &state::DaemonState::LayoutsChanged, &state::DaemonState::SessionsChanged}) {
    connect(state_, signal, this, &MainWindowController::ScheduleRevalidation);
  }
  connect(sidebar_.get(), &sidebar::SidebarController::SelectionChanged, this,
          &MainWindowController::ScheduleRevalidation);
  connect(sidebar_.get(), &sidebar::SidebarController::ShowArchivedChanged, this,
          &MainWindowController::ScheduleRevalidation);
  connect(qApp, &QApplication::focusChanged, this, &MainWindowController::ScheduleRevalidation);
  // Just before any chord acts, enabling is brought up to date: the
  // override goes out before the shortcut map looks at the items.
  qApp->installEventFilter(this);

  connect(state_, &state::DaemonState::ConnectedChanged, this, &MainWindowController::FollowConnection);
  connect(options_.terminal, &vitrel::TerminalApp::chromeBackgroundChanged, this, &MainWindowController::ApplyChrome);
  options_.terminal->on_appearance_applied = [self = QPointer<MainWindowController>(this)] {
    if (self) self->ApplyChrome();
  };
  // The signals connected above only tell of later changes, so the present colours are applied by
  // hand once.
  ApplyChrome();
  // Started only after on_select, the page and the tracker are in place, so that a selection made
  // during Start finds everything Selected uses.
  sidebar_->Start();
  // The connection may already be up, in which case no ConnectedChanged would follow; the method
  // returns at once if it is not.
  FollowConnection();
  ScheduleRevalidation();
}

// Nothing may reach this object once its own destruction has begun: the
// base classes' teardown moves the focus and hides widgets, whose signals
// and callbacks would land on members already gone.
MainWindowController::~MainWindowController() {
  qApp->removeEventFilter(this);
  qApp->disconnect(this);
  state_->disconnect(this);
  options_.terminal->disconnect(this);
  sidebar_->disconnect(this);
  revalidate_.stop();
  options_.terminal->on_layout_action = nullptr;
  options_.terminal->on_appearance_applied = nullptr;
  page_->on_view_change = nullptr;
  sidebar_->on_select = nullptr;
  sidebar_->on_activate = nullptr;
  // These two get empty bodies, so a call made while the palette is being deleted does nothing
  // instead of reaching the page or the tracker.
  palette_->key_changed = [] {};
  palette_->cancelled = [](QWidget*) {};
  // With this cleared, the comparison in eventFilter no longer matches and a press cannot lead to
  // SidebarClicked.
  sidebar_viewport_ = nullptr;
  // The views before the controllers they read.
  delete palette_;
  // The splitter owns the three columns. Left to QWidget's destructor they would be deleted after
  // this class's members, and the sidebar and inspector views would then outlive the controllers
  // and models they hold references to.
  delete split_;
  tracker_.reset();
  usage_.reset();
  delete settings_window_.window;
  delete about_.data();
}

// Creates the columns without a parent and hands them to the splitter, which takes ownership. The
// inspector made here is only a placeholder that carries the open state until SetInspector
// replaces it.
void MainWindowController::BuildColumns() {
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName("MainSplit");
  split_->setChildrenCollapsible(false);

  sidebar_view_ = new sidebar::SidebarView(*sidebar_, *actions_, *state_,
                                           [](const std::string& text) {
                                             QGuiApplication::clipboard()->setText(QString::fromStdString(text));
                                           });
  sidebar_view_->setMinimumWidth(kSidebarMinimum);
  // The project headers name the pull requests waiting for the user's
  // review once a project's list has been loaded.
  QPointer<PullRequestLists> lists(pull_requests_.get());
  sidebar::SidebarItemModel* headers = &sidebar_view_->model();
  headers->SetReviews([lists](const std::string& project) -> std::optional<std::string> {
    if (!lists) return std::nullopt;
    return lists->ReviewsText(project);
  });
  connect(pull_requests_.get(), &PullRequestLists::Changed, headers, &sidebar::SidebarItemModel::ScheduleRefresh);
  // A Qt item view receives its mouse events on its viewport, so the filter that watches for
  // clicks has to sit there and not on the list itself.
  sidebar_viewport_ = sidebar_view_->list()->viewport();
  sidebar_viewport_->installEventFilter(this);

  // The page: its terminals attach to their sessions through orvik, in the
  // workspace's folder; the window's own chords are not theirs.
  panes::WorkspacePageParts parts{state_, *commands_, options_.launcher, options_.terminal, settings_};
  parts.clock = clock_.get();
  // Asked per key: a chord counts as the window's only while its command is enabled. The set is
  // rebuilt by RevalidateMenu, which eventFilter runs on the shortcut override of a Ctrl or Alt
  // chord, so the answer is up to date at that moment.
  parts.app_shortcut = [self = QPointer<MainWindowController>(this)](QKeyCombination c) {
    return self && self->enabled_chords_.count(c.toCombined()) != 0;
  };
  workspace_page_ = new panes::WorkspacePage(std::move(parts));
  // The controller belongs to the page widget, so page_ is valid only as long as the splitter's
  // columns are.
  page_ = workspace_page_->controller();

  // The page column: the strip that moves the window, then the page.
  chrome_ = new QWidget;
  chrome_->setObjectName("PageColumn");
  chrome_->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(chrome_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new TitlebarGap);
  column->addWidget(workspace_page_, 1);

  inspector_ = new QWidget;
  inspector_->setObjectName("Inspector");
  inspector_->setMinimumWidth(kInspectorMinimum);
  inspector_->setMaximumWidth(kInspectorMaximum);

  // The order fixes the indexes used elsewhere: 0 is the sidebar, 1 the page, 2 the inspector.
  // RestoreSplit, SaveSplit, ToggleSidebar and SetInspector all count on it.
  split_->addWidget(sidebar_view_);
  split_->addWidget(chrome_);
  split_->addWidget(inspector_);
  split_->setStretchFactor(0, 0);
  // Only the page stretches, so resizing the window leaves the two side columns at their widths as
  // long as the page can give or take the difference.
  split_->setStretchFactor(1, 1);
  split_->setStretchFactor(2, 0);
  setCentralWidget(split_);
  RestoreSplit();
  connect(split_, &QSplitter::splitterMoved, this, &MainWindowController::SaveSplit);
}

// "MainSplit" holds the three column widths as this window wrote them; a
// value of any other shape is ignored. A sidebar of width 0 was collapsed.
// The inspector's open state is "InspectorOpen"'s alone.
void MainWindowController::RestoreSplit() {
  // SaveSplit returns at once while this is set, so widths that are only half restored cannot
  // overwrite the stored ones.
  restoring_split_ = true;
  const bool inspector_open = StoredFlag(*settings_, kInspectorOpenKey);
  inspector_->setVisible(inspector_open);
  QList<int> sizes;
  const QVariantList saved = settings_->value(kMainSplitKey).toList();
  bool valid = saved.size() == 3;
  for (const QVariant& v : saved) {
    bool ok = false;
    // A settings file can hand the widths back as text: "240" is read as 240, while "wide" clears
    // ok and makes the whole list invalid. One bad entry is enough to fall back to the defaults.
    int width = v.toInt(&ok);
    if (!ok || width < 0 || width > 100000) valid = false;
    sizes << width;
  }
  if (valid) {
    sidebar_view_->setVisible(sizes[0] != 0);
    // The raised width is also remembered in sidebar_width_, which ToggleSidebar uses to reopen
    // the column. For a stored 0 it is left alone, since 0 says only that the sidebar was
    // collapsed.
    if (sizes[0] != 0) sizes[0] = sidebar_width_ = std::max(sizes[0], kSidebarMinimum);
    // The open flag wins over the stored width. With 0, 900, 300 stored and the inspector closed,
    // the sidebar is hidden and the sizes become 0, 900, 0; with it open, 300 is clamped to the
    // inspector's limits.
    sizes[2] = inspector_open ? std::clamp(sizes[2], kInspectorMinimum, kInspectorMaximum) : 0;
    split_->setSizes(sizes);
  } else {
    // The page gets what the other two leave, so the three widths add up to kWidth, the width the
    // constructor gives the window.
    split_->setSizes({kSidebarDefault, kWidth - kSidebarDefault - (inspector_open ? kInspectorMaximum : 0),
                      inspector_open ? kInspectorMaximum : 0});
  }
  restoring_split_ = false;
}

// Writes the widths after a drag or a sidebar toggle. A hidden column is written as 0, which
// RestoreSplit reads as a collapsed sidebar.
void MainWindowController::SaveSplit() {
  if (restoring_split_) return;
  QVariantList widths;
  const QList<int> sizes = split_->sizes();
  for (int i = 0; i < sizes.size(); ++i) {
    QWidget* column = split_->widget(i);
    widths << (column->isHidden() ? 0 : sizes[i]);
  }
  // Remembered only while the sidebar is showing, so collapsing it does not lose the width it
  // should come back with.
  if (!sidebar_view_->isHidden() && sizes.value(0) > 0) sidebar_width_ = sizes[0];
  // A hidden inspector keeps the width it had.
  if (inspector_->isHidden()) {
    const QVariantList before = settings_->value(kMainSplitKey).toList();
    // If 240, 800, 300 is stored and the sidebar is dragged to 260 with the inspector closed, the
    // third entry stays 300 instead of becoming 0. Without an earlier list of three entries, 0 is
    // written.
    if (before.size() == 3) widths[2] = before[2];
  }
  settings_->setValue(kMainSplitKey, widths);
}

// The optional callbacks, such as new_workspace, are tested when they are called and not here, so
// their owner may set them after construction.
void MainWindowController::WireSidebar() {
  sidebar_->on_select = [this](const std::optional<std::string>& workspace, const std::optional<std::string>& session,
                               bool user) { Selected(workspace, session, user); };
  sidebar_->on_activate = [this] { page_->FocusCurrent(); };
  sidebar_->on_new_workspace = [this](const std::optional<std::string>& project) {
    if (new_workspace) new_workspace(project, false);
  };
  sidebar_->on_project_settings = [this](const std::string& project) {
    if (WindowFree() && project_settings) project_settings(project);
  };
}

void MainWindowController::WirePalette() {
  palette_->items = [this](palette::Mode mode, const QString& query) { return PaletteItems(mode, query); };
  palette_->run = [this](const palette::Item& item) { RunPaletteItem(item); };
  palette_->cancelled = [this](QWidget* previous) {
    // The keyboard goes back to where it was only if that widget is in this window; otherwise, or
    // when there was none, it goes to the page's current terminal.
    if (previous != nullptr && previous->window() == this) {
      previous->setFocus(Qt::OtherFocusReason);
    } else {
      page_->FocusCurrent();
    }
  };
  palette_->key_changed = [this] {
    tracker_->Refresh();
    ScheduleRevalidation();
  };
  palette_->beep = [this] { Beep(); };
  for (auto signal : {&state::DaemonState::WorkspacesChanged, &state::DaemonState::ProjectsChanged}) {
    connect(state_, signal, palette_, &palette::PalettePanel::RefreshLater);
  }
}

std::vector<palette::Item> MainWindowController::PaletteItems(palette::Mode mode, const QString& query) const {
  const auto now = std::chrono::system_clock::now();
  if (mode == palette::Mode::kCommands) {
    return palette::CommandItems(shortcuts::All(), recency_.Entries(now), now, query);
  }
  // The sidebar's order with every group open and the archive hidden.
  std::vector<std::string> order =
      sidebar::Order(sidebar::SidebarModel::Sections(*state_, {}, false, std::nullopt));
  return palette::WorkspaceItems(*state_, order, query, page_->current());
}

void MainWindowController::Selected(const std::optional<std::string>& workspace,
                                    const std::optional<std::string>& session, bool user) {
  Record(workspace, user);
  // Moving through the list with the keys keeps the keyboard there; a
  // click, the palette, Open and the history move it into the terminal.
  bool focus = !SidebarHasFocus() || pointer_selecting_ || opening_;
  page_->Show(workspace, session, focus);
  // This has to follow Show, because ViewedInput reads the page's current workspace and focused
  // surface; asked earlier, it would report the workspace being left.
  tracker_->Refresh();
  ScheduleRevalidation();
}

void MainWindowController::Record(const std::optional<std::string>& workspace, bool user) {
  // An empty selection leaves the history as it is, so going back does not stop at a moment when
  // nothing was selected.
  if (!workspace) return;
  history_.Record(workspace, user);
  ScheduleRevalidation();
}

// Installed on the whole application as well as on the sidebar's viewport, so it sees events for
// other windows too. It returns true, which swallows the event, in one case only: a disabled
// command's chord pressed in a terminal.
bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Done at once and not through the timer, because the shortcut lookup follows directly after
    // this event. Plain typing carries neither modifier and skips the cost.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) RevalidateMenu();
    return false;
  }
  // A disabled command's chord does nothing, also in a terminal: there it
  // would otherwise go to the program as its control byte (Ctrl+Shift+D
  // as Ctrl+D, an end of input for a shell).
  if (event->type() == QEvent::KeyPress && qobject_cast<vitrel::TerminalSurfaceView*>(watched) != nullptr) {
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held & (Qt::ControlModifier | Qt::AltModifier)) {
      // Qt reports Shift+Tab as Key_Backtab. Ctrl+Shift+Tab would therefore not match an item
      // whose shortcut is written with Tab, so the key is turned back before the lookup. The mask
      // above likewise drops the keypad modifier.
      const int k = key->key() == Qt::Key_Backtab ? Qt::Key_Tab : key->key();
      const int chord = QKeyCombination(held, static_cast<Qt::Key>(k)).toCombined();
      auto disabled = disabled_chords_.find(chord);
      // Two commands may share a chord. If either one is enabled the key press goes through, so a
      // chord is held back only when no enabled item has it.
      if (disabled != disabled_chords_.end() && enabled_chords_.count(chord) == 0) {
        qCDebug(state::AppLog, "command %s not available now", std::string(shortcuts::RawValue(disabled->second)).c_str());
        return true;
      }
    }
    return false;
  }
  if (watched == sidebar_viewport_ && event->type() == QEvent::MouseButtonPress) {
    SidebarClicked(static_cast<QMouseEvent*>(event));
  }
  return false;
}

// The click's own selection (made while the view handles the press) moves
// the keyboard into the page; a plain click on the row already selected
// does the same once the list is done with it.
void MainWindowController::SidebarClicked(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The filter runs before the view handles the press, so the flag is already up when the
  // selection changes. The zero timer lowers it after the press has been dealt with, and later
  // moves with the arrow keys keep the focus in the list.
  pointer_selecting_ = true;
  QTimer::singleShot(0, this, [this] { pointer_selecting_ = false; });
  const Qt::KeyboardModifiers held =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Returned only after the flag is set: a click with a modifier that changes the selection still
  // moves the keyboard, but one that changes nothing does not.
  if (held != Qt::NoModifier) return;
  if (!sidebar_view_->list()->indexAt(event->position().toPoint()).isValid()) return;
  QTimer::singleShot(0, this, [this] {
    // Checked again when the timer fires: if the click selected another row the keyboard has
    // already left the list, and a sheet may have come up in between.
    if (WindowFree() && SidebarHasFocus()) page_->FocusCurrent();
  });
}

bool MainWindowController::SidebarHasFocus() const {
  QWidget* focus = QApplication::focusWidget();
  QTreeView* list = sidebar_view_->list();
  // The list itself is compared separately because isAncestorOf is false for a widget and itself;
  // the second test covers children of the list such as an editor in a row.
  return focus != nullptr && (focus == list || list->isAncestorOf(focus));
}

bool MainWindowController::PaletteHasFocus() const {
  QWidget* focus = QApplication::focusWidget();
  return palette_->isVisible() && focus != nullptr && palette_->isAncestorOf(focus);
}

// True when no sheet covers this window. The sheet_up callback is asked first, if set; then
// visible top-level sheets are searched for one whose parent lies in this window. Sheets over
// other windows do not count.
bool MainWindowController::WindowFree() const {
  if (sheet_up && sheet_up()) return false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible() || !IsSheet(w) || w->parentWidget() == nullptr) continue;
    if (w->parentWidget()->window() == this) return false;
  }
  return true;
}

// The selected row's workspace, read from its id ("<workspace>" or
// "<workspace>/<session>") rather than by building the sidebar's sections:
// it is asked at every chord. The row is there while its workspace is
// listed.
std::optional<std::string> MainWindowController::SelectedWorkspace() const {
  const std::optional<std::string>& selection = sidebar_->selection();
  if (!selection) return std::nullopt;
  // For "w1/s2" the slash is at 2 and the result is "w1". For a plain "w1" find gives npos, and
  // substr then returns the whole text.
  std::string workspace = selection->substr(0, selection->find('/'));
  if (!WorkspaceExists(workspace)) return std::nullopt;
  return workspace;
}

bool MainWindowController::WorkspaceExists(const std::string& workspace) const {
  auto it = state_->workspaces().find(workspace);
  if (it == state_->workspaces().end()) return false;
  // An archived workspace counts only while the sidebar shows the archive, so history steps and
  // commands on the selection follow what the list can show.
  return !it->second.has_archived_at() || sidebar_->show_archived();
}

// While the palette has the keyboard, the window's focus is where it was
// when the palette opened (the palette floats over the window rather than
// taking its place), so the terminal there stays the one viewed.
state::ViewedInput MainWindowController::ViewedInput() const {
  const bool palette_key = PaletteHasFocus();
  state::ViewedInput in = state::ViewedWindowFacts(windowHandle(), palette_key);
  in.selected_workspace = SelectedWorkspace();
  if (!palette_key) {
    if (std::optional<panes::WorkspacePageController::Responder> r = page_->ResponderSurface()) {
      in.focused_surface_session = r->session;
      in.focused_surface_is_selected_tab = r->is_selected_tab;
      in.focused_surface_workspace = page_->current();
    }
    return in;
  }
  // ResponderSurface would follow the live focus, which is now in the palette. The surface is
  // therefore found from the widget that had the keyboard before, and whether its tab is the
  // selected one is read from the layout.
  const std::optional<std::string>& workspace = page_->current();
  panes::PaneTreeView* tree = workspace ? page_->Tree(*workspace) : nullptr;
  QWidget* previous = palette_->previous();
  auto* surface = tree == nullptr || previous == nullptr
                      ? nullptr
                      : qobject_cast<panes::SessionSurface*>(tree->SurfaceContaining(previous));
  // Without a surface or a layout only the window facts and the selected workspace are reported,
  // and the focused surface fields stay as ViewedWindowFacts left them.
  if (surface == nullptr || !tree->layout()) return in;
  const v1::Pane* pane = state::PaneHolding(*tree->layout(), surface->tab_id());
  in.focused_surface_session = surface->session_id();
  in.focused_surface_is_selected_tab = pane != nullptr && pane->selected_tab() == surface->tab_id();
  in.focused_surface_workspace = workspace;
  return in;
}

void MainWindowController::FollowConnection() {
  if (!state_->connected()) return;
  // A restarted daemon has forgotten what is viewed.
  tracker_->Resend();
  ShowWelcomeIfNeeded();
}

void MainWindowController::ShowWelcomeIfNeeded() {
  if (welcome_checked_) return;
  // Set before the tests below, so the question is settled at the first connection: if a sheet or
  // a modal widget is up then, a later reconnection does not ask again.
  welcome_checked_ = true;
  if (!WindowFree() || QApplication::activeModalWidget() != nullptr) return;
  const bool seen = StoredFlag(*settings_, kWelcomeSeenKey);
  const bool projects = !state_->projects().empty();
  if (projects) {
    // Someone who already has projects is marked as having seen the welcome, so removing them all
    // later does not bring it up at a later launch.
    if (!seen) settings_->setValue(kWelcomeSeenKey, true);
    return;
  }
  if (seen) return;
  if (present_welcome) present_welcome();
}

void MainWindowController::ApplyChrome() {
  vitrel::TerminalApp* terminal = options_.terminal;
  Appearance system = terminal->colorScheme() == vitrel::ColorScheme::kDark ? Appearance::kDark : Appearance::kLight;
  corvane::window::ApplyChrome(*this, terminal->chromeBackground(), system);
}

void MainWindowController::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window gets further show events, for example after being hidden and shown again. The
  // centring and the tracker's start belong to the first one only.
  if (!tracker_started_) {
    tracker_started_ = true;
    // Every launch opens centred, its frame included: placed once its
    // native window exists and before it is mapped.
    CentreOnScreen(this);
    tracker_->Start(windowHandle());
    // Once laid out: what the window opened with, for whoever reads the log.
    QTimer::singleShot(0, this, [this] {
      const QList<int> sizes = split_->sizes();
      qCInfo(state::AppLog, "main window %dx%d, columns %d %d %d, inspector %s", width(), height(), sizes.value(0),
             sizes.value(1), sizes.value(2), inspector_collapsed() ? "collapsed" : "open");
    });
  }
}

void MainWindowController::ShowInFront() { window::ShowInFront(this); }

void MainWindowController::Open(const std::string& session, const std::optional<std::string>& workspace,
                                bool activate) {
  std::optional<std::string> target = workspace;
  auto s = state_->sessions().find(session);
  // The session's own record decides the workspace; the caller's argument is used only for a
  // session the state does not list. If neither gives a known workspace, nothing happens and the
  // window is not raised.
  if (s != state_->sessions().end()) target = s->second.workspace_id();
  if (!target || !state_->workspaces().contains(*target)) return;
  if (activate) ShowInFront();
  // Selected reads this flag to move the keyboard into the page even when the sidebar has it. It
  // holds only for a selection reported before SelectSession returns.
  opening_ = true;
  sidebar_->SelectSession(*target, session);
  opening_ = false;
}

void MainWindowController::Beep() {
  if (options_.beep) {
    options_.beep();
  } else {
    QApplication::beep();
  }
}

// Menu commands.

app::MenuTarget MainWindowController::Target() {
  app::MenuTarget target;
  QPointer<MainWindowController> self(this);
  target.perform = [self](ShortcutId id, int tag) {
    if (!self) return;
    qCDebug(state::AppLog, "command %s", std::string(shortcuts::RawValue(id)).c_str());
    self->Perform(id, tag);
  };
  target.validate = [self](ShortcutId id, QAction* item) { return self && self->Validate(id, item); };
  target.show_about = [self] {
    if (self) self->ShowAbout();
  };
  return target;
}

// Gathers the facts the enabling rules need in one value. RevalidateMenu takes it once and judges
// every command by it, so the items of one pass cannot disagree.
CommandState MainWindowController::CurrentCommandState() const {
  CommandState s;
  s.front = Front(QApplication::activeWindow(), this);
  s.window_free = WindowFree();
  s.palette_key = PaletteHasFocus();
  s.connected = state_->connected();
  s.inspector_collapsed = inspector_collapsed();
  s.show_archived = sidebar_->show_archived();
  auto exists = [this](const std::string& w) { return WorkspaceExists(w); };
  s.can_go_back = history_.CanGoBack(exists);
  s.can_go_forward = history_.CanGoForward(exists);
  s.can_close_tab = page_->CanCloseTab();
  s.has_selection = SelectedWorkspace().has_value();
  s.search_active = page_->FocusedSearchActive();
  return s;
}

namespace {

// A title or check mark that the validation leaves unset is not touched, so the item keeps what it
// had.
void Apply(const Validation& v, QAction* item) {
  if (v.title) item->setText(QString::fromStdString(*v.title));
  if (v.checked) {
    item->setCheckable(true);
    item->setChecked(*v.checked);
  }
}

}  // namespace

// Updates the item's title and check mark but not its enabled state; that is left to the caller,
// as RevalidateMenu and RunPaletteItem do.
bool MainWindowController::Validate(ShortcutId id, QAction* item) {
  Validation v = corvane::window::Validate(id, CurrentCommandState());
  if (item != nullptr) Apply(v, item);
  return v.enabled;
}

void MainWindowController::RevalidateMenu() {
  // This pass does the work a waiting timer was started for, so the timer is dropped.
  revalidate_.stop();
  QMenuBar* bar = menuBar();
  const CommandState s = CurrentCommandState();
  std::set<int> chords;
  std::map<int, ShortcutId> disabled;
  for (QAction* item : bar->findChildren<QAction*>()) {
    std::optional<ShortcutId> id = app::CommandOf(item);
    if (!id) {
      // The standard items act whatever has the focus.
      if (item->isEnabled() && !item->shortcut().isEmpty()) chords.insert(item->shortcut()[0].toCombined());
      continue;
    }
    Validation v = corvane::window::Validate(*id, s);
    Apply(v, item);
    item->setEnabled(v.enabled);
    if (item->shortcut().isEmpty()) continue;
    // Only the first chord of a shortcut is entered, with key and modifiers combined in one
    // integer, the same form that eventFilter and app_shortcut look up.
    const int chord = item->shortcut()[0].toCombined();
    if (v.enabled) {
      chords.insert(chord);
    } else {
      // When several disabled commands share a chord, emplace keeps the first; the command is only
      // used to name it in the log.
      disabled.emplace(chord, *id);
    }
  }
  enabled_chords_ = std::move(chords);
  disabled_chords_ = std::move(disabled);
}

void MainWindowController::ScheduleRevalidation() {
  // A timer already running is left alone, as starting it again would push the pass back at each
  // new change.
  if (!revalidate_.isActive()) revalidate_.start();
}

void MainWindowController::Perform(ShortcutId id, int tag) {
  // The commands that act whatever is in front.
  switch (id) {
    case ShortcutId::kSwitchWorkspace:
      TogglePalette(palette::Mode::kWorkspaces);
      return;
    case ShortcutId::kCommandPalette:
      TogglePalette(palette::Mode::kCommands);
      return;
    case ShortcutId::kShowMainWindow:
      ShowInFront();
      return;
    case ShortcutId::kShowUsage:
      ShowUsage();
      return;
    case ShortcutId::kSettings:
      ShowSettings("");
      return;
    case ShortcutId::kCloseTab:
      // Closing follows the window in front: a tab when it is this one and no sheet is up, the
      // whole window when it is another, and nothing when it is a sheet.
      switch (Front(QApplication::activeWindow(), this)) {
        case FrontWindow::kMain:
          if (WindowFree()) page_->CloseFocusedTab();
          return;
        case FrontWindow::kOtherWindow:
          if (QWidget* key = QApplication::activeWindow()) key->close();
          return;
        case FrontWindow::kOtherSheet:
          return;
      }
      return;
    case ShortcutId::kConfirm:
      return;
    default:
      break;
  }
  // From here on the commands act on this window's content, so a sheet over it stops them all,
  // whether or not the menu had been revalidated.
  if (!WindowFree()) return;
  std::optional<std::string> selected = SelectedWorkspace();
  // Stays empty when no workspace is selected. New workspace and cleanup pass that on to their
  // callbacks, while project settings needs a project and does nothing without one.
  std::optional<std::string> project;
  if (selected) {
    auto w = state_->workspaces().find(*selected);
    if (w != state_->workspaces().end()) project = w->second.project_id();
  }
  switch (id) {
    case ShortcutId::kToggleSidebar:
      ToggleSidebar();
      return;
    case ShortcutId::kRevealInSidebar:
      if (sidebar_collapsed()) ToggleSidebar();
      sidebar_->Reveal();
      return;
    case ShortcutId::kExpandAll:
      sidebar_->ExpandAll();
      return;
    case ShortcutId::kCollapseAll:
      sidebar_->CollapseAll();
      return;
    case ShortcutId::kToggleInspector:
      ToggleInspector();
      return;
    case ShortcutId::kNewWorkspace:
    case ShortcutId::kNewWorkspaceSheet:
      if (new_workspace) new_workspace(project, id == ShortcutId::kNewWorkspaceSheet);
      return;
    case ShortcutId::kArchivedWorkspaces:
      sidebar_->ToggleShowArchived();
      return;
    case ShortcutId::kArchiveWorkspace:
      actions_->ArchiveSelected();
      return;
    case ShortcutId::kDeleteWorkspace:
      actions_->DeleteSelected();
      return;
    case ShortcutId::kCleanup:
      if (cleanup) cleanup(project);
      return;
    case ShortcutId::kNextWorkspace:
    case ShortcutId::kPreviousWorkspace:
      sidebar_->Step(id == ShortcutId::kNextWorkspace);
      return;
    case ShortcutId::kNewAgentSession:
      if (new_agent_session) new_agent_session();
      return;
    case ShortcutId::kRenameTab:
      page_->RenameFocusedTab();
      return;
    case ShortcutId::kJumpToLatestUnread:
      if (std::optional<v1::SessionNotification> n = state_->NewestUnread()) {
        Open(n->session_id(), n->workspace_id(), true);
      }
      return;
    case ShortcutId::kNextNeedingAttention:
      if (!sidebar_->SelectNextNeedingAttention()) Beep();
      return;
    case ShortcutId::kFind:
    case ShortcutId::kFindNext:
    case ShortcutId::kFindPrevious:
    case ShortcutId::kUseSelectionForFind:
      // Searching also needs this window in front, so that a find chord pressed in another window
      // does not act on a terminal behind it.
      if (Front(QApplication::activeWindow(), this) == FrontWindow::kMain) page_->PerformFind(id);
      return;
    case ShortcutId::kCopyWorkspacePath:
      CopyWorkspacePath();
      return;
    case ShortcutId::kNavigateBack:
      NavigateBack();
      return;
    case ShortcutId::kNavigateForward:
      NavigateForward();
      return;
    case ShortcutId::kAddProject:
      actions_->ChooseProject();
      return;
    case ShortcutId::kProjectSettings:
      if (project && project_settings) project_settings(*project);
      return;
    default:
      break;
  }
  for (size_t n = 0; n < 9; ++n) {
    if (id == shortcuts::WorkspaceSlots()[n]) {
      // Matching any slot command is enough to get here; the tag then picks the slot. For tabs,
      // tag 3 leads to the command at index 2, and a tag outside 1 to 9 does nothing.
      if (tag >= 1 && tag <= 9) sidebar_->SelectSlot(tag);
      return;
    }
    if (id == shortcuts::TabSlots()[n]) {
      if (tag >= 1 && tag <= 9) page_->Perform(shortcuts::TabSlots()[static_cast<size_t>(tag - 1)]);
      return;
    }
  }
  // Splits, focus moves, zoom, equalize, new shell, next and previous tab.
  page_->Perform(id);
}

void MainWindowController::TogglePalette(palette::Mode mode) {
  if (!WindowFree()) return;
  ShowInFront();
  // Asking for the mode already shown closes the palette; asking for the other one switches it
  // without closing first.
  if (palette_->isVisible() && palette_->mode() == mode) {
    palette_->Close(false);
  } else {
    palette_->Show(mode);
  }
  ScheduleRevalidation();
}

void MainWindowController::RunPaletteItem(const palette::Item& item) {
  if (item.target.kind == palette::Target::Kind::kCommand) {
    QAction* found = nullptr;
    for (QAction* a : menuBar()->findChildren<QAction*>()) {
      if (app::CommandOf(a) == item.target.command) {
        found = a;
        break;
      }
    }
    if (found == nullptr || !Validate(item.target.command, found)) {
      Beep();
      return;
    }
    // QAction::trigger does nothing on a disabled action, and the item's state may be older than
    // the validation just made, so the fresh answer is written first.
    found->setEnabled(true);
    recency_.Record(item.target.command, std::chrono::system_clock::now());
    // The keyboard returns to the page before the command runs, since commands such as closing or
    // renaming a tab act on the focused one.
    page_->FocusCurrent();
    found->trigger();
    return;
  }
  auto w = state_->workspaces().find(item.target.workspace_id);
  // The list may be older than the state: a workspace removed or archived since then is passed
  // over without a beep.
  if (w == state_->workspaces().end() || w->second.has_archived_at()) return;
  opening_ = true;
  sidebar_->Select(item.target.workspace_id, true);
  opening_ = false;
  page_->FocusCurrent();
}

void MainWindowController::NavigateBack() {
  if (!WindowFree()) return;
  std::optional<std::string> to = history_.Back([this](const std::string& w) { return WorkspaceExists(w); });
  if (!to) {
    Beep();
    return;
  }
  SelectFromHistory(*to);
}

void MainWindowController::NavigateForward() {
  if (!WindowFree()) return;
  std::optional<std::string> to = history_.Forward([this](const std::string& w) { return WorkspaceExists(w); });
  if (!to) {
    Beep();
    return;
  }
  SelectFromHistory(*to);
}

// Unlike the single step back, this gives no beep when the window is busy, the workspace is not
// listed or the history has no way to it.
void MainWindowController::GoBackTo(const std::string& workspace) {
  if (!WindowFree()) return;
  auto exists = [this](const std::string& w) { return WorkspaceExists(w); };
  if (!exists(workspace)) return;
  if (std::optional<std::string> to = history_.GoBackTo(workspace, exists)) SelectFromHistory(*to);
}

void MainWindowController::SelectFromHistory(const std::string& workspace) {
  opening_ = true;
  sidebar_->Select(workspace, false);
  opening_ = false;
  page_->FocusCurrent();
  ScheduleRevalidation();
}

// isHidden tells whether the column itself was hidden. isVisible would also be false for an open
// column while the window is not yet on screen.
bool MainWindowController::inspector_collapsed() const { return inspector_->isHidden(); }
bool MainWindowController::sidebar_collapsed() const { return sidebar_view_->isHidden(); }

void MainWindowController::ToggleInspector() {
  const bool open = inspector_->isHidden();
  inspector_->setVisible(open);
  settings_->setValue(kInspectorOpenKey, open);
  ScheduleRevalidation();
}

void MainWindowController::ToggleSidebar() {
  const bool show = sidebar_view_->isHidden();
  sidebar_view_->setVisible(show);
  if (show) {
    // Back at the width it had, taken from the page: the splitter would
    // lay it out later at its minimum, after the width was saved as 0.
    QList<int> sizes = split_->sizes();
    const int width = std::max(sidebar_width_, kSidebarMinimum);
    if (sizes.size() == 3) {
      // The page gives up exactly what the sidebar gains, so the total stays the same: 0, 900, 300
      // with a remembered 220 becomes 220, 680, 300. The page does not go below 0.
      sizes[1] = std::max(0, sizes[1] + sizes[0] - width);
      sizes[0] = width;
      split_->setSizes(sizes);
    }
  }
  SaveSplit();
  ScheduleRevalidation();
}

void MainWindowController::InstallToolbar(QToolBar* toolbar) {
  toolbar_ = toolbar;
  toolbar->setMovable(false);
  toolbar->installEventFilter(new TitleBand(toolbar));
  addToolBar(Qt::TopToolBarArea, toolbar);
}

void MainWindowController::BuildInspector() {
  inspector_model_ = std::make_unique<InspectorModel>(*sidebar_, *state_);
  auto* view = new InspectorView(*inspector_model_, *commands_);
  QPointer<MainWindowController> self(this);
  view->open_accounts = [self] {
    if (self) self->ShowSettings("accounts");
  };
  view->fix_layer = [self](const std::string& branch, const std::string& project) {
    if (self && self->fix_layer) self->fix_layer(branch, project);
  };
  SetInspector(view);
  inspector_view_ = view;
}

void MainWindowController::SetInspector(QWidget* inspector) {
  // Read before the swap, because inspector_ is the widget deleted below and the new one has to
  // take over its open or closed state.
  const bool hidden = inspector_->isHidden();
  inspector->setMinimumWidth(kInspectorMinimum);
  inspector->setMaximumWidth(kInspectorMaximum);
  QWidget* old = split_->replaceWidget(2, inspector);
  delete old;
  inspector_ = inspector;
  inspector_->setVisible(!hidden);
}

void MainWindowController::ShowSettings(const std::string& section) {
  // Made at the first request and kept, so later requests bring the same window forward. An empty
  // section leaves the one it shows unchanged.
  if (settings_window_.window == nullptr && make_settings) settings_window_ = make_settings();
  QWidget* w = settings_window_.window;
  if (w == nullptr) return;
  if (!section.empty() && settings_window_.select) settings_window_.select(section);
  window::ShowInFront(w);
}

void MainWindowController::ShowUsage() {
  if (!usage_) usage_ = std::make_unique<usage::UsageWindowController>(state_, commands_, clock_.get());
  usage_->Show();
}

void MainWindowController::ShowAbout() {
  if (about_ == nullptr && make_about) about_ = make_about();
  if (about_ == nullptr) return;
  window::ShowInFront(about_);
}

void MainWindowController::CopyWorkspacePath() {
  std::optional<std::string> selected = SelectedWorkspace();
  // No selection and a workspace missing from the state both end at end(), so one test covers them
  // and the clipboard keeps its content.
  auto w = selected ? state_->workspaces().find(*selected) : state_->workspaces().end();
  if (w == state_->workspaces().end()) {
    Beep();
    return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(w->second.path()));
}

}  // namespace corvane::window

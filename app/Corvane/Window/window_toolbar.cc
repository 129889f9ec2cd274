/*
 * Builds the toolbar's items once in the constructor and from then on pushes state into them.
 * Model signals and splitter events go through ScheduleRefresh() to Refresh(), which collects
 * inputs from the models and the window's callbacks, derives a ToolbarState and compares it with
 * applied_, the last one, to decide which icons and texts to set again. Clicks travel the other
 * way, out through the callbacks. The two menus are filled each time they are about to show, from
 * the models and callbacks rather than from applied_. Set the callbacks before Start(), whose own
 * Refresh() reads them.
 */
#include "app/Corvane/Window/window_toolbar.h"

#include <algorithm>

#include <QApplication>
#include <QChildEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_delegate.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Window/back_entries.h"
#include "app/Corvane/Window/header_view.h"
#include "app/Corvane/Window/history_button.h"
#include "app/Corvane/Window/unread_popover.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

using corvane::panes::Glyphs;
using corvane::shortcuts::NativeChord;
using corvane::shortcuts::ShortcutId;
using corvane::sidebar::SidebarDelegate;
using corvane::state::DaemonState;

namespace {

// Decodes the string as UTF-8, which the models' std::string texts are taken to be.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Both texts go into one arg() call, which substitutes in a single pass, so a percent sign inside
// the label or the chord is not taken for a placeholder. The label is decoded as UTF-8 because of
// the ellipsis in "Add Project…".
QString WithChord(const char* label, ShortcutId id) {
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(label), NativeChord(id));
}

// The status dot of a back-menu row: 8 pixels in a 16-pixel icon.
QIcon DotIcon(const corvane::state::DotStyle& dot, const QPalette& palette) {
  // One pixmap is drawn for normal and one for double density, so the dot stays sharp on both.
  // With the device pixel ratio set before painting, the coordinates below are logical: 4 + 8 + 4
  // fills the 16-pixel box, whether it holds 16 or 32 device pixels.
  QIcon icon;
  for (qreal dpr : {1.0, 2.0}) {
    QPixmap box(QSize(16, 16) * dpr);
    box.setDevicePixelRatio(dpr);
    box.fill(Qt::transparent);
    QPainter p(&box);
    p.drawPixmap(QPointF(4, 4), Glyphs::Pixmap(dot.filled ? "circle.fill" : "circle", QSize(8, 8),
                                                SidebarDelegate::ColorOf(dot.color, palette), dpr));
    // Painting has to end before the icon takes its copy of the pixmap.
    p.end();
    icon.addPixmap(box);
  }
  return icon;
}

// A key that is not set gives nullopt, which keeps it apart from a key set to an empty value.
std::optional<std::string> SettingValue(const DaemonState& state, const char* key) {
  auto it = state.settings().find(key);
  if (it == state.settings().end()) return std::nullopt;
  return it->second.value();
}

}  // namespace

WindowToolbar::WindowToolbar(const DaemonState& state, corvane::settings::NotificationsModel& notifications,
                             corvane::sidebar::SidebarController& sidebar, QSplitter* split, Clock now,
                             QWidget* parent)
    : QToolBar(parent), state_(state), sidebar_(sidebar), split_(split) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Toolbar"));
  setMovable(false);
  // A floating toolbar would be a window of its own, while PlaceLeadingSpace() maps the sidebar's
  // column into window() and needs both in the same one.
  setFloatable(false);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setIconSize(QSize(16, 16));
  // The popover receives this clock below, so the default has to be filled in first.
  if (!now) now = [] { return std::chrono::system_clock::now(); };

  leading_space_ = new QWidget(this);
  leading_space_->setFixedWidth(0);
  leading_action_ = AddItem(leading_space_, "leadingSpace");

  // The two sidebar buttons share one toolbar item, so PlaceLeadingSpace() can measure and move
  // them as a pair.
  sidebar_actions_ = new QWidget(this);
  auto* pair = new QHBoxLayout(sidebar_actions_);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(2);
  add_project_ = new GlyphButton(28, sidebar_actions_);
  add_project_->setToolTip(WithChord("Add Project…", ShortcutId::kAddProject));
  add_project_->setAccessibleName(QStringLiteral("Add Project"));
  sidebar_toggle_ = new GlyphButton(28, sidebar_actions_);
  pair->addWidget(add_project_);
  pair->addWidget(sidebar_toggle_);
  AddItem(sidebar_actions_, kSidebarActions);

  auto* navigation = new QWidget(this);
  auto* arrows = new QHBoxLayout(navigation);
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  back_ = new HistoryButton(24, navigation);
  back_->setToolTip(WithChord("Back", ShortcutId::kNavigateBack));
  back_->setAccessibleName(QStringLiteral("Back"));
  forward_ = new HistoryButton(24, navigation);
  forward_->setToolTip(WithChord("Forward", ShortcutId::kNavigateForward));
  forward_->setAccessibleName(QStringLiteral("Forward"));
  arrows->addWidget(back_);
  arrows->addWidget(forward_);
  AddItem(navigation, kNavigation);
  // The menu stays empty here; FillBackMenu() fills it on aboutToShow. The forward button gets no
  // menu, so it only steps.
  back_menu_ = new QMenu(QStringLiteral("Back"), this);
  back_->SetHistoryMenu(back_menu_);

  header_ = new HeaderView(this);
  AddItem(header_, kHeader);

  // An empty holder: SetConnectionWidget() puts the capsule in later, and the item's place in the
  // toolbar is fixed by being added here.
  connection_ = new QWidget(this);
  auto* capsule = new QHBoxLayout(connection_);
  capsule->setContentsMargins(0, 0, 0, 0);
  AddItem(connection_, kConnection);

  // Takes the spare width, which pushes the items added after it to the trailing edge.
  auto* flexible = new QWidget(this);
  flexible->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  AddItem(flexible, "flexibleSpace");

  waiting_ = new QToolButton(this);
  waiting_->setAutoRaise(true);
  waiting_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  waiting_->setToolTip(QStringLiteral("Workspaces waiting for you. Click to show the sidebar."));
  QFont pill = waiting_->font();
  pill.setPointSizeF(11);
  pill.setWeight(QFont::Medium);
  waiting_->setFont(pill);
  AddItem(waiting_, kWaitingPill);

  diff_ = new DiffView(this);
  AddItem(diff_, kDiff);

  open_in_menu_ = new QMenu(QStringLiteral("Open In"), this);
  open_in_button_ = new QToolButton(this);
  open_in_button_->setAutoRaise(true);
  open_in_button_->setToolTip(QStringLiteral("Open the workspace in another app"));
  open_in_button_->setAccessibleName(QStringLiteral("Open In"));
  open_in_button_->setMenu(open_in_menu_);
  // With InstantPopup a press opens the menu directly, so the button has no clicked handler.
  open_in_button_->setPopupMode(QToolButton::InstantPopup);
  AddItem(open_in_button_, kOpenIn);

  bell_ = new QToolButton(this);
  bell_->setAutoRaise(true);
  AddItem(bell_, kBell);

  inspector_ = new QToolButton(this);
  inspector_->setAutoRaise(true);
  AddItem(inspector_, kInspector);

  popover_ = new UnreadPopover(state, notifications, std::move(now), this);
  // A click on the bell while the popover is open only closes it.
  popover_->setAttribute(Qt::WA_NoMouseReplay);
  // The lambdas here and below look their callback up when they fire, so the window may set or
  // replace it after construction, and an unset one is skipped.
  popover_->on_open = [this](const std::string& session, const std::string& workspace) {
    if (on_open) on_open(session, workspace);
  };
  popover_->on_mark_read = [this](const std::vector<std::string>& ids) {
    if (on_mark_read) on_mark_read(ids);
  };

  connect(add_project_, &QToolButton::clicked, this, [this] {
    if (on_add_project) on_add_project();
  });
  connect(sidebar_toggle_, &QToolButton::clicked, this, [this] {
    if (on_toggle_sidebar) on_toggle_sidebar();
  });
  connect(back_, &QToolButton::clicked, this, [this] {
    if (on_back) on_back();
  });
  connect(forward_, &QToolButton::clicked, this, [this] {
    if (on_forward) on_forward();
  });
  connect(waiting_, &QToolButton::clicked, this, [this] {
    if (on_show_sidebar) on_show_sidebar();
  });
  connect(bell_, &QToolButton::clicked, this, &WindowToolbar::ToggleUnread);
  connect(inspector_, &QToolButton::clicked, this, [this] {
    if (on_toggle_inspector) on_toggle_inspector();
  });
  header_->on_crumb = [this] {
    if (on_toggle_inspector) on_toggle_inspector();
  };
  connect(back_menu_, &QMenu::aboutToShow, this, &WindowToolbar::FillBackMenu);
  connect(open_in_menu_, &QMenu::aboutToShow, this, &WindowToolbar::FillOpenInMenu);
  // The order does not matter to the look, but both calls do: RestyleGlyphs() sets the icons that
  // depend on the palette alone, and this first Refresh() sets all the others because
  // applied_once_ is still false. The window's callbacks are unset at this point, so their
  // defaults apply.
  RestyleGlyphs();
  Refresh();
}

// Once ~QSplitter has run, the object's meta-object is a base class's and qobject_cast gives null,
// even if the QPointer still holds the widget. Callers must therefore check for null each time.
QSplitter* WindowToolbar::Split() const { return qobject_cast<QSplitter*>(split_.data()); }

// The returned action is the handle for showing and hiding the item. Its object name is what
// Item() searches for, so names have to be unique within the toolbar.
QAction* WindowToolbar::AddItem(QWidget* widget, const char* name) {
  QAction* action = addWidget(widget);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

QAction* WindowToolbar::Item(const char* name) const {
  for (QAction* action : actions()) {
    if (action->objectName() == QLatin1String(name)) return action;
  }
  return nullptr;
}

void WindowToolbar::Start() {
  // A second call would connect the signals twice.
  if (started_) return;
  started_ = true;
  for (auto signal : {&DaemonState::ConnectedChanged, &DaemonState::WorkspacesChanged, &DaemonState::ProjectsChanged,
                      &DaemonState::SessionsChanged, &DaemonState::NotificationsChanged}) {
    // Queues a refresh rather than running one, so a batch of model changes is seen as a whole and
    // not halfway through.
    connect(&state_, signal, this, &WindowToolbar::ScheduleRefresh);
  }
  for (auto signal : {&corvane::sidebar::SidebarController::SelectionChanged,
                      &corvane::sidebar::SidebarController::ShowArchivedChanged}) {
    connect(&sidebar_, signal, this, &WindowToolbar::ScheduleRefresh);
  }
  if (QSplitter* split = Split()) {
    connect(split, &QSplitter::splitterMoved, this, &WindowToolbar::ScheduleRefresh);
    split->installEventFilter(this);
    // Every column: the sidebar's and the inspector's collapse are their
    // columns hiding.
    for (int i = 0; i < split->count(); ++i) split->widget(i)->installEventFilter(this);
  }
  Refresh();
}

void WindowToolbar::ScheduleRefresh() {
  // A burst of changes in one turn of the loop is applied once.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  // With this as the context object, a queued call is dropped if the toolbar is destroyed before
  // the loop gets to it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before Refresh(), so a change that arrives while refreshing queues another run
        // instead of being swallowed.
        refresh_pending_ = false;
        Refresh();
      },
      Qt::QueuedConnection);
}

// Watches the splitter and its children without consuming anything: the event goes on to the base
// class whatever was done here.
bool WindowToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == split_.data() && event->type() == QEvent::ChildAdded) {
    // A column put in later (the inspector's panel) is followed too.
    auto* child = static_cast<QChildEvent*>(event)->child();
    // A child announced by ChildAdded may still be under construction, so only QObject's own
    // functions are used on it. Installing the filter on a child that already has it does not make
    // it run twice.
    if (child->isWidgetType()) child->installEventFilter(this);
  }
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
      ScheduleRefresh();
      break;
    default:
      break;
  }
  return QToolBar::eventFilter(watched, event);
}

void WindowToolbar::changeEvent(QEvent* event) {
  QToolBar::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // Refresh() decides by comparing texts, and a new palette changes none of them. These icons
    // are therefore redrawn directly, and the ones Refresh() draws are forced by clearing
    // applied_once_.
    RestyleGlyphs();
    applied_once_ = false;  // the glyphs of the labels too
    Refresh();
  }
}

// Covers the glyphs that look the same in every state. The sidebar, bell and inspector icons are
// drawn in Refresh(), next to the labels that change with them.
void WindowToolbar::RestyleGlyphs() {
  const QColor ink = palette().color(QPalette::WindowText);
  back_->setIcon(Glyphs::Icon("chevron.backward", ink));
  forward_->setIcon(Glyphs::Icon("chevron.forward", ink));
  add_project_->setIcon(Glyphs::Icon("folder.badge.plus", ink));
  open_in_button_->setIcon(Glyphs::Icon("arrow.up.forward.app", ink));
  QPalette orange = waiting_->palette();
  const QColor color = SidebarDelegate::ColorOf(corvane::sidebar::MarkColor::kOrange, palette());
  orange.setColor(QPalette::ButtonText, color);
  orange.setColor(QPalette::WindowText, color);
  waiting_->setPalette(orange);
}

void WindowToolbar::Refresh() {
  ToolbarInputs in;
  in.mirror = MirrorInputsOf(state_, sidebar_);
  // Without a callback, a mirror that is not connected counts as reconnecting.
  in.link = link_state ? link_state() : (state_.connected() ? LinkState::kConnected : LinkState::kReconnecting);
  in.sidebar_collapsed = sidebar_collapsed ? sidebar_collapsed() : false;
  in.inspector_collapsed = inspector_collapsed ? inspector_collapsed() : true;
  in.navigation = navigation_state ? navigation_state() : Navigation{};
  ToolbarState s = ToolbarStateOf(in);
  // True on the first run and after a palette change: applied_ then says nothing about what the
  // widgets show, so the comparisons below are overridden.
  const bool all = !applied_once_;
  const QColor ink = palette().color(QPalette::WindowText);

  // Enabled and visible flags are set without a comparison, since Qt itself ignores a value that
  // is already in place.
  back_->setEnabled(s.back_enabled);
  forward_->setEnabled(s.forward_enabled);
  if (all || s.sidebar_label != applied_.sidebar_label) {
    sidebar_toggle_->setIcon(Glyphs::Icon("sidebar.left", ink));
    sidebar_toggle_->setToolTip(Q(s.sidebar_tooltip));
    sidebar_toggle_->setAccessibleName(Q(s.sidebar_label));
  }
  leading_action_->setVisible(s.leading_space_shown);
  PlaceLeadingSpace();

  add_project_->setEnabled(s.add_project_enabled);
  bell_->setEnabled(s.bell_enabled);
  // Visibility is set on the action, not on the widget: the toolbar's layout shows and hides its
  // widgets by their actions, so hiding the widget directly would not last. Item() finds the
  // action because the constructor added it under the same constant.
  Item(kConnection)->setVisible(s.capsule_shown);

  if (all || s.waiting_text != applied_.waiting_text) waiting_->setText(Q(s.waiting_text));
  Item(kWaitingPill)->setVisible(s.waiting_shown);

  if (all || s.header != applied_.header) header_->SetTitle(s.header);
  // The diff view takes its three values in one call, so a change in any of them sends all three.
  if (all || s.diff != applied_.diff || !(s.git == applied_.git) || s.diff_tooltip != applied_.diff_tooltip) {
    diff_->Set(s.diff, s.git, s.diff_tooltip);
  }
  Item(kDiff)->setVisible(s.diff_shown);
  open_in_button_->setEnabled(s.open_in_enabled);

  if (all || s.bell_badge != applied_.bell_badge || s.bell_accessible != applied_.bell_accessible) {
    bell_->setIcon(BellIcon(s.bell_badge, ink, devicePixelRatioF()));
    bell_->setAccessibleName(Q(s.bell_accessible));
  }
  bell_->setToolTip(Q(s.bell_tooltip));

  if (all || s.inspector_label != applied_.inspector_label) {
    inspector_->setIcon(Glyphs::Icon("sidebar.right", ink));
    inspector_->setToolTip(Q(s.inspector_tooltip));
    inspector_->setAccessibleName(Q(s.inspector_label));
    inspector_->setText(Q(s.inspector_label));
  }
  // Replaced last, because the comparisons above need the previous values; s is moved from and
  // must not be read after this.
  applied_ = std::move(s);
  applied_once_ = true;
}

void WindowToolbar::PlaceLeadingSpace() {
  // The width stays 0 when there is no splitter, when it has no columns, or when the first column
  // is hidden.
  int width = 0;
  QSplitter* split = Split();
  QWidget* column = split ? split->widget(0) : nullptr;
  if (applied_.leading_space_shown && column && column->isVisible() && window()) {
    // The buttons end where the sidebar column ends.
    const int column_end = column->mapTo(window(), QPoint(column->width(), 0)).x() - mapTo(window(), QPoint(0, 0)).x();
    const int spacing = style()->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, this);
    // All terms are in the toolbar's own coordinates. For example, with the column ending at 240,
    // the space starting at 4, a pair 58 wide and a spacing of 4, the width is 240 - 4 - 58 - 4 =
    // 174. A column narrower than the buttons would give a negative number, hence the floor at 0.
    width = std::max(0, column_end - leading_space_->x() - sidebar_actions_->sizeHint().width() - spacing);
  }
  // The current width can match while the fixed limit is a different one, so both are compared.
  // Skipping an unchanged width spares the toolbar a new layout on each refresh.
  if (leading_space_->width() != width || leading_space_->minimumWidth() != width) leading_space_->setFixedWidth(width);
}

void WindowToolbar::SetConnectionWidget(QWidget* capsule) {
  auto* layout = connection_->layout();
  // takeAt() hands the item over, so the previous capsule and its layout item are both deleted
  // here. It gives null once the layout is empty, which ends the loop; a null capsule thus just
  // clears the holder.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (capsule) layout->addWidget(capsule);
}

void WindowToolbar::ToggleUnread() {
  if (popover_->isVisible()) {
    popover_->close();
    return;
  }
  popover_->ShowBelow(bell_);
}

void WindowToolbar::FillBackMenu() {
  // Clearing deletes the actions the menu owns, and their connections with them, so refilling does
  // not pile up handlers.
  back_menu_->clear();
  const Navigation nav = navigation_state ? navigation_state() : Navigation{};
  for (const BackEntry& entry : BackEntries(nav.back_list, state_)) {
    // MenuText() replaces any tab inside the title, so the tab added below is the only one that
    // splits the row into columns.
    QString text = MenuText(entry.title);
    // The project goes in the column menus keep for a second text.
    if (entry.subtitle) text += QLatin1Char('\t') + MenuText(*entry.subtitle);
    QAction* action = back_menu_->addAction(DotIcon(entry.dot, palette()), text);
    action->setData(Q(entry.workspace_id));
    action->setToolTip(Q(entry.dot.label));
    // Copied for the lambda, because entry refers into a list that is gone after the loop while
    // the action lives until the next fill.
    const std::string id = entry.workspace_id;
    connect(action, &QAction::triggered, this, [this, id] {
      if (on_back_to) on_back_to(id);
    });
  }
}

void WindowToolbar::FillOpenInMenu() {
  open_in_menu_->clear();
  std::vector<OpenInChoice> apps;
  if (open_in_apps) apps = open_in_apps(SettingValue(state_, "open_in_apps"), SettingValue(state_, "open_in_hidden"));
  // The folder is read when an entry is chosen: the selection may change
  // while the menu is open.
  auto folder = [this]() -> std::optional<std::string> {
    MirrorInputs m = MirrorInputsOf(state_, sidebar_);
    if (!m.shown || m.shown->path().empty()) return std::nullopt;
    return m.shown->path();
  };
  for (const OpenInChoice& app : apps) {
    // The name comes raw, so control characters are made visible first and ampersands doubled
    // after: an E, an ampersand and an escape character become "E&&" followed by U+241B.
    QAction* action =
        open_in_menu_->addAction(app.icon, MenuText(corvane::vitrel::VisibleText::Escape(app.name)));
    action->setData(Q(app.id));
    // The choice is captured by value, since apps ends with this function and the action outlives
    // it.
    connect(action, &QAction::triggered, this, [this, app, folder] {
      auto path = folder();
      if (!path || !open_in) return Beep();
      open_in(app, *path);
    });
  }
  // Without applications the reveal entry stands alone, with no separator above it.
  if (!apps.empty()) open_in_menu_->addSeparator();
  QAction* reveal = open_in_menu_->addAction(Glyphs::Icon("folder", palette().color(QPalette::WindowText)),
                                             QStringLiteral("Reveal in File Manager"));
  connect(reveal, &QAction::triggered, this, [this, folder] {
    auto path = folder();
    if (!path) return Beep();
    if (reveal_in_file_manager) return reveal_in_file_manager(*path);
    // fromLocalFile() builds the URL from a plain path, so a # or ? in a folder's name stays part
    // of the path.
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(*path)));
  });
}

void WindowToolbar::Beep() {
  if (beep) return beep();
  QApplication::beep();
}

QIcon WindowToolbar::BellIcon(int count, const QColor& color, qreal device_pixel_ratio) {
  QIcon icon;
  const QSize size(16, 16);
  // Draws at normal density and at the screen's, or at 2 when the screen's is not above 1: a ratio
  // of 1.5 gives 1.0 and 1.5, a ratio of 1.0 gives 1.0 and 2.0.
  for (qreal dpr : {1.0, device_pixel_ratio > 1.0 ? device_pixel_ratio : 2.0}) {
    QPixmap bell = Glyphs::Pixmap("bell", size, color, dpr);
    if (count > 0) {
      QPainter p(&bell);
      p.setRenderHint(QPainter::Antialiasing);
      const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
      QFont font = QApplication::font();
      font.setPixelSize(7);
      font.setBold(true);
      p.setFont(font);
      // The badge is at least as wide as it is high, so a short number sits in a circle: an
      // advance of 4 gives 4 + 4 = 8, raised to 9. An advance of 8 gives a pill 12 wide, which
      // starts at x = 16 - 12 = 4.
      const qreal w = std::max<qreal>(9, QFontMetricsF(font).horizontalAdvance(text) + 4);
      const QRectF badge(size.width() - w, 0, w, 9);
      p.setPen(Qt::NoPen);
      p.setBrush(SidebarDelegate::ColorOf(corvane::sidebar::MarkColor::kRed, QPalette()));
      p.drawRoundedRect(badge, 4.5, 4.5);
      p.setPen(Qt::white);
      p.drawText(badge, Qt::AlignCenter, text);
    }
    icon.addPixmap(bell, QIcon::Normal);
    QColor faded = color;
    // Scales the colour's own alpha, so an ink that is half transparent fades from 0.5 to 0.175.
    // The disabled picture is a fresh bell without the badge.
    faded.setAlphaF(color.alphaF() * 0.35f);
    icon.addPixmap(Glyphs::Pixmap("bell", size, faded, dpr), QIcon::Disabled);
  }
  return icon;
}

QString WindowToolbar::MenuText(const std::string& text) {
  QString out = Q(text);
  // Qt takes a single ampersand as the mark of a mnemonic and drops it from the text; "evil&co"
  // has to be passed as "evil&&co" to read as written.
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  // A tab would start the column of shortcuts.
  out.replace(QLatin1Char('\t'), QChar(0x2409));
  return out;
}

}  // namespace corvane::window

/*
 * Shows the sidebar's tree above a footer and ties both to the controller, the actions and the
 * daemon's state. The nested List hands keys, presses and drags to SidebarView, which turns them
 * into calls on the controller or the actions; signals from the controller and the model then
 * update selection, expansion and footer. A refresh is framed by AboutToRefresh, which drops a
 * stale selection first, and Refreshed, which restores headers and selection. In between
 * refreshing_ is set, so that selection changes the model causes are not taken for the user's.
 */
#include "app/Corvane/Sidebar/sidebar_view.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Sidebar/banded_scroll_bar.h"
#include "app/Corvane/Sidebar/project_drag.h"
#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_delegate.h"
#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

using corvane::shortcuts::NativeChord;
using corvane::shortcuts::ShortcutId;

namespace {

// Drawn, not taken from the icon theme, so that it follows the window's
// forced light or dark palette like the button's text beside it.
QIcon PlusIcon(const QPalette& palette) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(QPen(palette.color(QPalette::ButtonText), 1.5));
  // The strokes cross at the centre, (8, 8), and run from 3 to 13, which leaves 3 clear on each
  // side of the 16 pixels.
  p.drawLine(QPointF(8, 3), QPointF(8, 13));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
  return QIcon(pixmap);
}

}  // namespace

// The tree itself: hands the keys, drops and menus it sees to the view.
class SidebarView::List : public QTreeView {
 public:
  explicit List(SidebarView* owner) : QTreeView(owner), owner_(owner) {
    setViewportMargins(0, kTopBand, 0, 0);
    // The band shows the list's own background.
    setBackgroundRole(viewport()->backgroundRole());
    setAutoFillBackground(true);
    // The tree takes ownership of the new scroll bar and deletes the one it had.
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
  }

 protected:
  // QTreeView sets the viewport's top margin to its header's height, which
  // is hidden: the band is put back after it.
  void updateGeometries() override {
    QTreeView::updateGeometries();
    // Setting margins lays the viewport out again, so it is skipped when the band is already in
    // place.
    if (viewportMargins().top() != kTopBand) setViewportMargins(0, kTopBand, 0, 0);
  }
  // Rows draw their own marks; no branch lines or arrows in the indent.
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
  void keyPressEvent(QKeyEvent* event) override {
    // The view sees each key first. Up and Down carry no text, so HandleKey declines them and the
    // tree moves the selection itself.
    if (owner_->HandleKey(event)) return event->accept();
    QTreeView::keyPressEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A right click opens the item's menu and leaves the selection as it
    // was: a header is not selectable, and the tree would clear it.
    if (event->button() == Qt::RightButton) return event->accept();
    press_ = event->button() == Qt::LeftButton ? std::optional(event->position().toPoint()) : std::nullopt;
    // A press on the chevron is used up here: the tree does not get it, so the selection stays,
    // and clearing press_ keeps it from growing into a drag.
    if (press_ && owner_->ToggleSessionsAt(*press_)) {
      press_.reset();
      return event->accept();
    }
    QTreeView::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moving 3 across and 4 down counts as 7 against the platform's drag distance. The project is
    // looked up where the press began, not where the pointer is now, so a quick move off the
    // header still drags that header.
    if (press_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *press_).manhattanLength() >= QApplication::startDragDistance()) {
      if (std::optional<std::string> id = owner_->ProjectAt(*press_)) {
        // Cleared before the call because StartProjectDrag does not return until the drag is over;
        // a later move must not start a second one from the same press.
        press_.reset();
        return owner_->StartProjectDrag(*id);
      }
    }
    QTreeView::mouseMoveEvent(event);
  }
  void dragEnterEvent(QDragEnterEvent* event) override { DragOver(event); }
  void dragMoveEvent(QDragMoveEvent* event) override { DragOver(event); }
  void dragLeaveEvent(QDragLeaveEvent* event) override {
    // The leave event carries no data to tell the two kinds of drag apart, so the marks of both
    // are removed.
    owner_->SetDropTargeted(false);
    owner_->SetProjectTarget(std::nullopt);
    event->accept();
  }
  void dropEvent(QDropEvent* event) override {
    const QMimeData* mime = event->mimeData();
    if (mime->hasFormat(kProjectMimeType)) {
      // The target is worked out again from the drop's position. An empty string is a valid
      // target, the end zone, so the test below asks whether there is a target and not whether it
      // has text.
      std::optional<std::string> target = owner_->ProjectTargetAt(event->position().toPoint());
      owner_->SetProjectTarget(std::nullopt);
      std::optional<std::string> id = ProjectDragId(mime->data(kProjectMimeType).toStdString());
      if (id && target && owner_->actions_.DropProject(*id, *target)) return event->acceptProposedAction();
      return event->ignore();
    }
    if (owner_->DropUrls(mime->urls())) return event->acceptProposedAction();
    event->ignore();
  }
  void paintEvent(QPaintEvent* event) override {
    // The rows are painted first so that the insertion line lies on top of them. A negative y
    // means there is no place to draw it.
    QTreeView::paintEvent(event);
    if (!owner_->project_target_) return;
    const int y = owner_->ProjectTargetY(*owner_->project_target_);
    if (y < 0) return;
    QPainter p(viewport());
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawLine(6, y, viewport()->width() - 6, y);
  }

 private:
  // A project drag lands on a header or the end zone; folders anywhere.
  void DragOver(QDragMoveEvent* event) {
    // Shared by enter and move, so a drag is judged the same way from its first event. Passing an
    // empty target on also removes the line when the pointer moves off a header.
    const QMimeData* mime = event->mimeData();
    if (mime->hasFormat(kProjectMimeType)) {
      std::optional<std::string> target = owner_->ProjectTargetAt(event->position().toPoint());
      owner_->SetProjectTarget(target);
      return target ? event->acceptProposedAction() : event->ignore();
    }
    if (!mime->hasUrls()) return event->ignore();
    owner_->SetDropTargeted(true);
    event->acceptProposedAction();
  }

  static constexpr int kTopBand = 8;  // a clear band above the first header

  // Where the left button went down, while that press may still become a project drag; empty for
  // other buttons and once the press has toggled sessions or begun a drag.
  std::optional<QPoint> press_;
  SidebarView* owner_;
};

SidebarView::SidebarView(SidebarController& controller, SidebarActions& actions,
                         const corvane::state::DaemonState& state, std::function<void(const std::string&)> copy,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      actions_(actions),
      state_(state),
      copy_(std::move(copy)),
      now_([] {
        // Time for type selection, from a steady clock so that a change of the system time cannot
        // disturb the gaps between keys.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
      }) {
  model_ = new SidebarItemModel(controller, state, this);
  list_ = new List(this);
  list_->setModel(model_);
  // After the list's own handler, so the new items are known to it.
  connect(model_, &QAbstractItemModel::rowsInserted, this, &SidebarView::ExpandInserted);
  list_->setItemDelegate(new SidebarDelegate(list_));
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setIndentation(0);  // the delegate indents session rows
  // The tree's own folding is off. Expansion is set with setExpanded below, following each
  // section's collapsed flag, so the controller stays the one place that decides it.
  list_->setItemsExpandable(false);
  list_->setExpandsOnDoubleClick(false);
  list_->setUniformRowHeights(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setAcceptDrops(true);
  list_->setDropIndicatorShown(false);
  list_->setAccessibleName(QStringLiteral("Sidebar"));
  // Rows and headers show their chevrons while the pointer is over them.
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);

  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(8, 4, 8, 6);
  new_workspace_ = new QToolButton(footer);
  new_workspace_->setText(QStringLiteral("New Workspace"));
  new_workspace_->setIcon(PlusIcon(palette()));
  new_workspace_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  new_workspace_->setAutoRaise(true);
  new_workspace_->setToolTip(QStringLiteral("New Workspace (%1)").arg(NativeChord(ShortcutId::kNewWorkspace)));
  chord_ = new QLabel(NativeChord(ShortcutId::kNewWorkspace), footer);
  chord_->setForegroundRole(QPalette::PlaceholderText);
  archived_ = new QToolButton(footer);
  archived_->setIcon(QIcon::fromTheme(QStringLiteral("archive-manager"), style()->standardIcon(QStyle::SP_DirIcon)));
  archived_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  archived_->setText(QStringLiteral("Archived"));
  archived_->setAccessibleName(QStringLiteral("Archived"));
  archived_->setCheckable(true);
  archived_->setAutoRaise(true);
  archived_->setFixedSize(22, 22);
  row->addWidget(new_workspace_);
  row->addStretch(1);
  row->addWidget(chord_);
  row->addWidget(archived_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(list_, 1);
  column->addWidget(footer);

  overlay_ = new QLabel(QStringLiteral("Drop to add project"), this);
  overlay_->setAlignment(Qt::AlignCenter);
  // The overlay covers the list while folders are dragged over it, so it has to let the pointer
  // through for the list to go on getting the drag.
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  overlay_->setStyleSheet(QStringLiteral("QLabel { border: 2px solid palette(highlight); border-radius: 8px; "
                                         "background: palette(window); color: palette(placeholder-text); }"));
  overlay_->hide();
  // The list takes drops on itself; this makes the rest of the view, such as the footer, accept
  // folders through the view's own handlers.
  setAcceptDrops(true);

  connect(new_workspace_, &QToolButton::clicked, this, [this] {
    if (state_.connected() && controller_.on_new_workspace) controller_.on_new_workspace(std::nullopt);
  });
  // The button is checkable and flips on its own when clicked; UpdateFooter then sets it from the
  // controller when ShowArchivedChanged comes.
  connect(archived_, &QToolButton::clicked, this, [this] { controller_.ToggleShowArchived(); });
  // A selection whose row is gone is repaired before the list shows the
  // change, once per refresh however many events came.
  connect(model_, &SidebarItemModel::AboutToRefresh, this, [this] {
    CheckValidity();
    // The launch selection once the mirror's workspaces come or go.
    const bool has = !state_.workspaces().empty();
    // Acts when the mirror goes from no workspaces to some or back: 0 to 3 counts, 3 to 5 does
    // not.
    if (has != had_workspaces_) {
      had_workspaces_ = has;
      controller_.SelectInitialIfNeeded();
    }
    // Set last, because ShowSelection returns at once while it is true, and a selection changed by
    // the calls above should still reach the list.
    refreshing_ = true;
  });
  connect(model_, &SidebarItemModel::Refreshed, this, [this] {
    // Has to be cleared before ShowSelection, which would otherwise do nothing.
    refreshing_ = false;
    SyncHeaderExpansion();
    ShowSelection();
  });
  // This selection model was made by setModel above. Another call to setModel would replace it and
  // leave this connection on the old one.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::UserSelected);
  connect(list_, &QTreeView::doubleClicked, this, &SidebarView::Activate);
  connect(list_, &QTreeView::clicked, this, &SidebarView::Clicked);
  connect(list_, &QTreeView::customContextMenuRequested, this, &SidebarView::ShowMenu);
  connect(&controller_, &SidebarController::SelectionChanged, this, &SidebarView::ShowSelection);
  connect(&controller_, &SidebarController::RevealRequested, this, &SidebarView::Reveal);
  connect(&controller_, &SidebarController::ShowArchivedChanged, this, &SidebarView::UpdateFooter);
  connect(&state_, &corvane::state::DaemonState::ConnectedChanged, this, [this] {
    UpdateFooter();
    controller_.SelectInitialIfNeeded();
  });
  // A waiting badge tells how long it has waited: redrawn every 30 s while
  // a workspace waits.
  waiting_ = new QTimer(this);
  waiting_->setInterval(std::chrono::seconds(30));
  connect(waiting_, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));
  auto follow_waiting = [this] {
    const bool any = std::any_of(state_.workspaces().begin(), state_.workspaces().end(), [](const auto& entry) {
      return entry.second.activity().status() == corvane::v1::SESSION_STATUS_WAITING;
    });
    // A running timer is left alone: start() would begin the 30 s anew, and refreshes closer
    // together than that would put the redraw off again and again.
    if (any && !waiting_->isActive()) waiting_->start();
    if (!any) waiting_->stop();
  };
  connect(model_, &SidebarItemModel::Refreshed, this, follow_waiting);
  // The mirror may already hold a waiting workspace, and no refresh has been announced yet. The
  // values stored next are the baseline that the first refresh is compared with.
  follow_waiting();
  had_workspaces_ = !state_.workspaces().empty();
  validity_ = controller_.SelectionValidity();
  validity_membership_ = state_.MembershipRevision();
  validity_shown_ = controller_.show_archived();
  SyncExpansion();
  ShowSelection();
  UpdateFooter();
}

SidebarView::~SidebarView() = default;

bool SidebarView::waiting_redraw() const { return waiting_->isActive(); }

// The launch selection is asked for on the first show; hiding and showing the view again does not
// repeat it.
void SidebarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  controller_.SelectInitialIfNeeded();
}

// Returns true when the key is used up. Enter counts as used even when no row is current, since
// Activate then simply returns.
bool SidebarView::HandleKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: return controller_.HandleArrow(false);
    case Qt::Key_Right: return controller_.HandleArrow(true);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Activate(list_->currentIndex());
      return true;
    default: break;
  }
  // Shift is not in the list, so capitals still select by typing, while chords such as Ctrl with a
  // letter are passed on.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  // The empty text is tested on its own because all_of is true for an empty range. A space is
  // neither letter nor number and goes to the tree.
  if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
    return false;
  }
  return controller_.TypeSelect(text.toStdString(), now_());
}

// Section headers and empty space have no row and are ignored. The selection is set before
// on_activate runs, so the callback finds the activated row selected.
void SidebarView::Activate(const QModelIndex& index) {
  const Row* row = model_->RowAt(index);
  if (row == nullptr) return;
  controller_.Select(row->id, true);
  if (controller_.on_activate) controller_.on_activate();
}

// The leading column of a workspace row with session rows is, under the
// pointer, the button that shows or hides them.
bool SidebarView::ToggleSessionsAt(const QPoint& pos) {
  const QModelIndex index = list_->indexAt(pos);
  const Row* row = model_->RowAt(index);
  if (row == nullptr || model_->IsSession(index) || row->children.empty()) return false;
  // The area that reacts is 4 pixels larger on each side than the chevron's column, so one 16 wide
  // can be hit over 24.
  if (!SidebarDelegate::LeadingRect(list_->visualRect(index)).adjusted(-4, -4, 4, 4).contains(pos)) return false;
  const std::string id = row->id;
  // Folded sessions mean the rows are hidden now, so a count of 3 asks to show them and 0 asks to
  // hide them.
  controller_.SetSessionsShown(id, row->folded_sessions > 0);
  return true;
}

// Handles headers; a click on a row has no section here and reaches the controller through the
// selection instead.
void SidebarView::Clicked(const QModelIndex& index) {
  if (const Section* section = model_->SectionAt(index)) controller_.SetCollapsed(section->Id(), !section->collapsed);
}

// Rows and project headers have menus. Other sections, empty space and a project that has left the
// mirror give an empty list, for which ShowMenu opens nothing.
std::vector<MenuEntry> SidebarView::MenuAt(const QModelIndex& index) const {
  const MenuTargets targets{controller_, actions_, copy_};
  if (const Row* row = model_->RowAt(index)) return SidebarMenus::RowMenu(*row, state_.connected(), targets);
  const Section* section = model_->SectionAt(index);
  if (section == nullptr || section->kind.kind != Kind::Case::kProject) return {};
  auto project = state_.projects().find(section->kind.project_id);
  if (project == state_.projects().end()) return {};
  std::vector<corvane::v1::Project> projects;
  // ProjectOrder takes its own vector, so the projects are copied out of the state, and the menu
  // gets their ids in the resulting order.
  for (const auto& [id, p] : state_.projects()) projects.push_back(p);
  std::vector<std::string> order;
  for (const auto& p : SidebarModel::ProjectOrder(std::move(projects))) order.push_back(p.id());
  return SidebarMenus::ProjectMenu(project->second, order, state_.connected(), targets);
}

// The menu belongs to parent but also deletes itself when it closes, so the pointer must not be
// kept beyond that. The entries are taken by value so that their actions can be moved into the
// connections.
QMenu* SidebarView::BuildMenu(std::vector<MenuEntry> entries, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (MenuEntry& e : entries) {
    if (e.separator()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(e.text));
    action->setEnabled(e.enabled);
    // Queued, so the menu closes before the action may open an alert; held
    // by the parent, since the menu is deleted on its way out before the
    // queued call runs.
    QObject::connect(action, &QAction::triggered, parent, [run = std::move(e.action)] {
      if (run) run();
    }, Qt::QueuedConnection);
  }
  return menu;
}

void SidebarView::ShowMenu(const QPoint& pos) {
  std::vector<MenuEntry> entries = MenuAt(list_->indexAt(pos));
  if (entries.empty()) return;
  // For a scroll area the requested position is relative to the viewport, so it is mapped from
  // there. popup() returns at once and the menu lives on by itself.
  BuildMenu(std::move(entries), this)->popup(list_->viewport()->mapToGlobal(pos));
}

// Takes folders over the parts the list does not cover. A project drag has no URLs and is refused
// here, since its targets are in the list.
void SidebarView::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return event->ignore();
  SetDropTargeted(true);
  event->acceptProposedAction();
}

void SidebarView::dragLeaveEvent(QDragLeaveEvent* event) {
  SetDropTargeted(false);
  event->accept();
}

void SidebarView::dropEvent(QDropEvent* event) {
  if (DropUrls(event->mimeData()->urls())) return event->acceptProposedAction();
  event->ignore();
}

void SidebarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay is in no layout, so it is placed by hand, 6 pixels in from each edge: a view of
  // 300 by 640 gives 288 by 628.
  overlay_->setGeometry(rect().adjusted(6, 6, -6, -6));
}

void SidebarView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The window's chrome forces its palette after the view is built.
  if (event->type() == QEvent::PaletteChange) new_workspace_->setIcon(PlusIcon(palette()));
}

void SidebarView::SetDropTargeted(bool targeted) {
  drop_targeted_ = targeted;
  overlay_->setVisible(targeted);
  if (targeted) overlay_->raise();
}

std::optional<std::string> SidebarView::ProjectAt(const QPoint& pos) const {
  const Section* section = model_->SectionAt(list_->indexAt(pos));
  if (section == nullptr || section->kind.kind != Kind::Case::kProject) return std::nullopt;
  if (!state_.projects().contains(section->kind.project_id)) return std::nullopt;
  return section->kind.project_id;
}

// The last project group's bottom edge in the viewport: its last shown
// row, or its header when folded or empty.
int SidebarView::EndZoneTop() const {
  // Searched from the end because sections of another kind may follow the projects. From the
  // header it goes down at most two levels, to the last row and then to that row's last session.
  for (int i = model_->rowCount() - 1; i >= 0; --i) {
    const QModelIndex header = model_->index(i, 0);
    const Section* section = model_->SectionAt(header);
    if (section == nullptr || section->kind.kind != Kind::Case::kProject) continue;
    QModelIndex last = header;
    if (list_->isExpanded(header) && model_->rowCount(header) > 0) {
      last = model_->index(model_->rowCount(header) - 1, 0, header);
      if (list_->isExpanded(last) && model_->rowCount(last) > 0) last = model_->index(model_->rowCount(last) - 1, 0, last);
    }
    // QRect::bottom() is the last pixel inside, so one is added to get the first below: a row at
    // 100 with height 24 ends at 123 and gives 124.
    return list_->visualRect(last).bottom() + 1;
  }
  return -1;
}

// The result has three forms: a project's id for its header, an empty string for the zone below
// the last group, and none elsewhere, such as over a workspace row.
std::optional<std::string> SidebarView::ProjectTargetAt(const QPoint& pos) const {
  if (std::optional<std::string> id = ProjectAt(pos)) return id;
  const int top = EndZoneTop();
  if (top >= 0 && pos.y() >= top && pos.y() < top + kEndZoneHeight) return std::string();
  return std::nullopt;
}

int SidebarView::ProjectTargetY(const std::string& target) const {
  if (target.empty()) return EndZoneTop();
  const QModelIndex header = model_->IndexOf("project:" + target);
  // One pixel below the header's top, so that the line, 2 wide, stays inside the header. A project
  // that is no longer listed gives -1 and no line is drawn.
  return header.isValid() ? list_->visualRect(header).top() + 1 : -1;
}

void SidebarView::SetProjectTarget(std::optional<std::string> target) {
  // Every drag move comes through here, so the list is repainted just when the target differs.
  if (target == project_target_) return;
  project_target_ = std::move(target);
  list_->viewport()->update();
}

void SidebarView::StartProjectDrag(const std::string& id) {
  auto project = state_.projects().find(id);
  if (project == state_.projects().end()) return;
  auto* mime = new QMimeData;
  mime->setData(kProjectMimeType, ProjectDragPayload(id));
  // The preview: the project's name, escaped, small and semibold.
  QFont font = list_->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  font.setWeight(QFont::DemiBold);
  const QString name = QString::fromStdString(corvane::vitrel::VisibleText::Escape(project->second.name()));
  const QFontMetrics fm(font);
  // The margins come to 6 pixels on the left and right of the name and 2 above and below it.
  QPixmap preview(fm.horizontalAdvance(name) + 12, fm.height() + 4);
  preview.fill(Qt::transparent);
  QPainter p(&preview);
  p.setFont(font);
  p.setPen(palette().color(QPalette::Text));
  p.drawText(preview.rect(), Qt::AlignCenter, name);
  p.end();
  auto* drag = new QDrag(list_);
  drag->setMimeData(mime);
  drag->setPixmap(preview);
  // Runs until the drop or its cancelling. The target is then cleared once more, for a drag that
  // ended without a drop or leave event on the list.
  drag->exec(Qt::MoveAction);
  SetProjectTarget(std::nullopt);
}

bool SidebarView::DropUrls(const QList<QUrl>& urls) {
  // The overlay goes away whatever comes of the drop, including one that AddDropped turns down.
  SetDropTargeted(false);
  return actions_.AddDropped(urls);
}

// A selection the user made in the list; changes the model makes while it
// refreshes are not the user's.
void SidebarView::UserSelected() {
  if (refreshing_) return;
  const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
  std::optional<std::string> id;
  if (!chosen.isEmpty()) id = chosen.first().data(SidebarItemModel::kIdRole).toString().toStdString();
  // An id the controller already has is not sent back, which stops an echo between the list and
  // the controller. No selected item gives nullopt and clears the selection.
  if (id == controller_.selection()) return;
  controller_.Select(id, true);
}

void SidebarView::ShowSelection() {
  if (refreshing_) return;
  // A selected id that the list does not have is treated like no selection: the list is cleared,
  // but the controller keeps its value.
  const QModelIndex index = controller_.selection() ? model_->IndexOf(*controller_.selection()) : QModelIndex();
  QItemSelectionModel* selection = list_->selectionModel();
  const QModelIndexList now = selection->selectedIndexes();
  if (index.isValid() && now.size() == 1 && now.first() == index) return;
  if (!index.isValid() && now.isEmpty()) return;
  // Blocks UserSelected while the list is changed from here, so the controller's own selection is
  // not reported back as a choice by the user.
  refreshing_ = true;
  if (index.isValid()) {
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  } else {
    selection->clearSelection();
  }
  refreshing_ = false;
}

// Used once, at construction. Workspace rows are expanded without condition: whether sessions show
// is decided by the rows the model has, not by folding in the tree.
void SidebarView::SyncExpansion() {
  for (int i = 0; i < model_->rowCount(); ++i) {
    const QModelIndex header = model_->index(i, 0);
    const Section* section = model_->SectionAt(header);
    list_->setExpanded(header, section != nullptr && !section->collapsed);
    for (int j = 0; j < model_->rowCount(header); ++j) list_->setExpanded(model_->index(j, 0, header), true);
  }
}

// Just the headers are matched after a refresh, since their collapsed flag may have changed; rows
// that are new were already expanded by ExpandInserted.
void SidebarView::SyncHeaderExpansion() {
  for (int i = 0; i < model_->rowCount(); ++i) {
    const QModelIndex header = model_->index(i, 0);
    const Section* section = model_->SectionAt(header);
    list_->setExpanded(header, section != nullptr && !section->collapsed);
  }
}

void SidebarView::ExpandInserted(const QModelIndex& parent, int first, int last) {
  // A tree shows new items collapsed, and rowsInserted names the top level of what was inserted,
  // so rows inside a new section have to be expanded here too.
  if (!parent.isValid()) {
    // New sections, with their rows.
    for (int i = first; i <= last; ++i) {
      const QModelIndex header = model_->index(i, 0);
      const Section* section = model_->SectionAt(header);
      list_->setExpanded(header, section != nullptr && !section->collapsed);
      for (int j = 0; j < model_->rowCount(header); ++j) list_->setExpanded(model_->index(j, 0, header), true);
    }
  } else if (model_->SectionAt(parent) != nullptr) {
    for (int j = first; j <= last; ++j) list_->setExpanded(model_->index(j, 0, parent), true);
  } else {
    // Session rows came to a workspace row.
    list_->setExpanded(parent, true);
  }
}

void SidebarView::Reveal() {
  if (!controller_.selection()) return;
  const QModelIndex index = model_->IndexOf(*controller_.selection());
  // scrollTo moves the list no further than needed, so a row already in view stays where it is.
  if (index.isValid()) list_->scrollTo(index);
}

void SidebarView::CheckValidity() {
  // The ids it lists change only with the mirror's membership and the
  // Archived toggle.
  const uint64_t membership = state_.MembershipRevision();
  if (membership == validity_membership_ && controller_.show_archived() == validity_shown_) return;
  // Stored before the ids are compared, so that refreshes after this one can stop at the check
  // above even when the ids turn out equal.
  validity_membership_ = membership;
  validity_shown_ = controller_.show_archived();
  if (controller_.SelectionValidityIs(validity_)) return;
  std::vector<std::string> validity = controller_.SelectionValidity();
  if (validity == validity_) return;
  // The new list is in place before the selection is dropped, so whatever that call sets off is
  // measured against the current ids.
  validity_ = std::move(validity);
  controller_.DropStaleSelection();
}

void SidebarView::UpdateFooter() {
  const bool connected = state_.connected();
  new_workspace_->setEnabled(connected);
  chord_->setEnabled(connected);
  const bool shown = controller_.show_archived();
  // setChecked does not emit clicked, so setting the button from the controller cannot toggle the
  // controller again.
  archived_->setChecked(shown);
  archived_->setToolTip(QStringLiteral("%1 Archived Workspaces (%2)")
                            .arg(shown ? QStringLiteral("Hide") : QStringLiteral("Show"),
                                 NativeChord(ShortcutId::kArchivedWorkspaces)));
}

}  // namespace corvane::sidebar

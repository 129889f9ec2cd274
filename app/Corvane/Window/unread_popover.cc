/*
 * Draws the unread rows in a popup and keeps them in step with the daemon's state. Rebuild derives
 * rows and their sources from the mirror and makes new row views only if either differs from what
 * was last drawn; Tick rewrites just the ages in the views that exist. Changes of state are merged
 * into one queued Rebuild while the popup is visible and ignored while it is hidden, so ShowBelow
 * rebuilds before showing. Actions leave through on_open and on_mark_read, after close().
 */
#include "app/Corvane/Window/unread_popover.h"

#include <algorithm>

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Window/chrome_appearance.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

using corvane::settings::NotificationsModel;
using corvane::vitrel::VisibleText;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Restyle(QLabel* label, qreal points, QFont::Weight weight = QFont::Normal) {
  QFont f = label->font();
  f.setPointSizeF(points);
  f.setWeight(weight);
  label->setFont(f);
}

// Plain text is set explicitly because a QLabel otherwise guesses the format, and a notification's
// body could then be rendered as markup.
QLabel* Label(QWidget* parent, qreal points, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  Restyle(label, points, weight);
  return label;
}

void SetColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

// A plain QFrame line is painted in the WindowText color, so the softer Mid color is copied into
// that role.
QFrame* Divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Mid));
  line->setPalette(p);
  return line;
}

}  // namespace

// Keeps its own copy of the row, which SetNow needs later. Apart from the age, the texts are set
// here once; a changed row gets a new view from UnreadPopover::Rebuild.
UnreadRowView::UnreadRowView(const UnreadRow& row, const std::optional<UnreadSource>& source,
                             std::chrono::system_clock::time_point now, QWidget* parent)
    : QWidget(parent), row_(row) {
  // Tab reaches the row, while a mouse click does not move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(Q(source ? source->workspace : TitleLine(row.newest)));
  auto* lines = new QVBoxLayout(this);
  // The 4 is the gap outside the hover fill drawn in paintEvent, the 10 the padding inside it.
  // Together they give 14, in line with the popover's header and the dividers between rows.
  lines->setContentsMargins(4 + 10, 8, 4 + 10, 8);
  lines->setSpacing(3);

  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  const QColor secondary = SecondaryTextColor(palette(), false);
  // A workspace name loses its middle, so its start and end stay readable; a title standing in for
  // it loses its end.
  place_ = new ElidedLabel(source ? Qt::ElideMiddle : Qt::ElideRight, this);
  Restyle(place_, 13, QFont::DemiBold);
  project_ = Label(this, 12);
  SetColor(project_, secondary);
  if (source) {
    place_->SetFullText(Q(source->workspace));
    if (source->project) project_->setText(QStringLiteral("· ") + Q(*source->project));
  } else {
    place_->SetFullText(Q(TitleLine(row.newest)));
  }
  project_->setVisible(source && source->project);
  // Long names give way before the project's name does.
  first->addWidget(place_, 1);
  first->addWidget(project_);
  first->addStretch(1);
  first->addSpacing(8);
  age_ = Label(this, 11);
  QFont digits = age_->font();
  age_->setFont(digits);
  SetColor(age_, secondary);
  first->addWidget(age_);
  lines->addLayout(first);

  body_ = Label(this, 12);
  SetColor(body_, secondary);
  body_->setWordWrap(true);
  body_->setText(Q(VisibleText::Escape(row.newest.body())));
  // At most two lines of the body: with a line spacing of 15 px the limit is 30 px. The metrics
  // are those of the font Label has already set.
  body_->setMaximumHeight(body_->fontMetrics().lineSpacing() * 2);
  body_->setVisible(!row.newest.body().empty());
  lines->addWidget(body_);

  footer_ = new ElidedLabel(Qt::ElideRight, this);
  Restyle(footer_, 11);
  SetColor(footer_, palette().color(QPalette::Disabled, QPalette::WindowText));
  const std::string footer = Footer(row, source);
  footer_->SetFullText(Q(footer));
  // Hidden when empty, so the layout reserves no line for it.
  footer_->setVisible(!footer.empty());
  lines->addWidget(footer_);
  SetNow(now);
}

void UnreadRowView::SetNow(std::chrono::system_clock::time_point now) {
  age_->setText(Q(UnreadAge(row_.newest.at(), now)));
}

void UnreadRowView::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.07f);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 6, 6);
}

void UnreadRowView::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void UnreadRowView::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

// Acts on release, and only inside the row, so pressing and then dragging off it cancels the
// click. Once on_click has run, the handler returns without passing the event on.
void UnreadRowView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_click) {
    return on_click();
  }
  QWidget::mouseReleaseEvent(event);
}

void UnreadRowView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && on_click) return on_click();
  QWidget::keyPressEvent(event);
}

// Creates the fixed widgets, connects the signals and only then applies the first contents, since
// ApplyPermission and Rebuild use the widgets made above them.
UnreadPopover::UnreadPopover(const corvane::state::DaemonState& state, NotificationsModel& notifications, Clock now,
                             QWidget* parent)
    : QFrame(parent, Qt::Popup), state_(state), notifications_(notifications), now_(std::move(now)) {
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(14, 12, 14, 8);
  QLabel* title = Label(this, 13, QFont::DemiBold);
  title->setText(QStringLiteral("Notifications"));
  header->addWidget(title);
  header->addStretch(1);
  header->addSpacing(8);
  mark_all_ = new QPushButton(QStringLiteral("Mark All Read"), this);
  mark_all_->setFlat(true);
  // Borderless: a click does not take the keyboard from the window.
  mark_all_->setFocusPolicy(Qt::TabFocus);
  QFont small = mark_all_->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  mark_all_->setFont(small);
  header->addWidget(mark_all_);
  column->addLayout(header);
  column->addWidget(Divider(this));

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content takes the width of the viewport, so rows elide and wrap instead of reaching past
  // the edge, where no horizontal scroll bar would help.
  scroll_->setWidgetResizable(true);
  list_content_ = new QWidget;
  list_rows_ = new QVBoxLayout(list_content_);
  list_rows_->setContentsMargins(0, 4, 0, 4);
  list_rows_->setSpacing(0);
  scroll_->setWidget(list_content_);
  column->addWidget(scroll_);

  empty_ = Label(this, 12);
  empty_->setText(QStringLiteral("No unread notifications"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setContentsMargins(0, 24, 0, 24);
  SetColor(empty_, SecondaryTextColor(palette(), false));
  column->addWidget(empty_);

  permission_ = new QWidget(this);
  auto* permission = new QVBoxLayout(permission_);
  permission->setContentsMargins(0, 0, 0, 0);
  permission->setSpacing(0);
  permission->addWidget(Divider(permission_));
  auto* line = new QHBoxLayout;
  line->setContentsMargins(14, 10, 14, 10);
  QLabel* banners = Label(permission_, 11);
  banners->setText(QStringLiteral("Banners are not turned on."));
  SetColor(banners, SecondaryTextColor(palette(), false));
  line->addWidget(banners);
  line->addStretch(1);
  line->addSpacing(8);
  auto* enable = new QPushButton(QStringLiteral("Enable"), permission_);
  line->addWidget(enable);
  permission->addLayout(line);
  column->addWidget(permission_);

  connect(mark_all_, &QPushButton::clicked, this, [this] {
    // The ids are collected before closing and held locally, so the callback gets exactly the rows
    // that were listed at the click.
    std::vector<std::string> ids = AllIds(rows_);
    close();
    if (on_mark_read) on_mark_read(ids);
  });
  connect(enable, &QPushButton::clicked, this, [this] {
    NotificationsModel* model = &notifications_;
    // The answer is not used: the model is refreshed either way, and the line is shown or hidden
    // by ApplyPermission from the model's own permission.
    model->authorizer()->RequestAuthorization().then(this, [model](bool) { model->Refresh(); });
  });
  connect(&notifications_, &NotificationsModel::PermissionChanged, this, &UnreadPopover::ApplyPermission);
  // Back from the desktop's settings, the line follows what was chosen.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) notifications_.Refresh();
  });
  // One change in the daemon may raise several of these signals; ScheduleRebuild folds them into a
  // single rebuild.
  for (auto signal : {&corvane::state::DaemonState::NotificationsChanged,
                      &corvane::state::DaemonState::WorkspacesChanged, &corvane::state::DaemonState::ProjectsChanged}) {
    connect(&state_, signal, this, &UnreadPopover::ScheduleRebuild);
  }
  ticker_.setInterval(kTick);
  connect(&ticker_, &QTimer::timeout, this, &UnreadPopover::Tick);
  ApplyPermission();
  Rebuild();
}

void UnreadPopover::ShowBelow(QWidget* anchor) {
  // Catches up with changes skipped while hidden, and comes before the move so the popup appears
  // with its new contents.
  Rebuild();
  QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
  if (const QScreen* screen = anchor->screen()) {
    const QRect room = screen->availableGeometry();
    // Keeps the popup within the screen's width. With room from 0 to 1919, an anchor at 1700 gives
    // 1919 - 360 = 1559. The inner max keeps the upper bound from falling below the lower one on a
    // screen narrower than the popup, which std::clamp does not allow.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - kWidth)));
  }
  move(at);
  show();
}

void UnreadPopover::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  notifications_.Refresh();
  // Rebuild may have kept views from an earlier showing, with ages from that time; this corrects
  // them without waiting for the first tick.
  Tick();
  ticker_.start();
}

void UnreadPopover::hideEvent(QHideEvent* event) {
  ticker_.stop();
  QFrame::hideEvent(event);
}

// Hidden popups skip the work. While one rebuild is queued, further signals return at once, so
// three in a row cost one Rebuild.
void UnreadPopover::ScheduleRebuild() {
  if (!isVisible() || rebuild_pending_) return;
  rebuild_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first, so a change reported during Rebuild can queue another.
        rebuild_pending_ = false;
        Rebuild();
      },
      Qt::QueuedConnection);
}

// Sources are compared as well as rows, because renaming a workspace or project alters the text of
// a row whose notifications stayed the same.
void UnreadPopover::Rebuild() {
  std::vector<UnreadRow> rows = UnreadRows(state_.UnreadOldestFirst());
  std::vector<std::optional<UnreadSource>> sources;
  sources.reserve(rows.size());
  for (const UnreadRow& row : rows) sources.push_back(SourceOf(row.newest, state_));
  // The same rows keep their views, and with them the pointer's hover.
  if (rows == rows_ && sources == sources_ && views_.size() == rows_.size()) return;
  rows_ = std::move(rows);
  sources_ = std::move(sources);

  // takeAt only removes the item from the layout; the widget remains a child of list_content_ and
  // must be deleted itself. The loop takes dividers and rows alike, after which the pointers in
  // views_ are dead and are cleared.
  while (QLayoutItem* item = list_rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  views_.clear();
  const auto now = now_();
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Dividers go between rows only: three rows get two.
    if (i > 0) {
      auto* inset = new QWidget(list_content_);
      auto* l = new QHBoxLayout(inset);
      l->setContentsMargins(14, 0, 0, 0);
      l->addWidget(Divider(inset));
      list_rows_->addWidget(inset);
    }
    auto* view = new UnreadRowView(rows_[i], sources_[i], now, list_content_);
    // Copied into the closure, so a click does not depend on rows_, which a later Rebuild
    // replaces.
    const std::string session = rows_[i].newest.session_id();
    const std::string workspace = rows_[i].newest.workspace_id();
    view->on_click = [this, session, workspace] {
      close();
      if (on_open) on_open(session, workspace);
    };
    list_rows_->addWidget(view);
    views_.push_back(view);
  }
  const bool any = !rows_.empty();
  mark_all_->setVisible(any);
  scroll_->setVisible(any);
  empty_->setVisible(!any);
  if (any) {
    list_content_->adjustSize();
    // The list is as tall as its content up to the limit: 300 px stays 300, 700 px becomes 420 and
    // scrolls.
    scroll_->setFixedHeight(std::min(list_content_->sizeHint().height(), kMaxListHeight));
  }
  adjustSize();
}

void UnreadPopover::Tick() {
  const auto now = now_();
  for (UnreadRowView* view : views_) view->SetNow(now);
}

// The offer is shown only while the permission is undecided; once it is granted or refused the
// line goes and the popup is resized.
void UnreadPopover::ApplyPermission() {
  permission_->setVisible(notifications_.permission() == NotificationsModel::Permission::kNotDetermined);
  adjustSize();
}

}  // namespace corvane::window

#include "app/Corvane/Window/pull_request_row.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/State/plain_tip.h"
#include "app/Corvane/Usage/relative_time.h"
#include "app/Corvane/Window/elided_label.h"
#include "app/Corvane/Window/pull_request_parts.h"
#include "app/Corvane/Window/wrapping_row.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using Kind = PullRequestsModel::Action::Kind;
using state::PlainTip;
using vitrel::VisibleText;

namespace {

// The state dot, 6 across, is centred in a 10-wide column inside the
// row's 4-pixel margins, 5 down from the top.
constexpr int kDotColumn = 10;
constexpr QPoint kDotAt(4 + 2, 4 + 5);
const QString kSeparator = QStringLiteral("\u00b7");

QString Shown(const std::string& s) { return QString::fromStdString(VisibleText::Escape(s)); }

ElidedLabel* Elided(const QString& text, Qt::TextElideMode mode, double size, Tint tint, QWidget* like,
                    bool mono = false) {
  auto* label = new ElidedLabel(mode);
  label->setFont(PullRequestFont(size, QFont::Normal, mono));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, PullRequestTint(tint, like));
  label->setPalette(p);
  label->SetFullText(text);
  label->setToolTip(PlainTip(text));
  return label;
}

// A secondary text always given its whole width. A label measured once:
// QLabel lays its text out anew for each size hint, and a list asks for
// two of these a row.
ElidedLabel* Fitted(const QString& text, double size, QWidget* like) {
  auto* label = new ElidedLabel(Qt::ElideNone);
  const QFont font = PullRequestFont(size);
  label->setFont(font);
  // As tall as a QLabel's line, which the row's lines were made for.
  static std::vector<std::pair<QFont, int>> heights;
  auto known = std::find_if(heights.begin(), heights.end(), [&](const auto& h) { return h.first == font; });
  if (known == heights.end()) {
    QLabel probe(QStringLiteral("#0"));
    probe.setFont(font);
    known = heights.insert(heights.end(), {font, probe.sizeHint().height()});
  }
  label->setMinimumHeight(known->second);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, PullRequestTint(Tint::kSecondary, like));
  label->setPalette(p);
  label->SetFullText(text);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return label;
}

Tint StateTint(v1::ChangeState state) {
  switch (state) {
    case v1::CHANGE_STATE_OPEN: return Tint::kGreen;
    case v1::CHANGE_STATE_MERGED: return Tint::kPurple;
    case v1::CHANGE_STATE_CLOSED: return Tint::kRed;
    default: return Tint::kSecondary;
  }
}

struct CiChip {
  const char* symbol;
  const char* spoken;
  Tint tint;
};
std::optional<CiChip> CiOf(v1::CIState state) {
  switch (state) {
    case v1::CI_STATE_PENDING: return CiChip{"clock", "CI pending", Tint::kOrange};
    case v1::CI_STATE_PASSING: return CiChip{"checkmark", "CI passing", Tint::kGreen};
    case v1::CI_STATE_FAILING: return CiChip{"xmark", "CI failing", Tint::kRed};
    default: return std::nullopt;
  }
}

std::optional<std::pair<const char*, Tint>> ReviewOf(const v1::ProjectPullRequest& pr) {
  if (pr.review_requested()) return std::pair("your review", Tint::kOrange);
  if (pr.change_request().review() == v1::REVIEW_STATE_APPROVED) return std::pair("approved", Tint::kGreen);
  if (pr.change_request().review() == v1::REVIEW_STATE_CHANGES_REQUESTED) {
    return std::pair("changes requested", Tint::kRed);
  }
  return std::nullopt;
}

const char* SymbolOf(Kind kind) {
  switch (kind) {
    case Kind::kCheckOutHere: return "arrow.triangle.branch";
    case Kind::kJump: return "arrow.right.circle";
    case Kind::kReview: return "sparkle.magnifyingglass";
    case Kind::kOpenInNewWorkspace: return "folder.badge.plus";
    case Kind::kOpenOnGitHub: return "arrow.up.right.square";
    case Kind::kCopyBranch:
    case Kind::kCopyLink: return "";
  }
  return "";
}

}  // namespace

std::string PullRequestRow::Title(const Action& action) {
  switch (action.kind) {
    case Kind::kCheckOutHere: return "Check Out Here";
    case Kind::kJump: return "Open Workspace";
    case Kind::kReview: return "Review with Agent\u2026";
    case Kind::kOpenInNewWorkspace: return "Open in New Workspace";
    case Kind::kOpenOnGitHub: return "Open on GitHub";
    case Kind::kCopyBranch: return "Copy Branch";
    case Kind::kCopyLink: return "Copy Link";
  }
  return "";
}

bool PullRequestRow::Enabled(const Action& action, bool has_url) {
  if (action.kind == Kind::kCheckOutHere) return !action.blocked.has_value();
  if (action.kind == Kind::kOpenOnGitHub) return has_url;
  return true;
}

PullRequestRow::PullRequestRow(Inputs inputs, std::function<void(const Action&)> perform, std::function<void()> select,
                               QDateTime now, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), perform_(std::move(perform)), select_(std::move(select)) {
  const v1::ChangeRequest& cr = in_.pr.change_request();
  setAttribute(Qt::WA_Hover);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  outer->setSpacing(6);

  // The state dot is painted in the room kept for it.
  dot_ = panes::Glyphs::Pixmap("circle.fill", QSize(6, 6), PullRequestTint(StateTint(cr.state()), this),
                               devicePixelRatioF());
  outer->addSpacing(kDotColumn);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  column->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(column, 1);

  auto* title = new QHBoxLayout;
  title->setSpacing(4);
  title->addWidget(Fitted("#" + QString::number(cr.number()), 12, this));
  title->addWidget(Elided(Shown(cr.title()), Qt::ElideRight, 12, Tint::kPrimary, this), 1);
  column->addLayout(title);

  detail_ = new QHBoxLayout;
  detail_->setSpacing(4);
  // The "·" between the parts is painted in room kept for it: a list has
  // many rows, and a label each would cost more than the rest of the line.
  detail_font_ = PullRequestFont(11);
  detail_tint_ = PullRequestTint(Tint::kSecondary, this);
  const int separator = QFontMetrics(detail_font_).horizontalAdvance(kSeparator) + detail_->spacing();
  QWidget* previous = nullptr;
  if (!in_.pr.author().empty()) {
    ElidedLabel* author = Elided(Shown(in_.pr.author()), Qt::ElideRight, 11, Tint::kSecondary, this);
    // Its natural width up to 110, kept when the line runs short.
    author->setFixedWidth(std::min(110, author->sizeHint().width()));
    detail_->addWidget(author);
    previous = author;
  }
  const std::string& branch = in_.pr.local_branch().empty() ? cr.head_branch() : in_.pr.local_branch();
  if (!branch.empty()) {
    detail_->addSpacing(separator);
    ElidedLabel* b = Elided(Shown(branch), Qt::ElideMiddle, 11, Tint::kSecondary, this, true);
    b->setMinimumWidth(0);
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detail_->addWidget(b, 1);
    separators_.push_back({previous, b});
    previous = b;
  }
  if (cr.has_opened_at()) {
    detail_->addSpacing(separator);
    QDateTime opened = QDateTime::fromSecsSinceEpoch(cr.opened_at().seconds(), Qt::UTC);
    QLabel* age = Fitted(QString::fromStdString(usage::RelativeTime(opened, now, QLocale())), 11, this);
    detail_->addWidget(age);
    separators_.push_back({previous, age});
  }
  if (branch.empty()) detail_->addStretch(1);
  column->addLayout(detail_);

  chips_ = Chips();
  column->addWidget(chips_);

  if (in_.workspace_name) {
    QString text = "\u2192 open workspace " + Shown(*in_.workspace_name);
    column->addWidget(Elided(text, Qt::ElideRight, 11, Tint::kPrimary, this));
    QWidget* last = column->itemAt(column->count() - 1)->widget();
    QPalette p = last->palette();
    p.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    last->setPalette(p);
  }

  if (in_.pr.workspace_id().empty() && !in_.pr.can_create() && !in_.pr.blocked_reason().empty()) {
    setToolTip(PlainTip(Shown(in_.pr.blocked_reason())));
  }
  setAccessibleName(Shown("#" + std::to_string(cr.number()) + " " + cr.title()));
  SyncPlatter();
}

QWidget* PullRequestRow::Chips() {
  const v1::ChangeRequest& cr = in_.pr.change_request();
  auto* line = new QWidget;
  line->setMinimumHeight(kChipLineHeight);
  std::optional<CiChip> ci = CiOf(cr.ci().state());
  auto review = ReviewOf(in_.pr);
  const bool draft = cr.state() == v1::CHANGE_STATE_DRAFT;
  if (!ci && !review && !draft && !in_.pr.fork()) {
    line->setFixedHeight(kChipLineHeight);
    return line;
  }
  auto* wrap = new WrappingRow(4, line);
  if (ci) wrap->addWidget(new Chip("CI", ci->symbol, ci->spoken, ci->tint));
  if (review) wrap->addWidget(new Chip(review->first, std::nullopt, std::nullopt, review->second));
  if (draft) wrap->addWidget(new Chip("draft", std::nullopt, std::nullopt, Tint::kSecondary));
  if (in_.pr.fork()) wrap->addWidget(new Chip("from a fork", std::nullopt, std::nullopt, Tint::kPurple));
  // Chips centred in the 22-high line.
  wrap->setContentsMargins(0, 4, 0, 0);
  return line;
}

void PullRequestRow::FillMenu(QMenu* menu) const {
  bool first = true;
  for (const MenuEntry& entry : in_.menu) {
    if (!entry.action) {
      QAction* note = menu->addAction(QString::fromStdString(entry.note));
      note->setEnabled(false);
    } else {
      const Action a = *entry.action;
      if (a.kind == Kind::kOpenOnGitHub && !first) menu->addSeparator();
      QAction* item = menu->addAction(QString::fromStdString(Title(a)));
      const char* symbol = SymbolOf(a.kind);
      if (*symbol) item->setIcon(panes::Glyphs::Icon(symbol, palette().color(QPalette::WindowText)));
      item->setEnabled(Enabled(a, in_.url.has_value()));
      auto perform = perform_;
      connect(item, &QAction::triggered, item, [perform, a] { perform(a); });
    }
    first = false;
  }
}

QWidget* PullRequestRow::Platter() {
  auto* platter = new QWidget(this);
  platter->setObjectName("PullRequestPlatter");
  auto* row = new QHBoxLayout(platter);
  row->setContentsMargins(3, 1, 3, 1);
  row->setSpacing(2);
  if (in_.primary && in_.primary->kind == Kind::kJump) {
    auto* b = new RowIconButton("arrow.right.circle", "Open Workspace");
    Action a = *in_.primary;
    connect(b, &QToolButton::clicked, this, [this, a] { perform_(a); });
    row->addWidget(b);
  } else if (in_.primary && in_.primary->kind == Kind::kReview) {
    auto* b = new RowIconButton("sparkle.magnifyingglass", "Review with Agent\u2026");
    connect(b, &QToolButton::clicked, this, [this] { perform_(Action(Kind::kReview)); });
    row->addWidget(b);
  }
  if (in_.url) {
    auto* b = new RowIconButton("arrow.up.right.square", "Open on GitHub");
    connect(b, &QToolButton::clicked, this, [this] { perform_(Action(Kind::kOpenOnGitHub)); });
    row->addWidget(b);
  }
  auto* more = new RowIconButton("ellipsis.circle", "More Actions");
  more->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(more);
  FillMenu(menu);
  more->setMenu(menu);
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  row->addWidget(more);
  platter->adjustSize();
  return platter;
}

void PullRequestRow::PlacePlatter() {
  if (!platter_) return;
  QSize s = platter_->sizeHint();
  platter_->setGeometry(width() - 4 - s.width(), height() - 1 - s.height(), s.width(), s.height());
  platter_->raise();
}

void PullRequestRow::SyncPlatter() {
  // Made when first shown: most rows of a list are never hovered, and its
  // buttons and menu cost more than the rest of the row.
  const bool shown = hovering_ || in_.selected;
  if (shown && !platter_) platter_ = Platter();
  // Hidden, it takes no clicks and is out of the accessibility tree.
  if (platter_) platter_->setVisible(shown);
  PlacePlatter();
  update();
}

void PullRequestRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlacePlatter();
}

void PullRequestRow::paintEvent(QPaintEvent*) {
  QColor tint(Qt::transparent);
  if (in_.selected) {
    tint = palette().color(QPalette::Highlight);
    tint.setAlphaF(0.15);
  } else if (hovering_) {
    tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.05);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawRoundedRect(QRectF(rect()), 5, 5);
  p.drawPixmap(kDotAt, dot_);
  p.setFont(detail_font_);
  p.setPen(detail_tint_);
  for (const Separator& s : separators_) {
    // Centred in the room between the parts either side.
    const int left = s.before ? s.before->geometry().right() + 1 : detail_->geometry().left();
    p.drawText(QRect(left, s.after->y(), s.after->x() - left, s.after->height()), Qt::AlignCenter, kSeparator);
  }
  p.setPen(Qt::NoPen);
  if (platter_ && platter_->isVisible()) {
    // The platter: window ground, the row's tint, a faint border, a shadow.
    QRectF r = QRectF(platter_->geometry());
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(r.translated(0, 1).adjusted(-1, -1, 1, 1), 6, 6);
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(r, 6, 6);
    p.setBrush(tint);
    p.drawRoundedRect(r, 6, 6);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
}

void PullRequestRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  SyncPlatter();
  QWidget::enterEvent(event);
}

void PullRequestRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  SyncPlatter();
  QWidget::leaveEvent(event);
}

// The callbacks may rebuild the list; the row touches nothing of itself
// after them.
void PullRequestRow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && select_) select_();
}

void PullRequestRow::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  auto perform = perform_;
  std::optional<Action> primary = in_.primary;
  if (select_) select_();
  if (primary) perform(*primary);
}

void PullRequestRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu;
  FillMenu(&menu);
  menu.exec(event->globalPos());
}

}  // namespace corvane::window

/*
 * Lays out and paints one pull request, holding its texts as prepared QStaticText instead of
 * labels. The constructor turns the inputs into texts, adds up their least widths and puts spacers
 * of that size into the layout. Arrange later reads the spacers' geometry, gives each text its
 * room and shortens what does not fit, and paintEvent draws the result. A resize or layout request
 * clears arranged_, and the next paint or tooltip arranges again. Hover and selection meet in
 * SyncPlatter, which makes the button platter on first need, while clicks, buttons and menu items
 * end in the select and perform callbacks.
 */
#include "app/Corvane/Window/pull_request_row.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtMath>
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

// The row's texts keep this escaped form, so measuring, shortening and tooltips all work on what
// is really shown.
QString Shown(const std::string& s) { return QString::fromStdString(VisibleText::Escape(s)); }

// Between two parts of the detail line: the "·" and room either side.
constexpr int kSeparatorGap = 8;
constexpr int kTitleGap = 4;
constexpr int kLineGap = 3;
constexpr int kAuthorWidth = 110;

// As tall as a QLabel's line in font, which the row's lines were made for.
int LineHeight(const QFont& font) {
  // Searched in order, as a row uses few fonts. The probe label is built once for each font, and
  // its height is kept for the rest of the run.
  static std::vector<std::pair<QFont, int>> heights;
  auto known = std::find_if(heights.begin(), heights.end(), [&](const auto& h) { return h.first == font; });
  if (known == heights.end()) {
    QLabel probe(QStringLiteral("#0"));
    probe.setFont(font);
    known = heights.insert(heights.end(), {font, std::max(probe.sizeHint().height(), QFontMetrics(font).height())});
  }
  return known->second;
}

// Plain text format keeps markup in a title from being interpreted. Preparing with the identity
// transform lays the text out now, so its size can be measured and the painter can reuse the
// layout.
QStaticText Prepared(const QString& text, const QFont& font) {
  QStaticText shown(text);
  shown.setTextFormat(Qt::PlainText);
  shown.prepare(QTransform(), font);
  return shown;
}

// A text that many rows show (the "·", authors, ages), laid out once for
// all of them. Shaping is most of a row's cost.
const QStaticText& Repeated(const QString& text, const QFont& font) {
  static std::vector<std::pair<QFont, QHash<QString, QStaticText>>> known;
  auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == font; });
  if (it == known.end()) it = known.insert(known.end(), {font, {}});
  QHash<QString, QStaticText>& texts = it->second;
  auto found = texts.constFind(text);
  if (found != texts.constEnd()) return *found;
  // Keeps the table bounded: at 512 texts in one font all of them are dropped before the next goes
  // in. A returned reference may therefore die with a later call, so callers copy it or use it
  // before calling again.
  if (texts.size() >= 512) texts.clear();
  return *texts.insert(text, Prepared(text, font));
}

// The dot's width rounded up plus the gap: a dot 3.2 wide takes 4 + 8 = 12.
int SeparatorRoom(const QFont& font) { return qCeil(Repeated(kSeparator, font).size().width()) + kSeparatorGap; }

Tint StateTint(v1::ChangeState state) {
  switch (state) {
    case v1::CHANGE_STATE_OPEN: return Tint::kGreen;
    case v1::CHANGE_STATE_MERGED: return Tint::kPurple;
    case v1::CHANGE_STATE_CLOSED: return Tint::kRed;
    // Drafts come here too, as do states this code does not know.
    default: return Tint::kSecondary;
  }
}

// Both pointers refer to string literals, so a copy may be kept for any time.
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
    // No value means no CI chip at all, which Chips tests for.
    default: return std::nullopt;
  }
}

std::optional<std::pair<const char*, Tint>> ReviewOf(const v1::ProjectPullRequest& pr) {
  // A review asked of the user comes before any verdict: a pull request that is already approved
  // still shows "your review".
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
    // Empty and not null, because FillMenu looks at the first character to decide whether to set
    // an icon.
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

// Checking out depends on the action's own blocked reason, opening on GitHub on there being a URL;
// the other kinds can always be chosen.
bool PullRequestRow::Enabled(const Action& action, bool has_url) {
  if (action.kind == Kind::kCheckOutHere) return !action.blocked.has_value();
  if (action.kind == Kind::kOpenOnGitHub) return has_url;
  return true;
}

PullRequestRow::PullRequestRow(Inputs inputs, std::function<void(const Action&)> perform, std::function<void()> select,
                               QDateTime now, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), perform_(std::move(perform)), select_(std::move(select)) {
  // Refers into in_, not into the parameter, which has been moved from by now.
  const v1::ChangeRequest& cr = in_.pr.change_request();
  setAttribute(Qt::WA_Hover);
  // The state dot is painted in the column kept for it, left of the lines.
  auto* column = new QVBoxLayout(this);
  // The left margin is 4 + 10 = 14, which leaves the dot's column clear of every line.
  column->setContentsMargins(4 + kDotColumn, 4, 4, 4);
  column->setSpacing(0);
  DrawDot();

  // The texts are painted in room kept for their lines: a list has many
  // rows, and a label for each text cost more than the rest of the row.
  const QFont title_font = PullRequestFont(12);
  detail_font_ = PullRequestFont(11);
  // The number is never shortened; when room is short the title gives way.
  AddText(kNumber, "#" + QString::number(cr.number()), title_font, Ink::kSecondary, Qt::ElideNone, false);
  AddText(kTitle, Shown(cr.title()), title_font, Ink::kPrimary, Qt::ElideRight, true);
  if (!in_.pr.author().empty()) {
    AddText(kAuthor, Shown(in_.pr.author()), detail_font_, Ink::kSecondary, Qt::ElideRight, true);
    // Set before the first call of Natural, which then takes the layout shared between rows.
    texts_[kAuthor]->repeats = true;
  }
  // The local branch name, where there is one, is shown in place of the pull request's head
  // branch.
  const std::string& branch = in_.pr.local_branch().empty() ? cr.head_branch() : in_.pr.local_branch();
  if (!branch.empty()) {
    AddText(kBranch, Shown(branch), PullRequestFont(11, QFont::Normal, true), Ink::kSecondary, Qt::ElideMiddle, true);
  }
  if (cr.has_opened_at()) {
    QDateTime opened = QDateTime::fromSecsSinceEpoch(cr.opened_at().seconds(), Qt::UTC);
    // The age is worked out once against now and does not move on by itself; a later age needs a
    // new row.
    AddText(kAge, QString::fromStdString(usage::RelativeTime(opened, now, QLocale())), detail_font_, Ink::kSecondary,
            Qt::ElideNone, false);
    texts_[kAge]->repeats = true;
  }
  if (in_.workspace_name) {
    AddText(kWorkspace, "\u2192 open workspace " + Shown(*in_.workspace_name), detail_font_, Ink::kAccent,
            Qt::ElideRight, true);
  }

  // The least widths: the number and a shortened title; the author, the
  // age and the separators, the branch shortened away.
  const int title_least = Natural(*texts_[kNumber]) + kTitleGap + ElidedLabel::LeastWidth(title_font);
  const int separator = SeparatorRoom(detail_font_);
  int detail_least = 0, detail_height = LineHeight(detail_font_);
  // An author 150 wide counts as 110, one 60 wide as 60, the same limit Arrange applies.
  if (texts_[kAuthor]) detail_least += std::min(kAuthorWidth, Natural(*texts_[kAuthor]));
  if (texts_[kBranch]) {
    // Just the separator is counted, since the branch may shrink to nothing.
    detail_least += separator;
    detail_height = std::max(detail_height, LineHeight(texts_[kBranch]->font));
  }
  if (texts_[kAge]) detail_least += separator + Natural(*texts_[kAge]);
  auto line = [&](int width, int height) {
    // The width is a floor that may grow with the row, while the height is fixed. The layout owns
    // the spacer, so the pointers in lines_ are valid as long as the layout keeps its items.
    auto* room = new QSpacerItem(width, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addItem(room);
    return room;
  };
  lines_[0] = line(title_least, LineHeight(title_font));
  column->addSpacing(kLineGap);
  lines_[1] = line(detail_least, detail_height);
  column->addSpacing(kLineGap);
  chips_ = Chips();
  // Chips makes its widget without a parent; adding it to the layout makes it a child of the row.
  column->addWidget(chips_);
  if (texts_[kWorkspace]) {
    column->addSpacing(kLineGap);
    // Without a workspace text this stays null, so Arrange reads it under the same condition.
    lines_[2] = line(ElidedLabel::LeastWidth(detail_font_), LineHeight(detail_font_));
  }

  // The reason shows when there is neither a workspace to open nor a way to create one. As the
  // row's own tooltip it appears wherever event() finds no text with a tip.
  if (in_.pr.workspace_id().empty() && !in_.pr.can_create() && !in_.pr.blocked_reason().empty()) {
    setToolTip(PlainTip(Shown(in_.pr.blocked_reason())));
  }
  setAccessibleName(Shown("#" + std::to_string(cr.number()) + " " + cr.title()));
  // Number and title are already the accessible name, so the description holds the remaining
  // parts.
  QStringList detail;
  for (Part part : {kAuthor, kBranch, kAge, kWorkspace}) {
    if (texts_[part]) detail << texts_[part]->full;
  }
  setAccessibleDescription(detail.join(QStringLiteral(" \u00b7 ")));
  // A row made selected gets its platter at once. Its place is worked out again on each resize.
  SyncPlatter();
}

// Drawn from the palette the row has now: it may have been made before it
// had a parent, or the chrome may have changed since.
QColor PullRequestRow::InkColor(Ink ink) const {
  switch (ink) {
    case Ink::kPrimary: return PullRequestTint(Tint::kPrimary, this);
    case Ink::kSecondary: return PullRequestTint(Tint::kSecondary, this);
    case Ink::kAccent: return palette().color(QPalette::Highlight);
  }
  return {};
}

// Tint and pixel ratio are fixed in the pixmap, unlike the text colours, which are looked up at
// each paint. That is why a palette change must call this again.
void PullRequestRow::DrawDot() {
  const QColor tint = PullRequestTint(StateTint(in_.pr.change_request().state()), this);
  dot_ = panes::Glyphs::Pixmap("circle.fill", QSize(6, 6), tint, devicePixelRatioF());
}

void PullRequestRow::AddText(Part part, QString full, const QFont& font, Ink ink, Qt::TextElideMode mode,
                             bool tip) {
  // The values go by position and must follow the order of Text's fields. The two -1s mark the
  // text as not yet fitted to a width and not yet measured.
  texts_[part] = Text{std::move(full), font, ink, mode, tip, false, {}, {}, -1, -1};
}

// Measures on the first call and remembers the width. The stored width remains that of the whole
// text even after Arrange has put a shortened one into shown.
int PullRequestRow::Natural(Text& text) {
  // Laid out once: the whole text measured is the text painted when it fits.
  if (text.natural < 0) {
    text.shown = text.repeats ? Repeated(text.full, text.font) : Prepared(text.full, text.font);
    // Rounded up, so that a text 41.2 wide gets 42 and is not taken as too wide for its own room.
    text.natural = qCeil(text.shown.size().width());
  }
  return text.natural;
}

QStringList PullRequestRow::texts() const {
  QStringList out;
  for (const std::optional<Text>& t : texts_) {
    if (t) out << t->full;
  }
  return out;
}

// Needs the geometry the layout gave the spacers, so it runs when a paint or tooltip asks for it,
// not in the constructor. The order on the detail line matters, as x moves along from part to
// part.
void PullRequestRow::Arrange() {
  arranged_ = true;
  const QRect title = lines_[0]->geometry();
  // The constructor adds number and title unconditionally, so they are used without a test; the
  // other parts may be absent.
  Text& number = *texts_[kNumber];
  number.room = QRect(title.left(), title.top(), Natural(number), title.height());
  // QRect::right() is the last pixel inside, hence the + 1: a number at 14 that is 30 wide ends at
  // 43, and the title starts at 48.
  const int title_left = number.room.right() + 1 + kTitleGap;
  texts_[kTitle]->room = QRect(title_left, title.top(), std::max(0, title.right() + 1 - title_left), title.height());

  // Author at its width up to 110, the branch taking what is left, the age
  // at the end; a "·" before the branch and the age.
  const QRect detail = lines_[1]->geometry();
  const int separator = SeparatorRoom(detail_font_);
  const int end = detail.right() + 1;
  // A negative width becomes 0, and paintEvent skips a text whose room is empty.
  auto at = [&](int left, int width) { return QRect(left, detail.top(), std::max(0, width), detail.height()); };
  separators_.clear();
  int x = detail.left();
  if (texts_[kAuthor]) {
    texts_[kAuthor]->room = at(x, std::min(kAuthorWidth, Natural(*texts_[kAuthor])));
    x += texts_[kAuthor]->room.width();
  }
  const int age = texts_[kAge] ? Natural(*texts_[kAge]) : 0;
  if (texts_[kBranch]) {
    separators_.push_back(at(x, separator));
    x += separator;
    // Room for the age and its separator is held back first. With the line from 14 to 300, an
    // author 60 wide, separators of 12 and an age of 40, the branch starts at 86 and ends at 300 -
    // 40 - 12 = 248, so the age takes 260 to 300. When that end would fall before x, the branch
    // gets no width and the age follows on, past the line's end if need be.
    const int branch_end = texts_[kAge] ? std::max(x, end - age - separator) : end;
    texts_[kBranch]->room = at(x, branch_end - x);
    x = branch_end;
  }
  if (texts_[kAge]) {
    separators_.push_back(at(x, separator));
    x += separator;
    texts_[kAge]->room = at(x, age);
  }
  if (texts_[kWorkspace]) texts_[kWorkspace]->room = lines_[2]->geometry();

  for (std::optional<Text>& t : texts_) {
    // Texts that are never shortened are passed over, as are those whose width has not changed, so
    // a change of height alone lays nothing out again.
    if (!t || t->mode == Qt::ElideNone || t->shown_for == t->room.width()) continue;
    t->shown_for = t->room.width();
    // Text that fits is shown whole, which is what eliding it would give.
    if (Natural(*t) <= t->room.width()) {
      // After the row has grown, shown may still hold the shortened text. If it is already the
      // whole text it is kept, and with it the layout shared with other rows.
      if (t->shown.text() != t->full) t->shown = Prepared(t->full, t->font);
    } else {
      t->shown = Prepared(QFontMetrics(t->font).elidedText(t->full, t->mode, t->room.width()), t->font);
    }
  }
}

QWidget* PullRequestRow::Chips() {
  const v1::ChangeRequest& cr = in_.pr.change_request();
  auto* line = new QWidget;
  // A minimum and not a fixed height, so the line can grow when the chips wrap. The empty line
  // below is fixed at the same height, which keeps rows with and without chips alike.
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
      // An entry without an action is a remark, shown as an item that cannot be chosen.
      QAction* note = menu->addAction(QString::fromStdString(entry.note));
      note->setEnabled(false);
    } else {
      const Action a = *entry.action;
      // Sets the GitHub entry and what follows apart, unless it opens the menu and there is
      // nothing to part it from.
      if (a.kind == Kind::kOpenOnGitHub && !first) menu->addSeparator();
      QAction* item = menu->addAction(QString::fromStdString(Title(a)));
      const char* symbol = SymbolOf(a.kind);
      if (*symbol) item->setIcon(panes::Glyphs::Icon(symbol, palette().color(QPalette::WindowText)));
      item->setEnabled(Enabled(a, in_.url.has_value()));
      // The item gets its own copies of the callback and the action, so choosing it does not reach
      // into the row, which may be gone by then. With the item as context, the connection ends
      // together with it.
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
  // Only these two kinds of primary action get a button; a primary action of another kind is still
  // performed by a double click.
  if (in_.primary && in_.primary->kind == Kind::kJump) {
    auto* b = new RowIconButton("arrow.right.circle", "Open Workspace");
    // Copied whole, so whatever the action carries besides its kind reaches perform_. The review
    // and GitHub buttons pass an action made from the kind alone.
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
  // Parented to the button because setMenu does not take ownership.
  auto* menu = new QMenu(more);
  FillMenu(menu);
  more->setMenu(menu);
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  row->addWidget(more);
  // The platter is in no layout of the row, so nothing else would give it its size.
  platter->adjustSize();
  return platter;
}

void PullRequestRow::PlacePlatter() {
  if (!platter_) return;
  QSize s = platter_->sizeHint();
  // 4 from the right edge and 1 from the bottom: in a row of 300 by 80, a platter of 90 by 24 goes
  // to 206, 55. raise() then puts it above the chips where they overlap.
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
  // The row's tint and the platter's ground are painted by the row, so both need a repaint when
  // hover changes.
  update();
}

void PullRequestRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only marked here: several resizes before the next paint cost one arrangement.
  arranged_ = false;
  PlacePlatter();
}

bool PullRequestRow::event(QEvent* event) {
  // A text's whole text as its tooltip, as its label would show it.
  if (event->type() == QEvent::ToolTip) {
    // The rooms tested below may be out of date when no paint has followed a resize.
    if (!arranged_) Arrange();
    auto* help = static_cast<QHelpEvent*>(event);
    for (const std::optional<Text>& t : texts_) {
      if (t && t->tip && t->room.contains(help->pos())) {
        QToolTip::showText(help->globalPos(), PlainTip(t->full), this, t->room);
        // Handled here, which keeps the row's own tooltip from showing as well; anywhere else the
        // event goes on to the base class.
        return true;
      }
    }
  }
  // The spacers may have moved without the row changing size, for instance when the chip line's
  // height changes.
  if (event->type() == QEvent::LayoutRequest) arranged_ = false;
  if (event->type() == QEvent::PaletteChange) DrawDot();
  return QWidget::event(event);
}

void PullRequestRow::paintEvent(QPaintEvent*) {
  QColor tint(Qt::transparent);
  // Selection comes before hover, so a selected row does not change tint under the pointer. With
  // neither, the transparent brush leaves the ground as it is.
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
  // Must come before the loops below, which read the rooms and separators it fills.
  if (!arranged_) Arrange();
  for (const std::optional<Text>& t : texts_) {
    if (!t || t->room.isEmpty()) continue;
    p.setFont(t->font);
    p.setPen(InkColor(t->ink));
    // Centred in its line, as a label draws it.
    const qreal top = t->room.top() + (t->room.height() - t->shown.size().height()) / 2;
    p.drawStaticText(QPointF(t->room.left(), top), t->shown);
  }
  p.setFont(detail_font_);
  p.setPen(InkColor(Ink::kSecondary));
  // The reference is good for the whole loop because nothing in it calls Repeated again.
  const QStaticText& dot = Repeated(kSeparator, detail_font_);
  for (const QRect& s : separators_) {
    const QSizeF size = dot.size();
    p.drawStaticText(QPointF(s.left() + (s.width() - size.width()) / 2, s.top() + (s.height() - size.height()) / 2), dot);
  }
  p.setPen(Qt::NoPen);
  // The platter's ground is painted here, beneath its child buttons, so it depends on the geometry
  // PlacePlatter set.
  if (platter_ && platter_->isVisible()) {
    // The platter: window ground, the row's tint, a faint border, a shadow.
    QRectF r = QRectF(platter_->geometry());
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(r.translated(0, 1).adjusted(-1, -1, 1, 1), 6, 6);
    // The window colour covers the row's tint and any text under the platter, so the tint is laid
    // on once more to match the row.
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(r, 6, 6);
    p.setBrush(tint);
    p.drawRoundedRect(r, 6, 6);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // Moved in by half a pixel, so that a border 1 wide falls on whole pixels and stays sharp.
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
  // Accepted for every button, so the press does not travel on to the parent; just the left one
  // selects.
  event->accept();
  if (event->button() == Qt::LeftButton && select_) select_();
}

void PullRequestRow::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // Both are copied before select_ runs, as it may rebuild the list and delete this row. What
  // follows then uses locals alone.
  auto perform = perform_;
  std::optional<Action> primary = in_.primary;
  if (select_) select_();
  if (primary) perform(*primary);
}

void PullRequestRow::contextMenuEvent(QContextMenuEvent* event) {
  // Lives on the stack and is filled anew each time. exec() returns once the menu closes, and
  // nothing of the row is used after it, since the list may have changed meanwhile.
  QMenu menu;
  FillMenu(&menu);
  menu.exec(event->globalPos());
}

}  // namespace corvane::window

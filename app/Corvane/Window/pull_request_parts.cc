/*
 * Chip and RowIconButton paint themselves in colours read from the palette at each paint, so a
 * switch between dark and light needs no stored colours there. PullRequestTint and PullRequestFont
 * give these widgets their shared look. The segment picker keeps no selection of its own: a click
 * goes to the model's SetSegment, and the model's Changed signal runs Sync, which rewrites labels,
 * checked states and style sheets from the model.
 */
#include "app/Corvane/Window/pull_request_parts.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/Window/chrome_appearance.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using panes::Glyphs;
using Segment = PullRequestsModel::Segment;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Used both for the width sizeHint reserves and for the glyph paintEvent draws, so the two agree.
constexpr int kChipSymbol = 9;


}  // namespace

// The colour is worked out from the widget's present palette, so a caller that stores it must ask
// again after a palette change. A value outside the enumerators gives an invalid QColor.
QColor PullRequestTint(Tint tint, const QWidget* on) {
  switch (tint) {
    case Tint::kPrimary: return on->palette().color(QPalette::WindowText);
    case Tint::kSecondary: return SecondaryTextColor(on->palette(), false);
    case Tint::kGreen: return HueColor(Hue::kGreen, AppearanceOf(on->palette()));
    case Tint::kOrange: return HueColor(Hue::kOrange, AppearanceOf(on->palette()));
    case Tint::kRed: return HueColor(Hue::kRed, AppearanceOf(on->palette()));
    case Tint::kPurple: return HueColor(Hue::kPurple, AppearanceOf(on->palette()));
  }
  return {};
}

QFont PullRequestFont(double size, QFont::Weight weight, bool mono) {
  QFont font = mono ? QFont(QStringLiteral("monospace")) : QFont();
  if (mono) font.setStyleHint(QFont::Monospace);
  // Scales the application's default font, so sizes follow it: 11 against a default of 13 points
  // gives 11, against 10 points about 8.5.
  font.setPointSizeF(QFont().pointSizeF() * size / 13.0);
  font.setWeight(weight);
  return font;
}

Chip::Chip(std::string text, std::optional<std::string> symbol, std::optional<std::string> spoken, Tint tint,
           QWidget* parent)
    : QWidget(parent), text_(std::move(text)), symbol_(std::move(symbol)), tint_(tint) {
  setFont(PullRequestFont(10, QFont::Medium));
  // Reads the member, not the parameter: text has already been moved from in the initializer list.
  setAccessibleName(Q(spoken.value_or(text_)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const {
  QFontMetrics m(font());
  // 5 either side of the text, and 2 plus the glyph when there is one: a text 20 wide gives 30, or
  // 41 with a symbol. paintEvent uses the same offsets, so change both together.
  int w = m.horizontalAdvance(Q(text_)) + (symbol_ ? 2 + kChipSymbol : 0) + 10;
  return QSize(w, m.height() + 2);
}

void Chip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = PullRequestTint(tint_, this);
  QColor ground = c;
  ground.setAlphaF(0.14);
  const QRectF r = rect();
  p.setPen(Qt::NoPen);
  p.setBrush(ground);
  // A radius of half the height rounds the ends fully, making a pill.
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(c);
  QFontMetrics m(font());
  int text_w = m.horizontalAdvance(Q(text_));
  p.drawText(QRect(5, 0, text_w, height()), Qt::AlignVCenter | Qt::AlignLeft, Q(text_));
  if (symbol_) {
    QPixmap glyph = Glyphs::Pixmap(*symbol_, QSize(kChipSymbol, kChipSymbol), c, devicePixelRatioF());
    // Lands in the room sizeHint kept after the text: for a text 20 wide the glyph starts at x 27.
    p.drawPixmap(5 + text_w + 2, (height() - kChipSymbol) / 2, glyph);
  }
}

RowIconButton::RowIconButton(std::string symbol, const std::string& label, QWidget* parent)
    : QToolButton(parent), symbol_(std::move(symbol)) {
  setToolTip(Q(label));
  setAccessibleName(Q(label));
  setFixedSize(26, 22);
  setCursor(Qt::ArrowCursor);
  // Neither a click nor Tab moves the keyboard focus to the button.
  setFocusPolicy(Qt::NoFocus);
}

void RowIconButton::enterEvent(QEnterEvent* event) {
  // paintEvent reads this flag, so each change of it is followed by an update().
  hovering_ = true;
  update();
  QToolButton::enterEvent(event);
}

void RowIconButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QToolButton::leaveEvent(event);
}

// The base class does not paint here, so ground and symbol both come from this method.
void RowIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = palette().color(QPalette::WindowText);
  if (hovering_) {
    QColor ground = primary;
    ground.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  QColor ink = SecondaryTextColor(palette(), false);
  // Disabled is tested before hover, so a disabled button under the pointer keeps its faded
  // symbol, though the ground still shows.
  if (!isEnabled()) {
    ink = primary;
    ink.setAlphaF(0.3);
  } else if (hovering_ || isDown()) {
    ink = primary;
  }
  const int s = 14;
  p.drawPixmap((width() - s) / 2, (height() - s) / 2, Glyphs::Pixmap(symbol_, QSize(s, s), ink, devicePixelRatioF()));
}

std::string PullRequestSegments::Title(Segment segment) {
  switch (segment) {
    case Segment::kReviewRequested: return "To review";
    case Segment::kMine: return "Mine";
    case Segment::kAllOpen: return "All open";
  }
  return "";
}

std::string PullRequestSegments::Label(Segment segment, const std::optional<v1::ListPullRequestsResponse>& response) {
  uint32_t total = 0;
  // An answer without the segment's part also counts as 0, as a protobuf accessor then gives a
  // default message.
  if (response) {
    switch (segment) {
      case Segment::kReviewRequested: total = response->review_requested().total(); break;
      case Segment::kMine: total = response->mine().total(); break;
      case Segment::kAllOpen: total = response->all_open().total(); break;
    }
  }
  return Title(segment) + " " + std::to_string(total);
}

PullRequestSegments::PullRequestSegments(PullRequestsModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  for (Segment s : {Segment::kReviewRequested, Segment::kMine, Segment::kAllOpen}) {
    auto* b = new QPushButton(this);
    b->setFlat(true);
    b->setFont(PullRequestFont(11));
    b->setFocusPolicy(Qt::NoFocus);
    // The label's width is ignored and the stretch factors are equal, so the three buttons share
    // the width evenly whatever their totals.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(b, &QPushButton::clicked, this, [this, s] { model_->SetSegment(s); });
    row->addWidget(b, 1);
    // Indexed by the enumerator's value, as button() reads it back, so the values must stay within
    // 0 to 2.
    buttons_[static_cast<int>(s)] = b;
  }
  connect(model_, &PullRequestsModel::Changed, this, &PullRequestSegments::Sync);
  // Changed tells of later changes, so the first state is fetched here, once the buttons exist.
  Sync();
}

void PullRequestSegments::Sync() {
  for (Segment s : {Segment::kReviewRequested, Segment::kMine, Segment::kAllOpen}) {
    QPushButton* b = button(s);
    const bool current = s == model_->segment();
    const QString label = Q(Label(s, model_->response()));
    b->setText(label);
    b->setToolTip(label);
    b->setAccessibleName(label);
    // Must come before setChecked, which does nothing on a button that is not checkable.
    b->setCheckable(true);
    b->setChecked(current);
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor ink = current ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    const QString sheet = QStringLiteral("QPushButton { border: none; border-radius: 5px; padding: 3px 4px; color: %1;"
                                         " background: %2; }")
                              .arg(ink.name(), current ? accent.name() : QStringLiteral("transparent"));
    // Setting a sheet polishes the button again, even an equal one.
    if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
  }
}

// The labels' colours are fixed in the buttons' sheets: set again for a
// new palette (the chrome went dark or light).
void PullRequestSegments::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) Sync();
}

// One faint ground behind the buttons. Those not current have a transparent background and let it
// show through, so the three read as one bar.
void PullRequestSegments::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ground = palette().color(QPalette::WindowText);
  ground.setAlphaF(0.07);
  p.setPen(Qt::NoPen);
  p.setBrush(ground);
  p.drawRoundedRect(QRectF(rect()), 7, 7);
}

}  // namespace corvane::window

/*
 * Provides the small widgets from which sheets are put together: headers, labels, problem rows,
 * the content of a main button, and a confirming shortcut. Text is set as plain text, so markup in
 * a name or message is shown literally. Child widgets belong to their Qt parents, and callers
 * change a part through its setters. Sizes follow from the layouts: hiding a subtitle or spinner
 * frees its space, and PrimaryLabel passes its own size on to the button around it.
 */
#include "app/Corvane/Sheets/sheet_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/State/plain_tip.h"

namespace corvane::sheets {

namespace {

// Sizes in points against a 13-point body, scaled to the desktop's.
double Points(double points) { return QFont().pointSizeF() * points / 13.0; }

}  // namespace

// Turns once in 900 ms without end; 0 and 360 degrees look the same, so the loop shows no jump.
// The animation is only prepared here and starts when the widget is shown.
MiniSpinner::MiniSpinner(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
  setFixedSize(12, 12);
  turn_->setStartValue(0);
  turn_->setEndValue(360);
  turn_->setDuration(900);
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// Tied to visibility, so a hidden spinner causes no repaints.
void MiniSpinner::showEvent(QShowEvent*) { turn_->start(); }
void MiniSpinner::hideEvent(QHideEvent*) { turn_->stop(); }

void MiniSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::ButtonText), 1.5);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  int angle = turn_->currentValue().toInt();
  // Qt counts arcs in sixteenths of a degree, counterclockwise, so the negated angle turns
  // clockwise. At 90 the arc starts at -1440 and spans 4320, three quarters of a circle. The inset
  // keeps the stroke inside the 12 by 12 widget.
  p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -angle * 16, 270 * 16);
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // Ignored across: the layout sets the width, and a long path cannot widen the sheet.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// full_ is kept apart because the label's own text is overwritten with the shortened form; each
// new cut starts from full_.
void MiddleElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  setToolTip(state::PlainTip(text));
  Elide();
  updateGeometry();
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Measured from full_, not the shown text, so the hint does not shrink with each cut.
QSize MiddleElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void MiddleElidedLabel::Elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }

// The texts take the spare width and trailing stays at the right edge, owned by the header.
// trailing may be null.
SheetHeader::SheetHeader(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), subtitle_(new MiddleElidedLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // Titles name projects and workspaces.
  title_->setTextFormat(Qt::PlainText);
  QFont bold = title_->font();
  // Follows the desktop font: at 13 points this gives 15, at 10 points about 11.5.
  bold.setPointSizeF(Points(15));
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  texts->addWidget(title_);
  settings::StyleFootnote(subtitle_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  if (trailing != nullptr) {
    trailing->setParent(this);
    row->addWidget(trailing, 0, Qt::AlignTop);
  }
  SetSubtitle(subtitle);
}

// An empty subtitle is hidden, so the layout keeps no blank row for it; a later text brings it
// back.
void SheetHeader::SetSubtitle(const QString& subtitle) {
  subtitle_->SetFullText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
}

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  settings::StyleFootnote(this);
  // Read after StyleFootnote, so only the weight changes in whatever font that left.
  QFont f = font();
  f.setWeight(QFont::Medium);
  setFont(f);
  // The field's own control carries the name for assistive tools.
  setAccessibleName(QString());
}

FieldProblem::FieldProblem(const QString& message, const QString& action_title, std::function<void()> action,
                           QWidget* parent)
    : QWidget(parent), message_(new QLabel(message, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  auto* icon = new QLabel(this);
  // Multiplied before the whole-number division to lose less: a line height of 17 gives 187 / 13 =
  // 14 pixels.
  int side = QFontMetrics(font()).height() * 11 / 13;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
  row->addWidget(icon, 0, Qt::AlignTop);
  settings::StyleFootnoteError(message_);
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  row->addWidget(message_, 1);
  if (!action_title.isEmpty()) {
    button_ = new QPushButton(action_title, this);
    settings::StyleFootnoteError(button_);
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
      // A title without an action is allowed; the click then does nothing.
      if (action) action();
    });
    row->addWidget(button_, 0, Qt::AlignTop);
  }
}

PrimaryLabel::PrimaryLabel(const QString& title, const QString& chord, QWidget* parent)
    : QWidget(parent), spinner_(new MiniSpinner(this)), title_(new QLabel(title, this)), chord_(new QLabel(chord, this)) {
  // The label covers the button, so mouse events must pass through to it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setTextFormat(Qt::PlainText);
  chord_->setTextFormat(Qt::PlainText);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(6);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addWidget(chord_, 0, Qt::AlignVCenter);
  // QLabel paints with WindowText, so the button's text colour is put in that role, at 75 percent
  // opacity.
  QPalette dim = chord_->palette();
  QColor text = dim.color(QPalette::ButtonText);
  text.setAlphaF(0.75);
  dim.setColor(QPalette::WindowText, text);
  chord_->setPalette(dim);
  spinner_->setVisible(false);
  // QPushButton's size hint knows only its own text and icon, not a layout inside it, so the
  // minimum is set by hand. With any other parent the label just stands alone.
  if (auto* button = qobject_cast<QPushButton*>(parent)) {
    auto* fill = new QHBoxLayout(button);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(this);
    button->setMinimumSize(sizeHint());
  }
}

void PrimaryLabel::SetTitle(const QString& title) { title_->setText(title); }

// The visible spinner adds its 12 pixels and 6 of spacing, so the button's minimum is renewed in
// both directions.
void PrimaryLabel::SetBusy(bool busy) {
  busy_ = busy;
  spinner_->setVisible(busy);
  if (auto* button = qobject_cast<QPushButton*>(parentWidget())) button->setMinimumSize(sizeHint());
}

SecondShortcut::SecondShortcut(QWidget* view, std::function<void()> action)
    : QObject(view), shortcut_(new QShortcut(shortcuts::KeySequence(shortcuts::ShortcutId::kConfirm), view)) {
  // Works wherever the focus is within view's window, not just on view.
  shortcut_->setContext(Qt::WindowShortcut);
  // Called without a check, so action must not be empty.
  connect(shortcut_, &QShortcut::activated, this, [action = std::move(action)] { action(); });
}

void SecondShortcut::SetDisabled(bool disabled) { shortcut_->setEnabled(!disabled); }

}  // namespace corvane::sheets

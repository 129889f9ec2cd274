/*
 * Turns edits, key presses and button clicks into the callbacks on_needle, on_step and on_close,
 * and displays the search state handed to Show. User input leaves through the callbacks and does
 * not touch the counter; that changes when the owner calls Show again. An event filter on the
 * field catches Return and Escape before the line edit sees them and sends them to the same Step
 * and Close as the buttons.
 */
#include "app/Corvane/Panes/find_panel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <string_view>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/State/find_bar.h"

namespace corvane::panes {

namespace {

const QColor kNoMatchRed(0xff, 0x3b, 0x30);
constexpr int kCorner = 8;

// A flat 20 by 20 image button with one of our glyphs: the styles' own
// arrows differ from desktop to desktop, and icon themes may be missing.
QToolButton* StepButton(QWidget* parent, std::string_view glyph, const QString& description) {
  auto* b = new QToolButton(parent);
  b->setIcon(Glyphs::Icon(glyph, parent->palette().color(QPalette::Text)));
  b->setIconSize(QSize(11, 11));
  b->setAutoRaise(true);
  // A click on a button leaves the keyboard in the field, so typing and Return go on working
  // there.
  b->setFocusPolicy(Qt::NoFocus);
  b->setFixedSize(20, 20);
  b->setToolTip(description);
  b->setAccessibleName(description);
  return b;
}

// Return, Shift+Return and Escape belong to the field, not to a window
// shortcut on the same key.
bool FieldKey(const QKeyEvent& key) {
  // The keypad's Enter carries KeypadModifier, so that bit is masked off: Shift with keypad Enter
  // counts as plain Shift and passes, while Ctrl+Return does not.
  Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) return mods == Qt::NoModifier || mods == Qt::ShiftModifier;
  return key.key() == Qt::Key_Escape && mods == Qt::NoModifier;
}

}  // namespace

FindPanel::FindPanel(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, int(0.35 * 255)));
  shadow->setBlurRadius(10);
  shadow->setOffset(0, 4);
  setGraphicsEffect(shadow);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("findField"));
  field_->setPlaceholderText(QStringLiteral("Find"));
  field_->setClearButtonEnabled(false);
  field_->setFrame(false);
  field_->setMinimumWidth(80);
  field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  field_->installEventFilter(this);

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("findCount"));
  QFont digits = count_->font();
  digits.setPixelSize(11);
  count_->setFont(digits);
  count_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  count_->hide();

  up_ = StepButton(this, "chevron.up", QStringLiteral("Next Match"));
  down_ = StepButton(this, "chevron.down", QStringLiteral("Previous Match"));
  close_ = StepButton(this, "xmark", QStringLiteral("Close"));
  close_->setToolTip(QStringLiteral("Close (Esc)"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 4, 0);
  row->setSpacing(2);
  row->addWidget(field_);
  row->addSpacing(2);
  row->addWidget(count_);
  row->addSpacing(2);
  row->addWidget(up_);
  row->addWidget(down_);
  row->addWidget(close_);
  Show({});

  // textEdited is sent for the user's edits but not for setText, so a needle that Show puts in the
  // field is not reported back to the owner.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (on_needle) on_needle(text.toStdString());
  });
  connect(up_, &QToolButton::clicked, this, [this] { Step(true); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(false); });
  connect(close_, &QToolButton::clicked, this, &FindPanel::Close);
}

void FindPanel::Show(const corvane::vitrel::SearchState& state) {
  QString needle = QString::fromStdString(state.needle);
  // setText moves the cursor to the end, so calling it with the same text would pull the cursor
  // away from an edit in the middle.
  if (field_->text() != needle) field_->setText(needle);
  state::FindCounter c = state::FindCounterFor(state.needle, state.total, state.selected);
  count_->setText(QString::fromStdString(c.text));
  count_->setVisible(!c.text.empty());
  QPalette p = count_->palette();
  // Set on every call, so the red of a search without matches goes once a later state has some.
  p.setColor(QPalette::WindowText, c.no_matches ? kNoMatchRed : palette().color(QPalette::PlaceholderText));
  count_->setPalette(p);
  // These hold back only the buttons; Return in the field calls Step whatever is set here.
  up_->setEnabled(c.steps_enabled);
  down_->setEnabled(c.steps_enabled);
}

void FindPanel::SetStepChords(const QString& previous, const QString& next) {
  up_->setToolTip(QStringLiteral("Next Match (%1)").arg(next));
  down_->setToolTip(QStringLiteral("Previous Match (%1)").arg(previous));
}

bool FindPanel::HasFocus() const { return field_->hasFocus(); }

void FindPanel::Step(bool forward) {
  if (on_step) on_step(forward);
}

void FindPanel::Close() {
  if (on_close) on_close();
}

bool FindPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return QWidget::eventFilter(watched, event);
  // Qt sends ShortcutOverride before it tries shortcuts; accepting it makes the key arrive as an
  // ordinary KeyPress, handled below.
  if (event->type() == QEvent::ShortcutOverride && FieldKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // False lets the line edit handle the key itself, as for letters and Ctrl+Return.
    if (!FieldKey(*key)) return false;
    if (key->key() == Qt::Key_Escape) {
      Close();
    } else {
      Step(!(key->modifiers() & Qt::ShiftModifier));
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// A popover-like plate whose lower corners are round: the bar hangs from
// the top edge.
void FindPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = rect();
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.topRight());
  // Each lower corner is a curve whose control point is the square corner: at 300 wide and 34
  // high, the right side stops at (300, 26) and bends to (292, 34).
  path.lineTo(r.right(), r.bottom() - kCorner);
  path.quadTo(r.bottomRight(), QPointF(r.right() - kCorner, r.bottom()));
  path.lineTo(r.left() + kCorner, r.bottom());
  path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - kCorner));
  path.closeSubpath();
  p.fillPath(path, palette().color(QPalette::Base));
}

}  // namespace corvane::panes

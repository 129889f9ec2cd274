/*
 * Shows the command palette and turns typing, keys and clicks into calls of run, beep or
 * cancelled. Typing, Show and RefreshLater lead to Reload, which asks items for rows, lets SetRows
 * rebuild the list and finishes with Select. rows_ and selection_ hold the state; the list widget
 * carries a copy of it in item roles, which RowDelegate paints. mode_ is set from Show until Hide,
 * and Reload does nothing without it. Hide is quiet, while Close also hands the focus back and may
 * report cancelled.
 */
#include "app/Corvane/Palette/palette_panel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Corvane/Window/chrome_appearance.h"

namespace corvane::palette {
namespace {

// The list's own selection is switched off, so the highlight travels in kSelectedRole. Disabled
// rows are marked by kEnabledRole alone and keep their normal item flags, so a click on one still
// arrives and can beep.
constexpr int kSelectedRole = Qt::UserRole + 1;
constexpr int kEnabledRole = Qt::UserRole + 2;
constexpr int kSubtitleRole = Qt::UserRole + 3;
constexpr int kChordRole = Qt::UserRole + 4;
constexpr int kPadX = 10;
constexpr int kPadY = 6;

QColor Secondary(const QPalette& p) { return window::SecondaryTextColor(p, false); }

QFont Caption(const QFont& base) {
  QFont f = base;
  f.setPointSizeF(base.pointSizeF() * 0.85);
  return f;
}

// One row: title, subtitle under it, chord at the right; dimmed when
// disabled, the selected one on a rounded accent highlight.
class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The chord is measured and placed first; title and subtitle are then elided to the width left,
  // so a long title cannot run under the chord.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = index.data(kSelectedRole).toBool();
    const QRect r = option.rect;
    if (selected) {
      QColor accent = option.palette.color(QPalette::Highlight);
      accent.setAlphaF(0.25f);
      QPainterPath path;
      path.addRoundedRect(QRectF(r), 6, 6);
      painter->fillPath(path, accent);
    }
    painter->setOpacity(index.data(kEnabledRole).toBool() ? 1.0 : 0.45);
    QRect inner = r.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QString chord = index.data(kChordRole).toString();
    if (!chord.isEmpty()) {
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      painter->setFont(mono);
      painter->setPen(Secondary(option.palette));
      QFontMetrics fm(mono);
      int w = fm.horizontalAdvance(chord);
      painter->drawText(QRect(inner.right() - w, inner.top(), w, inner.height()), Qt::AlignVCenter, chord);
      inner.setRight(inner.right() - w - 8);
    }
    const QString subtitle = index.data(kSubtitleRole).toString();
    QFontMetrics title_fm(option.font);
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    QRect title_rect(inner.left(), inner.top(), inner.width(), title_fm.height());
    // With no subtitle the title is centred over the whole row instead of its first line.
    if (subtitle.isEmpty()) title_rect = inner;
    painter->drawText(title_rect, Qt::AlignVCenter | Qt::AlignLeft,
                      title_fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, inner.width()));
    if (!subtitle.isEmpty()) {
      QFont caption = Caption(option.font);
      QFontMetrics fm(caption);
      painter->setFont(caption);
      painter->setPen(selected ? option.palette.color(QPalette::Text) : Secondary(option.palette));
      // bottom() is the title's last pixel line, so + 2 leaves one blank line: a title 17 high at
      // y 6 ends at 22 and the subtitle starts at 24. sizeHint counts the same gap as its 1;
      // change both together.
      painter->drawText(QRect(inner.left(), title_rect.bottom() + 2, inner.width(), fm.height()),
                        Qt::AlignLeft, fm.elidedText(subtitle, Qt::ElideMiddle, inner.width()));
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    int h = QFontMetrics(option.font).height();
    if (!index.data(kSubtitleRole).toString().isEmpty()) h += 1 + QFontMetrics(Caption(option.font)).height();
    // No width of its own: a row is as wide as the list shows, beside its
    // scroll bar, so the chord at its right end is never under it.
    return QSize(0, h + 2 * kPadY);
  }
};

}  // namespace

// list_ must be declared before no_matches_ in the class, since the label takes it as parent.
PalettePanel::PalettePanel(QWidget* host)
    : QWidget(host),
      field_(new QLineEdit(this)),
      list_(new QListWidget(this)),
      no_matches_(new QLabel(QStringLiteral("No matches"), list_)),
      host_(host) {
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_StyledBackground, false);

  QFont big = field_->font();
  big.setPointSizeF(18);
  field_->setFont(big);
  field_->setFrame(false);
  field_->installEventFilter(this);
  // textEdited reports the user's edits but not clear(), so Show can empty the field and then
  // reload once itself.
  connect(field_, &QLineEdit::textEdited, this, [this] { Reload(false); });

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);

  list_->setFrameShape(QFrame::NoFrame);
  // A click on a row leaves the focus in the field, whose key presses drive the list.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setSpacing(1);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setItemDelegate(new RowDelegate(list_));
  list_->viewport()->setAutoFillBackground(false);
  list_->installEventFilter(this);
  connect(list_, &QListWidget::clicked, this, [this](const QModelIndex& i) { RunRow(size_t(i.row())); });

  QPalette secondary = no_matches_->palette();
  secondary.setColor(QPalette::WindowText, Secondary(palette()));
  no_matches_->setPalette(secondary);
  no_matches_->setAlignment(Qt::AlignCenter);
  no_matches_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 14, 0, 0);
  layout->setSpacing(0);
  auto* field_row = new QHBoxLayout;
  field_row->setContentsMargins(16, 0, 16, 10);
  field_row->addWidget(field_);
  layout->addLayout(field_row);
  layout->addWidget(separator);
  auto* list_box = new QVBoxLayout;
  list_box->setContentsMargins(6, 6, 6, 6);
  list_box->addWidget(list_);
  layout->addLayout(list_box, 1);

  focus_watch_ = connect(qApp, &QApplication::focusChanged, this, &PalettePanel::OnFocusChanged);
  // A child hidden explicitly stays hidden when the host is shown.
  hide();
}

PalettePanel::~PalettePanel() {
  // The widget's own teardown moves the focus: no slot of ours may run then.
  disconnect(focus_watch_);
  qApp->removeEventFilter(this);
}

void PalettePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset puts the one-pixel outline on whole pixels; on the bare edge half of it
  // would be clipped.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(path, palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  p.drawPath(path);
}

// Asks for the label's own flag, as isVisible() would also be false whenever the panel is hidden.
bool PalettePanel::NoMatchesShown() const { return !no_matches_->isHidden(); }

void PalettePanel::Show(Mode mode) {
  mode_ = mode;
  field_->clear();
  field_->setPlaceholderText(mode == Mode::kWorkspaces ? QStringLiteral("Switch to workspace")
                                                       : QStringLiteral("Run a command"));
  Reload(false);
  // An already open panel stops here: reading the focus again would record the panel's own field
  // as previous_.
  if (isVisible()) return;
  previous_ = host_ ? host_->focusWidget() : nullptr;
  // Centred at opening: a host 1200 wide gives x = 600 - 280 = 320.
  if (host_) move(host_->width() / 2 - kWidth / 2, kTopOffset);
  // Watches the whole application for outside clicks, only while the panel is open.
  qApp->installEventFilter(this);
  raise();
  show();
  field_->setFocus(Qt::PopupFocusReason);
}

// Hiding can move the focus and so call OnFocusChanged; closing_ stops that from hiding a second
// time. Clearing mode_ turns a waiting refresh into a no-op.
void PalettePanel::Hide() {
  closing_ = true;
  qApp->removeEventFilter(this);
  hide();
  closing_ = false;
  mode_.reset();
}

// Hides before moving the focus, so the callbacks find the panel closed. A second call returns at
// once and cannot report cancelled twice.
void PalettePanel::Close(bool choice) {
  if (!isVisible()) return;
  Hide();
  QWidget* previous = previous_.data();
  if (host_) {
    host_->activateWindow();
    if (previous) previous->setFocus(Qt::OtherFocusReason);
  }
  if (!choice) cancelled(previous);
}

void PalettePanel::Reload(bool keeping_selection) {
  if (!mode_) return;
  const QString query = field_->text();
  std::optional<Target> noted;
  // Noted before SetRows, which replaces rows_ and clears selection_. The target is kept, not the
  // index, because rows may move.
  if (selection_ && *selection_ < rows_.size()) noted = rows_[*selection_].target;
  SetRows(items(*mode_, query));
  if (keeping_selection && noted) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].enabled && rows_[i].target == *noted) {
        Select(i);
        return;
      }
    }
  }
  Select(DefaultSelection(rows_, *mode_, query));
}

void PalettePanel::RefreshLater() {
  if (!mode_) return;
  bool queued = refresh_.has_value();
  // Overwrites the waiting request, so several changes share one timer and the latest mode and
  // query count.
  refresh_ = std::pair(*mode_, field_->text());
  if (queued) return;
  QTimer::singleShot(0, this, [this] {
    // Emptied before reloading, so a change arriving during Reload queues a new one.
    auto [mode, query] = *std::exchange(refresh_, std::nullopt);
    if (isVisible() && mode_ == mode && field_->text() == query) Reload(true);
  });
}

void PalettePanel::SetRows(std::vector<Item> rows) {
  if (rows == rows_) return;
  rows_ = std::move(rows);
  // Without this, Select would return early when the new index equals the old one, leaving the
  // fresh row without its highlight.
  selection_.reset();
  list_->clear();
  for (const Item& item : rows_) {
    auto* row = new QListWidgetItem(item.title, list_);
    row->setData(kSubtitleRole, item.subtitle);
    row->setData(kChordRole, item.chord);
    row->setData(kEnabledRole, item.enabled);
    row->setData(kSelectedRole, false);
  }
  no_matches_->setVisible(rows_.empty());
}

void PalettePanel::Select(std::optional<size_t> index) {
  if (index == selection_) return;
  if (selection_ && *selection_ < rows_.size()) list_->item(int(*selection_))->setData(kSelectedRole, false);
  selection_ = index;
  if (index && *index < rows_.size()) {
    QListWidgetItem* row = list_->item(int(*index));
    row->setData(kSelectedRole, true);
    list_->scrollToItem(row, QAbstractItemView::EnsureVisible);
  }
}

void PalettePanel::MoveSelection(int step) {
  std::vector<size_t> enabled;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].enabled) enabled.push_back(i);
  }
  if (enabled.empty()) return;
  auto at = selection_ ? std::find(enabled.begin(), enabled.end(), *selection_) : enabled.end();
  if (at == enabled.end()) {
    Select(step > 0 ? enabled.front() : enabled.back());
    return;
  }
  // Steps through the enabled rows only. With rows 1 and 3 enabled and 3 selected, step 1 gives
  // place 2, clamped to 1, which is row 3 again.
  long place = std::clamp<long>(long(at - enabled.begin()) + step, 0, long(enabled.size()) - 1);
  Select(enabled[size_t(place)]);
}

void PalettePanel::RunRow(std::optional<size_t> index) {
  if (!index || *index >= rows_.size()) return;
  if (!rows_[*index].enabled) {
    beep();
    return;
  }
  // A copy, since the callbacks may reload the panel and replace rows_.
  const Item chosen = rows_[*index];
  Close(true);
  run(chosen);
}

bool PalettePanel::eventFilter(QObject* watched, QEvent* event) {
  // The label is in no layout, so it is fitted to the list by hand.
  if (watched == list_ && event->type() == QEvent::Resize) no_matches_->setGeometry(list_->rect());
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Up: MoveSelection(-1); return true;
      case Qt::Key_Down: MoveSelection(1); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: RunRow(selection_); return true;
      case Qt::Key_Escape: Close(false); return true;
      default: break;
    }
  }
  // A press anywhere outside the panel hides it, and the press goes on to
  // whatever was clicked.
  if (event->type() == QEvent::MouseButtonPress && isVisible() && !closing_) {
    // The filter also sees objects that are not widgets, such as the native window; the cast gives
    // null and they are skipped.
    auto* target = qobject_cast<QWidget*>(watched);
    if (target && target != this && !isAncestorOf(target)) Hide();
  }
  return false;
}

// now is null when the application loses the focus, which counts as outside. Moves within the
// panel, or between widgets outside it, change nothing and are not reported.
void PalettePanel::OnFocusChanged(QWidget*, QWidget* now) {
  const bool inside = now && (now == this || isAncestorOf(now));
  if (inside == has_focus_) return;
  has_focus_ = inside;
  key_changed();
  if (!inside && isVisible() && !closing_) Hide();
}

}  // namespace corvane::palette

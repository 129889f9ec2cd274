/*
 * Turns a search text into a list of branches and lets the user choose one by keyboard or mouse.
 * Each edit stores the text in the caller's query and runs Refill, which computes rows_, rebuilds
 * the list widget from it and highlights the first free row. Arrow keys pass through eventFilter
 * to Move, while Return and clicks on free rows end in PickRow. One index serves both rows_ and
 * the widget's items, so the two must change together. The "Open" button of a blocked row is only
 * painted, and Clicked finds it again by computing the same rectangle.
 */
#include "app/Corvane/Sheets/branch_picker.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace {

using vitrel::VisibleText;

// Refill and SetHighlighted write these item roles; RowDelegate paints from them without access to
// the rows.
enum Role { kNoteRole = Qt::UserRole + 1, kBlockedRole, kHighlightRole };
const QString kOpen = QStringLiteral("Open");
constexpr int kNameLeast = 90;  // what a row keeps of a branch's name beside its note

// Cuts only spaces and tabs from the ends; blanks inside the text stay.
QString Trimmed(const QString& text) {
  qsizetype begin = 0, end = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The "Open" button of a blocked row, at its right end.
QRect OpenRect(const QRect& row, const QFontMetrics& metrics) {
  // paint and Clicked both use this, so they must pass the same row rectangle and font metrics or
  // clicks would miss the drawn button. Text 30 wide in a font 16 high gives a button of 46 x 20.
  int w = metrics.horizontalAdvance(kOpen) + 16;
  int h = metrics.height() + 4;
  return QRect(row.right() - 6 - w, row.center().y() - h / 2, w, h);
}

class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // The height depends on the font alone, never on the row, which setUniformItemSizes in the
    // constructor relies on.
    return QSize(0, option.fontMetrics.height() + 10);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    QColor text = option.palette.color(QPalette::WindowText);
    if (index.data(kHighlightRole).toBool()) {
      QColor accent = option.palette.color(QPalette::Highlight);
      accent.setAlphaF(0.2);
      p->fillRect(option.rect, accent);
    }
    bool blocked = index.data(kBlockedRole).toBool();
    QColor secondary = text;
    secondary.setAlphaF(0.55);
    QRect r = option.rect.adjusted(8, 0, -6, 0);
    if (blocked) {
      QRect open = OpenRect(option.rect, option.fontMetrics);
      QStyleOptionButton button;
      button.rect = open;
      button.text = kOpen;
      button.state = QStyle::State_Enabled;
      button.palette = option.palette;
      QApplication::style()->drawControl(QStyle::CE_PushButton, &button, p);
      // Ends the text area 8 before the button, so that a right-aligned note cannot run beneath
      // it.
      r.setRight(open.left() - 8);
    }
    QString note = index.data(kNoteRole).toString();
    int note_width = note.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(note);
    // The note whole ("in use by the project's checkout") before the
    // branch's name, which elides in its middle.
    note_width = std::min(note_width, std::max(0, r.width() - kNameLeast));
    p->setPen(blocked ? secondary : text);
    // In an area 340 wide, a note of 100 leaves the name 232. A note of 300 is cut to 250, which
    // leaves the name 82: the 90 kept for it less the gap of 8.
    QString label = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                  r.width() - note_width - 8);
    p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, label);
    if (!note.isEmpty()) {
      p->setPen(secondary);
      p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, option.fontMetrics.elidedText(note, Qt::ElideRight, note_width));
    }
    p->restore();
  }
};

}  // namespace

std::vector<BranchPicker::Row> BranchPicker::Rows(const CreationModel& model, const QString& query,
                                                  bool allows_any_ref) {
  std::string trimmed = Trimmed(query).toStdString();
  std::vector<corvane::v1::Branch> candidates = model.FilteredBranches(query.toLower().toStdString());
  std::vector<Row> rows;
  rows.reserve(candidates.size() + 1);
  // The comparison is exact and minds case: typing "MAIN" beside a listed "main" still offers the
  // typed text as a ref of its own.
  if (allows_any_ref && !trimmed.empty() &&
      std::none_of(candidates.begin(), candidates.end(), [&](const auto& b) { return b.name() == trimmed; })) {
    rows.push_back({trimmed, "Use \u201C" + VisibleText::Escape(trimmed) + "\u201D", std::nullopt, std::nullopt});
  }
  for (const auto& branch : candidates) {
    Row row{branch.name(), VisibleText::Escape(branch.name()), std::nullopt, std::nullopt};
    if (!branch.checked_out_in().empty()) {
      auto name = model.WorkspaceName(branch.checked_out_in());
      row.note = "in use by " + (name ? VisibleText::Escape(*name) : std::string("another workspace"));
      // A checked-out branch can still serve as the base of a new one, so it is blocked only when
      // an existing branch is being chosen. The note appears in both cases.
      if (!allows_any_ref) row.blocked_by = branch.checked_out_in();
    } else if (branch.is_default()) {
      // Reached only for a branch not in use, so "in use by" takes the place of "default" when
      // both apply.
      row.note = "default";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// With rows free, blocked, free, a step of +1 from 0 gives 2, and another from 2 stays at 2. The
// step must not be 0, or the loop would never leave a blocked row.
int BranchPicker::Move(int highlighted, int step, const std::vector<Row>& rows) {
  for (int i = highlighted + step; i >= 0 && i < static_cast<int>(rows.size()); i += step)
    if (rows[i].free()) return i;
  return highlighted;
}

// The 0 does not promise a free row, or even a row at all, so PickRow checks both again.
int BranchPicker::FirstFree(const std::vector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].free()) return static_cast<int>(i);
  return 0;
}

BranchPicker::BranchPicker(const CreationModel* model, QString* query, bool allows_any_ref,
                           std::function<void(const std::string&)> pick, std::function<void(const std::string&)> open,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      query_(query),
      allows_any_ref_(allows_any_ref),
      pick_(std::move(pick)),
      open_(std::move(open)),
      search_(new QLineEdit(this)),
      list_(new QListWidget(this)) {
  setFixedSize(360, 300);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  search_->setPlaceholderText(QStringLiteral("Search branches"));
  search_->setAccessibleName(QStringLiteral("Search branches"));
  search_->setClearButtonEnabled(true);
  // Set before textChanged is connected, so restoring the query does not trigger a refill; the
  // call at the end of the constructor does the first one.
  search_->setText(*query_);
  search_->installEventFilter(this);
  column->addWidget(search_);
  // The view does not take ownership of a delegate, so the list is also made its parent.
  list_->setItemDelegate(new RowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // Focus stays in the search field, where the event filter watches for the arrow keys.
  list_->setFocusPolicy(Qt::NoFocus);
  // Mouse events of an item view arrive at its viewport, not at the list itself.
  list_->viewport()->installEventFilter(this);
  column->addWidget(list_);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    *query_ = text;
    Refill();
  });
  connect(search_, &QLineEdit::returnPressed, this, [this] { PickRow(highlighted_); });
  Refill();
  setFocusProxy(search_);
}

void BranchPicker::Refill() {
  rows_ = Rows(*model_, *query_, allows_any_ref_);
  list_->setUpdatesEnabled(false);
  list_->clear();
  // One insertion for all rows: item by item, 2,000 branches cost a frame.
  QStringList labels;
  labels.reserve(static_cast<qsizetype>(rows_.size()));
  for (const Row& row : rows_) labels.append(QString::fromStdString(row.label));
  list_->addItems(labels);
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const Row& row = rows_[static_cast<size_t>(i)];
    QListWidgetItem* item = list_->item(i);
    if (row.note) item->setData(kNoteRole, QString::fromStdString(*row.note));
    item->setData(kBlockedRole, !row.free());
    if (row.free()) item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("button"));
  }
  list_->setUpdatesEnabled(true);
  // clear() deleted the highlighted item. Without this reset, going from row 0 to a new row 0
  // would return early in SetHighlighted and leave the new item unmarked.
  highlighted_ = -1;
  SetHighlighted(FirstFree(rows_));
}

void BranchPicker::SetHighlighted(int index) {
  if (index == highlighted_) return;
  // item() gives null for an index out of range, so -1 after a refill and 0 in an empty list both
  // pass harmlessly.
  if (QListWidgetItem* old = list_->item(highlighted_)) old->setData(kHighlightRole, false);
  highlighted_ = index;
  if (QListWidgetItem* now = list_->item(index)) {
    now->setData(kHighlightRole, true);
    list_->scrollToItem(now, QAbstractItemView::EnsureVisible);
  }
}

void BranchPicker::PickRow(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size()) || !rows_[index].free()) return;
  // A copy, because the callback may change the query and so rebuild rows_ while it still uses the
  // ref.
  std::string ref = rows_[index].ref;
  if (pick_) pick_(ref);
}

void BranchPicker::Clicked(const QModelIndex& index, const QPoint& at) {
  int row = index.row();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (rows_[row].free()) {
    PickRow(row);
    return;
  }
  // On a blocked row only the painted button reacts; a click elsewhere in the row does nothing.
  if (OpenRect(list_->visualRect(index), list_->fontMetrics()).contains(at) && open_) {
    std::string id = *rows_[row].blocked_by;
    open_(id);
  }
}

bool BranchPicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      SetHighlighted(Move(highlighted_, key->key() == Qt::Key_Down ? 1 : -1, rows_));
      // Swallows the key, so the text cursor does not move along with the highlight.
      return true;
    }
  }
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    QPoint at = mouse->position().toPoint();
    QModelIndex index = list_->indexAt(at);
    if (mouse->button() == Qt::LeftButton && index.isValid()) Clicked(index, at);
    // Every release over the list ends here, including those of other buttons or on empty space,
    // so the list widget never handles one itself.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::sheets

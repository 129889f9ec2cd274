/*
 * Shows the prompt's attachments as numbered tiles that wrap into rows inside a scroll area of
 * limited height. The model drives it: ItemsChanged runs Rebuild, which replaces the tiles, and
 * then Measure, which works out the height from the items and the shelf's width. A tile never
 * takes itself off the shelf; its button, keys, menu and accessible action all end in Remove,
 * which calls back into the model by id. The layout's placement is one pure function, Frames, used
 * for hints, for real geometry and for the shelf's height, so the three follow the same wrapping
 * rule.
 */
#include "app/Corvane/Sheets/attachment_shelf.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/State/plain_tip.h"

namespace corvane::sheets {

namespace {

constexpr int kRadius = 8;
const QString kRemove = QStringLiteral("Remove");

// The tile's accessible form: its message as value and a "Remove" action.
class TileAccessible : public QAccessibleWidget {
 public:
  explicit TileAccessible(AttachmentTile* tile) : QAccessibleWidget(tile, QAccessible::Button) {}

  // The order of the tests matters: a staging tile is described as "Adding" before the general
  // description is reached. A failed tile gives its message as both value and description, while
  // any other state leaves the value to the base class.
  QString text(QAccessible::Text t) const override {
    auto* tile = static_cast<AttachmentTile*>(widget());
    const auto& item = tile->item();
    if (t == QAccessible::Name) return QString::fromStdString(item.name);
    if (t == QAccessible::Value && item.state == PromptAttachments::Item::State::kFailed)
      return QString::fromStdString(item.text);
    if (t == QAccessible::Description && item.state == PromptAttachments::Item::State::kStaging)
      return QStringLiteral("Adding");
    // The tooltip's words, without the markup that keeps them text there.
    if (t == QAccessible::Description) {
      return QString::fromStdString(item.state == PromptAttachments::Item::State::kFailed ? item.text : item.name);
    }
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return QAccessibleWidget::actionNames() << kRemove; }
  // Names other than "Remove" go to the base class, which supplied the rest of the list in
  // actionNames.
  void doAction(const QString& name) override {
    if (name == kRemove) {
      static_cast<AttachmentTile*>(widget())->Remove();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// Qt passes the class name from the meta-object, so the key must be the full name with its
// namespaces; renaming or moving the class means changing it here. Null lets Qt go on to other
// factories. Qt owns the returned interface.
QAccessibleInterface* TileFactory(const QString& key, QObject* object) {
  if (key == QLatin1String("corvane::sheets::AttachmentTile"))
    if (auto* tile = qobject_cast<AttachmentTile*>(object)) return new TileAccessible(tile);
  return nullptr;
}

int TileWidth(const PromptAttachments::Item& item) {
  return item.kind == PromptAttachments::Item::Kind::kImage ? AttachmentShelf::kImageWidth
                                                            : AttachmentShelf::kFileWidth;
}

QPainterPath TileShape(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, kRadius, kRadius);
  return path;
}

}  // namespace

// ---- AttachmentFlowLayout ----

AttachmentFlowLayout::AttachmentFlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
  // Frames, the size hints and setGeometry leave no room for margins, so these have to stay zero.
  setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the widgets they wrap belong to their parent widget.
AttachmentFlowLayout::~AttachmentFlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

// Places sizes left to right and wraps when the next one would pass width. With width 110, spacing
// 6 and three tiles 50 wide, the second starts at 56 and ends at 106, so it fits; the third would
// start at 112, so it moves to x 0, one row height plus 6 further down. Frames are relative to (0,
// 0) and match the input one to one.
std::vector<QRect> AttachmentFlowLayout::Frames(const std::vector<QSize>& sizes, int width, int spacing) {
  std::vector<QRect> out;
  out.reserve(sizes.size());
  int x = 0, y = 0, row_height = 0;
  for (const QSize& s : sizes) {
    // The x > 0 test lets a tile wider than the whole row stay at the row's start instead of
    // leaving an empty row above it.
    if (x > 0 && x + s.width() > width) {
      y += row_height + spacing;
      x = 0;
      row_height = 0;
    }
    out.emplace_back(x, y, s.width(), s.height());
    row_height = std::max(row_height, s.height());
    x += s.width() + spacing;
  }
  return out;
}

void AttachmentFlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }
int AttachmentFlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* AttachmentFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[index] : nullptr;
}
// The caller takes ownership of the item. Null past the end is what stops the loop in Rebuild.
QLayoutItem* AttachmentFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[index];
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<QSize> AttachmentFlowLayout::Sizes() const {
  std::vector<QSize> sizes;
  for (QLayoutItem* item : items_) sizes.push_back(item->sizeHint());
  return sizes;
}

// The smallest size from the origin that covers all frames: no gap is counted after the last tile,
// and an empty list gives 0 by 0.
static QSize Extent(const std::vector<QRect>& frames) {
  QSize size(0, 0);
  for (const QRect& r : frames) size = size.expandedTo(QSize(r.x() + r.width(), r.y() + r.height()));
  return size;
}

// With INT_MAX as the width nothing wraps, so the hint is that of a single row.
QSize AttachmentFlowLayout::sizeHint() const { return Extent(Frames(Sizes(), INT_MAX, gap_)); }
// A minimum width of 0 lets the area shrink and wrap again; the height is the one needed at the
// width last set.
QSize AttachmentFlowLayout::minimumSize() const { return QSize(0, heightForWidth(geometry().width())); }
int AttachmentFlowLayout::heightForWidth(int width) const { return Extent(Frames(Sizes(), width, gap_)).height(); }

// The base call stores the rect that geometry() returns, which minimumSize reads. The frames are
// then shifted from the origin to the rect's corner.
void AttachmentFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  std::vector<QRect> frames = Frames(Sizes(), rect.width(), gap_);
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->setGeometry(frames[i].translated(rect.topLeft()));
}

// ---- AttachmentShelf ----

AttachmentShelf::AttachmentShelf(PromptAttachments* attachments, std::function<void(QUuid)> preview, QWidget* parent)
    : QWidget(parent),
      attachments_(attachments),
      preview_(std::move(preview)),
      scroll_(new QScrollArea(this)),
      area_(new QWidget),
      flow_(new AttachmentFlowLayout(kGap, area_)) {
  // A function-local static, so the factory is installed once per process, by the first shelf and
  // before its first tiles are made.
  static const bool installed = [] {
    QAccessible::installFactory(TileFactory);
    return true;
  }();
  (void)installed;
  auto* column = new QVBoxLayout(this);
  // The left and right margins add up to the 18 that Measure subtracts from the width; change them
  // together.
  column->setContentsMargins(9, 6, 9, 8);
  column->setSpacing(0);
  column->addWidget(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // area_ was made without a parent and passes to the scroll area here. Its layout is already in
  // place, as setWidget needs.
  scroll_->setWidget(area_);
  scroll_->viewport()->setAutoFillBackground(false);
  // setWidget turns the widget's background fill on, so this has to come after it.
  area_->setAutoFillBackground(false);
  scroll_->setFixedHeight(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(attachments_, &PromptAttachments::ItemsChanged, this, &AttachmentShelf::Rebuild);
  Rebuild();
}

// Tiles that fit two to a row give, for three of them, two tile heights and one gap. A width of 0,
// as before the first real layout, gives 0 rather than one row per tile.
int AttachmentShelf::ContentHeight(const std::vector<int>& widths, int width) {
  if (width <= 0) return 0;
  std::vector<QSize> sizes;
  for (int w : widths) sizes.emplace_back(w, kTileHeight);
  return Extent(AttachmentFlowLayout::Frames(sizes, width, kGap)).height();
}

// The traditional format counts in 1024s but writes kB and MB: 1536 bytes read "1.5 kB" in an
// English locale.
QString AttachmentShelf::DefaultFormat(int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// "report.pdf" with 1536 bytes gives "PDF · 1.5 kB"; "a.tar.gz" without a size gives "GZ", as only
// the last suffix counts. A folder returns early, so a dot in its name isn't taken for a suffix.
// With neither suffix nor size there is no detail line.
std::optional<QString> AttachmentShelf::DetailText(const QString& name, std::optional<int64_t> size, bool is_folder,
                                                   const FormatSize& format_size) {
  if (is_folder) return QStringLiteral("Folder");
  QStringList parts;
  QString suffix = QFileInfo(name).suffix();
  if (!suffix.isEmpty()) parts << suffix.toUpper();
  if (size) parts << format_size(*size);
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" \u00B7 "));
}

// Matching by extension looks at the name alone, so painting a tile doesn't read the file. The
// icon falls back from the exact type to the generic one, then to the style's own.
QIcon AttachmentShelf::ChipIcon(const QString& name, bool is_folder) {
  QMimeDatabase types;
  QMimeType type = is_folder ? types.mimeTypeForName(QStringLiteral("inode/directory"))
                             : types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull()) {
    QStyle* style = QApplication::style();
    icon = style->standardIcon(is_folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
  return icon;
}

std::vector<AttachmentTile*> AttachmentShelf::tiles() const {
  std::vector<AttachmentTile*> out;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto* tile = qobject_cast<AttachmentTile*>(flow_->itemAt(i)->widget())) out.push_back(tile);
  return out;
}

// Replaces every tile instead of updating them in place, so numbers follow the model's order: with
// the first of three removed, the others become 1 and 2. Old tiles are hidden at once because
// deleteLater keeps them until the event loop runs.
void AttachmentShelf::Rebuild() {
  // A tile may be what asked for its own removal, so it goes later.
  while (QLayoutItem* item = flow_->takeAt(0)) {
    item->widget()->hide();
    item->widget()->deleteLater();
    delete item;
  }
  const auto& items = attachments_->items();
  int number = 1;
  for (const auto& item : items) {
    // Copied because the remove callback outlives this loop's reference into the model's list.
    QUuid id = item.id;
    auto* tile = new AttachmentTile(item, number++, preview_, [this, id] { attachments_->Remove(id); }, area_);
    flow_->addWidget(tile);
  }
  // Compared before shown_ is overwritten. Going from 3 items to 4 scrolls to the end; a change
  // that leaves the count at 4 does not count as growth.
  bool grew = items.size() > shown_;
  shown_ = items.size();
  Measure();
  if (grew && !items.empty()) {
    // Applies the pending layout now, as the scroll bar's maximum is read right after.
    flow_->activate();
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
  }
}

// The width decides how many rows there are, and so the height. Measure starts from the shelf's
// own width, not the viewport's, so the height it sets doesn't feed back into its result.
void AttachmentShelf::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Measure();
}

void AttachmentShelf::Measure() {
  width_ = std::max(0, width() - 18);
  std::vector<int> widths;
  for (const auto& item : attachments_->items()) widths.push_back(TileWidth(item));
  int height = ContentHeight(widths, width_);
  // Read before the policy and heights change, since those move the maximum. A bar with no range
  // has value and maximum both 0 and counts as being at the bottom, so a shelf that has just
  // outgrown its height starts at its last row.
  bool was_bottom = scroll_->verticalScrollBar()->value() == scroll_->verticalScrollBar()->maximum();
  content_height_ = height;
  scroll_->setVerticalScrollBarPolicy(scrollable() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // The shelf grows with its content up to kVisibleHeight; the area keeps the full height, and the
  // difference is what scrolls.
  scroll_->setFixedHeight(std::min(height, kVisibleHeight));
  area_->setMinimumHeight(height);
  // Anchored at the bottom while it scrolls, at the top otherwise.
  if (scrollable() && was_bottom) {
    flow_->activate();
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
  }
}

// ---- AttachmentTile ----

AttachmentTile::AttachmentTile(PromptAttachments::Item item, int number, std::function<void(QUuid)> preview,
                               std::function<void()> remove, QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      number_(number),
      preview_(std::move(preview)),
      remove_(std::move(remove)),
      remove_button_(new QToolButton(this)) {
  setFocusPolicy(Qt::StrongFocus);
  // Needs item_ already set, as the hint depends on its kind. It also gives the tile its real size
  // before the spinner is centred below.
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_Hover);
  remove_button_->setText(QStringLiteral("\u2715"));
  remove_button_->setToolTip(kRemove);
  remove_button_->setAccessibleName(kRemove);
  remove_button_->setAutoRaise(true);
  // Keeps one tab stop per tile; from the keyboard, Delete and Backspace on the tile remove it.
  remove_button_->setFocusPolicy(Qt::NoFocus);
  remove_button_->setFixedSize(16, 16);
  remove_button_->setStyleSheet(QStringLiteral(
      "QToolButton { color: white; background: rgba(0,0,0,153); border: none; border-radius: 8px; font-size: 9px; }"));
  connect(remove_button_, &QToolButton::clicked, this, [this] { Remove(); });
  setToolTip(state::PlainTip(
      QString::fromStdString(item_.state == PromptAttachments::Item::State::kFailed ? item_.text : item_.name)));
  if (item_.state == PromptAttachments::Item::State::kStaging) {
    auto* spinner = new MiniSpinner(this);
    spinner->move((width() - spinner->width()) / 2, (height() - spinner->height()) / 2);
    spinner_ = spinner;
  }
  ShowRemoveButton();
}

QSize AttachmentTile::sizeHint() const { return QSize(TileWidth(item_), AttachmentShelf::kTileHeight); }

// The callback is copied to a local and nothing of the tile is touched after the call, so it may
// lead to the tile's own removal. Keep both when adding code here.
void AttachmentTile::Remove() {
  // The shelf rebuilds its tiles from the model, so this one may go at once.
  auto remove = remove_;
  if (remove) remove();
}

// A failed tile shows the button without hovering.
void AttachmentTile::ShowRemoveButton() {
  remove_button_->setVisible(hovering_ || item_.state == PromptAttachments::Item::State::kFailed);
}

// Puts the 16 pixel button 4 in from the top right corner: x 80 on a tile 100 wide.
void AttachmentTile::resizeEvent(QResizeEvent*) { remove_button_->move(width() - 16 - 4, 4); }
void AttachmentTile::enterEvent(QEnterEvent*) {
  hovering_ = true;
  ShowRemoveButton();
}
void AttachmentTile::leaveEvent(QEvent*) {
  hovering_ = false;
  ShowRemoveButton();
}

// Handled keys return without the base call and stay accepted; the base class ignores the others,
// so they pass on to the parent.
void AttachmentTile::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    Remove();
    return;
  }
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (preview_) preview_(item_.id);
    return;
  }
  QWidget::keyPressEvent(event);
}

// The release has to fall inside the tile, so dragging off it before letting go cancels the
// preview.
void AttachmentTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && preview_)
    preview_(item_.id);
}

void AttachmentTile::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(kRemove, this, [this] { Remove(); });
  menu.exec(event->globalPos());
}

void AttachmentTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape = TileShape(r);
  // The clip set here holds for the picture or chip and the state overlay, until the matching
  // restore.
  p.save();
  p.setClipPath(shape);
  QColor text = palette().color(QPalette::WindowText);
  // An image whose thumbnail is null is drawn as a chip, like a file.
  if (item_.kind == PromptAttachments::Item::Kind::kImage && !item_.thumbnail.isNull()) {
    // Fill the square with the aspect kept; the excess is cropped.
    QSize scaled = item_.thumbnail.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    // A 400 by 200 picture on a 100 by 100 tile scales to 200 by 100 and starts at x -50, so the
    // clip cuts 50 from each side.
    QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    p.drawImage(target, item_.thumbnail);
  } else {
    QColor wash = text;
    wash.setAlphaF(0.06);
    p.fillPath(shape, wash);
    // Chip: icon 28, then name over detail, padded 8 leading, 22 trailing.
    QIcon icon = AttachmentShelf::ChipIcon(QString::fromStdString(item_.name), item_.is_folder);
    icon.paint(&p, QRect(8, (height() - 28) / 2, 28, 28));
    // The text starts at 44, after the icon and its padding. On a tile 180 wide it is 114 wide and
    // ends at 158, just short of the remove button at 160.
    QRect column(8 + 28 + 8, 0, width() - 44 - 22, height());
    QFont name_font = font();
    name_font.setPointSizeF(font().pointSizeF() * 12.0 / 13.0);
    QFont detail_font = font();
    detail_font.setPointSizeF(font().pointSizeF() * 11.0 / 13.0);
    QFontMetrics name_metrics(name_font), detail_metrics(detail_font);
    // Eliding in the middle keeps the start of the name and its suffix readable.
    QString name = name_metrics.elidedText(QString::fromStdString(item_.name), Qt::ElideMiddle, column.width());
    auto detail = AttachmentShelf::DetailText(QString::fromStdString(item_.name), item_.size, item_.is_folder);
    // Name and detail are centred as one block with 1 pixel between them. Heights of 15 and 13
    // make 29, so y is 9 on a tile 48 high; a name alone would start at 16.
    int total = name_metrics.height() + (detail ? 1 + detail_metrics.height() : 0);
    int y = (height() - total) / 2;
    p.setPen(text);
    p.setFont(name_font);
    p.drawText(QRect(column.x(), y, column.width(), name_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (detail) {
      QColor secondary = text;
      secondary.setAlphaF(0.6);
      p.setPen(secondary);
      p.setFont(detail_font);
      p.drawText(QRect(column.x(), y + name_metrics.height() + 1, column.width(), detail_metrics.height()),
                 Qt::AlignLeft | Qt::AlignVCenter,
                 detail_metrics.elidedText(*detail, Qt::ElideRight, column.width()));
    }
  }
  // State overlay.
  if (item_.state == PromptAttachments::Item::State::kFailed) {
    QFont mark = font();
    mark.setPointSizeF(font().pointSizeF() * 14.0 / 13.0);
    p.setFont(mark);
    p.setPen(QColor(0xff, 0x3b, 0x30));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u26A0"));
  } else if (item_.state == PromptAttachments::Item::State::kStaging) {
    // The spinner is a child widget and paints after its parent, so it stays clear above this
    // veil.
    QColor veil = palette().color(QPalette::Base);
    veil.setAlphaF(0.5);
    p.fillPath(shape, veil);
  }
  p.restore();
  // Border inside the shape.
  bool failed = item_.state == PromptAttachments::Item::State::kFailed;
  QColor edge = failed ? QColor(0xff, 0x3b, 0x30) : palette().color(QPalette::Mid);
  // The pen is centred on its path, so insetting by half the line keeps the stroke inside the
  // widget: 1 for the failed line of 2, 0.25 for the normal one.
  qreal line = failed ? 2 : 0.5;
  p.setPen(QPen(edge, line));
  p.setBrush(Qt::NoBrush);
  p.drawPath(TileShape(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2)));
  // Number badge, 4 in from the top-leading corner.
  QFont badge = font();
  badge.setPointSizeF(font().pointSizeF() * 10.0 / 13.0);
  badge.setWeight(QFont::DemiBold);
  badge.setStyleHint(QFont::Monospace);
  QFontMetrics bm(badge);
  QString digits = QString::number(number_);
  // At least as wide as it is high: a digit 7 wide needs 15 and gets 16, a circle, while "10" at
  // 14 wide gets 22, a capsule.
  int bw = std::max(16, bm.horizontalAdvance(digits) + 8);
  QRectF capsule(4, 4, bw, 16);
  p.setPen(QPen(QColor(255, 255, 255, 51), 0.5));
  p.setBrush(QColor(0, 0, 0, 153));
  p.drawRoundedRect(capsule, 8, 8);
  p.setFont(badge);
  p.setPen(Qt::white);
  p.drawText(capsule, Qt::AlignCenter, digits);
  if (hasFocus()) {
    QColor ring = palette().color(QPalette::Highlight);
    p.setPen(QPen(ring, 2));
    p.drawPath(TileShape(QRectF(rect()).adjusted(1, 1, -1, -1)));
  }
}

}  // namespace corvane::sheets

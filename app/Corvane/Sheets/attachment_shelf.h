// The strip of tiles under a prompt editor that shows the prompt's
// attachments: a 44 x 44 thumbnail per image, a 168 x 44 chip with icon,
// name and details per file or folder. Tiles are numbered in list order,
// wrap onto rows of 44 with 6 between, and show their state (being added,
// failed). Up to two rows show at once; from three on the area scrolls and
// stays anchored at the bottom, following each new tile.
//
//   auto* shelf = new AttachmentShelf(attachments.get(), [=](QUuid id) { attachments->OpenPreview(id); });
//
// A tile is removed by Delete while it has focus, by "Remove" in its menu,
// by its accessible action "Remove" and by its hover button (always shown
// on a failed tile); every path calls PromptAttachments::Remove. The shelf
// changes the model in no other way. Main thread only.
#ifndef CORVANE_SHEETS_ATTACHMENT_SHELF_H_
#define CORVANE_SHEETS_ATTACHMENT_SHELF_H_

#include <QIcon>
#include <QLayout>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/Corvane/Sheets/prompt_attachments.h"

class QToolButton;

namespace corvane::sheets {

// Places its widgets left to right at their size hints, starting a new row
// when a widget would end past the width.
class AttachmentFlowLayout : public QLayout {
 public:
  explicit AttachmentFlowLayout(int spacing, QWidget* parent = nullptr);
  ~AttachmentFlowLayout() override;

  // The rectangles of sizes in order. A row breaks only when x > 0 and the
  // next size would end strictly past width, so a size that ends exactly
  // at the width stays, and one wider than an empty row overflows it.
  static std::vector<QRect> Frames(const std::vector<QSize>& sizes, int width, int spacing);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  std::vector<QSize> Sizes() const;
  std::vector<QLayoutItem*> items_;
  int gap_;
};

class AttachmentTile;

class AttachmentShelf : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTileHeight = 44;
  static constexpr int kImageWidth = 44;
  static constexpr int kFileWidth = 168;
  static constexpr int kGap = 6;
  static constexpr int kVisibleHeight = 94;  // two rows and the gap

  using FormatSize = std::function<QString(int64_t)>;

  // attachments outlives the shelf.
  AttachmentShelf(PromptAttachments* attachments, std::function<void(QUuid)> preview, QWidget* parent = nullptr);

  // The height of the wrapped tile area for tiles of these widths: 0
  // before a width is known (width <= 0) and for no tiles.
  static int ContentHeight(const std::vector<int>& widths, int width);
  // A chip's second line: "Folder"; else the last extension upper-cased
  // and the size, joined with " · "; none when neither is known.
  static std::optional<QString> DetailText(const QString& name, std::optional<int64_t> size, bool is_folder,
                                           const FormatSize& format_size = DefaultFormat);
  static QString DefaultFormat(int64_t bytes);
  // The desktop's icon for a folder, or for the name's type.
  static QIcon ChipIcon(const QString& name, bool is_folder);

  QScrollArea* scroll_area() const { return scroll_; }
  std::vector<AttachmentTile*> tiles() const;
  // The height of the tile area last laid out; whether it scrolls.
  int content_height() const { return content_height_; }
  bool scrollable() const { return content_height_ > kVisibleHeight; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Rebuild();
  void Measure();

  PromptAttachments* attachments_;
  std::function<void(QUuid)> preview_;
  QScrollArea* scroll_;
  QWidget* area_;
  AttachmentFlowLayout* flow_;
  size_t shown_ = 0;
  int width_ = 0;
  int content_height_ = 0;
};

// One attachment: a button that asks for its preview, with a number
// badge, a state overlay and a remove button.
class AttachmentTile : public QWidget {
  Q_OBJECT

 public:
  AttachmentTile(PromptAttachments::Item item, int number, std::function<void(QUuid)> preview,
                 std::function<void()> remove, QWidget* parent = nullptr);

  const PromptAttachments::Item& item() const { return item_; }
  int number() const { return number_; }
  QToolButton* remove_button() const { return remove_button_; }
  void Remove();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowRemoveButton();

  PromptAttachments::Item item_;
  int number_;
  std::function<void(QUuid)> preview_;
  std::function<void()> remove_;
  QToolButton* remove_button_;
  QWidget* spinner_ = nullptr;
  bool hovering_ = false;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_ATTACHMENT_SHELF_H_

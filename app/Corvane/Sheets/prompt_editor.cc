/*
 * Decides for each drag or paste whether its contents become attachments or stay with the plain
 * text editor. Both routes share the same test, OffersAttachments, and the same hand-over, Attach,
 * and both first require Attaching to hold. Drags also drive a hover flag whose changes are
 * signalled for the drop cue, which the overlay class at the end paints.
 */
#include "app/Corvane/Sheets/prompt_editor.h"

#include <QDragEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>

#include "app/Vitrel/Sources/drop_content.h"

namespace corvane::sheets {

using vitrel::DropContent;
using vitrel::DropItem;

PromptEditor::PromptEditor(QWidget* parent) : QPlainTextEdit(parent) {
  setAccessibleName(QStringLiteral("Prompt"));
  setTabChangesFocus(true);
}

void PromptEditor::SetAttachments(PromptAttachments* attachments) {
  attachments_ = attachments;
  // Losing the model or its support in the middle of a drag ends the hover here, without waiting
  // for a leave event.
  if (!Attaching()) SetHovering(false);
}

bool PromptEditor::Attaching() const { return attachments_ && attachments_->supported() && isEnabled(); }

bool PromptEditor::OffersAttachments(const QMimeData& mime, bool paste) {
  const QList<QUrl> urls = mime.urls();
  // One local file is enough, and this comes before the text check, so a copied file that also
  // carries its name as text still attaches.
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); })) return true;
  bool image = mime.hasFormat(QStringLiteral("image/png")) || mime.hasFormat(QStringLiteral("image/tiff")) ||
               mime.hasImage();
  if (!image) return false;
  // Cells copied as both picture and text therefore paste as text, yet the same contents dragged
  // in are accepted.
  return !paste || !mime.hasText();
}

// Dereferences attachments_ unchecked, so callers must have seen Attaching() return true first.
bool PromptEditor::Attach(const QMimeData& mime) {
  std::vector<DropItem> items = DropContent::Items(mime);
  std::erase_if(items, [](const DropItem& item) { return item.kind == DropItem::Kind::kText; });
  if (items.empty()) return false;
  attachments_->Add(items);
  return true;
}

bool PromptEditor::canInsertFromMimeData(const QMimeData* source) const {
  if (Attaching() && OffersAttachments(*source, true)) return true;
  return QPlainTextEdit::canInsertFromMimeData(source);
}

void PromptEditor::insertFromMimeData(const QMimeData* source) {
  // When Attach finds nothing but text items it returns false and the paste falls through to the
  // normal text insertion.
  if (Attaching() && OffersAttachments(*source, true) && Attach(*source)) return;
  QPlainTextEdit::insertFromMimeData(source);
}

void PromptEditor::SetHovering(bool hovering) {
  // Drag moves call this repeatedly; the early return reduces them to one signal per change. The
  // flag is stored before the signal because listeners read hovering().
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  Q_EMIT HoveringChanged(hovering);
}

void PromptEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (!Attaching() || !OffersAttachments(*event->mimeData(), false)) {
    event->ignore();
    return;
  }
  SetHovering(true);
  // Forcing a copy tells the drag source to keep its original, even if it proposed a move.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PromptEditor::dragMoveEvent(QDragMoveEvent* event) {
  if (!Attaching() || !OffersAttachments(*event->mimeData(), false)) {
    event->ignore();
    return;
  }
  SetHovering(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PromptEditor::dragLeaveEvent(QDragLeaveEvent* event) {
  SetHovering(false);
  event->accept();
}

void PromptEditor::dropEvent(QDropEvent* event) {
  // A drop arrives without a leave event, so the hover is cleared here, before the checks, and
  // ends even when the drop is refused.
  SetHovering(false);
  if (!Attaching() || !OffersAttachments(*event->mimeData(), false) || !Attach(*event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

const QString AttachmentDropOverlay::kText = QStringLiteral("Drop to attach");

AttachmentDropOverlay::AttachmentDropOverlay(QWidget* parent) : QWidget(parent) {
  // The overlay covers the whole composer, so mouse input has to pass through to the widgets
  // below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void AttachmentDropOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor accent = palette().color(QPalette::Highlight);
  QPainterPath shape;
  // The inset of 1 is half the pen width of 2, which keeps the dashed edge from being cut off.
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  QColor wash = accent;
  wash.setAlphaF(0.10);
  p.fillPath(shape, wash);
  QPen edge(accent, 2);
  edge.setDashPattern({3, 2});  // 6 on, 4 off at width 2
  p.setPen(edge);
  p.drawPath(shape);
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(accent);
  p.drawText(rect(), Qt::AlignCenter, kText);
}

}  // namespace corvane::sheets

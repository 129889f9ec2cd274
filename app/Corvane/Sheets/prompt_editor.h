// The multi-line editor of a prompt, which is also its attachments' drop
// target: files and images dragged onto it, and files and images pasted
// into it while it has focus, go to PromptAttachments::Add instead of
// becoming text. The paste path is the editor's own (canInsertFromMimeData
// and insertFromMimeData), so every way of pasting attaches alike and a
// paste into any other field is untouched.
//
//   auto* editor = new PromptEditor;
//   editor->SetAttachments(attachments.get());  // null: a plain editor
//   connect(editor, &PromptEditor::HoveringChanged, overlay, &QWidget::setVisible);
//
// A drag is taken when it carries local file URLs, PNG or TIFF; anything
// else (plain text, web links) is refused and shows no hover. A paste
// attaches local files, and image data only when it carries no plain text
// as well (such mixed contents are left to the editor's own paste). What
// becomes of each item is the model's business. Main thread only.
#ifndef CORVANE_SHEETS_PROMPT_EDITOR_H_
#define CORVANE_SHEETS_PROMPT_EDITOR_H_

#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "app/Corvane/Sheets/prompt_attachments.h"

namespace corvane::sheets {

class PromptEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit PromptEditor(QWidget* parent = nullptr);

  // Attachments are taken while set, supported and the editor is enabled.
  void SetAttachments(PromptAttachments* attachments);
  bool Attaching() const;
  bool hovering() const { return hovering_; }

  // Whether mime is something to attach: local files, or PNG or TIFF data
  // (for a paste only without plain text beside it).
  static bool OffersAttachments(const QMimeData& mime, bool paste);

 Q_SIGNALS:
  // Once when an acceptable drag comes over the editor, once when it goes.
  void HoveringChanged(bool hovering);

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SetHovering(bool hovering);
  // Hands the mime's non-text items to the model; false when there are none.
  bool Attach(const QMimeData& mime);

  QPointer<PromptAttachments> attachments_;
  bool hovering_ = false;
};

// The "Drop to attach" cue laid over the composer while a drag hovers; it
// takes no mouse events.
class AttachmentDropOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentDropOverlay(QWidget* parent = nullptr);
  static const QString kText;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_PROMPT_EDITOR_H_

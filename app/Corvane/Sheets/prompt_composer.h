// The prompt field of the creation sheets: a framed editor 96 to 160
// pixels tall with a placeholder, the attachment shelf under the text, the
// drop target and its "Drop to attach" cue, and a bar of controls that the
// sheet fills.
//
//   auto* composer = new PromptComposer(PromptComposer::kPlaceholder, attachments.get());
//   composer->bar()->addWidget(agent_menu);
//   connect(composer->editor(), &QPlainTextEdit::textChanged, ...);
//
// Attachments are active while the editor shows, the attachments are set
// and supported and the composer is enabled: only then do the shelf, the
// drop target and the cue appear. The preview copies are removed when the
// composer is hidden. Main thread only.
#ifndef CORVANE_SHEETS_PROMPT_COMPOSER_H_
#define CORVANE_SHEETS_PROMPT_COMPOSER_H_

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QString>

#include "app/Corvane/Sheets/attachment_shelf.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/prompt_editor.h"

namespace corvane::sheets {

class PromptComposer : public QFrame {
  Q_OBJECT

 public:
  static const QString kPlaceholder;  // "What should the agent do? (optional)"
  static constexpr int kMinEditorHeight = 96;
  static constexpr int kMaxEditorHeight = 160;

  // attachments may be null (no attachments at all) and outlives the
  // composer.
  PromptComposer(const QString& placeholder, PromptAttachments* attachments, QWidget* parent = nullptr);

  PromptEditor* editor() const { return editor_; }
  QHBoxLayout* bar() const { return bar_; }
  // Null while no attachment shows.
  AttachmentShelf* shelf() const { return shelf_; }
  AttachmentDropOverlay* overlay() const { return overlay_; }

  // False shows only the control bar.
  void SetShowsEditor(bool shows);
  void SetAttachments(PromptAttachments* attachments);
  PromptAttachments* active_attachments() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Update();
  void FitEditor();

  QPointer<PromptAttachments> attachments_;
  bool shows_editor_ = true;
  PromptEditor* editor_;
  QWidget* shelf_place_;
  AttachmentShelf* shelf_ = nullptr;
  QFrame* divider_;
  QWidget* bar_widget_;
  QHBoxLayout* bar_;
  AttachmentDropOverlay* overlay_;
  QMetaObject::Connection items_changed_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_PROMPT_COMPOSER_H_

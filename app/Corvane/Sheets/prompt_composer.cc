/*
 * Builds a framed prompt field whose visible parts all follow from one pass, Update, which rereads
 * the attachment model, the enabled state and the editor's hover flag. Signals from the model,
 * from the editor and from enable changes lead into that pass, so no part keeps a state of its
 * own. Height is handled apart: FitEditor runs on text changes and, through the event filter, on
 * editor resizes. The frame, fill and focus edge are painted here, beneath children that leave
 * their backgrounds unfilled.
 */
#include "app/Corvane/Sheets/prompt_composer.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace corvane::sheets {

const QString PromptComposer::kPlaceholder = QStringLiteral("What should the agent do? (optional)");

PromptComposer::PromptComposer(const QString& placeholder, PromptAttachments* attachments, QWidget* parent)
    : QFrame(parent),
      attachments_(attachments),
      editor_(new PromptEditor(this)),
      shelf_place_(new QWidget(this)),
      divider_(new QFrame(this)),
      bar_widget_(new QWidget(this)),
      bar_(new QHBoxLayout(bar_widget_)),
      overlay_(new AttachmentDropOverlay(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  editor_->setPlaceholderText(placeholder);
  editor_->setFrameShape(QFrame::NoFrame);
  // An unfilled viewport lets the rounded base colour from paintEvent show through; a filled one
  // would cover it with a square block.
  editor_->viewport()->setAutoFillBackground(false);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->document()->setDocumentMargin(4);
  editor_->installEventFilter(this);
  column->addWidget(editor_);
  auto* shelf_column = new QVBoxLayout(shelf_place_);
  shelf_column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(shelf_place_);
  divider_->setFrameShape(QFrame::HLine);
  divider_->setFrameShadow(QFrame::Plain);
  divider_->setFixedHeight(1);
  column->addWidget(divider_);
  bar_->setContentsMargins(8, 5, 8, 5);
  bar_->setSpacing(8);
  bar_widget_->setAutoFillBackground(false);
  column->addWidget(bar_widget_);
  overlay_->hide();
  // The bool is dropped because Update asks the editor for hovering() itself.
  connect(editor_, &PromptEditor::HoveringChanged, this, [this](bool) { Update(); });
  connect(editor_->document(), &QTextDocument::contentsChanged, this, &PromptComposer::FitEditor);
  // The initializer has only stored the pointer; this call makes the connections and runs the
  // first Update.
  SetAttachments(attachments);
  FitEditor();
}

void PromptComposer::SetShowsEditor(bool shows) {
  shows_editor_ = shows;
  Update();
}

void PromptComposer::SetAttachments(PromptAttachments* attachments) {
  // Drops the previous model's item signal; on the first call the handle is empty and disconnect
  // does nothing.
  disconnect(items_changed_);
  attachments_ = attachments;
  if (attachments_) {
    items_changed_ = connect(attachments_, &PromptAttachments::ItemsChanged, this, &PromptComposer::Update);
    connect(attachments_, &PromptAttachments::SupportedChanged, this, &PromptComposer::Update, Qt::UniqueConnection);
  }
  Update();
}

// The composer's own enabled state is not part of this answer. Update tests it separately for the
// editor and the overlay, so a filled shelf stays visible while the composer is disabled.
PromptAttachments* PromptComposer::active_attachments() const {
  if (!shows_editor_ || !attachments_ || !attachments_->supported()) return nullptr;
  return attachments_;
}

void PromptComposer::Update() {
  PromptAttachments* active = active_attachments();
  editor_->setVisible(shows_editor_);
  divider_->setVisible(shows_editor_);
  // Must come before the overlay line, since handing over null can end a hover. That emits
  // HoveringChanged and re-enters Update once; the nested pass finds the flag already false and
  // goes no deeper.
  editor_->SetAttachments(isEnabled() ? active : nullptr);
  bool shelf = active && !active->items().empty();
  if (shelf && !shelf_) {
    // The callback holds a QPointer, so a preview request after the model's destruction does
    // nothing.
    QPointer<PromptAttachments> model = active;
    shelf_ = new AttachmentShelf(active, [model](QUuid id) {
      if (model) model->OpenPreview(id);
    }, shelf_place_);
    shelf_place_->layout()->addWidget(shelf_);
  } else if (!shelf && shelf_) {
    // deleteLater keeps the widget alive until the event loop runs again, so it is hidden at once;
    // the null pointer lets a later Update build a fresh shelf.
    shelf_->hide();
    shelf_->deleteLater();
    shelf_ = nullptr;
  }
  shelf_place_->setVisible(shelf);
  overlay_->setVisible(editor_->hovering() && active && isEnabled());
  overlay_->raise();
  update();
}

void PromptComposer::FitEditor() {
  // Grows with its text between the two bounds; past them it scrolls.
  QFontMetrics metrics(editor_->font());
  int lines = editor_->document()->lineCount();
  for (QTextBlock b = editor_->document()->begin(); b.isValid(); b = b.next())
    if (b.layout()) lines += std::max(0, b.layout()->lineCount() - 1);
  int height = lines * metrics.lineSpacing() + 12 + 8;
  // With a line spacing of 17, a count of 3 gives 71 and is raised to 96, while 10 gives 190 and
  // is cut to 160.
  editor_->setFixedHeight(std::clamp(height, kMinEditorHeight, kMaxEditorHeight));
}

bool PromptComposer::eventFilter(QObject* watched, QEvent* event) {
  // The focus edge is drawn by the composer, not the editor, so a focus change there has to
  // repaint this widget.
  if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  // A new width can wrap the text differently. The fixed height set in response may resize the
  // editor again, which ends once the height repeats.
  if (watched == editor_ && event->type() == QEvent::Resize) FitEditor();
  return QFrame::eventFilter(watched, event);
}

void PromptComposer::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) Update();
}

void PromptComposer::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The overlay belongs to no layout, so its size is kept equal to the composer's here.
  overlay_->setGeometry(rect());
}

void PromptComposer::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (attachments_) attachments_->RemovePreviews();
}

void PromptComposer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  QColor base = palette().color(QPalette::Base);
  if (!isEnabled()) base.setAlphaF(0.5);
  p.fillPath(shape, base);
  QColor wash = palette().color(QPalette::WindowText);
  wash.setAlphaF(0.03);
  p.save();
  // Clipping keeps the bar's wash inside the rounded bottom corners; restore lifts the clip before
  // the border is stroked.
  p.setClipPath(shape);
  p.fillRect(bar_widget_->geometry(), wash);
  p.restore();
  bool focused = editor_->hasFocus();
  QColor edge = focused ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
  if (focused) edge.setAlphaF(0.7);
  qreal line = focused ? 2 : 1;
  p.setPen(QPen(edge, line));
  QPainterPath border;
  // Insetting by half the pen width keeps the stroke inside the widget: a focused width of 2 moves
  // the path in by 1 and covers pixels 0 to 2.
  border.addRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 8, 8);
  p.drawPath(border);
}

}  // namespace corvane::sheets

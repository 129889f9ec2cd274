/*
 * Keeps a plain monospaced editor in step with a value held elsewhere. User edits leave through
 * Edited, while text set from outside is compared first and then written under a flag that
 * silences the echo. Escape, pasting and the enabled state are handled in overrides of the base
 * editor.
 */
#include "app/Corvane/Sheets/script_editor.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextLayout>

namespace corvane::sheets {

ScriptEditor::ScriptEditor(QWidget* parent) : QPlainTextEdit(parent) {
  setFont(Font());
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(false);
  setUndoRedoEnabled(true);
  document()->setDocumentMargin(4);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!setting_) Q_EMIT Edited(Text());
  });
  SyncColour();
}

QFont ScriptEditor::Font() {
  static const QFont font = [] {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Scales from the application's default size: 13 points give 12. The static keeps the first
    // result for later calls.
    f.setPointSizeF(QFont().pointSizeF() * 12.0 / 13.0);
    f.setWeight(QFont::Normal);
    return f;
  }();
  return font;
}

void ScriptEditor::SetText(const std::string& text) {
  // setPlainText resets the caret and undo history, so an Edited value coming straight back must
  // stop here.
  if (Text() == text) return;
  // textChanged fires inside setPlainText, so the flag has to surround the call.
  setting_ = true;
  setPlainText(QString::fromStdString(text));
  setting_ = false;
}

std::string ScriptEditor::Text() const { return toPlainText().toStdString(); }

void ScriptEditor::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers held =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // An input method's composition shows as the block's pre-edit text.
  const QTextLayout* layout = textCursor().block().layout();
  const bool composing = layout != nullptr && !layout->preeditAreaText().isEmpty();
  // During composition Escape goes on to the base class. A plain one is accepted even without
  // on_cancel, so it does not travel up to a parent widget.
  if (event->key() == Qt::Key_Escape && held == Qt::NoModifier && !composing) {
    event->accept();
    if (on_cancel) on_cancel();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ScriptEditor::insertFromMimeData(const QMimeData* source) {
  // Styled text arrives as plain text in the editor's font.
  if (source->hasText()) insertPlainText(source->text());
}

void ScriptEditor::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) SyncColour();
}

void ScriptEditor::SyncColour() {
  setReadOnly(!isEnabled());
  // Starts from the widget's palette but takes the text colour from the application's, so repeated
  // switches do not build on an earlier override. The palette change raises no EnabledChange,
  // hence no recursion.
  QPalette p = palette();
  p.setColor(QPalette::Text, isEnabled() ? QPalette().color(QPalette::Active, QPalette::Text)
                                         : QPalette().color(QPalette::Disabled, QPalette::Text));
  setPalette(p);
}

}  // namespace corvane::sheets

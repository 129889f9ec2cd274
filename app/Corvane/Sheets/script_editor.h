// ScriptEditor: the plain-text editor of the project settings sheet for the
// copy-files list and the local scripts: monospaced, wrapping at its width,
// no rich text. Every edit goes back through Edited at once; SetText with
// the text it already holds leaves the caret, selection and undo history
// alone. A plain Escape (no modifier, no input-method composition) runs
// on_cancel instead of reaching the editor.
//
//   auto* setup = new ScriptEditor;
//   setup->on_cancel = close;
//   connect(setup, &ScriptEditor::Edited, [&](const std::string& t) { model.SetSetup(t); });
//   setup->SetText(model.setup());   // after every change of the model
//
// Main thread only.
#ifndef CORVANE_SHEETS_SCRIPT_EDITOR_H_
#define CORVANE_SHEETS_SCRIPT_EDITOR_H_

#include <QPlainTextEdit>
#include <functional>
#include <string>

namespace corvane::sheets {

class ScriptEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ScriptEditor(QWidget* parent = nullptr);

  // The monospaced font of the editor, also used for read-only scripts.
  static QFont Font();

  // Replaces the text only when it differs.
  void SetText(const std::string& text);
  std::string Text() const;

  // Run on a plain Escape; without one, Escape does nothing.
  std::function<void()> on_cancel;

 Q_SIGNALS:
  void Edited(const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void SyncColour();
  bool setting_ = false;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_SCRIPT_EDITOR_H_

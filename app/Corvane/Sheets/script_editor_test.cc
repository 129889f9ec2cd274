// The script editor offscreen: edits reach the value at once and an equal
// value leaves the caret alone; Escape runs the host's cancel only when
// plain; pasted rich text arrives plain; long lines wrap.
#include "app/Corvane/Sheets/script_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

using corvane::sheets::ScriptEditor;

class ScriptEditorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void EditsFlowBackAndTheCaretStays() {
    ScriptEditor editor;
    std::string value;
    QObject::connect(&editor, &ScriptEditor::Edited, [&](const std::string& t) { value = t; });
    editor.SetText("make\n");
    QCOMPARE(value, "");  // set from outside: no echo
    editor.show();
    editor.setFocus();
    QTextCursor c = editor.textCursor();
    c.setPosition(2);
    editor.setTextCursor(c);
    QTest::keyClicks(&editor, "--\"x\"");
    QCOMPARE(value, "ma--\"x\"ke\n");  // no substitutions
    editor.SetText(value);
    QCOMPARE(editor.textCursor().position(), 7);
    editor.SetText("other");
    QCOMPARE(editor.Text(), "other");
    QTest::keyClicks(&editor, "y");
    QCOMPARE(value, editor.Text());
    editor.undo();
    QCOMPARE(value, "other");
  }

  void PlainEscapeCancels() {
    ScriptEditor editor;
    editor.show();
    QTest::keyClick(&editor, Qt::Key_Escape);  // no cancel: nothing
    int cancels = 0;
    editor.on_cancel = [&] { ++cancels; };
    QTest::keyClick(&editor, Qt::Key_Escape);
    QCOMPARE(cancels, 1);
    for (Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
      QTest::keyClick(&editor, Qt::Key_Escape, m);
    }
    QCOMPARE(cancels, 1);
    QCOMPARE(editor.Text(), "");
  }

  void PastesPlainAndWraps() {
    ScriptEditor editor;
    QMimeData* rich = new QMimeData;
    rich->setHtml("<b>bold</b> text");
    rich->setText("bold text");
    QApplication::clipboard()->setMimeData(rich);
    editor.paste();
    QCOMPARE(editor.Text(), "bold text");
    QVERIFY(!editor.document()->toHtml().contains("font-weight:700"));
    QCOMPARE(editor.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(editor.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    editor.setEnabled(false);
    QVERIFY(editor.isReadOnly());
    editor.setEnabled(true);
    QVERIFY(!editor.isReadOnly());
  }
};

QTEST_MAIN(ScriptEditorTest)
#include "script_editor_test.moc"

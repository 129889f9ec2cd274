/*
 * Checks PlainTip from both sides: text that looks like markup must come back as rich text that
 * renders to the original, and other text must come back unchanged.
 */
#include "app/Corvane/State/plain_tip.h"

#include <QGuiApplication>
#include <QTest>
#include <QTextDocument>

namespace corvane::state {
namespace {

class PlainTipTest : public QObject {
  Q_OBJECT
 private slots:
  // What the tooltip shows is the text itself, whatever it holds.
  void ShowsTheTextItself() {
    const QString texts[] = {
        "<b>x</b><img src=q>",
        "<a href=\"https://example.invalid/\">feature</a>",
        "2 commits not pushed to origin/<i>x</i>\n1 commit on origin/<i>x</i> to pull",
        "<p>a  &amp;  b</p>\n\n  indented",
    };
    for (const QString& text : texts) {
      const QString tip = PlainTip(text);
      // Qt has to take the tip for rich text, or the wrapper and the escapes would show up
      // literally.
      QVERIFY2(Qt::mightBeRichText(tip), qPrintable(tip));
      QTextDocument shown;
      shown.setHtml(tip);
      QCOMPARE(shown.toPlainText(), text);
      QVERIFY(!tip.contains("<b>") && !tip.contains("<img") && !tip.contains("<a "));
    }
  }

  void LeavesOtherTextAlone() {
    // "1 < 2" has an angle bracket but is not taken for markup, so it must stay unescaped.
    for (const QString& text : {QString(), QString("Hide Sessions\n3 commits not on main"), QString("1 < 2")}) {
      QCOMPARE(PlainTip(text), text);
    }
  }
};

}  // namespace
}  // namespace corvane::state

QTEST_MAIN(corvane::state::PlainTipTest)
#include "plain_tip_test.moc"

#include "app/Corvane/State/plain_alert.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

namespace corvane::state {
namespace {

class PlainAlertTest : public QObject {
  Q_OBJECT
 private slots:
  // A daemon error or a script's output that looks like markup stays text:
  // no label of the alert reads it as rich text or opens its link.
  void MarkupStaysText() {
    const QString hostile = QStringLiteral("<a href=\"http://example.invalid/\">Open me</a><b>bold</b>");
    QMessageBox box;
    box.setText(hostile);
    box.setInformativeText(hostile);
    ShowTextsPlain(&box);
    box.show();
    int texts = 0;
    for (QLabel* label : box.findChildren<QLabel*>()) {
      if (label->text() != hostile) continue;
      ++texts;
      QCOMPARE(label->textFormat(), Qt::PlainText);
      QVERIFY(!label->openExternalLinks());
      QVERIFY(!(label->textInteractionFlags() & Qt::LinksAccessibleByMouse));
    }
    QCOMPARE(texts, 2);
  }
};

}  // namespace
}  // namespace corvane::state

QTEST_MAIN(corvane::state::PlainAlertTest)
#include "plain_alert_test.moc"

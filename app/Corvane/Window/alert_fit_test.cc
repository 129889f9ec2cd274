// Alerts offscreen: wide enough for their titles, and Return never on the
// destructive button.
#include "app/Corvane/Window/alert_fit.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using corvane::window::AlertTitleWidth;
using corvane::window::FitAlert;

class AlertFitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void WideEnoughForTheTitle() {
    for (const QString& title : {QString("Remove github.example.com?"),
                                 QString("Could not check out #1 into a new workspace")}) {
      QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Cancel);
      FitAlert(&box);
      box.show();
      QVERIFY2(box.width() >= AlertTitleWidth(&box), qPrintable(QString("%1 < %2").arg(box.width()).arg(AlertTitleWidth(&box))));
      QVERIFY(AlertTitleWidth(&box) > QFontMetrics(box.font()).horizontalAdvance(title));
    }
  }

  // Set or left to the dialog, a destructive default yields to Cancel; an
  // alert without a destructive button keeps its default.
  void ReturnIsNeverDestructive() {
    for (bool set : {false, true}) {
      QMessageBox box(QMessageBox::Warning, "Remove x?", "Remove x?", QMessageBox::Cancel);
      QPushButton* remove = box.addButton("Remove Account", QMessageBox::DestructiveRole);
      if (set) box.setDefaultButton(remove);
      FitAlert(&box);
      box.show();
      QCOMPARE(box.defaultButton(), box.button(QMessageBox::Cancel));
    }
    QMessageBox plain(QMessageBox::Question, "Switch?", "Switch?", QMessageBox::Cancel);
    QPushButton* yes = plain.addButton("Switch", QMessageBox::AcceptRole);
    plain.setDefaultButton(yes);
    FitAlert(&plain);
    QCOMPARE(plain.defaultButton(), yes);
  }
};

QTEST_MAIN(AlertFitTest)
#include "alert_fit_test.moc"

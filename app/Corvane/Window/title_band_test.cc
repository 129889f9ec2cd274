// The band on a real (offscreen) main window: double-clicks on empty
// toolbar space, near a button, on a hidden button's spot and on a label;
// single clicks; the strip under the toolbar.
#include "app/Corvane/Window/title_band.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace corvane::window;

class TitleBandTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs the cases on one window without resetting it, so each starts in the state the last one
  // left. The band is in no layout and keeps its geometry when the window is maximised, so the
  // coordinates stay valid.
  void Band() {
    QMainWindow window;
    window.resize(800, 500);
    // Declared after window, so it is destroyed first and window never tries to delete this stack
    // object as its child.
    QWidget band(&window);  // stands for the toolbar row: a plain widget with fixed children
    band.setGeometry(0, 0, 800, 40);
    band.installEventFilter(new TitleBand(&band));
    auto* button = new QToolButton(&band);
    button->setGeometry(100, 5, 30, 30);
    auto* hidden = new QToolButton(&band);
    hidden->setGeometry(300, 5, 30, 30);
    hidden->hide();
    auto* label = new QLabel("orvik · main", &band);
    label->setGeometry(500, 5, 120, 30);
    auto* box = new QWidget(&band);
    box->setGeometry(650, 0, 100, 40);
    // Only box is hidden explicitly. The button in it does not report isHidden itself, so it is
    // left out only because the search never enters box.
    box->hide();
    auto* inside_hidden = new QToolButton(box);
    inside_hidden->setGeometry(10, 5, 30, 30);
    window.show();

    struct Case {
      const char* name;
      QWidget* target;
      QPoint at;  // in target's coordinates
      bool toggles;
    };
    // The button covers x 100 to 129 and y 5 to 34, and the margin extends that to 137 and 42. So
    // 137 is still near and 139 is empty space.
    const Case cases[] = {
        {"empty space", &band, {20, 20}, true},
        {"on the button", button, {15, 15}, false},
        {"7 px right of the button", &band, {137, 20}, false},
        {"7 px left of the button", &band, {93, 20}, false},
        {"3 px below the button", &band, {115, 37}, false},
        {"9 px right of the button", &band, {139, 20}, true},
        {"a hidden button's spot", &band, {315, 20}, true},
        {"inside a hidden view", &band, {675, 20}, true},
        {"a label, no control", label, {10, 10}, true},
    };
    for (const Case& c : cases) {
      const bool before = window.isMaximized();
      QTest::mouseDClick(c.target, Qt::LeftButton, {}, c.at);
      // The state must change exactly when toggles is true: from maximised, a toggling case
      // expects false. Five of the nine cases toggle, so the loop ends maximised.
      QVERIFY2(window.isMaximized() == (before != c.toggles), c.name);
    }
    // Neither click may toggle: the first sends no double-click event, and the second has the
    // wrong button.
    const bool before = window.isMaximized();
    QTest::mouseClick(&band, Qt::LeftButton, {}, {20, 20});
    QCOMPARE(window.isMaximized(), before);
    QTest::mouseDClick(&band, Qt::RightButton, {}, {20, 20});
    QCOMPARE(window.isMaximized(), before);
  }

  void RealToolbar() {
    QMainWindow window;
    window.resize(800, 500);
    auto* toolbar = window.addToolBar("main");
    toolbar->setMovable(false);
    toolbar->installEventFilter(new TitleBand(toolbar));
    QAction* back = toolbar->addAction("Back");
    window.show();
    // The toolbar makes this button for the action itself; without one there would be nothing to
    // click.
    QWidget* button = toolbar->widgetForAction(back);
    QVERIFY(button);
    QTest::mouseDClick(button, Qt::LeftButton, {}, button->rect().center());
    QVERIFY(!window.isMaximized());
    // Twenty pixels from the right end is far from Back, the only action, at the left.
    QTest::mouseDClick(toolbar, Qt::LeftButton, {}, {toolbar->width() - 20, toolbar->height() / 2});
    QVERIFY(window.isMaximized());
  }

  void Gap() {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* gap = new TitlebarGap;
    column->addWidget(gap);
    column->addWidget(new QWidget, 1);
    window.resize(600, 400);
    window.show();
    QCOMPARE(gap->height(), TitlebarGap::kHeight);
    QVERIFY(!window.isMaximized());
    QTest::mouseDClick(gap, Qt::LeftButton, {}, {50, 4});
    QVERIFY(window.isMaximized());
    // The second double-click must restore the window, which shows that the strip toggles rather
    // than only maximises.
    QTest::mouseDClick(gap, Qt::LeftButton, {}, {50, 4});
    QVERIFY(!window.isMaximized());
    // A press asks the window manager to move the window; offscreen there is
    // none, and the press changes nothing else.
    QTest::mousePress(gap, Qt::LeftButton, {}, {50, 4});
    QTest::mouseRelease(gap, Qt::LeftButton, {}, {50, 4});
    QVERIFY(!window.isMaximized());
  }
};

QTEST_MAIN(TitleBandTest)
#include "title_band_test.moc"

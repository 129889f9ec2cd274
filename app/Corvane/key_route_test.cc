// The key route: which repeats it drops, and, through the platform's own
// key path on a real window, that a held Ctrl+Tab moves one tab.
#include "app/Corvane/key_route.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <map>
#include <vector>

#include "app/Corvane/menu_builder.h"

using namespace corvane::app;
using corvane::shortcuts::ShortcutId;

Q_DECLARE_METATYPE(QEvent::Type)

namespace {

// The terminal's stand-in: takes the focus and records the key presses
// and releases that reach it.
class KeySink : public QWidget {
 public:
  KeySink() { setFocusPolicy(Qt::StrongFocus); }
  QList<std::pair<int, bool>> presses;  // key, auto-repeat
  int releases = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override { presses.append({e->key(), e->isAutoRepeat()}); }
  void keyReleaseEvent(QKeyEvent* e) override {
    ++releases;
    e->accept();
  }
};

}  // namespace

class KeyRouteTest : public QObject {
  Q_OBJECT

 private slots:
  void Route_data() {
    QTest::addColumn<QEvent::Type>("type");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("dropped");
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    QTest::newRow("first press of next tab") << QEvent::KeyPress << int(Qt::Key_Tab) << ctrl << false << false;
    QTest::newRow("held next tab") << QEvent::KeyPress << int(Qt::Key_Tab) << ctrl << true << true;
    QTest::newRow("held next tab, its override") << QEvent::ShortcutOverride << int(Qt::Key_Tab) << ctrl << true << true;
    QTest::newRow("held previous tab as Backtab") << QEvent::KeyPress << int(Qt::Key_Backtab) << (ctrl | shift) << true
                                                   << true;
    QTest::newRow("held next workspace") << QEvent::KeyPress << int(Qt::Key_Down) << (ctrl | shift) << true << true;
    QTest::newRow("held previous workspace, keypad arrow")
        << QEvent::KeyPress << int(Qt::Key_Up) << (ctrl | shift | int(Qt::KeypadModifier)) << true << true;
    QTest::newRow("Alt makes the flags differ") << QEvent::KeyPress << int(Qt::Key_Tab) << (ctrl | alt) << true << false;
    QTest::newRow("plain Tab held") << QEvent::KeyPress << int(Qt::Key_Tab) << 0 << true << false;
    QTest::newRow("another command held") << QEvent::KeyPress << int(Qt::Key_T) << (ctrl | shift) << true << false;
    QTest::newRow("pane focus held") << QEvent::KeyPress << int(Qt::Key_Down) << alt << true << false;
    QTest::newRow("release of a held chord") << QEvent::KeyRelease << int(Qt::Key_Tab) << ctrl << true << false;
  }
  void Route() {
    QFETCH(QEvent::Type, type);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(bool, repeat);
    QFETCH(bool, dropped);
    QKeyEvent event(type, key, Qt::KeyboardModifiers(mods), QString(), repeat);
    QCOMPARE(corvane::app::Route(event), dropped ? KeyRoute::kDropped : KeyRoute::kGoesOn);
  }

  // X11's repeats as Qt 6.4 passes them on when the repeat's press was
  // not queued yet: unflagged, but the press at its release's time.
  void UnflaggedRepeats() {
    struct Key {
      QEvent::Type type;
      quint32 scan;
      quint64 at;
      bool flagged = false;
    };
    const QEvent::Type press = QEvent::KeyPress, release = QEvent::KeyRelease;
    struct Case {
      const char* name;
      std::vector<Key> keys;  // the last one is asked about
      bool repeat;
    } cases[] = {
        {"a first press", {{press, 23, 100}}, false},
        {"a flagged repeat", {{press, 23, 100, true}}, true},
        {"release and press at one time", {{press, 23, 100}, {release, 23, 700}, {press, 23, 700}}, true},
        {"its shortcut override", {{release, 23, 700}, {QEvent::ShortcutOverride, 23, 700}}, true},
        {"pressed again by hand", {{press, 23, 100}, {release, 23, 180}, {press, 23, 260}}, false},
        {"another key at the same time", {{release, 23, 700}, {press, 24, 700}}, false},
        {"no scan code (synthetic)", {{release, 0, 700}, {press, 0, 700}}, false},
    };
    for (const Case& c : cases) {
      KeyRepeats repeats;
      bool got = false;
      for (const Key& k : c.keys) {
        QKeyEvent e(k.type, Qt::Key_Tab, Qt::ControlModifier, k.scan, 0, 0, "\t", k.flagged);
        e.setTimestamp(k.at);
        got = repeats.Repeat(e);
      }
      QVERIFY2(got == c.repeat, c.name);
    }
    // What the route then does with one.
    QKeyEvent e(press, Qt::Key_Tab, Qt::ControlModifier, 23, 0, 0, "\t");
    QCOMPARE(corvane::app::Route(e, true), KeyRoute::kDropped);
    QCOMPARE(corvane::app::Route(e, false), KeyRoute::kGoesOn);
  }

  // The filter drops an unflagged repeat of Ctrl+Tab before the widget
  // sees it, and lets the first press through.
  void FilterDropsUnflaggedRepeats() {
    KeySink sink;
    KeyRouteFilter route;
    qApp->installEventFilter(&route);
    auto send = [&](QEvent::Type type, quint64 at) {
      QKeyEvent e(type, Qt::Key_Tab, Qt::ControlModifier, 23, 0, 0, "\t", false);
      e.setTimestamp(at);
      QApplication::sendEvent(&sink, &e);
    };
    send(QEvent::KeyPress, 100);
    send(QEvent::KeyRelease, 700);
    send(QEvent::KeyPress, 700);
    send(QEvent::KeyRelease, 733);
    send(QEvent::KeyPress, 733);
    send(QEvent::KeyRelease, 900);
    qApp->removeEventFilter(&route);
    QCOMPARE(sink.presses, (QList<std::pair<int, bool>>{{Qt::Key_Tab, false}}));
  }

  // A held key as X11 delivers it: a press, then repeated release and
  // press pairs marked as repeats, then the real release.
  void HeldChordMovesOnce() {
    std::map<ShortcutId, int> performed;
    MenuTarget target;
    target.perform = [&](ShortcutId id, int) { ++performed[id]; };
    QMainWindow window;
    window.setMenuBar(MainMenu(target, {}));
    auto* sink = new KeySink;
    window.setCentralWidget(sink);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    sink->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), sink);
    QWindow* w = window.windowHandle();

    auto hold = [&](Qt::Key key, Qt::KeyboardModifiers mods, const QString& text, int repeats) {
      qt_handleKeyEvent(w, QEvent::KeyPress, key, mods, text, false);
      for (int i = 0; i < repeats; ++i) {
        qt_handleKeyEvent(w, QEvent::KeyRelease, key, mods, text, true);
        qt_handleKeyEvent(w, QEvent::KeyPress, key, mods, text, true);
      }
      qt_handleKeyEvent(w, QEvent::KeyRelease, key, mods, text, false);
    };

    // Without the route every repeat acts: the harness can see the fault.
    hold(Qt::Key_Tab, Qt::ControlModifier, "\t", 3);
    QCOMPARE(performed[ShortcutId::kNextTab], 4);
    performed.clear();

    KeyRouteFilter route;
    qApp->installEventFilter(&route);
    hold(Qt::Key_Tab, Qt::ControlModifier, "\t", 5);
    QCOMPARE(performed[ShortcutId::kNextTab], 1);
    hold(Qt::Key_Tab, Qt::ControlModifier, "\t", 0);
    QCOMPARE(performed[ShortcutId::kNextTab], 2);
    hold(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "\t", 4);
    QCOMPARE(performed[ShortcutId::kPreviousTab], 1);
    hold(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, "", 4);
    QCOMPARE(performed[ShortcutId::kNextWorkspace], 1);
    // Nothing of the dropped repeats reached the terminal.
    QCOMPARE(sink->presses.size(), 0);

    // Repeats of other commands act each time.
    hold(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, "T", 2);
    QCOMPARE(performed[ShortcutId::kNewShellTab], 3);
    // Other keys, held, reach the terminal with every repeat; releases too.
    sink->releases = 0;
    hold(Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier, "\t", 2);
    QCOMPARE(sink->presses, (QList<std::pair<int, bool>>{{Qt::Key_Tab, false}, {Qt::Key_Tab, true}, {Qt::Key_Tab, true}}));
    QCOMPARE(sink->releases, 3);
    qApp->removeEventFilter(&route);
  }
};

QTEST_MAIN(KeyRouteTest)
#include "key_route_test.moc"

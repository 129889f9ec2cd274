/*
 * Runs QuitDelay::Wait on a real event loop, first through a table of operations that finish at
 * once, later, twice or not at all, then with a context destroyed while the wait is pending. Both
 * tests keep the finished callback, to report once more after the outcome is settled.
 */
#include "app/Corvane/quit_delay.h"

#include <QTest>
#include <QTimer>
#include <memory>

using corvane::app::QuitDelay::Wait;
using std::chrono::hours;
using std::chrono::milliseconds;

class QuitDelayTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Whichever comes first ends the wait, exactly once; the other's report
  // later does nothing.
  void FirstOneWins() {
    struct Case {
      const char* name;
      milliseconds limit;
      int finish_after_ms;  // -1: never; 0: inside the operation
    };
    for (const Case& c : {Case{"done at once", hours(1), 0}, Case{"done later", hours(1), 20},
                          Case{"never done", milliseconds(10), -1}, Case{"done after the limit", milliseconds(0), 50},
                          Case{"done twice", hours(1), 0}}) {
      QObject context;
      int done = 0;
      std::function<void()> finished_later;
      Wait(
          c.limit, &context,
          [&](std::function<void()> finished) {
            if (c.finish_after_ms == 0) {
              finished();
              if (std::string(c.name) == "done twice") finished();
            }
            if (c.finish_after_ms > 0) QTimer::singleShot(c.finish_after_ms, finished);
            finished_later = finished;
          },
          [&] { ++done; });
      QTRY_COMPARE_WITH_TIMEOUT(done, 1, 10000);
      finished_later();
      // Outlasts the 50 ms timer of "done after the limit", so that its late report arrives before
      // the count is checked again.
      QTest::qWait(80);
      QVERIFY2(done == 1, c.name);
    }
  }

  // A context gone before either: nothing runs.
  void ContextGone() {
    int done = 0;
    std::function<void()> finish;
    {
      QObject context;
      Wait(milliseconds(5), &context, [&](std::function<void()> finished) { finish = finished; }, [&] { ++done; });
    }
    QTest::qWait(30);
    // The 5 ms limit has passed by now, so this covers the operation's report as well as the
    // timer's.
    finish();
    QCOMPARE(done, 0);
  }
};

QTEST_GUILESS_MAIN(QuitDelayTest)
#include "quit_delay_test.moc"

#include "app/Vitrel/Sources/qt_event_loop.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <vector>

#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

using corvane::vitrel::EventLoop;
using corvane::vitrel::kReadable;
using corvane::vitrel::kWritable;
using corvane::vitrel::QtEventLoop;
using namespace std::chrono_literals;

namespace {

struct Pipe {
  Pipe() {
    int fds[2];
    QVERIFY(pipe(fds) == 0);
    r = corvane::sys::Fd(fds[0]);
    w = corvane::sys::Fd(fds[1]);
  }
  corvane::sys::Fd r, w;
};

}  // namespace

class QtEventLoopTest : public QObject {
  Q_OBJECT

 private slots:
  // A watch calls while the pipe holds data, stops while it waits for
  // nothing, and a callback that cancels its own watch is never called
  // again although the data is still there.
  void WatchIsLevelTriggeredAndCancelsItself() {
    QtEventLoop loop;
    Pipe p;
    std::vector<uint32_t> calls;
    bool cancel = false;
    EventLoop::Handle h = 0;
    auto watch = loop.Watch(p.r.get(), kReadable, [&](uint32_t ready) {
      calls.push_back(ready);
      if (cancel) loop.Cancel(h);
    });
    QVERIFY(watch.ok());
    h = *watch;
    QTest::qWait(20);
    QVERIFY(calls.empty());

    QVERIFY(!corvane::sys::WriteAll(p.w.get(), "x"));
    // Not read: called on turn after turn.
    QTRY_VERIFY(calls.size() >= 3);
    QCOMPARE(calls.front(), kReadable);

    loop.Modify(h, 0);
    calls.clear();
    QTest::qWait(20);
    QVERIFY(calls.empty());

    cancel = true;
    loop.Modify(h, kReadable);
    QTRY_COMPARE(calls.size(), size_t{1});
    QTest::qWait(20);
    QCOMPARE(calls.size(), size_t{1});
    QCOMPARE(loop.Active(), size_t{0});
    // Ended handles, unknown ones and 0 are ignored.
    loop.Cancel(h);
    loop.Cancel(0);
    loop.Modify(h, kReadable);
  }

  // Readable and writable are reported apart, each while asked for; a
  // hang-up reads as readable so that the read sees the end.
  void ReportsEachDirection() {
    QtEventLoop loop;
    Pipe p;
    uint32_t w_seen = 0;
    auto w = loop.Watch(p.w.get(), kWritable, [&](uint32_t ready) { w_seen |= ready; });
    QVERIFY(w.ok());
    QTRY_COMPARE(w_seen, kWritable);
    loop.Cancel(*w);

    uint32_t r_seen = 0;
    EventLoop::Handle h = 0;
    auto r = loop.Watch(p.r.get(), kReadable | kWritable, [&](uint32_t ready) {
      r_seen |= ready;
      char buf[16];
      if (read(p.r.get(), buf, sizeof buf) == 0) loop.Cancel(h);
    });
    QVERIFY(r.ok());
    h = *r;
    p.w.reset();
    QTRY_COMPARE(loop.Active(), size_t{0});
    QCOMPARE(r_seen, kReadable);

    QVERIFY(!loop.Watch(-1, kReadable, [](uint32_t) {}).ok());
  }

  // A single-shot timer runs once and on a later turn even at 0; a
  // repeating one runs until its callback cancels it; one cancelled
  // before its time never runs.
  void Timers() {
    QtEventLoop loop;
    int once = 0;
    loop.After(0ms, [&] { ++once; });
    QCOMPARE(once, 0);
    QTRY_COMPARE(once, 1);
    QTest::qWait(20);
    QCOMPARE(once, 1);

    int ticks = 0;
    EventLoop::Handle every = 0;
    every = loop.Every(2ms, [&] {
      if (++ticks == 3) loop.Cancel(every);
    });
    QTRY_COMPARE(ticks, 3);
    QTest::qWait(30);
    QCOMPARE(ticks, 3);

    bool ran = false;
    EventLoop::Handle late = loop.After(5ms, [&] { ran = true; });
    loop.Cancel(late);
    QTest::qWait(30);
    QVERIFY(!ran);
    QCOMPARE(loop.Active(), size_t{0});

    // A timer that adds another from its callback.
    int chained = 0;
    loop.After(1ms, [&] { loop.After(1ms, [&] { chained = 2; }); chained = 1; });
    QTRY_COMPARE(chained, 2);
  }

  // What is left when the loop goes is ended without running.
  void DestroyEndsEverything() {
    Pipe p;
    bool ran = false;
    {
      QtEventLoop loop;
      QVERIFY(loop.Watch(p.r.get(), kReadable, [&](uint32_t) { ran = true; }).ok());
      loop.After(1ms, [&] { ran = true; });
      QVERIFY(!corvane::sys::WriteAll(p.w.get(), "x"));
    }
    QTest::qWait(20);
    QVERIFY(!ran);
  }
};

QTEST_GUILESS_MAIN(QtEventLoopTest)
#include "qt_event_loop_test.moc"

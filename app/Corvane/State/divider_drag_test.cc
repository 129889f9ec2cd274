// The divider drag's reports and echo wait as scripts of steps on a clock
// that only moves when the script says, and the placement by ratio.
#include "app/Corvane/State/divider_drag.h"

#include <QTest>

using corvane::state::DividerDrag;
using corvane::state::MonotonicTime;
using corvane::state::SplitLengths;

// QTest runs Script and Placement once for each row of the _data slot with the same name; Limits
// has no table and runs once.
class DividerDragTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A script is steps "<op> <ratio> <ms>": m moves, e releases, t offers a
  // layout's ratio. The outcome of each is the reported ratio or "-" for m
  // and e, "take" or "keep" for t; then "await" and the awaited ratio
  // after the last step, or "idle".
  void Script_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("want");
    QTest::newRow("click without movement") << 0.5 << "e 0.5 0" << "- idle";
    QTest::newRow("first movement at once") << 0.5 << "m 0.6 0 e 0.6 10" << "0.6 - await 0.6";
    // The move at 149 ms is dropped and the one at 150 ms reported, so the bound itself counts as
    // elapsed. The next interval runs from 150: 200 is too early, 300 is just enough.
    QTest::newRow("reports 0.15 s apart")
        << 0.5 << "m 0.6 0 m 0.61 149 m 0.62 150 m 0.63 200 m 0.64 300" << "0.6 - 0.62 - 0.64 idle";
    QTest::newRow("no repeat of the last report") << 0.5 << "m 0.6 0 m 0.6 200 m 0.7 400" << "0.6 - 0.7 idle";
    // A move that stays on the start ratio must not begin the interval either, or the one at 10 ms
    // would be dropped.
    QTest::newRow("start not reported first") << 0.5 << "m 0.5 0 m 0.6 10" << "- 0.6 idle";
    QTest::newRow("start reported once moved") << 0.5 << "m 0.6 0 m 0.5 200" << "0.6 0.5 idle";
    // Only 60 ms have passed since the report of 0.6, but a release does not wait for the
    // interval, so the final ratio still goes out.
    QTest::newRow("release reports inside the interval") << 0.5 << "m 0.6 0 m 0.7 50 e 0.7 60" << "0.6 - 0.7 await 0.7";
    QTest::newRow("release where the last report was") << 0.5 << "m 0.6 0 e 0.6 500" << "0.6 - await 0.6";
    QTest::newRow("release back at start after a report") << 0.5 << "m 0.6 0 e 0.5 500" << "0.6 0.5 await 0.5";
    QTest::newRow("release moved without report") << 0.5 << "e 0.3 0" << "0.3 await 0.3";
    // At 999 ms the wait still holds off 0.4. The echo of 0.3 is taken half a millisecond before
    // the deadline, which is why script times may have fractions.
    QTest::newRow("other ratio kept while awaiting")
        << 0.5 << "e 0.3 0 t 0.4 999 t 0.3 999.5 t 0.4 1000" << "0.3 keep take take idle";
    // The ratios differ by 5e-10, which counts as the echo and ends the wait, so 0.4 is taken at
    // 20 ms, long before the deadline. The next row differs by 2e-9 and is kept out.
    QTest::newRow("echo within 1e-9") << 0.5 << "e 0.3 0 t 0.3000000005 10 t 0.4 20" << "0.3 take take idle";
    QTest::newRow("not quite the echo") << 0.5 << "e 0.3 0 t 0.300000002 10" << "0.3 keep await 0.3";
    QTest::newRow("deadline reached exactly") << 0.5 << "e 0.3 0 t 0.4 1000" << "0.3 take idle";
    QTest::newRow("nothing awaited takes all") << 0.5 << "t 0.9 0" << "take idle";
  }
  void Script() {
    QFETCH(double, start);
    QFETCH(QString, script);
    QFETCH(QString, want);
    DividerDrag drag{.start = start};
    const MonotonicTime zero;
    QStringList steps = script.split(' ');
    QStringList got;
    // Steps come in threes; the bound i + 2 keeps a cut-off last step from being read past the end
    // of the list.
    for (int i = 0; i + 2 < steps.size(); i += 3) {
      double ratio = steps[i + 1].toDouble();
      // The milliseconds stay a double until the cast, so 999.5 keeps its half.
      MonotonicTime at = zero + std::chrono::duration_cast<MonotonicTime::duration>(
                                    std::chrono::duration<double, std::milli>(steps[i + 2].toDouble()));
      if (steps[i] == "t") {
        got << (drag.TakeRatio(ratio, at) ? "take" : "keep");
        continue;
      }
      // An op other than t or m is run as a release.
      std::optional<double> r = steps[i] == "m" ? drag.Move(ratio, at) : drag.End(ratio, at);
      // QString::number gives six significant digits, so 0.61 compares as "0.61" without binary
      // rounding noise.
      got << (r ? QString::number(*r) : QStringLiteral("-"));
    }
    got << (drag.awaiting ? "await " + QString::number(drag.awaiting->ratio) : QStringLiteral("idle"));
    QCOMPARE(got.join(' '), want);
  }

  void Placement_data() {
    QTest::addColumn<int>("available");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("801 halves: 400.5 rounds up") << 801 << 0.5 << 401 << 400;
    QTest::newRow("800 halves") << 800 << 0.5 << 400 << 400;
    // The second length is what the first leaves over, 10 - 3 = 7, so the two still add up to the
    // available length.
    QTest::newRow("0.25 of 10: 2.5 rounds up") << 10 << 0.25 << 3 << 7;
    QTest::newRow("0.24 of 10") << 10 << 0.24 << 2 << 8;
    QTest::newRow("nothing to share") << 0 << 0.5 << 0 << 0;
    QTest::newRow("ratio above one") << 100 << 1.7 << 100 << 0;
    QTest::newRow("ratio below zero") << 100 << -0.2 << 0 << 100;
    QTest::newRow("ratio not a number") << 100 << std::nan("") << 50 << 50;
  }
  void Placement() {
    QFETCH(int, available);
    QFETCH(double, ratio);
    QFETCH(int, first);
    QFETCH(int, second);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    QCOMPARE(corvane::state::PlaceByRatio(available, ratio), (SplitLengths{first, second}));
  }

  void Limits() {
    QCOMPARE(corvane::state::MinDividerPosition(801), 81);  // ceil(80.1)
    QCOMPARE(corvane::state::MaxDividerPosition(801), 720);  // floor(720.9)
    QCOMPARE(corvane::state::MinDividerPosition(800), 80);
    QCOMPARE(corvane::state::MaxDividerPosition(800), 720);
    // 760 of 800 is 0.95 and is cut to 0.9; 10 of 800 is 0.0125 and is raised to 0.1; 200 lies
    // between the limits and stays 0.25.
    QCOMPARE(corvane::state::DraggedRatio(760, 800), 0.9);
    QCOMPARE(corvane::state::DraggedRatio(10, 800), 0.1);
    QCOMPARE(corvane::state::DraggedRatio(200, 800), 0.25);
  }
};

QTEST_APPLESS_MAIN(DividerDragTest)
#include "divider_drag_test.moc"

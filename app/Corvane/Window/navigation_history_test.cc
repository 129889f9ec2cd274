// The history as a table of scripts: "+A" the user selects A, "~A" the
// sidebar selects A on its own, "<" Back, ">" Forward, "^A" back to A from
// the back menu, "-A" A is deleted, "*A" A comes back (archived workspaces
// shown again). A Back or Forward that finds nothing counts as a beep.
#include "app/Corvane/Window/navigation_history.h"

#include <QStringList>
#include <QTest>
#include <set>

using corvane::window::NavigationHistory;

namespace {

// Space-joined in stack order, so an expected column such as "A B" checks both the content and the
// order.
QString Join(const std::vector<std::string>& ids) {
  QStringList out;
  for (const std::string& id : ids) out << QString::fromStdString(id);
  return out.join(' ');
}

}  // namespace

class NavigationHistoryTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Script_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("back");     // oldest first
    QTest::addColumn<QString>("forward");  // oldest first
    QTest::addColumn<QString>("menu");     // the back menu, most recent first
    QTest::addColumn<int>("beeps");
    QTest::newRow("first selection pushes nothing") << "+A" << "A" << "" << "" << "" << 0;
    // After two steps back, A is current and forward is "C B". Forward pops B from its end and
    // pushes A onto back, leaving C.
    QTest::newRow("back, back, forward") << "+A +B +C < < >" << "B" << "A" << "C" << "A" << 0;
    QTest::newRow("new choice empties forward") << "+A +B +C < < > +D" << "D" << "A B" << "" << "B A" << 0;
    QTest::newRow("same workspace again") << "+A +B +B +B" << "B" << "A" << "" << "A" << 0;
    // B was current when the sidebar moved to C, and it lands on neither stack, so Back would go
    // straight to A.
    QTest::newRow("sidebar's own selection") << "+A +B ~C" << "C" << "A" << "" << "A" << 0;
    QTest::newRow("empty back beeps") << "+A <" << "A" << "" << "" << "" << 1;
    QTest::newRow("nothing at all") << "< >" << "" << "" << "" << "" << 2;
    QTest::newRow("deleted is hidden, then skipped")
        << "+A +B +C -B <" << "A" << "" << "C" << "" << 0;
    QTest::newRow("deleted is hidden before Back") << "+A +B +C -B" << "C" << "A B" << "" << "A" << 0;
    // The first Back pops A while it is unusable and beeps. A returning afterwards doesn't restore
    // the entry, so the second Back beeps too.
    QTest::newRow("only unusable left: beep, dropped for good")
        << "+A +B -A < *A <" << "B" << "" << "" << "" << 2;
    // Nothing stepped through the stack while A was gone, so its entry survived and can be reached
    // again.
    QTest::newRow("archived, then shown again") << "+A +B +C -A *A < <" << "A" << "" << "C B" << "" << 0;
    QTest::newRow("back menu, three steps") << "+A +B +C +D ^A" << "A" << "" << "D C B" << "" << 0;
    // The jump leaves forward as "D C B". Two steps forward pop B, then C, and D remains.
    QTest::newRow("forward retraces the jump") << "+A +B +C +D ^A > >" << "C" << "A B" << "D" << "B A" << 0;
    // The target is tested before anything is popped, so both stacks stay whole and only the menu
    // hides A.
    QTest::newRow("jump to an unusable target") << "+A +B +C -A ^A" << "C" << "A B" << "" << "B" << 0;
    QTest::newRow("jump skips the deleted") << "+A +B +C +D -C ^A" << "A" << "" << "D B" << "" << 0;
  }
  void Script() {
    QFETCH(QString, script);
    QFETCH(QString, current);
    QFETCH(QString, back);
    QFETCH(QString, forward);
    QFETCH(QString, menu);
    QFETCH(int, beeps);
    NavigationHistory h;
    std::set<std::string> gone;
    // Captures the set by reference, so a "-" or "*" step changes what later steps see.
    auto exists = [&](const std::string& id) { return !gone.count(id); };
    int beeped = 0;
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
      const std::string arg = step.mid(1).toStdString();
      switch (step[0].unicode()) {
        case '+': h.Record(arg, true); break;
        case '~': h.Record(arg, false); break;
        // An empty result negates to true and adds one.
        case '<': beeped += !h.Back(exists); break;
        case '>': beeped += !h.Forward(exists); break;
        // The result is ignored, so a jump that fails doesn't count as a beep.
        case '^': h.GoBackTo(arg, exists); break;
        case '-': gone.insert(arg); break;
        case '*': gone.erase(arg); break;
      }
    }
    QCOMPARE(QString::fromStdString(h.current().value_or("")), current);
    QCOMPARE(Join(h.back_stack()), back);
    QCOMPARE(Join(h.forward_stack()), forward);
    QCOMPARE(Join(h.BackList(exists)), menu);
    // The menu lists the usable back ids, so it is empty exactly when CanGoBack is false.
    QCOMPARE(h.CanGoBack(exists), !menu.isEmpty());
    QCOMPARE(beeped, beeps);
  }

  void KeepsFifty() {
    NavigationHistory h;
    h.Record(std::nullopt, true);
    QVERIFY(!h.current());
    // w0 to w51 are chosen and w51 stays current, so 51 ids are pushed. The limit of 50 drops w0,
    // leaving w1 at the front and w50 at the end.
    for (int i = 0; i < 52; ++i) h.Record("w" + std::to_string(i), true);
    QCOMPARE(h.back_stack().size(), NavigationHistory::kLimit);
    QCOMPARE(h.back_stack().front(), std::string("w1"));
    QCOMPARE(h.back_stack().back(), std::string("w50"));
  }
};

QTEST_APPLESS_MAIN(NavigationHistoryTest)
#include "navigation_history_test.moc"

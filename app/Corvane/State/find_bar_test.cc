// A session surface's rules as tables: the find bar's counter, what a
// search report does with the bar, and the bottom status bar.
#include "app/Corvane/State/find_bar.h"

#include <QTest>

#include "app/Corvane/State/surface_bar.h"

using corvane::state::FindBarStep;
using corvane::state::FindBarStepFor;
using corvane::state::FindCounterFor;
using corvane::state::SurfaceBarFor;

// QTest stores column values in a QVariant, so the enum must be a registered meta type before it
// can be a column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FindBarStep)

namespace {

// Marks an absent value in the int columns, where 0 is already taken by a known count of zero or
// the first match.
const int kUnknown = -1;

// Naming the optional type in the second branch gives both branches of the conditional a common
// type; it also widens the int to the 64 bits FindCounterFor takes.
std::optional<int64_t> Known(int v) { return v == kUnknown ? std::nullopt : std::optional<int64_t>(v); }

}  // namespace

class FindBarTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Counter_data() {
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("steps");
    QTest::newRow("third of twelve") << "err" << 12 << 2 << "3/12" << false << true;
    QTest::newRow("none selected") << "err" << 12 << kUnknown << "-/12" << false << true;
    QTest::newRow("count not known") << "err" << kUnknown << kUnknown << "-/-" << false << false;
    // The selection is an index from 0, so 0 shows as 1 even without a total. The steps depend on
    // the total and stay off.
    QTest::newRow("selected, count not known") << "err" << kUnknown << 0 << "1/-" << false << false;
    QTest::newRow("no match") << "x" << 0 << kUnknown << "0/0" << true << false;
    // The zero total has to be handled before the selection is formatted, or index 4 would show as
    // "5/0".
    QTest::newRow("no match, stale selection") << "x" << 0 << 4 << "0/0" << true << false;
    QTest::newRow("one match") << "x" << 1 << 0 << "1/1" << false << true;
    QTest::newRow("empty needle") << "" << kUnknown << kUnknown << "" << false << false;
    // The empty needle hides only the text; the flag for the steps follows the total of 3.
    QTest::newRow("empty needle with a count") << "" << 3 << 1 << "" << false << true;
    // The last index of a million matches, 999999, has to come out equal to the total.
    QTest::newRow("large") << "e" << 1000000 << 999999 << "1000000/1000000" << false << true;
  }
  void Counter() {
    QFETCH(QString, needle);
    QFETCH(int, total);
    QFETCH(int, selected);
    QFETCH(QString, text);
    QFETCH(bool, red);
    QFETCH(bool, steps);
    auto c = FindCounterFor(needle.toStdString(), Known(total), Known(selected));
    QCOMPARE(QString::fromStdString(c.text), text);
    QCOMPARE(c.no_matches, red);
    QCOMPARE(c.steps_enabled, steps);
  }

  void Step_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("focus");
    QTest::addColumn<FindBarStep>("want");
    QTest::newRow("started") << true << false << false << FindBarStep::kReveal;
    // This row and the next differ only in focus and both want nothing, so a repeated report does
    // not pull the keyboard into the bar.
    QTest::newRow("update while shown") << true << true << false << FindBarStep::kNothing;
    QTest::newRow("update while typing") << true << true << true << FindBarStep::kNothing;
    QTest::newRow("ended while typing") << false << true << true << FindBarStep::kHideAndFocusTerminal;
    QTest::newRow("ended, focus elsewhere") << false << true << false << FindBarStep::kHide;
    QTest::newRow("ended while hidden") << false << false << false << FindBarStep::kNothing;
  }
  void Step() {
    QFETCH(bool, active);
    QFETCH(bool, shown);
    QFETCH(bool, focus);
    QFETCH(FindBarStep, want);
    QCOMPARE(FindBarStepFor(active, shown, focus), want);
  }

  void Bar_data() {
    QTest::addColumn<int>("attaching");
    QTest::addColumn<bool>("exited");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("buttons");
    QTest::addColumn<bool>("shown");
    QTest::newRow("idle") << 0 << false << "" << false << false;
    // QTest reads the literal as UTF-8, as fromStdString does with bar.message in Bar, so the
    // ellipsis compares as one character.
    QTest::newRow("uploading") << 1 << false << "Attaching files\u2026" << false << true;
    QTest::newRow("two uploads") << 2 << false << "Attaching files\u2026" << false << true;
    // A running upload goes before the exit: its message stays and the buttons remain off until
    // the count is back at zero.
    QTest::newRow("exit during upload") << 1 << true << "Attaching files\u2026" << false << true;
    QTest::newRow("exited") << 0 << true << "Session ended" << true << true;
    // A count below zero acts like zero and must not hide the exit message.
    QTest::newRow("negative count, exited") << -1 << true << "Session ended" << true << true;
    QTest::newRow("negative count") << -1 << false << "" << false << false;
  }
  void Bar() {
    QFETCH(int, attaching);
    QFETCH(bool, exited);
    QFETCH(QString, message);
    QFETCH(bool, buttons);
    QFETCH(bool, shown);
    // The exit text is passed in only when exited is set; without it and without uploads the bar
    // stays hidden.
    auto bar = SurfaceBarFor(attaching, exited ? std::optional<std::string>("Session ended") : std::nullopt);
    QCOMPARE(QString::fromStdString(bar.message), message);
    QCOMPARE(bar.buttons, buttons);
    QCOMPARE(bar.shown, shown);
  }
};

// Creates a QCoreApplication and no GUI application, so the tables run without a display.
QTEST_GUILESS_MAIN(FindBarTest)
#include "find_bar_test.moc"

// Fuzzy scores as one table: the bonuses, case, white space, the cut at
// 200 characters, and characters made of several code points.
#include "app/Corvane/Palette/fuzzy.h"

#include <QTest>

using corvane::palette::Score;

namespace {
// Gaps within 200 characters cost less than 200 points in total, so no real score comes near this
// value.
constexpr int kNone = -100000;  // the table's mark for no match
}

class FuzzyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Table_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("want");
    // With 199 fillers, the "a" appended below is character 200, the last that counts, and the "b"
    // is character 201.
    const QString xs199(199, u'x');
    QTest::newRow("empty query, empty text") << "" << "" << 0;
    QTest::newRow("spaces only") << " \t " << "abc" << 0;
    QTest::newRow("adjacent") << "ab" << "ab" << 20;
    // 13 for the first character, then 9 for the word start less 1 for the skipped space.
    QTest::newRow("after a space") << "ab" << "a b" << 21;
    QTest::newRow("camel hump") << "fb" << "fooBar" << 20;
    QTest::newRow("first and adjacent") << "sw" << "Switch Workspace" << 20;
    QTest::newRow("word start with a gap") << "ws" << "Switch Workspace" << 7;
    QTest::newRow("three adjacent") << "spl" << "Split Right" << 27;
    // 13 for the "S", then 9 - 5 for the "R" five characters further on.
    QTest::newRow("second word") << "sr" << "Split Right" << 17;
    QTest::newRow("inner letter") << "a" << "bab" << 1;
    QTest::newRow("upper-case query") << "SW" << "Switch Workspace" << 20;
    QTest::newRow("upper-case query, two words") << "TZ" << "Toggle Zoom" << 16;
    // "tog" gives 13 + 7 + 7, the "z" 9 - 4 and "oom" three times 7, which makes 53; the typed
    // space changes nothing.
    QTest::newRow("space in query") << "tog zoom" << "Toggle Zoom" << 53;
    QTest::newRow("same without space") << "togzoom" << "Toggle Zoom" << 53;
    // The capital "W" earns 9 although the query is lower-case, and the "s" adds 1 - 3.
    QTest::newRow("hump read on the text") << "ws" << "newWorkspace" << 7;
    QTest::newRow("longer than text") << "abcd" << "abc" << kNone;
    QTest::newRow("other order") << "ba" << "ab" << kNone;
    QTest::newRow("absent") << "xyz" << "Split Right" << kNone;
    // 13 + 1 - 50: a negative score is still a match.
    QTest::newRow("long gap is negative") << "az" << "a" + QString(50, u'b') + "z" << -36;
    // The best path takes the last "x" for 1 and the adjacent "a" for 7. Starting at the first "x"
    // would earn 13 but lose 198 to the gap.
    QTest::newRow("200th character matches") << "xa" << xs199 + "ab" << 8;
    QTest::newRow("201st character does not") << "xb" << xs199 + "ab" << kNone;
    QTest::newRow("query past the cut") << QString(201, u'x') << QString(300, u'x') << kNone;
    QTest::newRow("huge query") << QString(10000, u'a') << "Switch" << kNone;
    // Both spellings of the accented letter compare equal: 13 and three times 7.
    QTest::newRow("composed query, decomposed text")
        << QString::fromUtf8("café") << QString::fromUtf8("cafe\u0301") << 34;
    QTest::newRow("mark is part of its letter") << "cafe" << QString::fromUtf8("cafe\u0301") << kNone;
    QTest::newRow("emoji is one character") << "l" << QString::fromUtf8("🚀 Launch") << 9;
    QTest::newRow("emoji query") << QString::fromUtf8("🚀") << QString::fromUtf8("🚀 Launch") << 13;
    QTest::newRow("accented query, plain text") << QString::fromUtf8("é") << "cafe" << kNone;
    QTest::newRow("CR LF is one character") << "ab" << "a\r\nb" << 21;
    // The flag is two code points but costs a gap of only 1.
    QTest::newRow("flag is one character") << "ab" << QString::fromUtf8("a🇫🇷b") << 13 + 9 - 1;
  }
  void Table() {
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(int, want);
    std::optional<int> got = Score(query, text);
    QCOMPARE(got.value_or(kNone), want);
  }
};

QTEST_APPLESS_MAIN(FuzzyTest)
#include "fuzzy_test.moc"

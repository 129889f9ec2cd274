// Hex texts, luminance, the forcing table, the two colours per darkness and
// the palette a real (offscreen) window ends up with.
#include "app/Corvane/Window/chrome_appearance.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace corvane::window;

namespace {

// Counts the palette changes a widget receives.
class PaletteChanges : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) ++count;
    // False lets the event go on to the widget; the filter only counts.
    return false;
  }
};

}  // namespace

// QTest runs each private slot as a test, and Hex once for every row of Hex_data.
class ChromeAppearanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Hex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rgb");  // -1: none
    QTest::newRow("claude") << "#d97757" << 0xd97757;
    QTest::newRow("upper case") << "#D97757" << 0xd97757;
    QTest::newRow("black") << "#000000" << 0;
    QTest::newRow("no number sign") << "d97757" << -1;
    QTest::newRow("three digits") << "#fff" << -1;
    QTest::newRow("eight characters") << "#d977570" << -1;
    QTest::newRow("letters beyond f") << "#gggggg" << -1;
    // Seven characters with the sign, so it gets past the length check and must be refused by the
    // parse.
    QTest::newRow("negative") << "#-00001" << -1;
    QTest::newRow("empty") << "" << -1;
  }
  void Hex() {
    QFETCH(QString, text);
    QFETCH(int, rgb);
    std::optional<QColor> c = ColorFromHex(text);
    // The mask drops the alpha byte that rgb() carries, so black compares as 0 and not as
    // 0xff000000.
    QCOMPARE(c ? static_cast<int>(c->rgb() & 0xFFFFFF) : -1, rgb);
  }

  void LuminanceAndForcing() {
    QCOMPARE(*Luminance(Qt::white), 1.0);
    QCOMPARE(*Luminance(Qt::black), 0.0);
    // (0.5 + 0.055) / 1.055 is about 0.526, and that to the power 2.4 about 0.214. The three
    // weights add up to 1, so a grey has the luminance of its single channel.
    QVERIFY(qAbs(*Luminance(QColor::fromRgbF(0.5f, 0.5f, 0.5f)) - 0.214) < 0.001);
    QVERIFY(!Luminance(QColor()));

    using A = Appearance;
    QCOMPARE(WindowAppearance(Qt::black, A::kLight), std::optional<A>(A::kDark));
    QCOMPARE(WindowAppearance(Qt::white, A::kDark), std::optional<A>(A::kLight));
    QCOMPARE(WindowAppearance(Qt::black, A::kDark), std::nullopt);
    QCOMPARE(WindowAppearance(Qt::white, A::kLight), std::nullopt);
    QCOMPARE(WindowAppearance(QColor(), A::kLight), std::nullopt);
    // Exactly 0.4 counts as light: find the grey of that luminance.
    double lo = 0, hi = 1;
    // Bisection: hi only moves to greys of at least 0.4 and lo to those below, so hi ends as the
    // darkest grey tried that counts as light.
    for (int i = 0; i < 60; ++i) {
      double mid = (lo + hi) / 2;
      (*Luminance(QColor::fromRgbF(float(mid), float(mid), float(mid))) < 0.4 ? lo : hi) = mid;
    }
    QColor edge = QColor::fromRgbF(float(hi), float(hi), float(hi));
    QVERIFY(*Luminance(edge) >= 0.4);
    QCOMPARE(WindowAppearance(edge, A::kDark), std::optional<A>(A::kLight));
  }

  void Colours() {
    QCOMPARE(SecondaryText(Appearance::kDark), QColor(0xb5, 0xb5, 0xba));
    QCOMPARE(SecondaryText(Appearance::kLight), QColor(0x5c, 0x5c, 0x61));
    QCOMPARE(ClaudeTint(Appearance::kDark), QColor(0xd9, 0x77, 0x57));
    QCOMPARE(ClaudeTint(Appearance::kLight), QColor(0xbb, 0x5a, 0x38));
    QPalette dark = ForcedPalette(Appearance::kDark);
    QCOMPARE(SecondaryTextColor(dark, false), SecondaryText(Appearance::kDark));
    QCOMPARE(SecondaryTextColor(ForcedPalette(Appearance::kLight), false), SecondaryText(Appearance::kLight));
    QColor prominent = SecondaryTextColor(dark, true);
    // rgb() reports full opacity whatever the alpha, so this compares the colour alone; the
    // dimming is checked on the next line.
    QCOMPARE(prominent.rgb(), dark.color(QPalette::HighlightedText).rgb());
    QVERIFY(prominent.alphaF() < 1);
  }

  void Window() {
    QWidget w;
    PaletteChanges changes;
    w.installEventFilter(&changes);
    // Differs from the forced dark palette's own window colour, so the checks below show that the
    // background was laid over it.
    const QColor black(0x10, 0x10, 0x10);
    ApplyChrome(w, black, Appearance::kLight);
    QCOMPARE(w.palette().color(QPalette::Window), black);
    QCOMPARE(AppearanceOf(w.palette()), Appearance::kDark);
    QCOMPARE(w.palette().color(QPalette::WindowText), ForcedPalette(Appearance::kDark).color(QPalette::WindowText));
    const int after_first = changes.count;
    QVERIFY(after_first > 0);
    // The same request again must not reach setPalette, so the count stands still.
    ApplyChrome(w, black, Appearance::kLight);
    QCOMPARE(changes.count, after_first);
    // A light terminal under the light desktop: the desktop's palette again.
    ApplyChrome(w, Qt::white, Appearance::kLight);
    // The text colour tells which palette was used; the window colour cannot, being painted over
    // with the background.
    QCOMPARE(w.palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));
    QCOMPARE(w.palette().color(QPalette::Window), QColor(Qt::white));
  }
};

// Supplies a main with the application object that a QWidget needs before it is made.
QTEST_MAIN(ChromeAppearanceTest)
#include "chrome_appearance_test.moc"

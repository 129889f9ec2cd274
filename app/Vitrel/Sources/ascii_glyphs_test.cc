#include "app/Vitrel/Sources/ascii_glyphs.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

using corvane::vitrel::AsciiGlyphs;

namespace {

// The view's font: DejaVu Sans Mono spaced out to whole cells.
QFont CellFont(bool bold, bool italic, int* cell_width) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setKerning(false);
  f.setPointSizeF(12);
  QFontMetricsF m(f);
  *cell_width = static_cast<int>(std::ceil(m.horizontalAdvance(QLatin1Char('M'))));
  f.setLetterSpacing(QFont::AbsoluteSpacing, *cell_width - m.horizontalAdvance(QLatin1Char('M')));
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QImage Blank() {
  QImage image(1200, 40, QImage::Format_RGB32);
  image.fill(QColor(0x10, 0x10, 0x10));
  return image;
}

}  // namespace

class AsciiGlyphsTest : public QObject {
  Q_OBJECT

 private slots:
  // A run drawn from the looked-up glyphs is the run drawText draws, pixel
  // for pixel, in each face, with blanks inside and around it.
  void DrawsAsDrawTextDoes() {
    std::string all;
    for (char c = ' '; c <= '~'; ++c) all += c;
    const std::vector<std::string> texts = {"Hello, world!", "  id=42   took=7ms  ", all};
    for (int face = 0; face < 4; ++face) {
      int cell = 0;
      QFont font = CellFont(face & 1, face & 2, &cell);
      AsciiGlyphs glyphs(font, cell);
      for (const std::string& text : texts) {
        QVERIFY(glyphs.Covers(text));
        QImage want = Blank(), got = Blank();
        {
          QPainter p(&want);
          p.setFont(font);
          p.setPen(QColor(0xd0, 0xd0, 0xd0));
          p.drawText(QPointF(3, 25), QString::fromStdString(text));
        }
        {
          QPainter p(&got);
          p.setPen(QColor(0xd0, 0xd0, 0xd0));
          glyphs.Draw(p, QPointF(3, 25), text);
        }
        QVERIFY2(got == want, (std::to_string(face) + ": " + text).c_str());
        QVERIFY(got != Blank());
      }
    }
  }

  // Only printable ASCII the font has is covered; the rest goes to
  // drawText and its font fallback.
  void CoversPrintableAsciiOnly() {
    int cell = 0;
    AsciiGlyphs glyphs(CellFont(false, false, &cell), cell);
    struct Case {
      std::string text;
      bool covered;
    };
    const std::vector<Case> cases = {
        {"", true}, {"plain ~text~", true}, {"tab\there", false}, {"\x7f", false}, {"caf\xc3\xa9", false},
    };
    for (const Case& k : cases) QCOMPARE(glyphs.Covers(k.text), k.covered);
    QVERIFY(!AsciiGlyphs().Covers("a"));
  }
};

QTEST_MAIN(AsciiGlyphsTest)
#include "ascii_glyphs_test.moc"

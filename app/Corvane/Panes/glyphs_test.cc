// Every glyph is built in and draws ink of the asked colour inside its box.
#include "app/Corvane/Panes/glyphs.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using corvane::panes::Glyphs;

class GlyphsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void EveryGlyphDrawsInItsColour() {
    const QColor red(200, 10, 10);
    for (const std::string& name : Glyphs::Names()) {
      for (qreal dpr : {1.0, 2.0}) {
        const QPixmap pixmap = Glyphs::Pixmap(name, QSize(16, 16), red, dpr);
        QVERIFY2(!pixmap.isNull(), name.c_str());
        const QImage image = pixmap.toImage();
        QCOMPARE(image.size(), QSize(16, 16) * dpr);
        int ink = 0, foreign = 0;
        for (int y = 0; y < image.height(); ++y) {
          for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) continue;
            ++ink;
            // Edges blend through alpha, which rounds the colour; solid ink is exact.
            if (c.alpha() == 255 && (c.red() != 200 || c.green() != 10 || c.blue() != 10)) ++foreign;
          }
        }
        // Legible: a fair share of the box is inked, and nothing in another colour.
        QVERIFY2(ink > image.width() * image.height() / 12, name.c_str());
        QCOMPARE(foreign, 0);
      }
    }
  }

  void UnknownNamesDrawNothing() {
    QVERIFY(!Glyphs::Has("gear"));
    QVERIFY(Glyphs::Pixmap("gear", QSize(16, 16), Qt::black).isNull());
    QVERIFY(Glyphs::Pixmap("plus", QSize(0, 16), Qt::black).isNull());
    QVERIFY(Glyphs::Icon("gear", Qt::black).pixmap(16).isNull());
  }

  void IconFadesWhenDisabled() {
    const QIcon icon = Glyphs::Icon("plus", QColor(0, 0, 0));
    const QImage normal = icon.pixmap(QSize(16, 16), 1.0, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).toImage();
    const QPoint centre(8, 8);  // on both strokes of the plus
    QCOMPARE(normal.pixelColor(centre).alpha(), 255);
    QVERIFY(disabled.pixelColor(centre).alpha() < 128);
  }
};

QTEST_MAIN(GlyphsTest)
#include "glyphs_test.moc"

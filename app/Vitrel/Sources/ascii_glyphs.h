// AsciiGlyphs: the glyphs of printable ASCII in one font, looked up once,
// so that a run of such text on the cell grid is drawn as one glyph run,
// without shaping it again on every frame.
//
//   AsciiGlyphs glyphs(font, cell.width());
//   if (glyphs.Covers(text)) glyphs.Draw(painter, {x, baseline}, text);
//
// Characters the font has no glyph for are not covered: such runs are
// left to drawText, which falls back to other fonts.
#ifndef CORVANE_VITREL_ASCII_GLYPHS_H_
#define CORVANE_VITREL_ASCII_GLYPHS_H_

#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <string_view>
#include <vector>

namespace corvane::vitrel {

class AsciiGlyphs {
 public:
  AsciiGlyphs() = default;
  // Glyphs placed one every cell_width pixels.
  AsciiGlyphs(const QFont& font, qreal cell_width);

  // Whether every character of text is printable ASCII the font has.
  bool Covers(std::string_view text) const;
  // Draws covered text from its first cell, at the baseline.
  void Draw(QPainter& p, QPointF baseline, std::string_view text);

 private:
  static constexpr char kFirst = ' ', kLast = '~';

  QRawFont raw_;
  qreal cell_ = 0;
  std::array<quint32, kLast - kFirst + 1> index_{};
  // Kept between runs, so that drawing one allocates nothing.
  std::vector<quint32> indexes_;
  std::vector<QPointF> positions_;
  QGlyphRun run_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_ASCII_GLYPHS_H_

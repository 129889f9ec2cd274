/*
 * Looks up the glyph index of each printable ASCII character once, then draws text by placing
 * those glyphs at fixed cell steps. Covers has to accept a text before Draw gets it, because Draw
 * indexes the table without checking.
 */
#include "app/Vitrel/Sources/ascii_glyphs.h"

#include <QList>
#include <QString>

namespace corvane::vitrel {

AsciiGlyphs::AsciiGlyphs(const QFont& font, qreal cell_width)
    : raw_(QRawFont::fromFont(font)), cell_(cell_width) {
  // An invalid font leaves the table at zero, and Covers then refuses every text, even an empty
  // one.
  if (!raw_.isValid()) return;
  QString all;
  for (char c = kFirst; c <= kLast; ++c) all += QLatin1Char(c);
  QList<quint32> found = raw_.glyphIndexesForString(all);
  for (qsizetype i = 0; i < found.size() && i < static_cast<qsizetype>(index_.size()); ++i) {
    index_[static_cast<size_t>(i)] = found[i];
  }
  run_.setRawFont(raw_);
}

bool AsciiGlyphs::Covers(std::string_view text) const {
  if (!raw_.isValid()) return false;
  for (char c : text) {
    // The range test comes first to keep the index within the table; glyph 0 means the font lacks
    // the character.
    if (c < kFirst || c > kLast || index_[static_cast<size_t>(c - kFirst)] == 0) return false;
  }
  return true;
}

void AsciiGlyphs::Draw(QPainter& p, QPointF baseline, std::string_view text) {
  indexes_.clear();
  positions_.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // Blanks have nothing to draw.
    if (text[i] == ' ') continue;
    indexes_.push_back(index_[static_cast<size_t>(text[i] - kFirst)]);
    // Skipped blanks still count: in "a b" with cells of 10, b lands at 20.
    positions_.emplace_back(static_cast<qreal>(i) * cell_, 0);
  }
  if (indexes_.empty()) return;
  // The run points into the buffers, which outlive the call.
  run_.setRawData(indexes_.data(), positions_.data(), static_cast<int>(indexes_.size()));
  p.drawGlyphRun(baseline, run_);
}

}  // namespace corvane::vitrel

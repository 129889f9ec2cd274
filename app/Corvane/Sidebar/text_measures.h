// TextMeasures: the widths, right-elided forms and laid-out lines of texts
// in one font, worked out once and kept. The sidebar paints the same
// titles and detail lines again at every repaint; shaping them is most of
// a paint's cost.
//
//   auto m = TextMeasures::Of(font);
//   painter->setFont(font);
//   m->Draw(painter, rect, Qt::AlignLeft | Qt::AlignVCenter, m->Elided(title, rect.width()));
//
// Bounded: a font's kept texts are dropped once there are many. Main
// thread only.
#ifndef CORVANE_SIDEBAR_TEXT_MEASURES_H_
#define CORVANE_SIDEBAR_TEXT_MEASURES_H_

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPair>
#include <QPointF>
#include <QRect>
#include <QString>
#include <memory>

class QPainter;

namespace corvane::sidebar {

class TextMeasures {
 public:
  explicit TextMeasures(const QFont& font);
  ~TextMeasures();

  // The kept measures of a font, shared by everything painted on the main
  // thread.
  static std::shared_ptr<TextMeasures> Of(const QFont& font);

  const QFont& font() const { return font_; }
  const QFontMetrics& metrics() const { return metrics_; }
  // QFontMetrics::horizontalAdvance.
  int Advance(const QString& text);
  // QFontMetrics::elidedText with Qt::ElideRight.
  QString Elided(const QString& text, int width);

  // Paints as QPainter::drawText(rect, flags, text) does, pixel for pixel,
  // from a kept layout of the text: flags holds at most one horizontal and
  // one vertical alignment. The painter's font should be this one; when it
  // is not, when the painter lays out right to left, or when the text is
  // not one plain line from left to right (breaks, tabs, length variants,
  // right-to-left scripts), drawText paints it.
  void Draw(QPainter* painter, const QRect& rect, int flags, const QString& text);
  // QPainter::drawText(baseline, text), likewise.
  void Draw(QPainter* painter, const QPointF& baseline, const QString& text);

 private:
  struct Line;
  static constexpr qsizetype kMaxKept = 4096;
  static constexpr qsizetype kMaxLines = 512;

  // The kept layout of text for the painter; null when drawText must
  // paint it.
  const Line* LineOf(QPainter* painter, const QString& text);

  QFont font_;
  QFontMetrics metrics_;
  QHash<QString, int> advances_;
  QHash<QPair<QString, int>, QString> elided_;
  QHash<QString, std::shared_ptr<Line>> lines_;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_TEXT_MEASURES_H_

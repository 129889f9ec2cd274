// TextMeasures: the widths and right-elided forms of texts in one font,
// worked out once and kept. The sidebar paints the same titles and detail
// lines again at every repaint; shaping them is most of a paint's cost.
//
//   auto m = TextMeasures::Of(font);
//   painter->drawText(rect, flags, m->Elided(title, rect.width()));
//
// Bounded: a font's kept texts are dropped once there are many. Main
// thread only.
#ifndef CORVANE_SIDEBAR_TEXT_MEASURES_H_
#define CORVANE_SIDEBAR_TEXT_MEASURES_H_

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPair>
#include <QString>
#include <memory>

namespace corvane::sidebar {

class TextMeasures {
 public:
  explicit TextMeasures(const QFont& font);

  // The kept measures of a font, shared by everything painted on the main
  // thread.
  static std::shared_ptr<TextMeasures> Of(const QFont& font);

  const QFont& font() const { return font_; }
  const QFontMetrics& metrics() const { return metrics_; }
  // QFontMetrics::horizontalAdvance.
  int Advance(const QString& text);
  // QFontMetrics::elidedText with Qt::ElideRight.
  QString Elided(const QString& text, int width);

 private:
  static constexpr qsizetype kMaxKept = 4096;

  QFont font_;
  QFontMetrics metrics_;
  QHash<QString, int> advances_;
  QHash<QPair<QString, int>, QString> elided_;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_TEXT_MEASURES_H_

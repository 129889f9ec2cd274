// The tab strip's colours, fonts and its hover-platter button, shared by the
// strip and its tabs. Colours derive from the widget's palette, so that the
// strip follows the desktop's light or dark scheme.
//
//   painter.fillRect(r, FadedColor(PrimaryColor(this), 0.06));
//   auto* close = new PlatterButton(4, this);
#ifndef CORVANE_PANES_STRIP_CHROME_H_
#define CORVANE_PANES_STRIP_CHROME_H_

#include <QColor>
#include <QFont>
#include <QToolButton>
#include <QWidget>

namespace corvane::panes {

// The text colour of w's palette.
QColor PrimaryColor(const QWidget* w);
// The primary colour, less prominent.
QColor SecondaryColor(const QWidget* w);
// c with its opacity multiplied by alpha.
QColor FadedColor(QColor c, qreal alpha);
// w's font at a pixel size and weight.
QFont PixelFont(const QWidget* w, int pixels, QFont::Weight weight);

// A borderless button on a rounded platter of radius that shows while the
// pointer is over it and it is enabled; it draws its icon centred.
class PlatterButton : public QToolButton {
 public:
  PlatterButton(qreal radius, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_STRIP_CHROME_H_

// BandedScrollBar: a QScrollBar that paints exactly as Qt's, in bands of
// fewer than 96 device lines, and keeps each band's painting.
//
// Qt's raster engine splits any fill of 96 lines or more across its thread
// pool and waits for it; the style's groove down a tall, narrow bar is such
// a fill, and waking the pool costs far more than the few pixels it fills.
// Painted a band at a time every fill stays on this thread. Under the
// Fusion style, whose bar has no animation, a band is painted again only
// when the handle moved or changed in it, or after the part the pointer
// is over or holds, the palette, the size or the widget's state did; a
// scroll, a drag or a new range then costs the bands the handle left and
// entered, not the whole bar.
//
//   list->setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, list));
//
// Main thread only.
#ifndef CORVANE_SIDEBAR_BANDED_SCROLL_BAR_H_
#define CORVANE_SIDEBAR_BANDED_SCROLL_BAR_H_

#include <QImage>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <vector>

namespace corvane::sidebar {

class BandedScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

  // The bands painted afresh so far; for tests.
  int bands_painted() const { return bands_painted_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the bar looks like, as far as it can be told from outside.
  struct Look {
    QSize size;
    double dpr = 0;
    qint64 palette = 0;
    QStyle::State state;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool upside_down = false;
    QRect slider;

    // Everything but where the handle is.
    bool SameFrame(const Look& o) const;
  };

  // Where the pointer is, as far as the painting goes.
  struct Pointer {
    QStyle::SubControl part = QStyle::SC_None;
    Qt::MouseButtons buttons;
    bool slider_down = false;
    bool operator==(const Pointer&) const = default;
  };

  static constexpr int kLines = 90;  // device lines per band

  Look Current() const;
  Pointer PointerAt(QPoint pos, Qt::MouseButtons buttons) const;
  // Marks the bands that rect crosses for painting again.
  void Stale(const QRect& rect);
  QRect BandRect(size_t i) const;

  bool in_band_ = false;
  int band_ = kLines;       // band height in logical pixels
  Look look_;               // what the kept bands show
  Pointer pointer_;         // and where the pointer was
  std::vector<QImage> bands_;  // a null image is one to paint again
  int bands_painted_ = 0;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_BANDED_SCROLL_BAR_H_

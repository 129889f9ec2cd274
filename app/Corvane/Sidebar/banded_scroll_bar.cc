/*
 * Draws the bar from one kept image per band, filled by rendering the widget into it while
 * in_band_ sends the nested paintEvent to Qt's own painting. paintEvent compares the present look
 * with look_, the one the kept images show, discards the bands that no longer fit and paints those
 * that are missing and touched by the update. event empties bands_ when the pointer's part,
 * buttons or hold on the slider change. An emptied vector or a null image thus means the same to
 * paintEvent: paint again.
 */
#include "app/Corvane/Sidebar/banded_scroll_bar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>

namespace corvane::sidebar {

bool BandedScrollBar::Look::SameFrame(const Look& o) const {
  return size == o.size && dpr == o.dpr && palette == o.palette && state == o.state && direction == o.direction &&
         upside_down == o.upside_down;
}

BandedScrollBar::Look BandedScrollBar::Current() const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  Look l;
  l.size = size();
  l.dpr = devicePixelRatioF();
  l.palette = palette().cacheKey();
  l.state = opt.state;
  l.direction = opt.direction;
  l.upside_down = opt.upsideDown;
  l.slider = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
  return l;
}

// Uses the band_ that paintEvent last set. The last band is cut to what remains: a height of 200
// with bands of 90 gives 90, 90 and 20.
QRect BandedScrollBar::BandRect(size_t i) const {
  const int at = static_cast<int>(i) * band_;
  return orientation() == Qt::Vertical ? QRect(0, at, width(), std::min(band_, height() - at))
                                       : QRect(at, 0, std::min(band_, width() - at), height());
}

void BandedScrollBar::Stale(const QRect& area) {
  for (size_t i = 0; i < bands_.size(); ++i) {
    if (BandRect(i).intersects(area)) bands_[i] = QImage();
  }
}

BandedScrollBar::Pointer BandedScrollBar::PointerAt(QPoint pos, Qt::MouseButtons buttons) const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  opt.subControls = QStyle::SC_All;
  return Pointer{style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, pos, this), buttons, isSliderDown()};
}

bool BandedScrollBar::event(QEvent* event) {
  // Which part the pointer hovers or presses is Qt's own state, told by
  // where the pointer is over which part and what it holds: the bands are
  // painted again when that changes, not at every move of a drag.
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      // Qt handles the event first, so isSliderDown in PointerAt already reflects this press or
      // release.
      const bool done = QScrollBar::event(event);
      const auto* at = static_cast<const QSinglePointEvent*>(event);
      const bool mouse = event->type() != QEvent::HoverEnter && event->type() != QEvent::HoverMove;
      // For hover events the last known buttons are kept, so they alone never count as a change of
      // buttons.
      const Pointer now = PointerAt(at->position().toPoint(), mouse ? at->buttons() : pointer_.buttons);
      if (!(now == pointer_)) {
        pointer_ = now;
        bands_.clear();
      }
      return done;
    }
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverLeave:
      pointer_ = Pointer{};
      bands_.clear();
      break;
    case QEvent::StyleChange:
      bands_.clear();
      break;
    default: break;
  }
  return QScrollBar::event(event);
}

void BandedScrollBar::paintEvent(QPaintEvent* event) {
  if (in_band_) return QScrollBar::paintEvent(event);
  const double dpr = devicePixelRatioF();
  // At a pixel ratio of 2 this gives 45 logical pixels, which are 90 device lines.
  band_ = std::max(1, int(kLines / dpr));
  const int length = orientation() == Qt::Vertical ? height() : width();
  // Rounds up, so 200 pixels in bands of 90 make 3; a length of zero makes none.
  const size_t count = static_cast<size_t>(std::max(0, (length + band_ - 1) / band_));
  // Fusion draws its bar from the widget's state alone; other styles may
  // animate it.
  const bool keep = style()->name() == QLatin1String("fusion") &&
                    !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
  const Look now = Current();
  // A cache cleared by event has size 0 and is refilled with null images here, before bands_ is
  // indexed.
  if (!keep || bands_.size() != count || !now.SameFrame(look_)) {
    bands_.assign(count, QImage());
  } else if (now.slider != look_.slider) {
    // The handle also shades the pixel next to it.
    Stale(look_.slider.adjusted(-1, -1, 1, 1));
    Stale(now.slider.adjusted(-1, -1, 1, 1));
  }
  // Stored even if the update covers few bands: the others stay null until an update reaches them.
  look_ = now;

  const QRect all = event->rect() & rect();
  QPainter p(this);
  for (size_t i = 0; i < count; ++i) {
    const QRect part = BandRect(i);
    if (!part.intersects(all)) continue;
    QImage& image = bands_[i];
    if (image.isNull()) {
      image = QImage(part.size() * dpr, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      image.fill(Qt::transparent);
      // The band is a paint of its own, not a repaint from within this one.
      setAttribute(Qt::WA_WState_InPaintEvent, false);
      in_band_ = true;
      render(&image, QPoint(), QRegion(part), QWidget::RenderFlags());
      in_band_ = false;
      setAttribute(Qt::WA_WState_InPaintEvent, true);
      ++bands_painted_;
    }
    p.drawImage(part.topLeft(), image);
  }
  // Under a style that may animate, nothing is kept for the next paint.
  if (!keep) bands_.clear();
}

}  // namespace corvane::sidebar

#include "app/Corvane/Sidebar/banded_scroll_bar.h"

#include <QEvent>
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

bool BandedScrollBar::event(QEvent* event) {
  switch (event->type()) {
    // The pointer changes which part is hovered or pressed, which the
    // look read from outside cannot tell.
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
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
  band_ = std::max(1, int(kLines / dpr));
  const int length = orientation() == Qt::Vertical ? height() : width();
  const size_t count = static_cast<size_t>(std::max(0, (length + band_ - 1) / band_));
  // Fusion draws its bar from the widget's state alone; other styles may
  // animate it.
  const bool keep = style()->name() == QLatin1String("fusion") &&
                    !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
  const Look now = Current();
  if (!keep || bands_.size() != count || !now.SameFrame(look_)) {
    bands_.assign(count, QImage());
  } else if (now.slider != look_.slider) {
    // The handle also shades the pixel next to it.
    Stale(look_.slider.adjusted(-1, -1, 1, 1));
    Stale(now.slider.adjusted(-1, -1, 1, 1));
  }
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
  if (!keep) bands_.clear();
}

}  // namespace corvane::sidebar

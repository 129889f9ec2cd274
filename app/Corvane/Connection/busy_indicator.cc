/*
 * Draws eight dots on a circle and moves the darkest one place clockwise every 100 ms, so one turn
 * takes 0.8 s. The show and hide events start and stop the timer, so a hidden indicator asks for
 * no repaints and goes on from the same step_ when it is shown again.
 */
#include "app/Corvane/Connection/busy_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace corvane::connection {

namespace {

constexpr int kDots = 8;
constexpr int kSide = 14;

}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % kDots;
    update();
  });
}

QSize BusyIndicator::sizeHint() const { return {kSide, kSide}; }

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor colour = palette().color(QPalette::WindowText);
  const double centre = kSide / 2.0;
  // Leaves room for the dots: 5 + 1.4 stays within the half side of 7.
  const double radius = kSide / 2.0 - 2.0;
  for (int i = 0; i < kDots; ++i) {
    // The dot at step_ is darkest; the ones behind it fade.
    int age = (step_ - i + kDots) % kDots;
    // Age 0 gives alpha 1.0 and age 7 gives 0.3, so no dot vanishes.
    colour.setAlphaF(1.0 - 0.8 * age / kDots);
    painter.setBrush(colour);
    double angle = 2 * std::numbers::pi * i / kDots;
    painter.drawEllipse(QPointF(centre + radius * std::sin(angle), centre - radius * std::cos(angle)), 1.4, 1.4);
  }
}

}  // namespace corvane::connection

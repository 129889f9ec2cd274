// For tests: the texts a widget paints, read back from its paint calls,
// each with the colour it is drawn in and where it lands, and the colour
// under it in the widget's real picture. Custom-painted rows, delegates and
// style-sheet buttons are read as well as labels.
//
//   for (const PaintedText& t : PaintTexts(inspector)) {
//     QVERIFY2(Contrast(t.ink, t.ground) >= 4.5, qPrintable(t.text));
//   }
//
// Texts painted as glyph runs (QTextLayout, QStaticText through the raster
// engine) carry no characters and are not seen. Main thread only.
#ifndef CORVANE_STATE_PAINTED_TEXT_TESTING_H_
#define CORVANE_STATE_PAINTED_TEXT_TESTING_H_

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QString>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

namespace corvane::state {

struct PaintedText {
  QString text;
  QColor ink;      // the pen, blended over ground when translucent
  QColor ground;   // the commonest colour under the text in the picture
  QRectF box;      // in the widget's coordinates
  QFont font;
};

namespace painted_text_internal {

class Engine : public QPaintEngine {
 public:
  struct Item {
    QString text;
    QColor pen;
    QRectF box;
    QFont font;
  };
  Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    if (state.state() & QPaintEngine::DirtyPen) pen_ = state.pen().color();
    if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
    if (state.state() & QPaintEngine::DirtyFont) font_ = state.font();
    if (state.state() & QPaintEngine::DirtyOpacity) opacity_ = state.opacity();
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    QColor pen = pen_;
    pen.setAlphaF(pen.alphaF() * opacity_);
    const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
    items.push_back({item.text(), pen, transform_.mapRect(box), font_});
  }
  Type type() const override { return QPaintEngine::User; }
  std::vector<Item> items;

 private:
  QColor pen_;
  QTransform transform_;
  QFont font_;
  qreal opacity_ = 1;
};

class Device : public QPaintDevice {
 public:
  explicit Device(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  Engine& engine() const { return engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize size_;
  mutable Engine engine_;
};

inline QColor Over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + under.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + under.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + under.blueF() * (1 - a)));
}

}  // namespace painted_text_internal

// The texts root paints now, in paint order, empty ones left out.
inline std::vector<PaintedText> PaintTexts(QWidget* root) {
  painted_text_internal::Device device(root->size());
  root->render(&device);
  QImage picture(root->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(root->palette().color(QPalette::Window));
  root->render(&picture);
  std::vector<PaintedText> out;
  for (const auto& item : device.engine().items) {
    if (item.text.trimmed().isEmpty()) continue;
    const QRect box = item.box.toAlignedRect().intersected(picture.rect());
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) ++counts[picture.pixel(x, y)];
    }
    QColor ground = root->palette().color(QPalette::Window);
    if (!counts.empty()) {
      ground = QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                      })->first);
    }
    out.push_back({item.text, painted_text_internal::Over(item.pen, ground), ground, item.box, item.font});
  }
  return out;
}

// The contrast ratio of two opaque colours (WCAG), 1 to 21.
inline double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace corvane::state

#endif  // CORVANE_STATE_PAINTED_TEXT_TESTING_H_

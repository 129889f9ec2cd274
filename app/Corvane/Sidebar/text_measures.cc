#include "app/Corvane/Sidebar/text_measures.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <memory>
#include <vector>

namespace corvane::sidebar {

// One line laid out as drawText lays it out: in the painter's direction,
// aligned left (drawText aligns it itself), on a line wide enough never to
// wrap.
struct TextMeasures::Line {
  QTextLayout layout;
  int dpi = 0;  // of the device it was laid out for
  Qt::LayoutDirection direction = Qt::LeftToRight;  // the painter's
  qreal ascent = 0;
  qreal height = 0;   // ascent and descent, not rounded
  qreal width = 0;    // the natural width, which bounds the line
  qreal advance = 0;  // what a right alignment places
};

namespace {

// What drawText would paint as one plain line from left to right: it
// turns breaks, tabs and length variants into other text first, and places
// a right-to-left line by rules of its own.
bool Plain(const QString& text) {
  if (text.isRightToLeft()) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\r' || u == u'\t' || u == u'\x9c' || u == QChar::LineSeparator ||
        u == QChar::ParagraphSeparator) {
      return false;
    }
  }
  return true;
}

}  // namespace

TextMeasures::TextMeasures(const QFont& font) : font_(font), metrics_(font) {}

TextMeasures::~TextMeasures() = default;

std::shared_ptr<TextMeasures> TextMeasures::Of(const QFont& font) {
  // Few fonts: the list's and the handful derived from it.
  static std::vector<std::shared_ptr<TextMeasures>> kept;
  for (const auto& m : kept) {
    if (m->font_ == font) return m;
  }
  if (kept.size() >= 16) kept.clear();
  kept.push_back(std::make_shared<TextMeasures>(font));
  return kept.back();
}

int TextMeasures::Advance(const QString& text) {
  if (auto it = advances_.constFind(text); it != advances_.constEnd()) return *it;
  if (advances_.size() >= kMaxKept) advances_.clear();
  const int w = metrics_.horizontalAdvance(text);
  advances_.insert(text, w);
  return w;
}

QString TextMeasures::Elided(const QString& text, int width) {
  const QPair<QString, int> key(text, width);
  if (auto it = elided_.constFind(key); it != elided_.constEnd()) return *it;
  if (elided_.size() >= kMaxKept) elided_.clear();
  QString shown = metrics_.elidedText(text, Qt::ElideRight, width);
  elided_.insert(key, shown);
  return shown;
}

const TextMeasures::Line* TextMeasures::LineOf(QPainter* painter, const QString& text) {
  const Qt::LayoutDirection direction = painter->layoutDirection();
  if (direction == Qt::RightToLeft || painter->device() == nullptr || painter->font() != font_) return nullptr;
  const int dpi = painter->device()->logicalDpiY();
  if (auto it = lines_.constFind(text); it != lines_.constEnd()) {
    return (*it && (*it)->dpi == dpi && (*it)->direction == direction) ? it->get() : nullptr;
  }
  if (lines_.size() >= kMaxLines) lines_.clear();
  std::shared_ptr<Line> line;
  if (Plain(text)) {
    line = std::make_shared<Line>();
    line->dpi = dpi;
    line->direction = direction;
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    line->layout.setText(text);
    line->layout.setFont(painter->font());
    line->layout.setTextOption(option);
    line->layout.setCacheEnabled(true);
    line->layout.beginLayout();
    QTextLine l = line->layout.createLine();
    if (l.isValid()) {
      l.setLineWidth(0x01000000);
      l.setPosition(QPointF(0, 0));
      line->ascent = l.ascent();
      line->height = l.ascent() + l.descent();
      line->width = l.naturalTextWidth();
      line->advance = l.horizontalAdvance();
    }
    const bool one = l.isValid() && !line->layout.createLine().isValid();
    line->layout.endLayout();
    if (!one) line.reset();
  }
  // Kept also when drawText must paint it, so the check is made once.
  const Line* out = line.get();
  lines_.insert(text, std::move(line));
  return out;
}

void TextMeasures::Draw(QPainter* painter, const QRect& rect, int flags, const QString& text) {
  if (text.isEmpty() || painter->pen().style() == Qt::NoPen) return;
  const Line* line = LineOf(painter, text);
  if (line == nullptr) return painter->drawText(rect, flags, text);
  // drawText's placement of a single line, and its clip only where the
  // line's box leaves the rectangle.
  const QRectF r(rect);
  qreal yoff = 0;
  if (flags & Qt::AlignBottom) {
    yoff = r.height() - line->height;
  } else if (flags & Qt::AlignVCenter) {
    yoff = (r.height() - line->height) / 2;
  }
  qreal box_x = 0, xoff = 0;
  if (flags & Qt::AlignRight) {
    box_x = r.width() - line->width;
    xoff = r.width() - line->advance;
  } else if (flags & Qt::AlignHCenter) {
    box_x = (r.width() - line->width) / 2;
    xoff = (r.width() - line->advance) / 2;
  }
  const bool clip = !(flags & Qt::TextDontClip) && !r.contains(QRectF(r.x() + box_x, r.y() + yoff, line->width,
                                                                      line->height));
  if (clip) {
    painter->save();
    painter->setClipRect(r, Qt::IntersectClip);
  }
  line->layout.lineAt(0).draw(painter, QPointF(r.x() + xoff, r.y() + yoff));
  if (clip) painter->restore();
}

void TextMeasures::Draw(QPainter* painter, const QPointF& baseline, const QString& text) {
  if (text.isEmpty() || painter->pen().style() == Qt::NoPen) return;
  const Line* line = LineOf(painter, text);
  if (line == nullptr) return painter->drawText(baseline, text);
  line->layout.lineAt(0).draw(painter, QPointF(baseline.x(), baseline.y() - line->ascent));
}

}  // namespace corvane::sidebar

/*
 * Paints the sidebar's headers, workspace rows and session rows, and tells the view how tall each
 * is. paint serves a whole item from a pixmap cache where it can and otherwise hands over to
 * PaintItem, which picks the drawing from what the model returns for the index. Below that lies a
 * second store of small glyph pixmaps, switched on and off with the first through keep_glyphs.
 * Lines are filled from the right edge inwards, and the title is elided into what remains.
 * sizeHint repeats the tests that decide which lines are drawn, so the two must change together.
 */
#include "app/Corvane/Sidebar/sidebar_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <chrono>
#include <cmath>
#include <functional>

#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Sidebar/sidebar_paint_key.h"
#include "app/Corvane/Sidebar/sidebar_summary.h"
#include "app/Corvane/Sidebar/text_measures.h"
#include "app/Corvane/Window/chrome_appearance.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

using corvane::state::DotColor;
using corvane::state::DotStyle;
using corvane::vitrel::VisibleText;

namespace {

// PaintItem starts the title 4 points below the item's top and puts the detail line straight under
// it, so a row with detail uses 4 + 16 + 14 = 34 points. Raising either height needs the row
// heights returned by sizeHint checked as well.
constexpr int kTitleLine = 16;
constexpr int kDetailLine = 14;
constexpr int kDotSize = 7;
constexpr int kSessionDotSize = 6;
constexpr int kHalo = 3;  // beyond the dot on every side

// The few fonts derived from the list's, made once: a new QFont resolves
// its engine again at every paint. Main thread only.
QFont Scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
  // One entry per combination of base font, factor and weight; all three are compared, so a
  // changed list font gets entries of its own. The base has to be sized in points, since Qt
  // reports a point size of -1 for a font set in pixels.
  struct Made {
    QFont base;
    double factor;
    QFont::Weight weight;
    QFont font;
  };
  static std::vector<Made> made;
  for (const Made& m : made) {
    if (m.factor == factor && m.weight == weight && m.base == base) return m.font;
  }
  // Old list fonts would otherwise pile up here. Emptying the whole store is enough because
  // callers hold copies, and the next request simply builds its font again.
  if (made.size() >= 16) made.clear();
  QFont f = base;
  f.setPointSizeF(base.pointSizeF() * factor);
  f.setWeight(weight);
  made.push_back(Made{base, factor, weight, f});
  return f;
}

// Whether glyphs come from kept pixmaps and texts from kept layouts:
// smoothed circles and curves cost more to rasterise than a pixmap does to
// blend, and shaping a text more than drawing its glyphs. Off while the
// delegate paints without keeping. Main thread only.
bool keep_glyphs = true;

// QPainter::drawText in the painter's font, whose measures m are.
void DrawText(QPainter* p, TextMeasures& m, const QRect& rect, int flags, const QString& text) {
  // The kept path draws with m and the plain path with the painter's own font, so a caller sets
  // the painter to the font m was made from before it calls; otherwise the two paths would look
  // different.
  if (keep_glyphs) return m.Draw(p, rect, flags, text);
  p->drawText(rect, flags, text);
}

// The point is the left end of the text's baseline, not a corner of a box. PaintHeader uses this
// form so that its bold and small texts share one baseline.
void DrawText(QPainter* p, TextMeasures& m, QPointF baseline, const QString& text) {
  if (keep_glyphs) return m.Draw(p, baseline, text);
  p->drawText(baseline, text);
}

// Draws what draw paints around centre (within half of it on every side),
// from a pixmap kept under key and where the centre falls within a pixel.
void PaintGlyph(QPainter* p, QPointF centre, int half, const QByteArray& key,
                const std::function<void(QPainter*, QPointF)>& draw) {
  // A fractional ratio, a scaled or rotated painter, or a shift by part of a pixel would make the
  // kept pixmap be resampled and blur, so in those cases the glyph is drawn directly.
  const double dpr = p->device() != nullptr ? p->device()->devicePixelRatio() : 1.0;
  const QTransform& t = p->transform();
  // Only where the pixmap lands on whole device pixels.
  if (!keep_glyphs || dpr != std::floor(dpr) || t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
      t.dy() != std::floor(t.dy())) {
    return draw(p, centre);
  }
  static QHash<QByteArray, QPixmap> kept;
  // The origin is a whole point and local keeps the fraction. With a centre of (20.5, 10.5) and
  // half 8, the origin is (12, 2) and local is (8.5, 8.5), inside a pixmap of 17 by 17 points. The
  // one point beyond 2 * half leaves room for a fraction of up to just under 1.
  const QPointF origin(std::floor(centre.x()) - half, std::floor(centre.y()) - half);
  const QPointF local = centre - origin;
  QByteArray full = key;
  // The position is keyed in eighths of a point: 8.5 becomes 68. Centres that round to the same
  // eighth share a pixmap, which bounds the variants of a glyph at the cost of an offset too small
  // to notice.
  for (int v : {int(std::lround(local.x() * 8)), int(std::lround(local.y() * 8)), half, int(dpr)}) {
    full.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  auto it = kept.constFind(full);
  if (it == kept.constEnd()) {
    // Colours, sizes and positions all multiply the entries, so the store is emptied at 512
    // instead of growing without end. It is cleared before the insert, which keeps the iterator
    // used below valid.
    if (kept.size() >= 512) kept.clear();
    QPixmap pixmap(QSize(2 * half + 1, 2 * half + 1) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter gp(&pixmap);
    // The callback gets the centre in the pixmap's own coordinates. It must draw relative to the
    // point it is handed, never to the position its caller captured, or the glyph would land
    // outside the pixmap.
    draw(&gp, local);
    gp.end();
    it = kept.insert(full, pixmap);
  }
  p->drawPixmap(origin, *it);
}

// The kind letter keeps shapes apart whose numbers are equal. Whatever else changes the drawing
// has to go into color, a or b; a value the callback uses but the key lacks would bring back the
// wrong pixmap.
QByteArray GlyphKey(char kind, const QColor& color, int a = 0, int b = 0) {
  QByteArray key(1, kind);
  const QRgb rgba = color.rgba();
  for (int v : {int(rgba), a, b}) key.append(reinterpret_cast<const char*>(&v), sizeof v);
  return key;
}

// A filled dot, or a ring; a faint halo behind a filled one when asked.
void PaintDot(QPainter* painter, const DotStyle& style, bool halo, QPointF at, double size, const QPalette& palette) {
  const QColor color = SidebarDelegate::ColorOf(style.color, palette);
  // Room for the halo whether or not it is drawn, plus a point for smoothing: a size of 7 gives
  // 3.5 + 3 = 6.5, rounded up to 7, and so half is 8. In the key, bit 0 stands for filled and bit
  // 1 for the halo.
  const int half = int(std::ceil(size / 2 + kHalo)) + 1;
  const QByteArray key = GlyphKey('d', color, int(size * 8), (style.filled ? 1 : 0) | (halo ? 2 : 0));
  PaintGlyph(painter, at, half, key, [&](QPainter* p, QPointF centre) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (halo && style.filled) {
      QColor faint = color;
      faint.setAlphaF(0.2);
      p->setPen(Qt::NoPen);
      p->setBrush(faint);
      p->drawEllipse(centre, size / 2 + kHalo, size / 2 + kHalo);
    }
    if (style.filled) {
      p->setPen(Qt::NoPen);
      p->setBrush(color);
      p->drawEllipse(centre, size / 2, size / 2);
    } else {
      p->setPen(QPen(color, 1.5));
      p->setBrush(Qt::NoBrush);
      // The pen straddles the outline, so the radius is cut by half its width: for a size of 7 it
      // is 2.75, and the 1.5 stroke reaches out to 3.5, the same edge as a filled dot.
      p->drawEllipse(centre, size / 2 - 0.75, size / 2 - 0.75);
    }
    p->restore();
  });
}

// The branch symbol: a trunk with a branch leaving it.
void PaintBranch(QPainter* painter, const QRect& box, const QColor& color) {
  // QRectF gives the true middle of the box, where QRect::center rounds down: a box 16 high
  // starting at 4 has its middle at 12, not 11. The drawing reaches under 7 points from the
  // centre, so a half of 8 holds it.
  PaintGlyph(painter, QRectF(box).center(), 8, GlyphKey('b', color), [&](QPainter* p, QPointF c) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, 1.3));
    p->setBrush(Qt::NoBrush);
    const QPointF top(c.x() - 2.5, c.y() - 4.5), bottom(c.x() - 2.5, c.y() + 4.5), side(c.x() + 3, c.y() - 2.5);
    // The trunk stops 1.5 short of both end points, the radius of the circles drawn there, so that
    // no line runs through the open rings.
    p->drawLine(top + QPointF(0, 1.5), bottom - QPointF(0, 1.5));
    QPainterPath curve(side + QPointF(0, 1.5));
    curve.cubicTo(side + QPointF(0, 4), bottom + QPointF(0, -4), bottom + QPointF(0, -2));
    p->drawPath(curve);
    for (QPointF at : {top, bottom, side}) p->drawEllipse(at, 1.5, 1.5);
    p->restore();
  });
}

// A small chevron pointing down (open) or right (folded).
void PaintChevron(QPainter* painter, QPointF at, bool open, const QColor& color) {
  PaintGlyph(painter, at, 5, GlyphKey('c', color, open), [&](QPainter* p, QPointF centre) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF shape;
    if (open) {
      shape << centre + QPointF(-3, -1.5) << centre + QPointF(0, 1.5) << centre + QPointF(3, -1.5);
    } else {
      shape << centre + QPointF(-1.5, -3) << centre + QPointF(1.5, 0) << centre + QPointF(-1.5, 3);
    }
    p->drawPolyline(shape);
    p->restore();
  });
}

// A plain smoothed disc.
void PaintDisc(QPainter* painter, QPointF at, double radius, const QColor& color) {
  const QByteArray key = GlyphKey('o', color, int(radius * 8));
  PaintGlyph(painter, at, int(std::ceil(radius)) + 1, key, [&](QPainter* p, QPointF c) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    p->drawEllipse(c, radius, radius);
    p->restore();
  });
}

// A text on a continuous capsule at the right edge of rect; returns its
// width.
int PaintCapsule(QPainter* p, const QString& text, const QRect& rect, const QFont& font, const QColor& fill,
                 const QColor& ink, int pad, int min_width) {
  const std::shared_ptr<TextMeasures> m = TextMeasures::Of(font);
  // A minimum width keeps short texts from making a capsule narrower than it is high. With a pad
  // of 5 and a minimum of 16, a text 5 wide would need 15 and gets 16, which is almost a circle at
  // a height of 15.
  const int w = std::max(m->Advance(text) + 2 * pad, min_width);
  const int h = 15;
  // QRect::right() is the last column inside the rect, hence the + 1: the box then ends exactly on
  // that column. PaintTrailing and PaintMarks count the same way.
  const QRect box(rect.right() - w + 1, rect.center().y() - h / 2, w, h);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(Qt::NoPen);
  p->setBrush(fill);
  p->drawRoundedRect(box, h / 2.0, h / 2.0);
  p->setFont(font);
  p->setPen(ink);
  DrawText(p, *m, box, Qt::AlignCenter, text);
  p->restore();
  return w;
}

// The slot, badge or dot that ends a workspace row's title line, drawn at
// the right edge of rect; returns its width.
int PaintTrailing(QPainter* p, const SidebarRow::Trailing& t, const QRect& rect, const QPalette& palette,
                  const QFont& font, bool on_selection) {
  using Kind = SidebarRow::Trailing::Kind;
  const QString text = QString::fromStdString(t.text);
  switch (t.kind) {
    case Kind::kNothing:
      return 0;
    case Kind::kDot: {
      // The halo's room is counted even when no halo is drawn, so the title keeps its width when
      // the halo comes and goes. The width is 7 + 2 * 3 = 13, and with rect.right() at 199 the dot
      // is centred on 193.5. This case relies on t.dot being set.
      const int w = kDotSize + 2 * kHalo;
      PaintDot(p, t.dot->style, t.dot->halo, QPointF(rect.right() + 1 - w / 2.0, rect.center().y() + 0.5), kDotSize,
               palette);
      return w;
    }
    case Kind::kSlot: {
      const QFont slot = Scaled(font, 0.85);
      const std::shared_ptr<TextMeasures> m = TextMeasures::Of(slot);
      const int w = m->Advance(text);
      p->save();
      p->setFont(slot);
      p->setPen(palette.color(QPalette::PlaceholderText));
      DrawText(p, *m, QRect(rect.right() - w + 1, rect.top(), w, rect.height()), Qt::AlignRight | Qt::AlignVCenter,
               text);
      p->restore();
      return w;
    }
    case Kind::kCount:
      return PaintCapsule(p, text, rect, Scaled(font, 0.78, QFont::DemiBold),
                          SidebarDelegate::ColorOf(t.color, palette), Qt::white, 5, 16);
    case Kind::kPill: {
      QColor color = SidebarDelegate::ColorOf(t.color, palette);
      // The highlight behind a selected row would swallow a tint of the pill's own colour, so
      // there the fill is white at a quarter strength under white text.
      QColor fill = on_selection ? QColor(255, 255, 255) : color;
      fill.setAlphaF(on_selection ? 0.25 : 0.18);
      return PaintCapsule(p, text, rect, Scaled(font, 0.78, QFont::DemiBold), fill, on_selection ? Qt::white : color,
                          6, 0);
    }
  }
  // Reached only by a kind outside the cases above; it takes no room, like kNothing.
  return 0;
}

// Marks are set flush right: the start is found by taking their full width off the right edge,
// then each gap and text is walked left to right. This lines up only while MarksWidth adds the
// same gaps with the same measures. The pen is left changed, so the caller saves and restores the
// painter.
void PaintMarks(QPainter* p, const std::vector<SidebarRow::Mark>& marks, const QRect& rect, TextMeasures& measures,
                const QPalette& palette, bool on_selection) {
  int x = rect.right() + 1 - SidebarDelegate::MarksWidth(marks, measures);
  for (const SidebarRow::Mark& m : marks) {
    x += m.gap;
    const QString text = QString::fromStdString(m.text);
    const int w = measures.Advance(text);
    // On the selection's highlight every hue would be hard to read.
    p->setPen(on_selection ? palette.color(QPalette::HighlightedText) : SidebarDelegate::ColorOf(m.color, palette));
    DrawText(p, measures, QRect(x, rect.top(), w, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += w;
  }
}

void PaintHeader(QPainter* p, const QStyleOptionViewItem& option, const Section& section,
                 const SidebarItemModel::Header& header, bool connected) {
  QRect r = option.rect.adjusted(2 + SidebarDelegate::kPad, header.first ? SidebarDelegate::kFirstPad : 0,
                                 -SidebarDelegate::kPad - 8, 0);
  const bool hovered = option.state & QStyle::State_MouseOver;
  const QFont bold = Scaled(option.font, 0.85, QFont::DemiBold);
  const QFont small = Scaled(option.font, 0.85);
  const std::shared_ptr<TextMeasures> bm = TextMeasures::Of(bold), sm = TextMeasures::Of(small);
  const QFontMetrics& bfm = bm->metrics();
  const QColor secondary = option.palette.color(QPalette::PlaceholderText);
  const QColor tertiary = option.palette.color(QPalette::Disabled, QPalette::Text);
  const bool project = section.kind.kind == Kind::Case::kProject && header.known;
  // A project without rows shrinks to a single shorter line when it has counts to show. sizeHint
  // makes the same test; if they differed, the header would be drawn for a height the view did not
  // give it.
  const bool compact = project && header.rows == 0 &&
                       section.hoisted.waiting + section.hoisted.attention + section.hoisted.pinned > 0;
  // The first line's box; its text baseline sits 7 points above the bottom.
  const QRect line(r.left(), r.top(), r.width(), compact ? SidebarDelegate::kSummaryHeight : SidebarDelegate::kHeaderHeight);
  // The compact line is centred by half the ascent because its height differs from the usual
  // header, where the baseline has a fixed place.
  const int baseline = compact ? line.center().y() + bfm.ascent() / 2 - 1 : line.bottom() - 7;

  p->save();
  // Trailing: the status dot of a compact header, the reviews, the counts
  // lent above.
  int right = line.right();
  // From here on, right is the last free column. Each piece drawn moves it left by its own width
  // plus a gap of 6, so the order of these blocks is the order of the pieces from the right edge.
  if (compact) {
    const DotStyle style = corvane::state::StatusDotStyle(section.hoisted.severity, section.hoisted.status, connected);
    PaintDot(p, style, false, QPointF(right - 3, line.center().y() + 0.5), 6, option.palette);
    right -= 6 + 6;
  }
  if (project && header.reviews) {
    const QString reviews = QString::fromStdString(*header.reviews);
    const int w = sm->Advance(reviews);
    p->setFont(small);
    p->setPen(option.palette.color(QPalette::Highlight));
    DrawText(p, *sm, QPointF(right - w + 1, baseline), reviews);
    right -= w + 6;
  }
  const QString title = QString::fromStdString(project ? VisibleText::Escape(section.title) : section.title);
  // The width set aside for the name while the counts are measured. With 200 points free, the name
  // may claim up to 180 / 2 + 40 = 130: a name 90 wide reserves 90, one 300 wide reserves 130, and
  // the counts are elided into the rest.
  const int name_w = std::min(bm->Advance(title), std::max(0, right - line.left() - 20) / 2 + 40);
  if (auto hoisted = section.hoisted.Text(); hoisted && project) {
    const QString text = QString::fromStdString(*hoisted);
    const int room = std::max(0, right - (line.left() + name_w + 6 + 12 + 4));
    const QString shown = sm->Elided(text, room);
    const int shown_w = sm->Advance(shown);
    p->setFont(small);
    p->setPen(secondary);
    DrawText(p, *sm, QPointF(right - shown_w + 1, baseline), shown);
    right -= shown_w + 6;
  }
  // The name, cut at the end, then the chevron (its room kept while hidden).
  const int name_room = std::max(0, right - line.left() - 6 - 12);
  const QString name = bm->Elided(title, name_room);
  p->setFont(bold);
  p->setPen(secondary);
  DrawText(p, *bm, QPointF(line.left(), baseline), name);
  int x = line.left() + bm->Advance(name) + 6;
  if (section.kind.kind == Kind::Case::kAttention) {
    // Half the x-height above the baseline is the middle of the small letters, so the disc, and
    // the chevron below, look centred on the name.
    PaintDisc(p, QPointF(x + 3, baseline - bfm.xHeight() / 2.0), 3,
              SidebarDelegate::ColorOf(DotColor::kOrange, option.palette));
    x += 6 + 6;
  }
  if (hovered) PaintChevron(p, QPointF(x + 4, baseline - bfm.xHeight() / 2.0), !section.collapsed, tertiary);

  // A folded project's summary, with the dot of its most urgent row.
  if (project && !compact && section.collapsed && header.summary) {
    const QRect second(r.left(), line.bottom() + 1, r.width(), SidebarDelegate::kSummaryHeight);
    const QString text = QString::fromStdString(header.summary->text);
    p->setFont(small);
    p->setPen(secondary);
    // The 12 covers the dot that follows the text: a gap of 5, the dot's 6 and one to spare. It is
    // held back before eliding so that a long summary cannot push the dot out of the row.
    const int room = second.width() - (header.summary->active >= 1 ? 12 : 0);
    const QString shown = sm->Elided(text, room);
    DrawText(p, *sm, second, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (header.summary->active >= 1) {
      const DotStyle style =
          corvane::state::StatusDotStyle(header.summary->severity, header.summary->status, connected);
      PaintDot(p, style, false, QPointF(second.left() + sm->Advance(shown) + 5 + 3, second.center().y() + 0.5),
               6, option.palette);
    }
  }
  p->restore();
}

void PaintSession(QPainter* p, const QStyleOptionViewItem& option, const Row& row, const QString& title,
                  const QPalette& palette, bool connected, bool selected) {
  const QRect r = option.rect.adjusted(SidebarDelegate::kPad + SidebarDelegate::kSessionIndent, 0,
                                       -SidebarDelegate::kPad, 0);
  const DotStyle style = corvane::state::StatusDotStyle(row.severity, row.status, connected);
  PaintDot(p, style, false, QPointF(r.left() + kSessionDotSize / 2.0, r.center().y() + 0.5), kSessionDotSize, palette);
  const QFont font = Scaled(option.font, 0.92);
  const QFont small = Scaled(option.font, 0.85);
  const std::shared_ptr<TextMeasures> m = TextMeasures::Of(font), sm = TextMeasures::Of(small);
  int right = r.right();
  p->save();
  // The note is placed first at its full width and the title is elided into the remainder. A row
  // without a session, or a session without a note, leaves the title the whole line.
  if (std::optional<std::string> note = row.session ? SessionNote(*row.session) : std::nullopt) {
    const QString text = QString::fromStdString(*note);
    const int w = sm->Advance(text);
    p->setFont(small);
    p->setPen(palette.color(QPalette::PlaceholderText));
    DrawText(p, *sm, QRect(right - w + 1, r.top(), w, r.height()), Qt::AlignRight | Qt::AlignVCenter, text);
    right -= w + 6;
  }
  const QRect text_rect(r.left() + kSessionDotSize + 6, r.top(), std::max(0, right - r.left() - kSessionDotSize - 6),
                        r.height());
  p->setFont(font);
  p->setPen(palette.color(selected ? QPalette::Text : QPalette::PlaceholderText));
  DrawText(p, *m, text_rect, Qt::AlignLeft | Qt::AlignVCenter, m->Elided(title, text_rect.width()));
  p->restore();
}

}  // namespace

// Secondary and tertiary are read from palette roles, so a caller can recolour them by passing a
// changed palette, as PaintItem does for a selected row. Red, orange and green are picked to suit
// the palette's appearance instead.
QColor SidebarDelegate::ColorOf(DotColor color, const QPalette& palette) {
  switch (color) {
    case DotColor::kTertiary: return palette.color(QPalette::Disabled, QPalette::Text);
    case DotColor::kSecondary: return palette.color(QPalette::PlaceholderText);
    case DotColor::kRed: return window::HueColor(window::Hue::kRed, window::AppearanceOf(palette));
    case DotColor::kOrange: return window::HueColor(window::Hue::kOrange, window::AppearanceOf(palette));
    case DotColor::kAccent: return palette.color(QPalette::Highlight);
    case DotColor::kGreen: return window::HueColor(window::Hue::kGreen, window::AppearanceOf(palette));
  }
  return palette.color(QPalette::Text);
}

QColor SidebarDelegate::ColorOf(MarkColor color, const QPalette& palette) {
  switch (color) {
    case MarkColor::kSecondary: return palette.color(QPalette::PlaceholderText);
    case MarkColor::kTertiary: return palette.color(QPalette::Disabled, QPalette::Text);
    case MarkColor::kGreen: return window::HueColor(window::Hue::kGreen, window::AppearanceOf(palette));
    case MarkColor::kPurple: return window::HueColor(window::Hue::kPurple, window::AppearanceOf(palette));
    case MarkColor::kRed: return window::HueColor(window::Hue::kRed, window::AppearanceOf(palette));
    case MarkColor::kOrange: return window::HueColor(window::Hue::kOrange, window::AppearanceOf(palette));
    case MarkColor::kAccent: return palette.color(QPalette::Highlight);
  }
  return palette.color(QPalette::Text);
}

// An operation's text replaces the counts altogether. Otherwise only counts above zero appear, in
// a fixed order: 2 ahead of upstream and 3 behind base give "↑2 −3", and nothing to report gives
// an empty string.
QString SidebarDelegate::MarksText(const GitMarks& git) {
  if (auto op = git.OperationText()) return QString::fromStdString(*op);
  QStringList parts;
  if (git.unpublished()) parts << QStringLiteral("\u2601");
  if (git.ahead_upstream() > 0) parts << QStringLiteral("\u2191%1").arg(git.ahead_upstream());
  if (git.behind_upstream() > 0) parts << QStringLiteral("\u2193%1").arg(git.behind_upstream());
  if (git.ahead_base() > 0) parts << QStringLiteral("+%1").arg(git.ahead_base());
  if (git.behind_base() > 0) parts << QStringLiteral("\u2212%1").arg(git.behind_base());
  return parts.join(QLatin1Char(' '));
}

// Counts the gap before the first mark too, just as PaintMarks steps over it.
int SidebarDelegate::MarksWidth(const std::vector<SidebarRow::Mark>& marks, TextMeasures& measures) {
  int w = 0;
  for (const SidebarRow::Mark& m : marks) w += m.gap + measures.Advance(QString::fromStdString(m.text));
  return w;
}

// Tries the fullest set of marks first and drops parts until the set fits beside the start of the
// text. With a width of 200 and a text of 120, 40 + 4 is held back and marks up to 156 wide pass;
// with no text they may take all 200.
std::vector<SidebarRow::Mark> SidebarDelegate::FittingMarks(const Row& row, TextMeasures& measures, int width,
                                                            int text_width) {
  // The text before the marks keeps at least a short start of itself.
  const int keep = std::min(text_width, 40);
  for (auto [number, git] : {std::pair{true, true}, std::pair{true, false}}) {
    std::vector<SidebarRow::Mark> marks = SidebarRow::Marks(row, number, git);
    if (MarksWidth(marks, measures) + (keep > 0 ? keep + 4 : 0) <= width) return marks;
  }
  // The last resort is returned without being measured, so it may still be too wide; PaintItem
  // therefore keeps the room for the text from going below zero.
  return SidebarRow::Marks(row, false, false);
}

// PaintItem derives the title and detail lines from this rect as well, so moving it moves
// everything in the row.
QRect SidebarDelegate::LeadingRect(const QRect& item) {
  return QRect(item.left() + kPad, item.top() + 4, kLeading, kTitleLine);
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const SidebarItemModel*>(index.model());
  if (model == nullptr) return QStyledItemDelegate::paint(painter, option, index);
  // Read once and handed to both the key and the painting, so that a kept pixmap shows the same
  // moment its key was made for.
  const TimePoint now = std::chrono::system_clock::now();
  // The flag is shared by every delegate in the process, so each paint sets it anew before
  // anything is drawn.
  keep_glyphs = cache_enabled_;
  if (!cache_enabled_ || option.rect.isEmpty()) return PaintItem(painter, option, index, *model, now);
  // A new palette or font makes every kept painting stale.
  if (option.palette.cacheKey() != palette_key_ || option.font != font_) {
    cache_.clear();
    seen_.clear();
    palette_key_ = option.palette.cacheKey();
    font_ = option.font;
  }
  const double dpr = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
  // Everything PaintItem draws from has to be reflected in this key. A new input to the painting
  // that is left out of it would leave an old picture on screen after that input changes.
  const QByteArray key = SidebarPaintKey(*model, option, index, dpr, now);
  const QPixmap* kept = cache_.object(key);
  if (kept == nullptr) {
    // A look seen for the first time is painted in place: under a burst of
    // events most looks show once, and keeping them would cost a pixmap
    // each. Its second showing is kept.
    const size_t seen = qHash(key);
    if (!seen_.contains(seen)) {
      if (seen_.size() >= kMaxSeen) seen_.clear();
      seen_.insert(seen);
      return PaintItem(painter, option, index, *model, now);
    }
    QPixmap pixmap(option.rect.size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // A new painter starts with default hints, so the view's are copied to make the kept picture
    // match one painted in place.
    p.setRenderHints(painter->renderHints());
    QStyleOptionViewItem at_origin = option;
    // The pixmap has its own origin, and the picture may later be drawn at another position.
    // PaintItem must therefore place everything relative to option.rect.
    at_origin.rect.moveTopLeft(QPoint(0, 0));
    PaintItem(&p, at_origin, index, *model, now);
    p.end();
    // The cost is in KiB at 4 bytes a pixel: a row of 240 by 44 points at a ratio of 2 is 480 * 88
    // * 4 / 1024 = 165. At least 1 is charged, so small pixmaps cannot enter for nothing.
    const int cost = std::max(1, int(pixmap.width() * pixmap.height() * 4 / 1024));
    // The cache owns the pixmap from here on and deletes it at once if its cost exceeds the limit,
    // so the pointer is looked up again instead of being held. It is good only until the next
    // insert or clear.
    cache_.insert(key, new QPixmap(std::move(pixmap)), cost);
    kept = cache_.object(key);
    if (kept == nullptr) return PaintItem(painter, option, index, *model, now);  // larger than the whole cache
  }
  painter->drawPixmap(option.rect.topLeft(), *kept);
}

void SidebarDelegate::PaintItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                const SidebarItemModel& m, TimePoint now) const {
  const SidebarItemModel* model = &m;
  const bool connected = model->connected();
  // Headers are settled first, as they have no row. HeaderAt is expected to answer for any index
  // that SectionAt does.
  if (const Section* section = model->SectionAt(index)) {
    return PaintHeader(painter, option, *section, *model->HeaderAt(index), connected);
  }
  const Row* row = model->RowAt(index);
  if (row == nullptr) return;
  const bool session = model->IsSession(index);

  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.palette.color(QPalette::Highlight));
    // The inset leaves a small space between neighbouring highlights. A session's highlight starts
    // further right, 4 points before the usual indent would end, to show that it belongs to the
    // row above.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(2 + (session ? kSessionIndent - 4 : 0), 1, -2, -1), 5, 5);
    painter->restore();
  }
  QPalette palette = option.palette;
  if (selected) {
    // Setting a role without naming a group changes it in all groups, so the disabled text used
    // for the tertiary colour follows as well. Secondary and tertiary pieces then stay readable on
    // the highlight.
    palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
    palette.setColor(QPalette::PlaceholderText, palette.color(QPalette::HighlightedText));
  }
  const QString title = index.data(Qt::DisplayRole).toString();
  if (session) return PaintSession(painter, option, *row, title, palette, connected, selected);

  // The leading column: the fold chevron while hovered over a row with
  // session rows, else the branch symbol in the pull request's colour with
  // its CI dot.
  const QRect leading = LeadingRect(option.rect);
  // The chevron stands in for both the branch symbol and the CI dot, and points down only when no
  // session rows are folded away.
  if ((option.state & QStyle::State_MouseOver) && !row->children.empty()) {
    PaintChevron(painter, QRectF(leading).center(), row->folded_sessions == 0, palette.color(QPalette::PlaceholderText));
  } else {
    PaintBranch(painter, leading, ColorOf(selected ? MarkColor::kSecondary : SidebarRow::BranchColor(row->pr), palette));
    // Centred on the lower right corner of the leading box, so the disc overlaps the symbol's
    // corner; it is painted second to lie on top. A row without a pull request has none.
    if (auto ci = row->pr ? SidebarRow::CiColor(row->pr->ci) : std::nullopt) {
      PaintDisc(painter, QPointF(leading.right() + 1, leading.bottom() - 1), 3, ColorOf(*ci, palette));
    }
  }

  // The width is worked out so that the last column is option.rect.right() - kPad: the left edge
  // is leading.right() + 9, and the terms taken off cancel it again. The detail line reuses this
  // left edge and width.
  const QRect first(leading.right() + 1 + 8, leading.top(), option.rect.right() - kPad - leading.right() - 8,
                    kTitleLine);
  const auto trailing =
      SidebarRow::TrailingOf(*row, model->SlotOf(row->id), model->show_slots(), connected, now);
  // Painted before the title because its width is known only then; the title is elided into what
  // is left, less a gap of 4.
  const int trailing_w = PaintTrailing(painter, trailing, first, palette, option.font, selected);
  const QRect title_rect(first.left(), first.top(), std::max(0, first.width() - trailing_w - 4), first.height());
  painter->save();
  painter->setFont(option.font);
  painter->setPen(palette.color(SidebarRow::IsLive(row->status) ? QPalette::Text : QPalette::PlaceholderText));
  const std::shared_ptr<TextMeasures> tm = TextMeasures::Of(option.font);
  DrawText(painter, *tm, title_rect, Qt::AlignLeft | Qt::AlignVCenter, tm->Elided(title, title_rect.width()));
  painter->restore();

  if (!SidebarRow::HasDetail(*row)) return;
  const QFont small = Scaled(option.font, 0.85);
  const std::shared_ptr<TextMeasures> sm = TextMeasures::Of(small);
  const QRect detail(first.left(), first.bottom() + 1, first.width(), kDetailLine);
  const QString text = QString::fromStdString(SidebarRow::DetailText(*row));
  // The marks are chosen and placed first, and the text gets the remainder: of 200 points, marks
  // 60 wide leave 200 - 60 - 4 = 136. The 4 is the same gap FittingMarks allows for.
  const std::vector<SidebarRow::Mark> marks = FittingMarks(*row, *sm, detail.width(), sm->Advance(text));
  const int marks_w = MarksWidth(marks, *sm);
  painter->save();
  painter->setFont(small);
  PaintMarks(painter, marks, detail, *sm, palette, selected);
  const int room = std::max(0, detail.width() - marks_w - (marks_w > 0 ? 4 : 0));
  painter->setPen(palette.color(QPalette::PlaceholderText));
  DrawText(painter, *sm, QRect(detail.left(), detail.top(), room, detail.height()), Qt::AlignLeft | Qt::AlignVCenter,
           sm->Elided(text, room));
  painter->restore();
}

// Follows the branches of PaintItem and PaintHeader without drawing: a header has its own heights,
// and a row is taller only when it has a detail line. An index from another kind of model gets the
// plain row height.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const SidebarItemModel*>(index.model());
  int height = kRowHeight;
  if (model == nullptr) return QSize(option.rect.width(), height);
  if (const Section* section = model->SectionAt(index)) {
    const SidebarItemModel::Header& header = *model->HeaderAt(index);
    const bool project = section->kind.kind == Kind::Case::kProject && header.known;
    const bool compact = project && header.rows == 0 &&
                         section->hoisted.waiting + section->hoisted.attention + section->hoisted.pinned > 0;
    if (compact) {
      height = kSummaryHeight;
    } else {
      height = kHeaderHeight + (project && section->collapsed && header.summary ? kSummaryHeight : 0);
    }
    // PaintHeader moves its content down by the same amount, so the padding adds to the height
    // instead of eating into the line.
    if (header.first) height += kFirstPad;
  } else if (model->IsSession(index)) {
    // Sessions are tested before the detail check because RowAt answers for them too, and one with
    // detail would otherwise get the height of a workspace row.
    height = kSessionRowHeight;
  } else if (const Row* row = model->RowAt(index); row != nullptr && SidebarRow::HasDetail(*row)) {
    height = kDetailRowHeight;
  }
  return QSize(option.rect.width(), height);
}

}  // namespace corvane::sidebar

#include "app/Corvane/Sidebar/sidebar_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <chrono>

#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

using corvane::state::DotColor;
using corvane::vitrel::VisibleText;

namespace {

constexpr int kDotSize = 8;
constexpr int kHaloSize = 14;
constexpr int kPad = 6;
constexpr int kSessionIndent = 14;

void PaintDot(QPainter* p, const SidebarRow::RowDot& dot, QPointF centre, const QPalette& palette) {
  const QColor color = SidebarDelegate::ColorOf(dot.style.color, palette);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (dot.halo) {
    QColor faint = color;
    faint.setAlphaF(0.25);
    p->setPen(Qt::NoPen);
    p->setBrush(faint);
    p->drawEllipse(centre, kHaloSize / 2.0, kHaloSize / 2.0);
  }
  if (dot.style.filled) {
    p->setPen(Qt::NoPen);
    p->setBrush(color);
  } else {
    p->setPen(QPen(color, 1.5));
    p->setBrush(Qt::NoBrush);
  }
  p->drawEllipse(centre, kDotSize / 2.0 - 0.75, kDotSize / 2.0 - 0.75);
  p->restore();
}

// Draws the trailing element right-aligned in rect; returns its width.
int PaintTrailing(QPainter* p, const SidebarRow::Trailing& t, const QRect& rect, const QPalette& palette,
                  const QFont& small) {
  using Kind = SidebarRow::Trailing::Kind;
  if (t.kind == Kind::kNothing) return 0;
  if (t.kind == Kind::kDot) {
    PaintDot(p, *t.dot, QPointF(rect.right() - kHaloSize / 2.0, rect.center().y() + 0.5), palette);
    return kHaloSize;
  }
  const QFontMetrics fm(small);
  const QString text = QString::fromStdString(t.text);
  const int w = fm.horizontalAdvance(text) + (t.kind == Kind::kCount ? 10 : 0);
  const QRect box(rect.right() - w + 1, rect.center().y() - fm.height() / 2, w, fm.height());
  p->save();
  p->setFont(small);
  if (t.kind == Kind::kCount) {
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(SidebarDelegate::ColorOf(t.color, palette));
    p->drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
    p->setPen(Qt::white);
  } else if (t.kind == Kind::kPill) {
    p->setPen(SidebarDelegate::ColorOf(t.color, palette));
  } else {
    p->setPen(palette.color(QPalette::PlaceholderText));
  }
  p->drawText(box, Qt::AlignCenter, text);
  p->restore();
  return w;
}

void PaintHeader(QPainter* p, const QStyleOptionViewItem& option, const Section& section) {
  const QRect r = option.rect.adjusted(kPad, 0, -kPad, 0);
  QFont bold = option.font;
  bold.setPointSizeF(bold.pointSizeF() * 0.9);
  bold.setWeight(QFont::DemiBold);
  const QColor secondary = option.palette.color(QPalette::PlaceholderText);
  p->save();
  p->setFont(bold);
  p->setPen(secondary);
  const QString chevron = section.collapsed ? QStringLiteral("\u25B8") : QStringLiteral("\u25BE");
  const QFontMetrics fm(bold);
  const int chevron_w = fm.horizontalAdvance(chevron) + 4;
  QString hoisted;
  if (auto text = section.hoisted.Text()) hoisted = QString::fromStdString(*text);
  QFont small = option.font;
  small.setPointSizeF(small.pointSizeF() * 0.85);
  const QFontMetrics sfm(small);
  const int hoisted_w = hoisted.isEmpty() ? 0 : std::min(sfm.horizontalAdvance(hoisted), r.width() / 2);
  const QRect title_rect(r.left(), r.top(), r.width() - chevron_w - hoisted_w - 4, r.height());
  const QString title = QString::fromStdString(VisibleText::Escape(section.title));
  p->drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(title, Qt::ElideRight, title_rect.width()));
  if (section.kind.kind == Kind::Case::kAttention) {
    const int x = r.left() + fm.horizontalAdvance(title) + 6;
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(SidebarDelegate::ColorOf(DotColor::kOrange, option.palette));
    p->drawEllipse(QPointF(x + 3, r.center().y() + 0.5), 3, 3);
  }
  if (!hoisted.isEmpty()) {
    p->setFont(small);
    p->setPen(secondary);
    const QRect hr(r.right() - chevron_w - hoisted_w, r.top(), hoisted_w, r.height());
    p->drawText(hr, Qt::AlignRight | Qt::AlignVCenter, sfm.elidedText(hoisted, Qt::ElideRight, hoisted_w));
  }
  p->setFont(bold);
  p->setPen(secondary);
  p->drawText(QRect(r.right() - chevron_w, r.top(), chevron_w, r.height()), Qt::AlignRight | Qt::AlignVCenter,
              chevron);
  p->restore();
}

}  // namespace

QColor SidebarDelegate::ColorOf(DotColor color, const QPalette& palette) {
  switch (color) {
    case DotColor::kTertiary: return palette.color(QPalette::Disabled, QPalette::Text);
    case DotColor::kSecondary: return palette.color(QPalette::PlaceholderText);
    case DotColor::kRed: return QColor(0xe5, 0x48, 0x4d);
    case DotColor::kOrange: return QColor(0xf0, 0x8c, 0x00);
    case DotColor::kAccent: return palette.color(QPalette::Highlight);
    case DotColor::kGreen: return QColor(0x30, 0xa4, 0x6c);
  }
  return palette.color(QPalette::Text);
}

QColor SidebarDelegate::ColorOf(MarkColor color, const QPalette& palette) {
  switch (color) {
    case MarkColor::kSecondary: return palette.color(QPalette::PlaceholderText);
    case MarkColor::kGreen: return QColor(0x30, 0xa4, 0x6c);
    case MarkColor::kPurple: return QColor(0x8e, 0x4e, 0xc6);
    case MarkColor::kRed: return QColor(0xe5, 0x48, 0x4d);
    case MarkColor::kOrange: return QColor(0xf0, 0x8c, 0x00);
    case MarkColor::kAccent: return palette.color(QPalette::Highlight);
  }
  return palette.color(QPalette::Text);
}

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

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const SidebarItemModel*>(index.model());
  if (model == nullptr) return QStyledItemDelegate::paint(painter, option, index);
  if (const Section* section = model->SectionAt(index)) return PaintHeader(painter, option, *section);
  const Row* row = model->RowAt(index);
  if (row == nullptr) return;

  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.palette.color(QPalette::Highlight));
    const int indent = model->IsSession(index) ? kSessionIndent : 0;
    painter->drawRoundedRect(QRectF(option.rect).adjusted(2 + indent, 1, -2, -1), 5, 5);
    painter->restore();
  }
  QPalette palette = option.palette;
  if (selected) {
    palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
    palette.setColor(QPalette::PlaceholderText, palette.color(QPalette::HighlightedText));
  }
  const bool connected = model->connected();
  const auto now = std::chrono::system_clock::now();
  const QRect r = option.rect.adjusted(kPad + (model->IsSession(index) ? kSessionIndent : 0), 0, -kPad, 0);
  const bool detail = !model->IsSession(index) && SidebarRow::HasDetail(*row);
  const int line = detail ? kRowHeight - 4 : r.height();
  const QRect first(r.left(), r.top() + (detail ? 2 : 0), r.width(), line);

  if (auto dot = SidebarRow::Dot(row->severity, row->status, connected)) {
    PaintDot(painter, *dot, QPointF(first.left() + kHaloSize / 2.0, first.center().y() + 0.5), palette);
  }
  QFont small = option.font;
  small.setPointSizeF(small.pointSizeF() * 0.85);
  int trailing_w = 0;
  if (!model->IsSession(index)) {
    const auto trailing = SidebarRow::TrailingOf(*row, model->SlotOf(row->id), model->show_slots(), connected, now);
    trailing_w = PaintTrailing(painter, trailing, first, palette, small);
  }
  const int text_left = first.left() + kHaloSize + 4;
  const QRect title_rect(text_left, first.top(), first.right() - text_left - trailing_w - 4, first.height());
  painter->save();
  painter->setFont(option.font);
  painter->setPen(palette.color(QPalette::Text));
  const QString title = index.data(Qt::DisplayRole).toString();
  painter->drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter,
                    option.fontMetrics.elidedText(title, Qt::ElideRight, title_rect.width()));
  if (detail) {
    painter->setFont(small);
    const QFontMetrics sfm(small);
    const QRect detail_rect(text_left, first.bottom(), first.right() - text_left, sfm.height() + 2);
    const QString text = QString::fromStdString(SidebarRow::DetailText(*row));
    const QString marks = MarksText(row->git);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    int marks_w = 0;
    if (!marks.isEmpty()) {
      marks_w = std::min(sfm.horizontalAdvance(marks), detail_rect.width() / 2);
      painter->drawText(QRect(detail_rect.right() - marks_w, detail_rect.top(), marks_w, detail_rect.height()),
                        Qt::AlignRight | Qt::AlignVCenter, sfm.elidedText(marks, Qt::ElideRight, marks_w));
    }
    // The pull request's number in its state's colour, its CI dot before it.
    if (row->pr) {
      const QString number = QStringLiteral("#%1").arg(row->pr->number);
      const int w = sfm.horizontalAdvance(number);
      const int right = detail_rect.right() - marks_w - (marks_w > 0 ? 6 : 0);
      painter->setPen(selected ? palette.color(QPalette::HighlightedText)
                               : ColorOf(SidebarRow::BranchColor(row->pr), palette));
      painter->drawText(QRect(right - w, detail_rect.top(), w, detail_rect.height()), Qt::AlignRight | Qt::AlignVCenter,
                        number);
      marks_w += w + (marks_w > 0 ? 6 : 0);
      if (auto ci = SidebarRow::CiColor(row->pr->ci)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ColorOf(*ci, palette));
        painter->drawEllipse(QPointF(right - w - 6, detail_rect.center().y() + 0.5), 3, 3);
        painter->restore();
        marks_w += 10;
      }
      painter->setPen(palette.color(QPalette::PlaceholderText));
    }
    const int room = detail_rect.width() - marks_w - (marks_w > 0 ? 6 : 0);
    painter->drawText(QRect(detail_rect.left(), detail_rect.top(), room, detail_rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, sfm.elidedText(text, Qt::ElideRight, room));
  }
  painter->restore();
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const SidebarItemModel*>(index.model());
  int height = kRowHeight;
  if (model != nullptr && model->SectionAt(index) != nullptr) {
    height = kHeaderHeight;
  } else if (model != nullptr && !model->IsSession(index)) {
    const Row* row = model->RowAt(index);
    if (row != nullptr && SidebarRow::HasDetail(*row)) height = kDetailRowHeight;
  }
  return QSize(option.rect.width(), height);
}

}  // namespace corvane::sidebar

// SidebarPaintKey: everything one sidebar item's look depends on, as bytes,
// so the delegate can keep an item's painting and reuse it while nothing
// it draws has changed.
//
//   QByteArray key = SidebarPaintKey(model, option, index, 2.0, now);
//
// It holds the texts, colour roles, marks, dots and trailing element the
// delegate reads, the item's size, the view state it draws (selection,
// hover), the palette and its colour group, and the device pixel ratio.
// The texts are the ones drawn, so the waiting badge's minute changes it.
// Cheap: no text is measured. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_PAINT_KEY_H_
#define CORVANE_SIDEBAR_SIDEBAR_PAINT_KEY_H_

#include <QByteArray>
#include <QModelIndex>
#include <QStyleOptionViewItem>

#include "app/Corvane/Sidebar/sidebar_model.h"

namespace corvane::sidebar {

class SidebarItemModel;

QByteArray SidebarPaintKey(const SidebarItemModel& model, const QStyleOptionViewItem& option, const QModelIndex& index,
                           double device_pixel_ratio, TimePoint now);

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_PAINT_KEY_H_

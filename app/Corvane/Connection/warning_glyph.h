// The orange warning triangle with its exclamation mark, drawn at 14 by 13
// device-independent pixels, and the system orange it is drawn in.
#ifndef CORVANE_CONNECTION_WARNING_GLYPH_H_
#define CORVANE_CONNECTION_WARNING_GLYPH_H_

#include <QColor>
#include <QPixmap>

namespace corvane::connection {

inline const QColor kSystemOrange(255, 149, 0);

QPixmap WarningGlyph(qreal device_pixel_ratio);

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_WARNING_GLYPH_H_

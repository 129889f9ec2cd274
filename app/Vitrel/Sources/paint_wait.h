// TakePaintWait: on X11, where Qt hands a window's pixels to the server in
// shared memory, Qt must know the server has read them before it paints
// over them again, and asks it (a round trip through the server and Qt's
// event thread) at the start of the next paint of those pixels. A
// terminal's next paint is most often the echo of the next key, which
// would wait for that round trip every time. Called after a paint, this
// takes the wait at once, while nothing is waiting on a frame: it opens
// and closes a paint of the widget's area without drawing, which asks the
// server then and leaves nothing for the next paint to wait for. Other
// platforms have no such wait, and there it does nothing.
#ifndef CORVANE_VITREL_PAINT_WAIT_H_
#define CORVANE_VITREL_PAINT_WAIT_H_

#include <QWidget>

namespace corvane::vitrel {

void TakePaintWait(QWidget* widget);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_PAINT_WAIT_H_

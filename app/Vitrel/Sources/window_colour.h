// For tests: sets the application palette's window colour, which decides
// light or dark where no desktop portal does.
#ifndef CORVANE_VITREL_WINDOW_COLOUR_H_
#define CORVANE_VITREL_WINDOW_COLOUR_H_

#include <QColor>

namespace corvane::vitrel {

void SetWindowColour(const QColor& colour);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_WINDOW_COLOUR_H_

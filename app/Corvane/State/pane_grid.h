// PaneGrid: the size of a terminal pane in cells.
#ifndef CORVANE_STATE_PANE_GRID_H_
#define CORVANE_STATE_PANE_GRID_H_

#include <cstdint>

namespace corvane::state {

struct PaneGrid {
  uint16_t columns = 0;
  uint16_t rows = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_PANE_GRID_H_

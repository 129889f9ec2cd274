// Selection: the cells a user has picked on a terminal, by cell (a drag),
// by word (a double click) or by line (a triple click), or all of it, and
// their text for the clipboard.
//
//   Selection sel;
//   sel.Begin(lines, {line, col}, SelectionUnit::kWord);
//   sel.Extend(lines, {line2, col2});
//   std::string copied = sel.Text(lines);
//
// Cells are named by line number (lines.h), so a selection stays on its
// text as output scrolls it up the screen and into history; it is cleared
// when its text leaves history, and the display clears it when output
// writes over a row it covers (display.h), as users expect of terminals.
//
// A value type; every call takes the terminal's lines as they are now.
#ifndef CORVANE_VITREL_CORE_SELECTION_H_
#define CORVANE_VITREL_CORE_SELECTION_H_

#include <string>
#include <utility>

#include "app/Vitrel/Core/lines.h"

namespace corvane::vitrel {

enum class SelectionUnit { kCell, kWord, kLine };

// The unit a click selects by: one click a cell, two a word, three a line
// (and on: four is a cell again).
SelectionUnit UnitForClicks(int clicks);

class Selection {
 public:
  bool Empty() const { return !active_; }
  // The first and last cell, in order, both included; a wide character is
  // always covered whole.
  Point Start() const { return start_; }
  Point Last() const { return last_; }

  void Clear() { active_ = false; }
  // A press at `at`: by cell it selects nothing until the pointer moves
  // (Extend); by word or line it selects the word or the soft-wrapped line
  // under it. A word is a run of cells that are neither blank nor one of
  // the separators  '"`|:;,()[]{}<>│ ; a run of blanks is a word too, and
  // a separator is one alone.
  void Begin(const Lines& lines, Point at, SelectionUnit unit);
  // The pointer moved to `to` with the button held: the selection runs
  // from where it began to there, by the unit it began with.
  void Extend(const Lines& lines, Point to);
  // Everything: the oldest line of history to the screen's last text.
  void SelectAll(const Lines& lines);

  bool Contains(Point p) const { return active_ && start_ <= p && p <= last_; }
  // The columns [first, second) of `line` that it covers (empty: none).
  std::pair<int, int> ColumnsOn(int64_t line, int cols) const;

  // The selected text: soft-wrapped lines joined, each line break a "\n",
  // trailing blanks of each line left out.
  std::string Text(const Lines& lines) const;

  // Clears it when its first line has left history, its last is past the
  // screen (which shrank), or the lines are of the other screen. Returns
  // whether it changed.
  bool Follow(const Lines& lines);

 private:
  void Set(const Lines& lines, Point a, Point b);

  bool active_ = false;
  bool alternate_ = false;
  SelectionUnit unit_ = SelectionUnit::kCell;
  // What the press selected, by its unit.
  Point anchor_first_, anchor_last_;
  Point start_, last_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SELECTION_H_

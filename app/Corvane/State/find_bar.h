// The rules of a session surface's find bar: its match counter and when
// it shows or hides as the terminal reports its search.
//
//   FindCounter c = FindCounterFor("err", 12, 2);   // "3/12"
//   switch (FindBarStepFor(state.active, !panel->isHidden(), panel->HasFocus())) { ... }
//
// The bar holds no search of its own: the terminal's search state (needle,
// number of matches, selected match) is what it shows. Pure.
#ifndef CORVANE_STATE_FIND_BAR_H_
#define CORVANE_STATE_FIND_BAR_H_

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::state {

struct FindCounter {
  // Empty: the counter is hidden.
  std::string text;
  // Drawn in red: the needle matches nothing.
  bool no_matches = false;
  // Next and previous are enabled.
  bool steps_enabled = false;

  bool operator==(const FindCounter&) const = default;
};

// Nothing for an empty needle; "0/0" (red) for no match; else the
// selected match counted from 1 and the total, each "-" while unknown:
// "3/12", "-/12", "-/-". Steps only when there is a match.
FindCounter FindCounterFor(const std::string& needle, std::optional<int64_t> total, std::optional<int64_t> selected);

// What a surface does with its find bar on a search state report.
enum class FindBarStep {
  kNothing,
  // Show the bar and put the keyboard into its field.
  kReveal,
  // Hide the bar; the focus stays where it is.
  kHide,
  // Hide the bar and give the keyboard back to the terminal.
  kHideAndFocusTerminal,
};

// An active search reveals a hidden bar (a shown one keeps the focus where
// it is); an ended one hides a shown bar, handing the keyboard back to the
// terminal only when the bar's field had it.
FindBarStep FindBarStepFor(bool active, bool shown, bool field_has_focus);

}  // namespace corvane::state

#endif  // CORVANE_STATE_FIND_BAR_H_

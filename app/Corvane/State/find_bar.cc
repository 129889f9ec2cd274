/*
 * Turns the reported search state into the counter's text and flags, and the bar's visibility and
 * focus into one step to take, both from the arguments alone.
 */
#include "app/Corvane/State/find_bar.h"

namespace corvane::state {

FindCounter FindCounterFor(const std::string& needle, std::optional<int64_t> total, std::optional<int64_t> selected) {
  FindCounter c;
  // Set before the empty needle returns, so a total of 3 enables the steps even while the text
  // stays hidden.
  c.steps_enabled = total && *total > 0;
  if (needle.empty()) return c;
  if (total && *total == 0) {
    c.text = "0/0";
    c.no_matches = true;
    return c;
  }
  c.text = (selected ? std::to_string(*selected + 1) : "-") + "/" + (total ? std::to_string(*total) : "-");
  return c;
}

FindBarStep FindBarStepFor(bool active, bool shown, bool field_has_focus) {
  if (active) return shown ? FindBarStep::kNothing : FindBarStep::kReveal;
  if (!shown) return FindBarStep::kNothing;
  return field_has_focus ? FindBarStep::kHideAndFocusTerminal : FindBarStep::kHide;
}

}  // namespace corvane::state

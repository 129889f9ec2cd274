/*
 * Turns a view's search requests into action strings for the terminal, and the terminal's reports
 * into state. A request does not mark the search active or ended; that comes only from reports
 * passed to ApplySearch, which also posts the first selection. PerformSearchAction is the
 * receiving end, mapping the same strings to calls on a Search.
 */
#include "app/Vitrel/Core/search_control.h"

#include <string>

namespace corvane::vitrel {

void SearchControl::StartSearch() { Perform("start_search"); }

void SearchControl::EndSearch() {
  if (state_.active) Perform("end_search");
}

void SearchControl::SetSearchNeedle(std::string_view needle) {
  if (!state_.active) return;
  // Cleared before the action runs: the terminal may report the count from inside Perform, and
  // that report must find the flag clear to post its step.
  first_match_selected_ = false;
  if (state_.needle != needle) {
    state_.needle.assign(needle);
    if (on_change) on_change(state_);
  }
  Perform("search:" + std::string(needle));
}

void SearchControl::NavigateSearch(bool forward) {
  if (state_.active) Perform(forward ? "navigate_search:next" : "navigate_search:previous");
}

bool SearchControl::SearchSelection() { return Perform("search_selection", true); }

bool SearchControl::ApplySearch(const SearchReport& report) {
  SearchState before = state_;
  state_.Apply(report);
  if (state_ != before && on_change) on_change(state_);
  if (state_.active && !first_match_selected_ && !state_.selected && state_.total && *state_.total >= 1) {
    // Set on posting, not on selection, so counts of 5 then 6 post one step; a count of 0 leaves
    // it clear.
    first_match_selected_ = true;
    if (hooks_.post) {
      hooks_.post([weak = std::weak_ptr<SearchControl*>(alive_)] {
        std::shared_ptr<SearchControl*> self = weak.lock();
        // Several needles typed within one turn post one step each; the
        // first to run selects, the rest find a selection made.
        if (self && (*self)->state_.active && !(*self)->state_.selected) (*self)->Perform("navigate_search:next");
      });
    }
  }
  return true;
}

void SearchControl::Close() {
  if (state_.active) Perform("end_search");
}

bool PerformSearchAction(Search& search, const vt::Terminal& term, std::string_view action,
                         std::string_view selected_text) {
  if (action == "start_search") {
    // An open search keeps its needle and matches here, while search_selection below starts it
    // over.
    if (!search.Active()) search.Start(term, "");
    return true;
  }
  if (action == "end_search") {
    if (!search.Active()) return false;
    search.End();
    return true;
  }
  if (action.starts_with("search:")) {
    if (!search.Active()) return false;
    search.SetNeedle(term, action.substr(7));
    return true;
  }
  if (action == "navigate_search:next" || action == "navigate_search:previous") {
    return search.Navigate(term, action.ends_with("next"));
  }
  if (action == "search_selection") {
    if (selected_text.empty()) return false;
    search.Start(term, selected_text);
    return true;
  }
  return false;
}

}  // namespace corvane::vitrel

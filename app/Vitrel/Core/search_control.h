// SearchControl: a terminal view's side of find-in-terminal, without the
// view. It asks the terminal for searches through binding actions, folds
// the terminal's reports into a SearchState, tells its holder of every
// change, and selects the first match once per needle.
//
//   SearchControl control({.perform = ..., .post = ...});
//   control.on_change = [](const SearchState& s) { panel.Show(s); };
//   control.StartSearch();
//   control.ApplySearch(report);   // for each report of the terminal
//
// The automatic first selection runs later, through `post`, and does
// nothing when the control is gone or its search has ended by then.
// One thread: the view's.
#ifndef CORVANE_VITREL_CORE_SEARCH_CONTROL_H_
#define CORVANE_VITREL_CORE_SEARCH_CONTROL_H_

#include <functional>
#include <memory>
#include <string_view>

#include "app/Vitrel/Core/search.h"
#include "app/Vitrel/Core/search_state.h"

namespace corvane::vitrel {

class SearchControl {
 public:
  struct Hooks {
    // Runs a binding action on the terminal and returns whether it was
    // performed; a refusal is logged (by name only) unless quiet. Empty
    // when the view has no terminal: nothing is run.
    std::function<bool(std::string_view action, bool quiet)> perform;
    // Runs a step later on the view's loop.
    std::function<void(std::function<void()>)> post;
  };

  explicit SearchControl(Hooks hooks) : hooks_(std::move(hooks)) {}
  SearchControl(const SearchControl&) = delete;
  SearchControl& operator=(const SearchControl&) = delete;

  const SearchState& State() const { return state_; }
  // Called with the new state whenever it really changed.
  std::function<void(const SearchState&)> on_change;

  // "start_search".
  void StartSearch();
  // "end_search", only while a search is active.
  void EndSearch();
  // While active: holds the needle (telling on_change when it is new),
  // allows one more automatic first selection, and runs "search:" and the
  // needle, also when it did not change. Nothing while inactive.
  void SetSearchNeedle(std::string_view needle);
  // "navigate_search:next" or ":previous", only while active.
  void NavigateSearch(bool forward);
  // "search_selection", quietly; returns the terminal's answer, false
  // without a terminal. Does not look at the state.
  bool SearchSelection();
  // A report of the terminal. Returns true: every report is a search one.
  bool ApplySearch(const SearchReport& report);
  // Before the terminal goes: ends an active search.
  void Close();

 private:
  bool Perform(std::string_view action, bool quiet = false) {
    return hooks_.perform ? hooks_.perform(action, quiet) : false;
  }

  Hooks hooks_;
  SearchState state_;
  bool first_match_selected_ = false;
  // Held weakly by posted steps.
  std::shared_ptr<SearchControl*> alive_ = std::make_shared<SearchControl*>(this);
};

// Performs a search binding action on a terminal's search: "start_search",
// "end_search", "search:" and a needle, "navigate_search:next" or
// ":previous", and "search_selection" with the selected text. Returns
// whether it was one and was performed: ending or navigating without a
// search, and searching the selection without one, are not.
bool PerformSearchAction(Search& search, const vt::Terminal& term, std::string_view action,
                         std::string_view selected_text);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SEARCH_CONTROL_H_

// SearchState: what a view shows of a terminal's search, folded from the
// search's reports (search.h). Two states are equal when all four fields
// are.
//
//   SearchState state;              // inactive
//   state.Apply(report);
#ifndef CORVANE_VITREL_CORE_SEARCH_STATE_H_
#define CORVANE_VITREL_CORE_SEARCH_STATE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "app/Vitrel/Core/search.h"

namespace corvane::vitrel {

struct SearchState {
  bool active = false;
  std::string needle;
  // None until a count is reported, or when a negative one is.
  std::optional<int64_t> total;
  // None while no match is selected.
  std::optional<int64_t> selected;

  bool operator==(const SearchState&) const = default;

  // Started: active, no counts, the needle reported when it is not empty
  // (else the one held). Ended: the inactive state. A count or selection
  // changes only its own field, also while inactive.
  void Apply(const SearchReport& report);
};

inline const SearchState kInactiveSearch{};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SEARCH_STATE_H_

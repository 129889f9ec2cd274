/*
 * Folds one report at a time into the state, with no memory beyond the four fields.
 */
#include "app/Vitrel/Core/search_state.h"

namespace corvane::vitrel {

void SearchState::Apply(const SearchReport& report) {
  switch (report.kind) {
    case SearchReport::kStarted:
      active = true;
      if (!report.needle.empty()) needle = report.needle;
      total.reset();
      selected.reset();
      break;
    case SearchReport::kEnded:
      *this = SearchState{};
      break;
    case SearchReport::kTotal:
      // Zero is a real count, as it is a real index below, so only negative values become none.
      total = report.value >= 0 ? std::optional<int64_t>(report.value) : std::nullopt;
      break;
    case SearchReport::kSelected:
      selected = report.value >= 0 ? std::optional<int64_t>(report.value) : std::nullopt;
      break;
  }
}

}  // namespace corvane::vitrel

/*
 * Tests the control against a scripted terminal: no search runs, and each report is made by hand.
 * Harness stands in for both neighbours of the control, recording the actions it performs and
 * queueing the steps it posts. A test sends reports, runs the queue when it wants the loop to
 * turn, then takes the recorded actions, which empties the record for the next phase. Performing
 * an action changes no state by itself, so a selection or an end exists only once the test reports
 * it.
 */
#include "app/Vitrel/Core/search_control.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::vitrel {
namespace {

// A control whose terminal records the actions it gets and whose loop
// runs posted steps when asked.
struct Harness {
  std::vector<std::string> actions;
  std::vector<SearchState> changes;
  std::deque<std::function<void()>> later;
  bool answer = true;
  std::unique_ptr<SearchControl> control;

  explicit Harness(bool with_terminal = true) {
    SearchControl::Hooks hooks;
    if (with_terminal) {
      // The hooks capture this, so a Harness must stay where it was built.
      hooks.perform = [this](std::string_view action, bool quiet) {
        actions.push_back(std::string(action) + (quiet ? " (quiet)" : ""));
        return answer;
      };
    }
    hooks.post = [this](std::function<void()> step) { later.push_back(std::move(step)); };
    control = std::make_unique<SearchControl>(std::move(hooks));
    control->on_change = [this](const SearchState& s) { changes.push_back(s); };
  }
  void Report(SearchReport::Kind kind, int64_t value = 0, std::string needle = "") {
    EXPECT_TRUE(control->ApplySearch(SearchReport{kind, std::move(needle), value}));
  }
  void RunLater() {
    // Each step leaves the queue before it runs, so a step may post another, which this loop then
    // runs too.
    while (!later.empty()) {
      auto step = std::move(later.front());
      later.pop_front();
      step();
    }
  }
  std::vector<std::string> TakeActions() { return std::exchange(actions, {}); }
};

TEST(SearchStateTest, FoldsReports) {
  struct Case {
    std::string name;
    SearchState before;
    SearchReport report;
    SearchState after;
  };
  // Fields in order: active, needle, total, selected. All are set, so a case shows which ones a
  // report leaves alone.
  const SearchState held{true, "old", 3, 1};
  const std::vector<Case> cases = {
      {"a start with a needle", kInactiveSearch, {SearchReport::kStarted, "abc", 0}, {true, "abc", {}, {}}},
      {"a start without one keeps the held needle", held, {SearchReport::kStarted, "", 0}, {true, "old", {}, {}}},
      {"an end", held, {SearchReport::kEnded, "", 0}, kInactiveSearch},
      {"a count", held, {SearchReport::kTotal, "", 7}, {true, "old", 7, 1}},
      {"a negative count", held, {SearchReport::kTotal, "", -1}, {true, "old", {}, 1}},
      {"a count while inactive", kInactiveSearch, {SearchReport::kTotal, "", 2}, {false, "", 2, {}}},
      {"a selection", held, {SearchReport::kSelected, "", 0}, {true, "old", 3, 0}},
      {"no selection", held, {SearchReport::kSelected, "", -1}, {true, "old", 3, {}}},
  };
  for (const Case& c : cases) {
    SearchState s = c.before;
    s.Apply(c.report);
    EXPECT_EQ(s, c.after) << c.name;
  }
}

TEST(SearchControlTest, FirstMatchSelectedOncePerNeedle) {
  Harness h;
  h.Report(SearchReport::kStarted, 0, "abc");
  h.Report(SearchReport::kTotal, 0);
  h.RunLater();
  EXPECT_TRUE(h.TakeActions().empty()) << "no match, no selection";

  // The count of 0 left the one selection unused. The 5 posts the step and the 6 finds it already
  // posted, so one action comes out.
  h.Report(SearchReport::kTotal, 5);
  h.Report(SearchReport::kTotal, 6);
  h.RunLater();
  EXPECT_EQ(h.TakeActions(), std::vector<std::string>{"navigate_search:next"});

  h.control->SetSearchNeedle("abc");  // the same needle: one more
  EXPECT_EQ(h.TakeActions(), std::vector<std::string>{"search:abc"});
  h.Report(SearchReport::kTotal, 6);
  h.RunLater();
  EXPECT_EQ(h.TakeActions(), std::vector<std::string>{"navigate_search:next"});

  // A selection already made needs none; an end before the step runs stops it.
  h.control->SetSearchNeedle("x");
  // The selection arrives before the count, so the needle x posts nothing. For y, the report of -1
  // clears the selection while the total of 4 is still held, which already posts the step; the end
  // then makes the state inactive before that step runs.
  h.Report(SearchReport::kSelected, 2);
  h.Report(SearchReport::kTotal, 4);
  h.control->SetSearchNeedle("y");
  h.Report(SearchReport::kSelected, -1);
  h.Report(SearchReport::kTotal, 4);
  h.Report(SearchReport::kEnded);
  h.RunLater();
  EXPECT_EQ(h.TakeActions(), (std::vector<std::string>{"search:x", "search:y"}));

  // Needles typed faster than the loop turns select the first match once.
  h.Report(SearchReport::kStarted, 0, "a");
  h.control->SetSearchNeedle("a");
  h.Report(SearchReport::kTotal, 3);
  h.control->SetSearchNeedle("ap");
  h.Report(SearchReport::kTotal, 2);
  // Each needle clears the flag, so each count posts its own step. The first one navigates; the
  // reported selection then stops the second.
  EXPECT_EQ(h.later.size(), 2u);
  h.later.front()();
  h.later.pop_front();
  h.Report(SearchReport::kSelected, 0);
  h.RunLater();
  EXPECT_EQ(h.TakeActions(), (std::vector<std::string>{"search:a", "search:ap", "navigate_search:next"}));

  // A step that runs after the control is gone does nothing.
  h.Report(SearchReport::kStarted, 0, "z");
  h.control->SetSearchNeedle("z");
  h.Report(SearchReport::kTotal, 1);
  // The queued step holds only a weak pointer, which no longer locks once the control is
  // destroyed.
  h.control.reset();
  h.RunLater();
  EXPECT_EQ(h.TakeActions(), std::vector<std::string>{"search:z"});
}

// Six calls give four changes: the repeated count of 2 and the needle already held are not told.
// The new needle keeps the old total of 2 until a count for it is reported.
TEST(SearchControlTest, ChangesAreToldOnce) {
  Harness h;
  h.Report(SearchReport::kStarted, 0, "abc");
  h.Report(SearchReport::kTotal, 2);
  h.Report(SearchReport::kTotal, 2);
  h.control->SetSearchNeedle("abc");
  h.control->SetSearchNeedle("abd");
  h.Report(SearchReport::kEnded);
  EXPECT_EQ(h.changes, (std::vector<SearchState>{{true, "abc", {}, {}},
                                                 {true, "abc", 2, {}},
                                                 {true, "abd", 2, {}},
                                                 kInactiveSearch}));
}

TEST(SearchControlTest, OperationsNeedAnActiveSearch) {
  Harness h;
  h.control->SetSearchNeedle("a");
  h.control->NavigateSearch(true);
  h.control->EndSearch();
  h.control->Close();
  EXPECT_TRUE(h.TakeActions().empty());
  // Starting and searching the selection do not look at the state, so both reach the terminal
  // while the control is still inactive.
  h.control->StartSearch();
  EXPECT_TRUE(h.control->SearchSelection());
  EXPECT_EQ(h.TakeActions(), (std::vector<std::string>{"start_search", "search_selection (quiet)"}));

  h.Report(SearchReport::kStarted);
  h.control->NavigateSearch(true);
  h.control->NavigateSearch(false);
  // The empty needle equals the one held, yet the action is still sent, as a bare "search:".
  h.control->SetSearchNeedle("");
  h.control->Close();
  EXPECT_EQ(h.TakeActions(), (std::vector<std::string>{"navigate_search:next", "navigate_search:previous",
                                                       "search:", "end_search"}));

  Harness none(false);
  EXPECT_FALSE(none.control->SearchSelection());
}

}  // namespace
}  // namespace corvane::vitrel

/*
 * Keeps one current id between two stacks whose ends hold the nearest entries. A user's choice
 * pushes the old current onto the back stack and clears the forward one, while Back and Forward
 * share Step with the stacks swapped, popping from one and pushing onto the other.
 */
#include "app/Corvane/Window/navigation_history.h"

#include <algorithm>

namespace corvane::window {

void NavigationHistory::Push(const std::string& id, std::vector<std::string>& stack) {
  stack.push_back(id);
  // With 51 ids the erased range is one long, so the oldest goes.
  if (stack.size() > kLimit) stack.erase(stack.begin(), stack.end() - kLimit);
}

void NavigationHistory::Record(const std::optional<std::string>& id, bool user) {
  if (!id) return;
  if (!user) {
    current_ = id;
    return;
  }
  // Choosing the current id again returns before the clear, so Forward still works.
  if (current_ == id) return;
  if (current_) Push(*current_, back_);
  forward_.clear();
  current_ = id;
}

bool NavigationHistory::CanGoBack(const Exists& exists) const { return std::any_of(back_.begin(), back_.end(), exists); }

bool NavigationHistory::CanGoForward(const Exists& exists) const {
  return std::any_of(forward_.begin(), forward_.end(), exists);
}

std::vector<std::string> NavigationHistory::BackList(const Exists& exists) const {
  std::vector<std::string> out;
  for (auto it = back_.rbegin(); it != back_.rend(); ++it) {
    if (exists(*it)) out.push_back(*it);
  }
  return out;
}

std::optional<std::string> NavigationHistory::Step(std::vector<std::string>& from, std::vector<std::string>& to,
                                                   const Exists& exists) {
  while (!from.empty()) {
    std::string id = std::move(from.back());
    // Popped before the test, so an unusable id is gone even when the step finds nothing.
    from.pop_back();
    if (!exists(id)) continue;
    if (current_) Push(*current_, to);
    current_ = id;
    return id;
  }
  return std::nullopt;
}

std::optional<std::string> NavigationHistory::Back(const Exists& exists) { return Step(back_, forward_, exists); }

std::optional<std::string> NavigationHistory::Forward(const Exists& exists) { return Step(forward_, back_, exists); }

std::optional<std::string> NavigationHistory::GoBackTo(const std::string& target, const Exists& exists) {
  if (!exists(target)) return std::nullopt;
  // A target missing from the stack drains it. With duplicates, the most recent one stops the
  // loop.
  while (std::optional<std::string> id = Step(back_, forward_, exists)) {
    if (*id == target) break;
  }
  return current_;
}

}  // namespace corvane::window

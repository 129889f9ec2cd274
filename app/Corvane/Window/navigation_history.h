// NavigationHistory: the browser-like Back and Forward over the workspaces
// the user looked at. Workspace ids only, never saved. The stacks may hold
// ids of workspaces since deleted or archived: readers filter them through
// an exists test, and moving back or forward drops them for good when it
// reaches them.
//
//   history.Record(id, /*user=*/true);       // every change of the selection
//   if (auto to = history.Back(usable)) sidebar.Select(*to, /*user=*/false);
//   else beeper.Beep();
//
// A value type; main thread.
#ifndef CORVANE_WINDOW_NAVIGATION_HISTORY_H_
#define CORVANE_WINDOW_NAVIGATION_HISTORY_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::window {

class NavigationHistory {
 public:
  // Each stack keeps at most this many ids, the oldest going first.
  static constexpr size_t kLimit = 50;
  using Exists = std::function<bool(const std::string&)>;

  // A selection. The user's choice of another workspace leaves the current
  // one behind and forgets the forward stack; a selection the user did not
  // make (going back, the sidebar's own choices) only moves current. No id:
  // nothing.
  void Record(const std::optional<std::string>& id, bool user);

  bool CanGoBack(const Exists& exists) const;
  bool CanGoForward(const Exists& exists) const;
  // The usable ids of the back stack, most recently left first.
  std::vector<std::string> BackList(const Exists& exists) const;

  // One step back (forward): the usable id reached, which becomes current,
  // the old current going onto the other stack; unusable ids on the way are
  // dropped. None when no usable id is left (the caller beeps).
  std::optional<std::string> Back(const Exists& exists);
  std::optional<std::string> Forward(const Exists& exists);

  // Several steps back at once, to target, each usable id passed landing on
  // the forward stack so Forward retraces them. The id to show: the target,
  // or the oldest usable id popped when the target is not in the stack
  // (current when nothing was); none when target is unusable.
  std::optional<std::string> GoBackTo(const std::string& target, const Exists& exists);

  const std::optional<std::string>& current() const { return current_; }
  const std::vector<std::string>& back_stack() const { return back_; }
  const std::vector<std::string>& forward_stack() const { return forward_; }

 private:
  static void Push(const std::string& id, std::vector<std::string>& stack);
  std::optional<std::string> Step(std::vector<std::string>& from, std::vector<std::string>& to,
                                  const Exists& exists);

  std::optional<std::string> current_;
  std::vector<std::string> back_;     // oldest first
  std::vector<std::string> forward_;  // oldest first
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_NAVIGATION_HISTORY_H_

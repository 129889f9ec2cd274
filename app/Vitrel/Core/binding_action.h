// Binding actions: what a key binding of the terminal does, written as text
// in configuration lines ("copy_to_clipboard", "new_split:right") and sent
// as text by the widget's edit commands and find panel ("search:needle").
//
//   auto a = BindingAction::Parse("goto_tab:3");
//   if (auto layout = ToLayoutAction(*a)) app.OnLayoutAction(view, *layout);
//
// The actions, with their parameter:
//   copy_to_clipboard, paste_from_clipboard, select_all
//   paste_from_selection             the primary selection, on X11
//   start_search, end_search, search_selection
//   search:<needle>                  any text, the empty needle included
//   navigate_search:next|previous
//   new_tab, close_tab[:this|other|right]
//   new_split:right|down|left|up|auto
//   goto_split:up|left|down|right|previous|next
//   goto_tab:<n>                     n from 1
//   previous_tab, next_tab, last_tab
//   equalize_splits, toggle_split_zoom
//   scroll_page_up, scroll_page_down the viewport, by its height
//   scroll_to_top, scroll_to_bottom  of the history
// The tab and split actions are the application's to carry out: they become
// a LayoutAction, and those the application has no counterpart for (an
// automatic split side, focus by order, closing other tabs) become none.
#ifndef CORVANE_VITREL_CORE_BINDING_ACTION_H_
#define CORVANE_VITREL_CORE_BINDING_ACTION_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::vitrel {

struct BindingAction {
  std::string name;
  std::string param;  // empty for the actions without one

  // Errors: "unknown action \"x\"", "action \"x\" takes no parameter",
  // "action \"x\" needs a parameter", "bad parameter \"y\" for \"x\"".
  static errs::Result<BindingAction> Parse(std::string_view text);

  // "name", or "name:param" for the actions that take one.
  std::string ToString() const;

  bool operator==(const BindingAction&) const = default;
};

enum class SplitSide { kLeft, kRight, kUp, kDown };

struct TabTarget {
  enum class Kind { kIndex, kNext, kPrevious, kLast };
  Kind kind = Kind::kIndex;
  int index = 0;  // for kIndex
  bool operator==(const TabTarget&) const = default;
};

struct LayoutAction {
  enum class Kind { kNewSplit, kGotoSplit, kGotoTab, kToggleZoom, kEqualize, kNewTab, kCloseTab };
  Kind kind = Kind::kNewTab;
  SplitSide side = SplitSide::kRight;  // for kNewSplit and kGotoSplit
  TabTarget tab;                       // for kGotoTab
  bool operator==(const LayoutAction&) const = default;
};

// The application's counterpart of a tab or split action, or none for
// every other action.
std::optional<LayoutAction> ToLayoutAction(const BindingAction& action);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_BINDING_ACTION_H_

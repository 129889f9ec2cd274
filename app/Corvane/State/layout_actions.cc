/*
 * Translates a menu command or a terminal key binding into at most one layout edit for the given
 * pane. Both Edit overloads build their result with the same helpers, so a shortcut and a binding
 * of the same meaning give equal edits. SplitTo and FocusTo turn a side into the message's
 * direction, and SelectTab turns a tab number into a tab id. Rename stands apart and compares the
 * typed title with the tab's own. Nothing is sent or stored here; the caller gets the edit or
 * nullopt.
 */
#include "app/Corvane/State/layout_actions.h"

#include <QString>
#include <algorithm>

namespace corvane::state::LayoutActions {

namespace v1 = corvane::v1;
using corvane::shortcuts::ShortcutId;
using corvane::vitrel::LayoutAction;
using corvane::vitrel::SplitSide;
using corvane::vitrel::TabTarget;
using Direction = corvane::v1::LayoutEdit::FocusDirection::Direction;

namespace {

// A side takes two fields: direction gives the axis and before the end of it. Left is horizontal
// with before true, right the same axis with before false.
v1::LayoutEdit Split(const v1::Pane& pane, v1::SplitDirection direction, bool before) {
  v1::LayoutEdit e;
  e.mutable_split()->set_pane_id(pane.id());
  e.mutable_split()->set_direction(direction);
  e.mutable_split()->set_before(before);
  return e;
}

v1::LayoutEdit Focus(Direction direction) {
  v1::LayoutEdit e;
  e.mutable_focus_direction()->set_direction(direction);
  return e;
}

v1::LayoutEdit NewTab(const v1::Pane& pane) {
  v1::LayoutEdit e;
  e.mutable_new_tab()->set_pane_id(pane.id());
  return e;
}

// One message serves both ways. Unlike NewTab it names no pane, so the receiver has to decide
// which pane it applies to.
v1::LayoutEdit NextTab(bool previous) {
  v1::LayoutEdit e;
  e.mutable_next_tab()->set_previous(previous);
  return e;
}

// The edit has no fields to fill in, but calling the mutable accessor marks it as present; without
// that call the message would be blank. Equalize relies on the same effect.
v1::LayoutEdit ToggleZoom() {
  v1::LayoutEdit e;
  e.mutable_toggle_zoom();
  return e;
}

v1::LayoutEdit Equalize() {
  v1::LayoutEdit e;
  e.mutable_equalize();
  return e;
}

v1::LayoutEdit SplitTo(SplitSide side, const v1::Pane& pane) {
  switch (side) {
    case SplitSide::kLeft: return Split(pane, v1::SPLIT_DIRECTION_HORIZONTAL, true);
    case SplitSide::kRight: return Split(pane, v1::SPLIT_DIRECTION_HORIZONTAL, false);
    case SplitSide::kUp: return Split(pane, v1::SPLIT_DIRECTION_VERTICAL, true);
    case SplitSide::kDown: return Split(pane, v1::SPLIT_DIRECTION_VERTICAL, false);
  }
  // Reached when side matches none of the cases; such a value is treated as a split to the right.
  return Split(pane, v1::SPLIT_DIRECTION_HORIZONTAL, false);
}

v1::LayoutEdit FocusTo(SplitSide side) {
  switch (side) {
    case SplitSide::kLeft: return Focus(v1::LayoutEdit::FocusDirection::DIRECTION_LEFT);
    case SplitSide::kRight: return Focus(v1::LayoutEdit::FocusDirection::DIRECTION_RIGHT);
    case SplitSide::kUp: return Focus(v1::LayoutEdit::FocusDirection::DIRECTION_UP);
    case SplitSide::kDown: return Focus(v1::LayoutEdit::FocusDirection::DIRECTION_DOWN);
  }
  return Focus(v1::LayoutEdit::FocusDirection::DIRECTION_RIGHT);
}

}  // namespace

std::optional<v1::LayoutEdit> Edit(ShortcutId command, const v1::Pane& pane) {
  switch (command) {
    case ShortcutId::kSplitRight: return SplitTo(SplitSide::kRight, pane);
    case ShortcutId::kSplitDown: return SplitTo(SplitSide::kDown, pane);
    case ShortcutId::kSplitLeft: return SplitTo(SplitSide::kLeft, pane);
    case ShortcutId::kSplitUp: return SplitTo(SplitSide::kUp, pane);
    case ShortcutId::kFocusLeft: return FocusTo(SplitSide::kLeft);
    case ShortcutId::kFocusRight: return FocusTo(SplitSide::kRight);
    case ShortcutId::kFocusUp: return FocusTo(SplitSide::kUp);
    case ShortcutId::kFocusDown: return FocusTo(SplitSide::kDown);
    case ShortcutId::kToggleZoom: return ToggleZoom();
    case ShortcutId::kEqualize: return Equalize();
    case ShortcutId::kNewShellTab: return NewTab(pane);
    case ShortcutId::kNextTab: return NextTab(false);
    case ShortcutId::kPreviousTab: return NextTab(true);
    // The tab slot commands have no case of their own and pass through here to the lookup below.
    default: break;
  }
  const auto& tab_slots = corvane::shortcuts::TabSlots();
  auto slot = std::find(tab_slots.begin(), tab_slots.end(), command);
  // The position in the table gives the tab number: the fourth slot is at offset 3 and asks for
  // tab 4. A command that is no slot ends in nullopt.
  if (slot != tab_slots.end()) return SelectTab(static_cast<int>(slot - tab_slots.begin()) + 1, pane);
  return std::nullopt;
}

std::optional<v1::LayoutEdit> Edit(const LayoutAction& action, const v1::Pane& pane) {
  switch (action.kind) {
    case LayoutAction::Kind::kNewSplit: return SplitTo(action.side, pane);
    case LayoutAction::Kind::kGotoSplit: return FocusTo(action.side);
    case LayoutAction::Kind::kGotoTab:
      switch (action.tab.kind) {
        case TabTarget::Kind::kIndex: return SelectTab(action.tab.index, pane);
        case TabTarget::Kind::kNext: return NextTab(false);
        case TabTarget::Kind::kPrevious: return NextTab(true);
        // The count is also the number of the last tab, as SelectTab counts from 1. For a pane
        // without tabs it is 0, which SelectTab turns down.
        case TabTarget::Kind::kLast: return SelectTab(pane.tabs_size(), pane);
      }
      // Without this return an unmatched tab kind would fall through into kToggleZoom.
      return std::nullopt;
    case LayoutAction::Kind::kToggleZoom: return ToggleZoom();
    case LayoutAction::Kind::kEqualize: return Equalize();
    case LayoutAction::Kind::kNewTab: return NewTab(pane);
    case LayoutAction::Kind::kCloseTab: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<v1::LayoutEdit> SelectTab(int n, const v1::Pane& pane) {
  // The check for tabs must come before the index is worked out: with none, min(n, 0) - 1 would be
  // -1.
  if (n < 1 || pane.tabs().empty()) return std::nullopt;
  // Number 7 in a pane of three tabs becomes min(7, 3) - 1 = 2, the last tab.
  int index = std::min(n, pane.tabs_size()) - 1;
  v1::LayoutEdit e;
  e.mutable_select_tab()->set_tab_id(pane.tabs(index).id());
  return e;
}

std::optional<v1::LayoutEdit> Rename(const v1::TabItem& tab, std::string_view typed) {
  // QString::trimmed strips Unicode white space and line breaks, as the
  // title field may hold a pasted no-break space or newline.
  std::string title = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).trimmed().toStdString();
  // Only the typed side is trimmed. A stored title with blanks around it therefore differs from
  // the same text typed again, and an edit is sent.
  if (title == tab.title()) return std::nullopt;
  v1::LayoutEdit e;
  e.mutable_rename_tab()->set_tab_id(tab.id());
  e.mutable_rename_tab()->set_title(title);
  return e;
}

}  // namespace corvane::state::LayoutActions

// TabStripModel: what the tab strip along the top of one pane shows, and
// the title edit in progress. The pane owns it, writes the pane's tabs,
// selection and focus into it and sets its callbacks; the strip's view
// reads it and turns every user action into one of those callbacks, so
// nothing here edits a layout or calls the daemon.
//
//   TabStripModel model;
//   model.on_select = [pane](const std::string& id) { pane->Select(id); };
//   model.SetTabs(leaf.tabs());        // equal tabs notify nothing
//   model.BeginRename(tab_id);         // the rename command
//
// Setters notify through the property's signal only when the value
// changes (tabs compared element by element), so the pane may write the
// same values on every layout update. Main thread only.
#ifndef CORVANE_STATE_TAB_STRIP_MODEL_H_
#define CORVANE_STATE_TAB_STRIP_MODEL_H_

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::state {

class DaemonState;

class TabStripModel : public QObject {
  Q_OBJECT

 public:
  // The rename field commits when it has not taken keyboard focus this
  // long after it was shown.
  static constexpr std::chrono::milliseconds kFocusCheck{500};

  // clock runs the rename field's focus check; a QtPauseClock when null.
  // It must outlive the model.
  explicit TabStripModel(corvane::orvikclient::PauseClock* clock = nullptr);
  ~TabStripModel() override;

  const std::vector<corvane::v1::TabItem>& tabs() const { return tabs_; }
  const std::string& selected() const { return selected_; }
  bool focused() const { return focused_; }
  // The id of the tab whose title is being edited.
  const std::optional<std::string>& editing() const { return editing_; }
  const std::string& draft() const { return draft_; }
  // The page wants tab numbers shown (see NumbersHeld).
  bool show_numbers() const { return show_numbers_; }
  // The title the current edit started from; set once per edit.
  const std::optional<std::string>& original() const { return original_; }

  void SetTabs(std::vector<corvane::v1::TabItem> tabs);
  void SetSelected(std::string id);
  void SetFocused(bool focused);
  void SetDraft(std::string draft);
  void SetShowNumbers(bool show);

  // The owner's handlers; each does nothing until replaced. Never null.
  std::function<void(const std::string& id)> on_select;
  std::function<void(const std::string& id)> on_close;
  std::function<void(const std::string& id, int target_index)> on_move;
  std::function<void(const std::string& id, const std::string& title)> on_rename;
  std::function<void()> on_new_tab;
  std::function<void(corvane::shortcuts::ShortcutId)> on_layout;
  // The user finished the title editor with Return or Escape.
  std::function<void()> on_editing_done;

  // Opens the title editor on the tab, first ending (and perhaps
  // committing) the edit in progress. Nothing for an unknown tab or the
  // one already being edited.
  void BeginRename(const std::string& id);
  // The editor was shown with the tab's shown title: the first call of an
  // edit fills original and draft, later ones change nothing.
  void StartDraft(const std::string& text);
  // Ends the edit as if confirmed; cancels one whose editor never started.
  void EndRename();
  // Closes the edit; draft keeps its text.
  void CancelRename();
  // Closes the edit of id and sends on_rename when the trimmed text
  // differs from both the edit's original and the tab's custom title.
  // Nothing when id is not the tab being edited.
  void CommitRename(const std::string& id, const std::string& text);

  // The editor of tab id has just been shown: after kFocusCheck the edit is
  // committed unless has_focus says the editor holds keyboard focus. The
  // editor keeps the returned pause; dropping it (the editor went away)
  // cancels the check.
  std::unique_ptr<corvane::orvikclient::Pause> WatchFocus(const std::string& id, std::function<bool()> has_focus);

  // A drop of strings on the tab own_id: the first string must name
  // another tab of this strip, which is then moved to own_id's index
  // through on_move. Whether the drop was taken.
  bool Drop(const std::string& own_id, const std::vector<std::string>& strings);

  // The index of tab id in tabs, or -1.
  int IndexOf(const std::string& id) const;

 Q_SIGNALS:
  void TabsChanged();
  void SelectedChanged();
  void FocusedChanged();
  void EditingChanged();
  void DraftChanged();
  void ShowNumbersChanged();

 private:
  void SetEditing(std::optional<std::string> editing);

  std::unique_ptr<corvane::orvikclient::PauseClock> own_clock_;
  corvane::orvikclient::PauseClock* clock_;
  std::vector<corvane::v1::TabItem> tabs_;
  std::string selected_;
  bool focused_ = false;
  std::optional<std::string> editing_;
  std::string draft_;
  bool show_numbers_ = false;
  std::optional<std::string> original_;
};

// The rules of the strip that hold no state.

// Width of each of count tabs in a tab area area_width wide: the area less
// the 2-pixel gaps and 4 pixels of padding at both ends, shared out,
// between 120 and 200 (beyond, the area scrolls). 200 for no tabs.
int TabWidth(int area_width, int count);

// The number tab index (from 0) of count shows, if any: only while
// numbers are shown, the pane is focused and no title is being edited;
// 1 to 8 on the first eight, min(count, 9) on the last, none between.
std::optional<int> TabNumber(int index, int count, bool show_numbers, bool focused, bool editing);

// Whether the held modifiers are the Select Tab commands' modifier (Alt
// on Linux) alone: the page then shows tab numbers.
bool NumbersHeld(Qt::KeyboardModifiers held);

// What the slot at the end of a tab holds: the first that applies.
enum class TrailingSlot { kNumber, kClose, kUnread, kNothing };
TrailingSlot Trailing(bool has_number, bool hovering, bool selected, int unread);

// The name of the glyph for a tab's session (null: the tab has none):
// "terminal", "sparkle" (claude), "circle.hexagongrid" (codex) or "cpu".
std::string AgentGlyph(const corvane::v1::Session* session);

// The title a tab shows, escaped for display: its custom title or the
// session's name.
std::string ShownTitle(const corvane::v1::TabItem& tab, const corvane::v1::Session* session);
// The same, named as the sidebar names the session among its workspace's
// sessions: equal titles numbered in creation order ("~/src/demo",
// "~/src/demo 2"), the others' custom titles read from the first tab of the
// workspace's layout showing each.
std::string ShownTitle(const corvane::v1::TabItem& tab, const corvane::v1::Session* session,
                       const DaemonState& state);
// The title it would show without a custom title: the editor's prompt.
std::string PlaceholderTitle(const corvane::v1::Session* session);

// The accessible name of a tab: its shown title and, unless the session is
// idle and all is well, the words of its status dot.
std::string SpokenLabel(const std::string& title, const corvane::v1::Session* session, bool connected);

// The number of unread notifications of session_id, known session or not.
int UnreadCount(const DaemonState& state, const std::string& session_id);

}  // namespace corvane::state

#endif  // CORVANE_STATE_TAB_STRIP_MODEL_H_

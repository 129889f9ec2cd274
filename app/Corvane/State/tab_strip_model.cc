/*
 * Holds the state of a tab strip and turns gestures on it into callbacks. The setters store a
 * value and signal only when it differs. A rename runs through BeginRename, StartDraft and
 * SetDraft to CommitRename or CancelRename, with editing_ naming the tab and original_ the text it
 * began with. Renames and drops leave tabs_ alone and only call on_rename or on_move; a new list
 * enters through SetTabs. The free functions derive widths, numbers, titles and spoken labels from
 * their arguments.
 */
#include "app/Corvane/State/tab_strip_model.h"

#include <QKeySequence>
#include <QString>
#include <algorithm>
#include <functional>
#include <tuple>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/display_title.h"
#include "app/Corvane/State/layout_query.h"
#include "app/Corvane/State/status_dot_style.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::state {

namespace v1 = corvane::v1;
using corvane::orvikclient::Pause;
using corvane::orvikclient::PauseClock;

namespace {

// Only these three fields decide whether SetTabs replaces the list.
bool SameTab(const v1::TabItem& a, const v1::TabItem& b) {
  return a.id() == b.id() && a.session_id() == b.session_id() && a.title() == b.title();
}

}  // namespace

// The callbacks start as no-ops, so calling one that was never set is harmless. A clock passed in
// is not owned; without one the model owns its own, and own_clock_ must be declared before clock_,
// which reads it here.
TabStripModel::TabStripModel(PauseClock* clock)
    : on_select([](const std::string&) {}),
      on_close([](const std::string&) {}),
      on_move([](const std::string&, int) {}),
      on_rename([](const std::string&, const std::string&) {}),
      on_new_tab([] {}),
      on_layout([](corvane::shortcuts::ShortcutId) {}),
      on_editing_done([] {}),
      own_clock_(clock ? nullptr : std::make_unique<corvane::orvikclient::QtPauseClock>()),
      clock_(clock ? clock : own_clock_.get()) {}

TabStripModel::~TabStripModel() = default;

void TabStripModel::SetTabs(std::vector<v1::TabItem> tabs) {
  if (std::equal(tabs.begin(), tabs.end(), tabs_.begin(), tabs_.end(), SameTab)) return;
  tabs_ = std::move(tabs);
  Q_EMIT TabsChanged();
}

void TabStripModel::SetSelected(std::string id) {
  if (id == selected_) return;
  selected_ = std::move(id);
  Q_EMIT SelectedChanged();
}

void TabStripModel::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  Q_EMIT FocusedChanged();
}

void TabStripModel::SetDraft(std::string draft) {
  if (draft == draft_) return;
  draft_ = std::move(draft);
  Q_EMIT DraftChanged();
}

void TabStripModel::SetShowNumbers(bool show) {
  if (show == show_numbers_) return;
  show_numbers_ = show;
  Q_EMIT ShowNumbersChanged();
}

void TabStripModel::SetEditing(std::optional<std::string> editing) {
  if (editing == editing_) return;
  editing_ = std::move(editing);
  Q_EMIT EditingChanged();
}

int TabStripModel::IndexOf(const std::string& id) const {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].id() == id) return static_cast<int>(i);
  }
  return -1;
}

void TabStripModel::BeginRename(const std::string& id) {
  if (IndexOf(id) < 0 || editing_ == id) return;
  const std::string target = id;  // id may live in a tab that the commit below replaces
  // Finishes a rename under way on another tab while its draft and original text are still there.
  EndRename();
  original_.reset();
  SetDraft("");
  SetEditing(target);
}

void TabStripModel::StartDraft(const std::string& text) {
  // A set original_ marks the draft as started, so a repeated call cannot overwrite what was typed
  // since.
  if (!editing_ || original_) return;
  original_ = text;
  SetDraft(text);
}

void TabStripModel::EndRename() {
  if (!editing_) return;
  // Without StartDraft the draft is still empty, and committing it would ask for an empty title.
  if (!original_) {
    CancelRename();
    return;
  }
  const std::string id = *editing_;
  CommitRename(id, draft_);
}

void TabStripModel::CancelRename() {
  original_.reset();
  SetEditing(std::nullopt);
}

void TabStripModel::CommitRename(const std::string& id, const std::string& text) {
  // Drops a late commit, such as a focus check that fires after the rename was cancelled or moved
  // to another tab.
  if (editing_ != id) return;
  const std::string target = id;
  const std::optional<std::string> original = std::move(original_);
  original_.reset();
  // The rename is over before on_rename runs, so a commit made from inside that callback returns
  // at the first test.
  SetEditing(std::nullopt);
  const int index = IndexOf(target);
  // SetTabs leaves editing_ alone, so the tab may have gone during the rename.
  if (index < 0) return;
  // Text left as it began sends nothing, even where the stored title differs from it. If the draft
  // began as "Shell" over an empty title, keeping "Shell" stops here and clearing it stops at the
  // next test.
  if (original && text == *original) return;
  const std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
  if (trimmed == tabs_[index].title()) return;
  on_rename(target, trimmed);
}

// Focus and draft are both read when the pause ends, so text typed in between is included. The
// callback holds this and must not run after the model is destroyed.
std::unique_ptr<Pause> TabStripModel::WatchFocus(const std::string& id, std::function<bool()> has_focus) {
  return clock_->Start(kFocusCheck, [this, id, has_focus = std::move(has_focus)] {
    if (!has_focus()) CommitRename(id, draft_);
  });
}

// The first string is the dragged tab's id, and an id not in this strip is refused. The target
// index is taken with the dragged tab still in the list: dropping a on c in a, b, c calls on_move
// with a and 2.
bool TabStripModel::Drop(const std::string& own_id, const std::vector<std::string>& strings) {
  if (strings.empty() || strings.front() == own_id) return false;
  const std::string dragged = strings.front();
  if (IndexOf(dragged) < 0) return false;
  const int target = IndexOf(own_id);
  if (target < 0) return false;
  on_move(dragged, target);
  return true;
}

int TabWidth(int area_width, int count) {
  if (count <= 0) return 200;
  // An area narrower than its gaps divides to below 120 either way.
  return std::clamp((area_width - (2 * (count - 1) + 8)) / count, 120, 200);
}

std::optional<int> TabNumber(int index, int count, bool show_numbers, bool focused, bool editing) {
  if (!show_numbers || !focused || editing) return std::nullopt;
  // The last tab is tested first and gets at most 9. With 12 tabs, indexes 0 to 7 show 1 to 8,
  // index 11 shows 9, and 8 to 10 show nothing.
  if (index + 1 == count) return std::min(count, 9);
  if (index < 8) return index + 1;
  return std::nullopt;
}

bool NumbersHeld(Qt::KeyboardModifiers held) {
  const QKeySequence keys = corvane::shortcuts::KeySequence(corvane::shortcuts::ShortcutId::kSelectTab1);
  // An empty sequence has no first key to read below.
  if (keys.isEmpty()) return false;
  const Qt::KeyboardModifiers wanted = keys[0].keyboardModifiers();
  // The keypad flag rides along on some key events; it is no modifier here.
  return (held & ~Qt::KeypadModifier) == wanted;
}

TrailingSlot Trailing(bool has_number, bool hovering, bool selected, int unread) {
  if (has_number) return TrailingSlot::kNumber;
  if (hovering || selected) return TrailingSlot::kClose;
  if (unread >= 1) return TrailingSlot::kUnread;
  return TrailingSlot::kNothing;
}

std::string AgentGlyph(const v1::Session* session) {
  if (!session) return "terminal";
  const std::string& kind = session->agent_kind();
  if (kind == "claude") return "sparkle";
  if (kind == "codex") return "circle.hexagongrid";
  if (!kind.empty()) return "cpu";
  return session->role() == v1::SESSION_ROLE_AGENT ? "cpu" : "terminal";
}

std::string ShownTitle(const v1::TabItem& tab, const v1::Session* session) {
  return corvane::vitrel::VisibleText::Escape(SessionTitle(tab.title(), session));
}

namespace {

// The id breaks ties between equal times, so two sessions never both count as the earlier one and
// end up with the same number.
bool CreatedBefore(const v1::Session& a, const v1::Session& b) {
  return std::make_tuple(a.created_at().seconds(), a.created_at().nanos(), std::cref(a.id())) <
         std::make_tuple(b.created_at().seconds(), b.created_at().nanos(), std::cref(b.id()));
}

}  // namespace

// Numbers equal titles by age within a workspace: three sessions titled "Shell" read "Shell",
// "Shell 2" and "Shell 3". Once the oldest leaves the state, the others move down by one.
std::string ShownTitle(const v1::TabItem& tab, const v1::Session* session, const DaemonState& state) {
  std::string title = SessionTitle(tab.title(), session);
  if (!session) return corvane::vitrel::VisibleText::Escape(title);
  auto layout = state.layouts().find(session->workspace_id());
  const v1::PaneLayout* tabs = layout != state.layouts().end() ? &layout->second : nullptr;
  int n = 1;
  for (const auto& [id, other] : state.sessions()) {
    if (id == session->id() || other.workspace_id() != session->workspace_id() || !CreatedBefore(other, *session)) {
      continue;
    }
    // A session without a tab still counts, under the title it has with no tab title.
    const v1::TabItem* first = tabs != nullptr ? TabForSession(*tabs, id) : nullptr;
    if (SessionTitle(first != nullptr ? first->title() : "", &other) == title) ++n;
  }
  if (n > 1) title += " " + std::to_string(n);
  return corvane::vitrel::VisibleText::Escape(title);
}

std::string PlaceholderTitle(const v1::Session* session) {
  return corvane::vitrel::VisibleText::Escape(SessionTitle("", session));
}

std::string SpokenLabel(const std::string& title, const v1::Session* session, bool connected) {
  if (!session) {
    return title + ", " + StatusDotStyle(v1::SEVERITY_NONE, v1::SESSION_STATUS_UNSPECIFIED, connected).label;
  }
  const DotStyle style = StatusDotStyle(SessionSeverity(*session), session->status(), connected);
  // An idle session is spoken by its title alone, but one that asks for attention has a filled dot
  // and keeps the words.
  if (session->status() == v1::SESSION_STATUS_IDLE && connected && !style.filled) return title;
  return title + ", " + style.label;
}

int UnreadCount(const DaemonState& state, const std::string& session_id) {
  int count = 0;
  for (const auto& [id, notification] : state.notifications()) {
    if (notification.session_id() == session_id) ++count;
  }
  return count;
}

}  // namespace corvane::state

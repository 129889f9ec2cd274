/*
 * Keeps a selected row id, a set of fold keys and a cached list of sections in step with the
 * mirror. Reads go through SharedSections, which rebuilds once the cache was dropped or the
 * mirror's revision moved, and Find looks rows up in that result. Writes go through SetSelection,
 * StoreCollapsed and SetShowArchived, which ignore equal values, else assign, call Invalidate and
 * then signal. Invalidate gives up the cached sections, so a Row pointer taken before such a write
 * must not be used after it. StoreCollapsed changes memory only; Save must follow to reach the
 * settings.
 */
#include "app/Corvane/Sidebar/sidebar_controller.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStringList>
#include <algorithm>

#include "app/Corvane/Sidebar/sidebar_navigation.h"
#include "app/Corvane/State/daemon_state.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;

namespace {

// False for a row without children, where all_of alone would say true. Only children are tested,
// and each must carry a session, as it is dereferenced unchecked.
bool AllEnded(const Row& row) {
  return !row.children.empty() && std::all_of(row.children.begin(), row.children.end(), [](const Row& c) {
    return c.session->ended();
  });
}

}  // namespace

SidebarController::SidebarController(const corvane::state::DaemonState& state, QSettings& defaults, QObject* parent)
    : QObject(parent), state_(state), defaults_(defaults) {
  // Fills the set directly, without StoreCollapsed: nothing is built yet and the value came from
  // the settings. A missing key gives an empty list, so nothing is collapsed.
  for (const QString& key : defaults_.value(kCollapsedKey).toStringList()) collapsed_.insert(key.toStdString());
}

void SidebarController::Listen() {
  // Connections still held mean the signals already arrive; connecting again would call Invalidate
  // twice for each.
  if (!listening_.empty()) return;
  using corvane::state::DaemonState;
  for (auto signal : {&DaemonState::ProjectsChanged, &DaemonState::WorkspacesChanged, &DaemonState::SessionsChanged,
                      &DaemonState::LayoutsChanged}) {
    listening_.push_back(connect(&state_, signal, this, &SidebarController::Invalidate));
  }
}

void SidebarController::Invalidate() {
  // With no sections held there is nothing out of date, so several writes in a row emit
  // SectionsInvalidated once.
  if (!sections_) return;
  // Drops only this object's share; a caller of SharedSections keeps its vector. The index points
  // into that vector, so it is emptied in the same step.
  sections_.reset();
  rows_.clear();
  rows_indexed_ = false;
  // Until the next build nothing is left to invalidate: the rest of a
  // burst of events costs the mirror's signals no call here.
  for (const QMetaObject::Connection& c : listening_) disconnect(c);
  listening_.clear();
  // Emitted last, with cache and connections already cleared, so a handler may ask for Sections()
  // at once and get a fresh build that listens again.
  Q_EMIT SectionsInvalidated();
}

const std::vector<Section>& SidebarController::Sections() const { return *SharedSections(); }

std::shared_ptr<const std::vector<Section>> SidebarController::SharedSections() const {
  // The mirror's revision, not the arrival of its signal, decides: an
  // observer of the mirror that asks before this object hears of a change
  // sees the change.
  if (sections_ && built_at_ == state_.Revision()) return sections_;
  // A moved revision leads here without a call to Invalidate, so the index may still point into
  // the old vector and has to go before that is replaced.
  rows_.clear();
  rows_indexed_ = false;
  sections_ = SidebarModel::SharedSections(state_, collapsed_, show_archived_, selection_, row_cache_);
  built_at_ = state_.Revision();
  // Only connecting is not const; the object itself never is.
  const_cast<SidebarController*>(this)->Listen();
  return sections_;
}

const Row* SidebarController::Find(const std::string& id) const {
  // Called for its effect: a rebuild clears rows_indexed_, so it has to come before the test
  // below.
  Sections();
  if (!rows_indexed_) {
    rows_indexed_ = true;
    // The first place of a row wins, as a walk of the sections would find it.
    for (const Section& section : *sections_) {
      for (const Row& row : section.rows) {
        rows_.try_emplace(row.id, &row);
        for (const Row& child : row.children) rows_.try_emplace(child.id, &child);
      }
    }
  }
  auto it = rows_.find(id);
  return it != rows_.end() ? it->second : nullptr;
}

const v1::Workspace* SidebarController::WorkspaceOf(const std::string& id) const {
  // The rules of SidebarModel::Sections: which workspaces get a row, and
  // which of them a row per session.
  const size_t slash = id.find('/');
  // Without a slash, find gives npos and substr returns the whole id: "w1/s2" and "w1" both look
  // up "w1".
  auto it = state_.workspaces().find(id.substr(0, slash));
  if (it == state_.workspaces().end()) return nullptr;
  const v1::Workspace& w = it->second;
  if (!SidebarModel::Listed(w, state_, show_archived_)) return nullptr;
  if (slash == std::string::npos) return &w;
  auto session = state_.sessions().find(id.substr(slash + 1));
  // The session must belong to this very workspace; an id pairing it with another one names no
  // row.
  if (session == state_.sessions().end() || session->second.workspace_id() != w.id()) return nullptr;
  int count = 0;
  for (const auto& [sid, s] : state_.sessions()) {
    // Session rows exist only from two sessions up, so the count stops at the second. With a
    // single session "w1/s1" gives null, while "w1" has already been answered above.
    if (s.workspace_id() == w.id() && ++count == 2) return &w;
  }
  return nullptr;
}

std::vector<std::string> SidebarController::SelectionValidity() const {
  std::vector<std::string> out;
  // Archiving turns the entry "w1" into "w1/archived", so the list changes although the workspace
  // is still in the mirror.
  for (const auto& [id, w] : state_.workspaces()) out.push_back(w.has_archived_at() ? id + "/archived" : id);
  for (const auto& [id, s] : state_.sessions()) out.push_back(id);
  out.emplace_back(show_archived_ ? "showArchived=true" : "showArchived=false");
  std::sort(out.begin(), out.end());
  return out;
}

bool SidebarController::SelectionValidityIs(const std::vector<std::string>& known) const {
  // The extra one is the showArchived entry: 2 workspaces and 3 sessions need a list of 6.
  if (known.size() != state_.workspaces().size() + state_.sessions().size() + 1) return false;
  // Membership and equal sizes prove equality only for lists without
  // repeats; ids that could repeat take the long way.
  if (std::adjacent_find(known.begin(), known.end()) != known.end()) return false;
  auto has = [&known](const std::string& entry) { return std::binary_search(known.begin(), known.end(), entry); };
  for (const auto& [id, w] : state_.workspaces()) {
    if (!has(w.has_archived_at() ? id + "/archived" : id)) return false;
  }
  for (const auto& [id, s] : state_.sessions()) {
    // A session id equal to a workspace id, or ending like an archived entry, could stand for two
    // entries at once, and the membership test would no longer prove equality.
    if (state_.workspaces().contains(id) || id.ends_with("/archived") || !has(id)) return false;
  }
  return has(show_archived_ ? "showArchived=true" : "showArchived=false");
}

void SidebarController::Start() {
  if (started_) return;
  started_ = true;
  // A filter on the application object sees key events before the focused widget does, whichever
  // widget that is.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      // Control may be released while another application is active, and that release is not
      // delivered here; without this the held state would stick.
      if (s != Qt::ApplicationActive) SetControlHeld(false);
    });
  }
}

bool SidebarController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    // Control alone: with Shift, Alt or Meta it is another chord.
    constexpr Qt::KeyboardModifiers kChord = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                             Qt::MetaModifier;
    // Qt reports the modifiers as they are just after the event, so pressing Control gives true
    // and releasing it false. Control with Shift leaves two bits after the mask and gives false;
    // bits outside the mask, such as the keypad's, do not matter.
    SetControlHeld((static_cast<QKeyEvent*>(event)->modifiers() & kChord) == Qt::ControlModifier);
  }
  return QObject::eventFilter(watched, event);
}

std::optional<std::string> SidebarController::CurrentWorkspace() const {
  if (!selection_) return std::nullopt;
  const Row* row = Find(*selection_);
  if (row == nullptr) return std::nullopt;
  return row->workspace->id();
}

void SidebarController::Select(const std::optional<std::string>& id, bool user) {
  // An id without a row is treated like none, so the selection is cleared instead of naming a row
  // that does not exist.
  const Row* row = id ? Find(*id) : nullptr;
  std::optional<std::string> next, workspace, session;
  if (row != nullptr) {
    next = row->id;
    workspace = row->workspace->id();
    if (row->session) session = row->session->id;
  }
  if (next == selection_) return;
  SetSelection(std::move(next));  // the row is gone from here on
  // Clearing the selection resets this too, as workspace is then none. It is set before on_select,
  // so the handler finds both members in agreement.
  selected_workspace_ = workspace;
  if (on_select) on_select(workspace, session, user);
}

bool SidebarController::SelectSession(const std::string& workspace, const std::string& session) {
  if (!Find(workspace)) {
    auto w = state_.workspaces().find(workspace);
    // Changes the view state and thereby drops the sections; the Find calls below then look in a
    // list built with archived workspaces shown.
    if (w != state_.workspaces().end() && w->second.has_archived_at()) SetShowArchived(true);
  }
  std::string candidate = workspace + "/" + session;
  std::optional<std::string> next;
  if (Find(candidate)) {
    next = candidate;
  } else if (const Row* row = Find(workspace)) {
    next = row->id;
  } else {
    return false;
  }
  SetSelection(next);
  selected_workspace_ = workspace;
  // Passes the requested session even when only the workspace's row could be selected, and is
  // reached even if the selection did not change, unlike in Select.
  if (on_select) on_select(workspace, session, true);
  return true;
}

void SidebarController::SelectInitialIfNeeded() {
  if (!state_.connected()) return;
  // Clearing goes through Select, so on_select hears of it before the launch selection is chosen.
  if (selection_ && Find(*selection_) == nullptr) Select(std::nullopt, false);
  if (selection_) return;
  if (std::optional<std::string> first = LaunchSelection(state_, Sections())) Select(first, false);
}

void SidebarController::DropStaleSelection() {
  if (!selection_ || Find(*selection_) != nullptr) return;
  // selected_workspace_ outlives the row: if "w1/s2" vanishes, "w1" is tried next. If that has no
  // row either, Select clears the selection.
  std::optional<std::string> target = selected_workspace_;
  if (!show_archived_ && selected_workspace_) {
    // The neighbour counts only while Archived is hidden; when it is shown, the archived workspace
    // can still have a row of its own to select.
    auto neighbour = archive_neighbours_.find(*selected_workspace_);
    if (neighbour != archive_neighbours_.end()) target = neighbour->second;
  }
  Select(target, false);
}

void SidebarController::SetArchiveNeighbour(const std::string& workspace, const std::optional<std::string>& row) {
  if (row) {
    archive_neighbours_[workspace] = *row;
  } else {
    archive_neighbours_.erase(workspace);
  }
}

void SidebarController::SelectSlot(int slot) {
  for (const auto& [id, n] : Slots(Sections())) {
    if (n == slot) {
      // Return right after selecting, because Select can drop the sections the slots were computed
      // from. A number no row has falls out of the loop and changes nothing.
      Select(std::string(id), true);
      return;
    }
  }
}

void SidebarController::Step(bool forward) {
  // The qualification is needed: inside the class, plain Step would name this method. Stepping
  // starts from the workspace, so from a session row it counts from the parent.
  if (std::optional<std::string> next = sidebar::Step(Order(Sections()), CurrentWorkspace(), forward)) {
    Select(next, true);
  }
}

bool SidebarController::SelectNextNeedingAttention() {
  std::optional<std::string> next = NextAttention(Sections(), CurrentWorkspace());
  if (!next) return false;
  // Opens the section before selecting, so the list can scroll to a row that is not hidden by it.
  if (collapsed_.contains("attention")) {
    std::set<std::string> opened = collapsed_;
    opened.erase("attention");
    StoreCollapsed(std::move(opened));
    Save();
  }
  Select(next, true);
  RequestReveal();
  return true;
}

bool SidebarController::TypeSelect(const std::string& text, std::chrono::milliseconds at) {
  // The pause is measured from the previous key, not the first. Keys at 5000 and 5900 ms build one
  // prefix; another at 7000 ms, 1100 later, starts anew. A gap of exactly 1000 still extends it.
  if (typed_at_ && at - *typed_at_ > kTypeSelectPause) typed_.clear();
  typed_at_ = at;
  typed_ += text;
  std::optional<std::string> match = sidebar::TypeSelect(typed_, Sections(), CurrentWorkspace());
  if (!match) return false;
  Select(match, true);
  RequestReveal();
  return true;
}

bool SidebarController::HandleArrow(bool expand) {
  if (!selection_) return false;
  const Row* row = Find(*selection_);
  if (row == nullptr) return false;
  if (row->session) {
    // A session row has nothing to open; the left arrow moves to its workspace instead.
    if (expand) return false;
    Select(std::string(row->workspace->id()), true);
    return true;
  }
  if (row->children.empty()) return false;
  // A positive folded_sessions means the list is folded. With 3 folded, right opens it and left
  // returns false; with 0, it is the reverse.
  if ((expand && row->folded_sessions > 0) || (!expand && row->folded_sessions <= 0)) {
    // The copy is needed: SetSessionsShown takes a reference and still reads it after
    // StoreCollapsed has released the row that owns this id.
    SetSessionsShown(std::string(row->id), expand);
    return true;
  }
  return false;
}

void SidebarController::SetCollapsed(const std::string& key, bool collapsed) {
  std::set<std::string> next = collapsed_;
  if (collapsed) {
    next.insert(key);
  } else {
    next.erase(key);
  }
  StoreCollapsed(std::move(next));
  Save();
}

void SidebarController::SetSessionsShown(const std::string& workspace, bool shown) {
  std::set<std::string> next = collapsed_;
  if (shown) {
    next.erase(kWorkspaceKeyPrefix + workspace);
    // A row keeps all its children whatever the fold, so the lookup need
    // not wait for the new set.
    const Row* row = Find(workspace);
    // Removing the fold key is not enough when all sessions have ended, so an opened key records
    // the wish to keep the list open.
    if (row != nullptr && AllEnded(*row)) next.insert(kOpenedKeyPrefix + workspace);
    StoreCollapsed(std::move(next));
    Save();
    return;
  }
  next.insert(kWorkspaceKeyPrefix + workspace);
  // The two keys contradict each other, so folding removes the opened one as it adds its own.
  next.erase(kOpenedKeyPrefix + workspace);
  StoreCollapsed(std::move(next));
  Save();
  const Row* selected = selection_ ? Find(*selection_) : nullptr;
  // A selected session row would now be hidden, so the selection moves to its workspace, reported
  // as not the user's choice.
  if (selected != nullptr && selected->session && selected->workspace->id() == workspace) Select(workspace, false);
}

void SidebarController::ExpandAll() {
  // Starting from an empty set removes every collapse key, including those of groups not listed
  // now; only opened keys are put back.
  std::set<std::string> next;
  for (const Section& section : Sections()) {
    for (const Row& row : section.rows) {
      if (!row.children.empty()) next.insert(kOpenedKeyPrefix + row.id);
    }
  }
  StoreCollapsed(std::move(next));
  Save();
}

void SidebarController::CollapseAll() {
  // Also starts empty, so opened keys disappear and sections other than projects end up open.
  std::set<std::string> next;
  for (const Section& section : Sections()) {
    if (section.kind.kind == Kind::Case::kProject) next.insert(section.Id());
    for (const Row& row : section.rows) {
      if (!row.children.empty()) next.insert(kWorkspaceKeyPrefix + row.id);
    }
  }
  StoreCollapsed(std::move(next));
  Save();
}

void SidebarController::Reveal() {
  if (!selection_) return;
  const Row* row = Find(*selection_);
  if (row == nullptr) return;
  // Copied, because the calls below can drop the sections that row points into.
  const std::string w = row->workspace->id();
  const bool session_row = row->session.has_value();
  std::set<std::string> next = collapsed_;
  bool listed = false;
  for (const Section& section : Sections()) {
    if (std::any_of(section.rows.begin(), section.rows.end(), [&](const Row& r) { return r.id == w; })) {
      next.erase(section.Id());
      listed = true;
      break;
    }
  }
  if (!listed) {
    auto workspace = state_.workspaces().find(w);
    if (workspace != state_.workspaces().end() && workspace->second.has_archived_at()) {
      SetShowArchived(true);
      next.erase("archived");
    }
  }
  // Both keys are set right for a session row: without the fold key, a list of ended sessions
  // could still be folded.
  if (session_row) {
    next.erase(kWorkspaceKeyPrefix + w);
    next.insert(kOpenedKeyPrefix + w);
  }
  // Skips rewriting the settings when nothing hid the row; the scroll request below is sent all
  // the same.
  if (next != collapsed_) {
    StoreCollapsed(std::move(next));
    Save();
  }
  RequestReveal();
}

void SidebarController::ToggleShowArchived() {
  SetShowArchived(!show_archived_);
  // Hiding Archived leaves the section's own fold key as it was.
  if (!show_archived_) return;
  std::set<std::string> next = collapsed_;
  next.erase("archived");
  StoreCollapsed(std::move(next));
  Save();
}

void SidebarController::SetSelection(std::optional<std::string> id) {
  if (id == selection_) return;
  selection_ = std::move(id);
  Invalidate();  // the fold of an ended workspace follows the selection
  Q_EMIT SelectionChanged();
}

void SidebarController::StoreCollapsed(std::set<std::string> collapsed) {
  if (collapsed == collapsed_) return;
  collapsed_ = std::move(collapsed);
  Invalidate();
  Q_EMIT CollapsedChanged();
}

void SidebarController::SetShowArchived(bool shown) {
  if (shown == show_archived_) return;
  show_archived_ = shown;
  Invalidate();
  Q_EMIT ShowArchivedChanged();
}

void SidebarController::SetControlHeld(bool held) {
  // Key repeat and ordinary typing call this for each event; only a real change gets a signal.
  if (held == control_held_) return;
  control_held_ = held;
  Q_EMIT ControlHeldChanged();
}

void SidebarController::RequestReveal() {
  // The counter grows with each request, so asking again for the same row still differs from the
  // last time.
  ++reveal_request_;
  Q_EMIT RevealRequested();
}

// Writes the whole set over the stored list, so keys removed from the set disappear from the
// settings too.
void SidebarController::Save() {
  QStringList keys;
  for (const std::string& key : collapsed_) keys.push_back(QString::fromStdString(key));
  // Already ascending: the set orders UTF-8 bytes, which is code point order.
  defaults_.setValue(kCollapsedKey, keys);
}

}  // namespace corvane::sidebar

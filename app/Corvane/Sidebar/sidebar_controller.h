// SidebarController: the sidebar's view state and its selection rules.
//
// It owns what the sidebar shows beyond the mirror: the selected row, the
// collapsed groups (kept in the settings store under "SidebarCollapsed", a
// sorted string list, read once here and rewritten after each change),
// whether Archived is shown, whether Control alone is held (the list then
// shows the number slots) and a counter through which it asks the list to
// scroll the selection into view. Sections are built from the mirror when
// first asked for after a change and kept until the next; which rows exist
// and in what order is the model's and the navigation functions' business,
// not this object's.
//
//   SidebarController sidebar(state, settings);
//   sidebar.on_select = [&](auto workspace, auto session, bool user) { page.Show(workspace, session, user); };
//   sidebar.Start();
//   sidebar.SelectSlot(3);
//
// The main window makes one, sets the callbacks and calls Start() once.
// Properties notify through their signal only when their value changes.
// Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_CONTROLLER_H_
#define CORVANE_SIDEBAR_SIDEBAR_CONTROLLER_H_

#include <QObject>
#include <QSettings>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_model.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::sidebar {

class SidebarController : public QObject {
  Q_OBJECT

 public:
  static constexpr char kCollapsedKey[] = "SidebarCollapsed";
  // Type-select keys further apart than this start a new prefix.
  static constexpr std::chrono::milliseconds kTypeSelectPause{1000};

  // Reads the collapsed set from defaults. Both must outlive the
  // controller.
  SidebarController(const corvane::state::DaemonState& state, QSettings& defaults, QObject* parent = nullptr);

  // The main window's handlers; each does nothing until replaced.
  // Told of every selection change made by Select and SelectSession: the
  // row's workspace and, for a session row, its session (both none when
  // the selection was cleared), and whether the user chose it.
  std::function<void(const std::optional<std::string>& workspace, const std::optional<std::string>& session,
                     bool user)>
      on_select;
  std::function<void()> on_activate;  // a row was opened
  std::function<void(const std::optional<std::string>& project)> on_new_workspace;
  std::function<void(const std::string& project)> on_project_settings;

  const std::optional<std::string>& selection() const { return selection_; }
  const std::set<std::string>& collapsed() const { return collapsed_; }
  bool show_archived() const { return show_archived_; }
  bool control_held() const { return control_held_; }
  int reveal_request() const { return reveal_request_; }

  // The mirror's sections under this view state. Built when first asked
  // for after a change of the mirror or of the view state, and kept until
  // the next one; the reference holds until then.
  const std::vector<Section>& Sections() const;
  // The same sections, kept alive for as long as the caller holds them.
  std::shared_ptr<const std::vector<Section>> SharedSections() const;
  // The row with that id, or one of its session rows, among Sections(),
  // by an index of their ids; null when none. Valid as long as Sections().
  const Row* Find(const std::string& id) const;
  // The mirror's entry for the workspace of the row with that id (a
  // session row's parent), when Find would give that row; null otherwise.
  // Decided from the mirror alone, without building the sections: the
  // window's toolbar and inspector ask after every event.
  const corvane::v1::Workspace* WorkspaceOf(const std::string& id) const;
  // Sorted: every workspace id (with "/archived" when archived), every
  // session id and "showArchived=true|false". The list drops a stale
  // selection whenever it changes.
  std::vector<std::string> SelectionValidity() const;
  // Whether SelectionValidity() would return known, told without building
  // it: the list asks at every refresh.
  bool SelectionValidityIs(const std::vector<std::string>& known) const;

  // Follows Control on the application's key events and its loss of
  // activation. Once; later calls do nothing.
  void Start();

  // Selects the row (none, or an id no row has, clears the selection).
  // Nothing happens when the selection stays the same.
  void Select(const std::optional<std::string>& id, bool user);
  // Selects the session's row, else its workspace's row, showing Archived
  // first for an archived workspace; false when neither is listed. Always
  // tells on_select, with the session and as the user's choice.
  bool SelectSession(const std::string& workspace, const std::string& session);
  // While connected: clears a selection whose row is gone, then, with
  // nothing selected, selects the launch selection.
  void SelectInitialIfNeeded();
  // A selected row that vanished gives way to its workspace, or to the
  // neighbour recorded when the workspace was archived here.
  void DropStaleSelection();
  // The row to select when the archived workspace leaves the list (none:
  // forget it), while its archive is under way.
  void SetArchiveNeighbour(const std::string& workspace, const std::optional<std::string>& row);
  // The workspace of the row last selected through Select or
  // SelectSession; it outlives that row.
  const std::optional<std::string>& selected_workspace() const { return selected_workspace_; }

  void SelectSlot(int slot);
  void Step(bool forward);
  // Opens Needs attention when collapsed; false when no row needs it.
  bool SelectNextNeedingAttention();
  // Typed characters at the key's time on a monotonic clock; false when no
  // row matches (the prefix is kept for the next key).
  bool TypeSelect(const std::string& text, std::chrono::milliseconds at);
  // Left (false) and right (true) arrows on the selected row; false when
  // they do nothing to it.
  bool HandleArrow(bool expand);

  void SetCollapsed(const std::string& key, bool collapsed);
  // Shows or folds a workspace's session rows; showing a list whose
  // sessions have all ended keeps it open.
  void SetSessionsShown(const std::string& workspace, bool shown);
  // Opens every group and session list.
  void ExpandAll();
  // Collapses the project groups and folds every session list.
  void CollapseAll();
  // Opens what hides the selected row, then asks the list to scroll to it.
  void Reveal();
  // The Archived Workspaces command: turning it on also opens the section.
  void ToggleShowArchived();

 Q_SIGNALS:
  // The sections built last are out of date: once per change of the
  // mirror or of the view state after they were built, so a burst of
  // events tells this once.
  void SectionsInvalidated();
  void SelectionChanged();
  void CollapsedChanged();
  void ShowArchivedChanged();
  void ControlHeldChanged();
  void RevealRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<std::string> CurrentWorkspace() const;
  // Connects the mirror's signals to Invalidate while sections are held.
  void Listen();
  void Invalidate();
  void SetSelection(std::optional<std::string> id);
  void StoreCollapsed(std::set<std::string> collapsed);
  void SetShowArchived(bool shown);
  void SetControlHeld(bool held);
  void RequestReveal();
  void Save();

  const corvane::state::DaemonState& state_;
  QSettings& defaults_;
  std::optional<std::string> selection_;
  std::set<std::string> collapsed_;
  bool show_archived_ = false;
  bool control_held_ = false;
  int reveal_request_ = 0;
  std::optional<std::string> selected_workspace_;
  std::map<std::string, std::string> archive_neighbours_;
  bool started_ = false;
  std::string typed_;
  std::optional<std::chrono::milliseconds> typed_at_;
  // Sections() as last built, at that revision of the mirror, and its rows
  // by id: indexed at the first Find after a build, as most builds see
  // none.
  mutable std::shared_ptr<const std::vector<Section>> sections_;
  mutable uint64_t built_at_ = 0;
  mutable std::unordered_map<std::string, const Row*> rows_;
  mutable bool rows_indexed_ = false;
  // The rows of the last build, for the next one.
  mutable RowCache row_cache_;
  std::vector<QMetaObject::Connection> listening_;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_CONTROLLER_H_

// InspectorModel: the state behind the inspector, the main window's right
// panel. It finds the workspace selected in the sidebar and derives from the
// mirror what the panel shows about it: its stack of pull requests, the forge
// host its links must point to, and whether the project's pull-request list
// can be shown or why not. It runs the panel's one daemon call, refreshing
// the pull-request data of the selected workspace, with one refresh in
// flight per model and the last failure kept with its workspace.
//
//   InspectorModel model(sidebar, state);
//   QObject::connect(&model, &InspectorModel::InputsChanged, view, &View::Schedule);
//   model.Refresh(commands);   // RefreshChangeRequests(workspace, none)
//
// No daemon data is copied: every derived value reads the sidebar's
// selection and the mirror when it is called. The pointers it gives point
// into the mirror and last until the mirror's next update. The static
// functions are pure; OpenableUrl is the application's rule for opening a
// forge link, shared with the pull-request lists.
//
// Main thread only. Nothing here fails: missing data gives the "none" value
// of what was asked, and a failed refresh is kept, never reported.
#ifndef CORVANE_WINDOW_INSPECTOR_MODEL_H_
#define CORVANE_WINDOW_INSPECTOR_MODEL_H_

#include <QFuture>
#include <QObject>
#include <QUrl>
#include <optional>
#include <string>
#include <string_view>

#include "app/Corvane/State/forge_commands.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {
class DaemonState;
}
namespace corvane::sidebar {
class SidebarController;
}

namespace corvane::window {

// What the panel shows in place of a pull request.
struct ProjectList {
  enum class Case {
    kNone,      // no workspace, no forge host, or a project the mirror lacks
    kNotSetUp,  // the forge host has no usable account yet
    kList,      // the project's pull-request list can be shown
    kOff,       // the project's pull-request polling is off
  };
  Case kind = Case::kNone;
  std::string host;     // kNotSetUp: the forge host, raw
  std::string project;  // kList: the project's id
  std::string name;     // kList: the project's name, raw

  static ProjectList NotSetUp(std::string host) { return {Case::kNotSetUp, std::move(host), {}, {}}; }
  static ProjectList List(std::string project, std::string name) {
    return {Case::kList, {}, std::move(project), std::move(name)};
  }
  bool operator==(const ProjectList&) const = default;
};

// The last failed refresh: its workspace and the text shown for it.
struct RefreshFailure {
  std::string workspace;
  std::string message;  // already made visible
  bool operator==(const RefreshFailure&) const = default;
};

class InspectorModel : public QObject {
  Q_OBJECT

 public:
  // Both must outlive the model.
  InspectorModel(const sidebar::SidebarController& sidebar, const state::DaemonState& state,
                 QObject* parent = nullptr);

  // The workspace whose refresh is in flight.
  const std::optional<std::string>& refreshing() const { return refreshing_; }
  const std::optional<RefreshFailure>& refresh_error() const { return refresh_error_; }

  // The mirror's copy of the selected row's workspace (a session row gives
  // its session's workspace); null with no selection, no such row, or a
  // workspace the mirror no longer holds.
  const corvane::v1::Workspace* Workspace() const;
  // The selected workspace's stack when it has a layer.
  const corvane::v1::Stack* Stack() const { return StackOf(Workspace()); }
  // The host links must point to: the pull request's host when it has one,
  // else the workspace's forge host; empty without a workspace.
  std::string Host() const { return HostOf(Workspace()); }
  // The workspace's forge host when the mirror has no usable account for it
  // (no entry, or one not set up).
  std::optional<std::string> NotSetUpHost() const { return NotSetUpHostOf(Workspace()); }
  ProjectList ProjectPullRequests() const { return ProjectPullRequestsOf(Workspace()); }
  // The panel shows the project's list: no pull request, no stack, and a
  // list to show.
  bool ProjectPullRequestsShown() const { return ProjectPullRequestsShownOf(Workspace()); }
  // The failure text when it belongs to the selected workspace.
  std::optional<std::string> RefreshMessage() const { return RefreshMessageOf(Workspace()); }
  bool IsRefreshing() const { return IsRefreshingOf(Workspace()); }

  // The same for a workspace already looked up with Workspace(), so that a
  // view reads the selection once per evaluation.
  static const corvane::v1::Stack* StackOf(const corvane::v1::Workspace* workspace);
  static std::string HostOf(const corvane::v1::Workspace* workspace);
  std::optional<std::string> NotSetUpHostOf(const corvane::v1::Workspace* workspace) const;
  ProjectList ProjectPullRequestsOf(const corvane::v1::Workspace* workspace) const;
  bool ProjectPullRequestsShownOf(const corvane::v1::Workspace* workspace) const;
  std::optional<std::string> RefreshMessageOf(const corvane::v1::Workspace* workspace) const;
  bool IsRefreshingOf(const corvane::v1::Workspace* workspace) const;

  // Asks the daemon to refresh the selected workspace's pull-request data
  // (RefreshChangeRequests with its id and no project); new data arrives
  // through the mirror only. Does nothing without a workspace or while any
  // refresh is in flight. Clears refresh_error as it starts; a failure
  // sets it for the workspace of the start, whatever is selected by then.
  // The future finishes once refreshing is clear again. Never fails.
  QFuture<void> Refresh(state::ForgeCommands& commands);

  // The link as a URL when it is https and its host name (decoded,
  // letter case ignored) is host; none for an empty host, a text that is no
  // URL, another scheme or another host.
  static std::optional<QUrl> OpenableUrl(std::string_view link, std::string_view host);
  // "3 local commits not pushed · Remote has newer commits"; none for no
  // status or nothing to say.
  static std::optional<std::string> Drift(const corvane::v1::GitStatus* git);
  // "3/5 passed · 1 failing · 1 pending"; none when total is 0.
  static std::optional<std::string> ChecksSummary(const corvane::v1::CISummary& ci);

 Q_SIGNALS:
  void RefreshingChanged();
  void RefreshErrorChanged();
  // Something the derived values read may have changed: the selection,
  // the selected workspace's entry in the mirror, the sessions while a
  // session row is selected, the projects or the forge hosts. Changes of
  // other workspaces do not count.
  void InputsChanged();

 private:
  // Keeps a copy of the mirror's entry for the selected row's workspace;
  // true when it differs from the one kept.
  bool NoteSelectedEntry();

  void SetRefreshing(std::optional<std::string> id);
  void SetRefreshError(std::optional<RefreshFailure> failure);

  const sidebar::SidebarController& sidebar_;
  const state::DaemonState& state_;
  std::optional<std::string> refreshing_;
  std::optional<RefreshFailure> refresh_error_;
  std::optional<corvane::v1::Workspace> selected_entry_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_INSPECTOR_MODEL_H_

/*
 * Turns changes in the sidebar and the mirror into one InputsChanged signal and answers questions
 * about the selected workspace by looking it up anew on each call. The constructor's connections
 * filter the mirror's events through NoteSelectedEntry, which compares against the entry kept from
 * the previous event. The lookups start from Workspace(), and a null workspace flows through them
 * to an empty answer. Refresh is the one path that changes refreshing_ and refresh_error_, through
 * two setters that signal only a real change.
 */
#include "app/Corvane/Window/inspector_model.h"

#include <google/protobuf/util/message_differencer.h>

#include <QPointer>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;

namespace {

constexpr char kJoin[] = " \u00b7 ";

// The separator depends on the text built so far, not on the position, so an empty first part
// would leave no leading separator. {"3/5 passed", "1 failing"} gives "3/5 passed · 1 failing".
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += kJoin;
    out += part;
  }
  return out;
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

InspectorModel::InspectorModel(const sidebar::SidebarController& sidebar, const state::DaemonState& state,
                               QObject* parent)
    : QObject(parent), sidebar_(sidebar), state_(state) {
  using state::DaemonState;
  connect(&sidebar_, &sidebar::SidebarController::SelectionChanged, this, [this] {
    // Emitted whatever NoteSelectedEntry finds, since a move from "w1/a" to "w1/b" keeps the same
    // workspace entry yet is a new selection. The call after it brings the kept entry in line, so
    // that the next WorkspacesChanged is compared with the new row's workspace.
    Q_EMIT InputsChanged();
    NoteSelectedEntry();
  });
  // Most events of the mirror are about other workspaces and sessions:
  // only a change of the selected workspace's entry, or of the sessions
  // while a session row is selected, can change what is derived here.
  connect(&state_, &DaemonState::WorkspacesChanged, this, [this] {
    if (NoteSelectedEntry()) Q_EMIT InputsChanged();
  });
  connect(&state_, &DaemonState::SessionsChanged, this, [this] {
    const std::optional<std::string>& selection = sidebar_.selection();
    // The "/" marks a session row; with a plain workspace id the event is dropped.
    if (selection && selection->find('/') != std::string::npos) Q_EMIT InputsChanged();
  });
  connect(&state_, &DaemonState::ProjectsChanged, this, &InspectorModel::InputsChanged);
  connect(&state_, &DaemonState::ForgeHostsChanged, this, &InspectorModel::InputsChanged);
  // Takes the first copy, so that a selection made before construction does not make the first
  // unrelated WorkspacesChanged look like a change.
  NoteSelectedEntry();
}

bool InspectorModel::NoteSelectedEntry() {
  // A row's id is its workspace's id, or that id, "/" and a session's.
  const std::optional<std::string>& selection = sidebar_.selection();
  std::optional<v1::Workspace> entry;
  if (selection) {
    // "w1/b" is cut at index 2 to "w1"; "w2" has no "/", so find gives npos and substr keeps the
    // whole id.
    auto it = state_.workspaces().find(selection->substr(0, selection->find('/')));
    if (it != state_.workspaces().end()) entry = it->second;
  }
  // Two absent entries count as equal. Comparing has_value first also means that both optionals
  // hold a message by the time they are dereferenced.
  if (entry.has_value() == selected_entry_.has_value() &&
      (!entry || google::protobuf::util::MessageDifferencer::Equals(*entry, *selected_entry_))) {
    return false;
  }
  selected_entry_ = std::move(entry);
  return true;
}

const v1::Workspace* InspectorModel::Workspace() const {
  const std::optional<std::string>& selection = sidebar_.selection();
  if (!selection) return nullptr;
  return sidebar_.WorkspaceOf(*selection);
}

const v1::Stack* InspectorModel::StackOf(const v1::Workspace* workspace) {
  if (!workspace || !workspace->has_stack() || workspace->stack().layers().empty()) return nullptr;
  return &workspace->stack();
}

std::string InspectorModel::HostOf(const v1::Workspace* workspace) {
  if (!workspace) return {};
  // A pull request with an empty host counts as having none, so the workspace's forge host is
  // used.
  if (workspace->has_change_request() && !workspace->change_request().host().empty()) {
    return workspace->change_request().host();
  }
  return workspace->forge_host();
}

std::optional<std::string> InspectorModel::NotSetUpHostOf(const v1::Workspace* workspace) const {
  // Looks at the workspace's own forge host, not at HostOf: a pull request on another host does
  // not change which account is checked.
  if (!workspace || workspace->forge_host().empty()) return std::nullopt;
  auto it = state_.forge_hosts().find(workspace->forge_host());
  if (it == state_.forge_hosts().end()) return workspace->forge_host();
  switch (it->second.state()) {
    case v1::FORGE_HOST_STATE_UNSPECIFIED:
    case v1::FORGE_HOST_STATE_NOT_SET_UP:
      return workspace->forge_host();
    // Any other state means that an account exists, even one that is signed out or rate limited,
    // and so does a value this build does not know.
    default:
      return std::nullopt;
  }
}

ProjectList InspectorModel::ProjectPullRequestsOf(const v1::Workspace* workspace) const {
  if (!workspace || workspace->forge_host().empty()) return {};
  // Checked before the project, so a host without an account is reported as kNotSetUp even when
  // the project's polling is off or the project is missing.
  if (std::optional<std::string> host = NotSetUpHostOf(workspace)) return ProjectList::NotSetUp(*host);
  auto it = state_.projects().find(workspace->project_id());
  if (it == state_.projects().end()) return {};
  if (it->second.pr_polling()) return ProjectList::List(it->second.id(), it->second.name());
  return {ProjectList::Case::kOff, {}, {}, {}};
}

bool InspectorModel::ProjectPullRequestsShownOf(const v1::Workspace* workspace) const {
  return workspace && !workspace->has_change_request() && !StackOf(workspace) &&
         ProjectPullRequestsOf(workspace).kind == ProjectList::Case::kList;
}

std::optional<std::string> InspectorModel::RefreshMessageOf(const v1::Workspace* workspace) const {
  if (!refresh_error_ || !workspace || refresh_error_->workspace != workspace->id()) return std::nullopt;
  return refresh_error_->message;
}

bool InspectorModel::IsRefreshingOf(const v1::Workspace* workspace) const {
  return refreshing_ && workspace && *refreshing_ == workspace->id();
}

QFuture<void> InspectorModel::Refresh(state::ForgeCommands& commands) {
  const v1::Workspace* workspace = Workspace();
  // A dropped call returns before either setter, so it leaves the running refresh and the last
  // failure as they are.
  if (!workspace || refreshing_) return QtFuture::makeReadyFuture();
  // The id of the start, even when the selection moves while the call runs.
  const std::string id = workspace->id();
  // Set before the daemon call and before any signal goes out, so a slot that calls Refresh again
  // from RefreshingChanged finds it set and is dropped.
  SetRefreshing(id);
  SetRefreshError(std::nullopt);
  // The reply can come after the model is destroyed; the QPointer is null by then and the
  // continuations do nothing.
  QPointer<InspectorModel> self(this);
  return commands.RefreshChangeRequests(id, std::nullopt)
      .then([self, id](errs::Error err) {
        if (!self) return;
        // The failure is stored before refreshing is cleared, so a slot on RefreshingChanged
        // already sees the outcome.
        if (err) self->SetRefreshError(RefreshFailure{id, vitrel::VisibleText::Escape(err.message())});
        self->SetRefreshing(std::nullopt);
      })
      .onCanceled([self] {
        // A canceled future skips the continuation above. Without this handler refreshing_ would
        // stay set and every later Refresh would be dropped.
        if (self) self->SetRefreshing(std::nullopt);
      });
}

void InspectorModel::SetRefreshing(std::optional<std::string> id) {
  if (id == refreshing_) return;
  refreshing_ = std::move(id);
  Q_EMIT RefreshingChanged();
}

void InspectorModel::SetRefreshError(std::optional<RefreshFailure> failure) {
  if (failure == refresh_error_) return;
  refresh_error_ = std::move(failure);
  Q_EMIT RefreshErrorChanged();
}

std::optional<QUrl> InspectorModel::OpenableUrl(std::string_view link, std::string_view host) {
  if (host.empty()) return std::nullopt;
  QUrl url(FromUtf8(link), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (url.scheme().toLower() != QLatin1String("https")) return std::nullopt;
  // Both in their ASCII form, so that an international name matches however
  // either side spells it.
  const QByteArray name = QUrl::toAce(url.host(QUrl::FullyDecoded)).toLower();
  // toAce gives an empty result for a name it can't convert, so without the isEmpty test two
  // unusable names would match each other.
  if (name.isEmpty() || name != QUrl::toAce(FromUtf8(host)).toLower()) return std::nullopt;
  return url;
}

// Only the ahead side carries its count; the behind side is a plain remark, so 0 ahead and 5
// behind gives "Remote has newer commits".
std::optional<std::string> InspectorModel::Drift(const v1::GitStatus* git) {
  if (!git) return std::nullopt;
  std::vector<std::string> parts;
  if (git->ahead_upstream() == 1) {
    parts.push_back("1 local commit not pushed");
  } else if (git->ahead_upstream() > 1) {
    parts.push_back(std::to_string(git->ahead_upstream()) + " local commits not pushed");
  }
  if (git->behind_upstream() > 0) parts.push_back("Remote has newer commits");
  if (parts.empty()) return std::nullopt;
  return Joined(parts);
}

std::optional<std::string> InspectorModel::ChecksSummary(const v1::CISummary& ci) {
  // Only total decides whether there is a summary. Past this point the passed part is present even
  // at zero, as in "0/4 passed · 4 pending", while failing and pending appear only when above
  // zero.
  if (ci.total() == 0) return std::nullopt;
  std::vector<std::string> parts;
  parts.push_back(std::to_string(ci.passed()) + "/" + std::to_string(ci.total()) + " passed");
  if (ci.failed() > 0) parts.push_back(std::to_string(ci.failed()) + " failing");
  if (ci.pending() > 0) parts.push_back(std::to_string(ci.pending()) + " pending");
  return Joined(parts);
}

}  // namespace corvane::window

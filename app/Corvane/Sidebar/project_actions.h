// ProjectActions: the texts and the decisions behind the sidebar's project
// actions (add by the folder chooser or by a drop, remove), and the command
// line that approves a repository's setup and teardown scripts.
//
//   if (auto blocked = ProjectActions::RemovalBlocked(project, state)) ShowAlert(*blocked);
//   else Confirm(ProjectActions::RemovalMessage(project, ProjectActions::LiveCheckoutSessions(project.id(), state)));
//
// Nothing here calls the daemon or changes state. Names and paths are made
// visible with VisibleText before they go into a text, the error of a
// failed add with VisibleText's EscapeLines; Message leaves a daemon's own
// message as it is. Static functions, main thread only (they read the
// mirror); nothing fails.
#ifndef CORVANE_SIDEBAR_PROJECT_ACTIONS_H_
#define CORVANE_SIDEBAR_PROJECT_ACTIONS_H_

#include <QList>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/errs/error.h"
#include "corvane/v1/project.pb.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::sidebar {

// An alert's message text and informative text.
struct AlertText {
  std::string title;
  std::string info;

  bool operator==(const AlertText&) const = default;
};

class ProjectActions {
 public:
  ProjectActions() = delete;

  // The text for a failed daemon call: the daemon's message for a refused,
  // invalid or failed call (unchanged, also when empty), "not connected to
  // orvikd", "orvikd is older than this app and cannot do this yet", "The
  // request was cancelled." for a cancelled request, else "orvikd did not
  // complete the request.".
  static std::string Message(const errs::Error& error);

  // "Could not add <folder name>" and the message, lines kept.
  static AlertText AddFailure(const std::string& path, const std::string& message);

  // The folders of a drop, in order, duplicates kept: each local URL with
  // its links resolved, when that is a directory; anything else is left out.
  static QList<QUrl> Directories(const QList<QUrl>& urls);

  // Why the project cannot be removed yet (it still has worktree
  // workspaces, archived ones included); none when it can.
  static std::optional<AlertText> RemovalBlocked(const corvane::v1::Project& project,
                                                 const corvane::state::DaemonState& state);

  // The sessions in the project's checkout that have not ended.
  static int LiveCheckoutSessions(const std::string& project_id, const corvane::state::DaemonState& state);

  // The confirmation of a removal that will end live sessions.
  static AlertText RemovalMessage(const corvane::v1::Project& project, int live_sessions);

  // The word for a POSIX shell: unchanged when it is made of letters,
  // digits, ".", "_" and "-" only; else in single quotes (quotes inside
  // written '\''), "''" for the empty word.
  static std::string ShellQuoted(const std::string& word);

  // "orvik project approve <name or id>" when the project's repository
  // scripts wait for approval; none when nothing does. The name is used
  // when it is unique among projects, no other project's id, not empty and
  // free of characters VisibleText would change; else the id.
  static std::optional<std::string> ApprovalHint(const corvane::v1::Project& project,
                                                 const std::vector<corvane::v1::Project>& projects);
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_PROJECT_ACTIONS_H_

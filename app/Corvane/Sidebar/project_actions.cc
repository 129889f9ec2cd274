/*
 * Words the sidebar's project actions and makes the decisions behind them from the messages and
 * the mirror passed in; only the filter for dropped folders also asks the file system. For a
 * removal, the check for remaining worktrees comes first, and only then does the count of live
 * sessions feed the confirmation text. Names and paths are escaped before they are shown. The
 * approval command works differently: it must run as printed, so a name that would need escaping
 * is replaced by the id.
 */
#include "app/Corvane/Sidebar/project_actions.h"

#include <QFileInfo>
#include <algorithm>
#include <string_view>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Vitrel/Core/visible_text.h"
#include "core/internal/ctx/context.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;
using corvane::state::DaemonError;
using corvane::vitrel::VisibleText;

namespace {

// Compares with a fixed list, so the locale has no say and the bytes of a non-ASCII UTF-8
// character do not pass.
bool Plain(char c) {
  static constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  return kPlain.find(c) != std::string_view::npos;
}

// The folder's own name: the last component, trailing slashes ignored.
std::string LastComponent(const std::string& path) {
  // "/srv/app/" is cut to "/srv/app" and gives "app". When nothing but slashes is found the path
  // is the root, or empty.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "" : "/";
  std::string trimmed = path.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string Counted(size_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

}  // namespace

std::string ProjectActions::Message(const errs::Error& error) {
  // The detail is found inside a wrapped error too, so context added on the way does not hide the
  // daemon's message.
  if (const DaemonError* daemon = errs::Detail<DaemonError>(error)) return daemon->Description();
  if (errs::Is(error, corvane::ctx::ErrCanceled)) return "The request was cancelled.";
  // The error's own text is dropped here, since it may hold internals not meant for an alert.
  return "orvikd did not complete the request.";
}

AlertText ProjectActions::AddFailure(const std::string& path, const std::string& message) {
  return {"Could not add " + VisibleText::Escape(LastComponent(path)), VisibleText::EscapeLines(message)};
}

QList<QUrl> ProjectActions::Directories(const QList<QUrl>& urls) {
  QList<QUrl> out;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // Gives an empty string for a path that does not exist, so dangling links and deleted folders
    // fall out at the next check.
    QString resolved = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isDir()) continue;
    out.push_back(QUrl::fromLocalFile(resolved));
  }
  return out;
}

std::optional<AlertText> ProjectActions::RemovalBlocked(const v1::Project& project,
                                                        const corvane::state::DaemonState& state) {
  size_t worktrees = 0;
  bool archived = false;
  for (const v1::Workspace& w : state.WorkspacesIn(project.id())) {
    if (w.kind() != v1::WORKSPACE_KIND_WORKTREE) continue;
    ++worktrees;
    // Stays true once a single archived worktree is seen, whatever follows.
    archived = archived || w.has_archived_at();
  }
  if (worktrees == 0) return std::nullopt;
  std::string info = "It still has " + Counted(worktrees, "worktree workspace", "worktree workspaces") +
                     ". Delete them first; the checkout itself stays.";
  if (archived) {
    info += " Archived ones count too: show them with Archived Workspaces (" +
            corvane::shortcuts::NativeChord(corvane::shortcuts::ShortcutId::kArchivedWorkspaces).toStdString() + ").";
  }
  return AlertText{VisibleText::Escape(project.name()) + " cannot be removed yet", info};
}

int ProjectActions::LiveCheckoutSessions(const std::string& project_id, const corvane::state::DaemonState& state) {
  int live = 0;
  for (const v1::Workspace& w : state.WorkspacesIn(project_id)) {
    if (w.kind() != v1::WORKSPACE_KIND_CHECKOUT) continue;
    for (const v1::Session& s : state.SessionsIn(w.id())) {
      // Counts by exclusion: an unspecified or unknown status is taken as live, so the
      // confirmation warns too often rather than too rarely.
      if (s.status() != v1::SESSION_STATUS_EXITED && s.status() != v1::SESSION_STATUS_LOST) ++live;
    }
  }
  return live;
}

AlertText ProjectActions::RemovalMessage(const v1::Project& project, int live_sessions) {
  std::string info =
      "Corvane forgets the project. Its checkout at " + VisibleText::Escape(project.path()) + " stays on disk.";
  // The check also keeps a negative number from becoming a huge size_t in the cast below.
  if (live_sessions > 0) {
    info += " Its " + Counted(static_cast<size_t>(live_sessions), "running session", "running sessions") +
            " in the checkout will be ended.";
  }
  return {"Remove project " + VisibleText::Escape(project.name()) + "?", info};
}

std::string ProjectActions::ShellQuoted(const std::string& word) {
  // all_of is true for an empty range, so without the first test an empty word would vanish from
  // the command line instead of becoming ''.
  if (!word.empty() && std::all_of(word.begin(), word.end(), Plain)) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single-quoted string cannot contain a single quote, so this closes it, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<std::string> ProjectActions::ApprovalHint(const v1::Project& project,
                                                        const std::vector<v1::Project>& projects) {
  if (!project.has_repo_scripts()) return std::nullopt;
  const v1::RepoScripts& scripts = project.repo_scripts();
  if (scripts.approved() || (scripts.setup_sha256().empty() && scripts.teardown_sha256().empty())) {
    return std::nullopt;
  }
  const std::string& name = project.name();
  bool clashes = std::any_of(projects.begin(), projects.end(), [&](const v1::Project& other) {
    // The project skips itself by id, so the list may include it. A name equal to another
    // project's id clashes as well, because the command accepts either.
    return other.id() != project.id() && (other.name() == name || other.id() == name);
  });
  const std::string& ref = !clashes && !name.empty() && VisibleText::Escape(name) == name ? name : project.id();
  // Quoting does not stop a leading dash from being read as an option, so "--" ends the options
  // first: "-x" gives "-- -x".
  return "orvik project approve " + std::string(ref.starts_with("-") ? "-- " : "") + ShellQuoted(ref);
}

}  // namespace corvane::sidebar

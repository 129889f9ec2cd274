/*
 * Closes a tab by picking a daemon command: a layout edit when its session is unknown, a close
 * when the session has ended, a kill when it is live, with a question first if it seems busy.
 * Start makes the first choice; Live and AfterForeground narrow it for running sessions. The steps
 * are asynchronous and hand a shared Flow from callback to callback, each holding the closer in a
 * QPointer and stopping if it is gone. A flow finishes in End, which frees the tab for another
 * close and calls done.
 */
#include "app/Corvane/Panes/tab_closer.h"

#include <QPointer>
#include <memory>
#include <utility>

#include "app/Corvane/State/app_log.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::panes {

namespace v1 = corvane::v1;

namespace {

enum class Activity { kEnded, kBusy, kQuiet };

Activity ActivityOf(const v1::Session& session) {
  // The cast lets status numbers beyond the named ones reach default. They count as quiet, while
  // an unspecified status counts as busy and leads to the question.
  switch (static_cast<int>(session.status())) {
    case v1::SESSION_STATUS_EXITED:
    case v1::SESSION_STATUS_LOST:
      return Activity::kEnded;
    case v1::SESSION_STATUS_UNSPECIFIED:
    case v1::SESSION_STATUS_STARTING:
    case v1::SESSION_STATUS_WORKING:
    case v1::SESSION_STATUS_WAITING:
      return Activity::kBusy;
    default:
      return Activity::kQuiet;
  }
}

// An error without a DaemonError detail is not a refusal, so Start reports it instead of going on
// to a kill.
bool Refused(const errs::Error& err) {
  const auto* e = errs::Detail<corvane::state::DaemonError>(err);
  return e != nullptr && e->kind == corvane::state::DaemonError::Kind::kRefused;
}

}  // namespace

// The state of one close, kept alive by the callbacks that capture it.
struct TabCloser::Flow {
  v1::TabItem tab;
  std::string workspace;
  // The tab's session as first found.
  std::string session;
  std::function<void()> done;
};

TabCloser::TabCloser(const corvane::state::DaemonState& state, TabCloseCommands commands, TabClosePage page,
                     KillPrompter* prompter)
    : state_(state),
      commands_(std::move(commands)),
      page_(std::move(page)),
      prompter_(prompter != nullptr ? prompter : &KillPrompter::Default()) {}

// A null workspace puts "this workspace" in place of the title. Both parts are escaped because
// they can come from daemon data.
std::string TabCloser::KillPrompt(const std::string& program, const v1::Workspace* workspace) {
  std::string label = workspace != nullptr ? corvane::state::WorkspaceTitle(*workspace) : "this workspace";
  return "Kill " + corvane::vitrel::VisibleText::Escape(program) + " in " +
         corvane::vitrel::VisibleText::Escape(label) + "?";
}

void TabCloser::CloseTab(const v1::TabItem& tab, const std::string& workspace, std::function<void()> done) {
  // A repeated request for a tab already being closed is dropped, and its done is not called.
  if (!closing_.insert(tab.id()).second) return;
  auto flow = std::make_shared<Flow>();
  flow->tab = tab;
  flow->workspace = workspace;
  flow->done = std::move(done);
  Start(flow);
}

// The pointer leads into the state's own map, so don't keep it across an asynchronous call; copy
// the session or look it up again.
const v1::Session* TabCloser::Find(const std::string& session) const {
  auto it = state_.sessions().find(session);
  return it == state_.sessions().end() ? nullptr : &it->second;
}

void TabCloser::Start(const std::shared_ptr<Flow>& flow) {
  const v1::Session* session = Find(flow->tab.session_id());
  if (session == nullptr) return RemoveTab(flow);
  flow->session = session->id();
  if (ActivityOf(*session) == Activity::kEnded) return CloseSession(flow);
  // The surface can see the program exit before the daemon's state shows it, so a plain close is
  // tried first. A refusal sends the flow down the usual route for a live session; other errors
  // are reported.
  if (page_.surface_exited && page_.surface_exited(flow->workspace, flow->tab.id())) {
    QPointer<TabCloser> self(this);
    v1::Session held = *session;
    commands_.close(flow->session).then([self, flow, held](errs::Error err) {
      if (!self) return;
      if (err.ok()) return self->End(flow);
      if (Refused(err)) return self->Live(flow, held);
      self->Report(flow, err);
    });
    return;
  }
  Live(flow, *session);
}

void TabCloser::Live(const std::shared_ptr<Flow>& flow, const v1::Session& session) {
  std::string name = corvane::state::SessionName(session);
  if (ActivityOf(session) == Activity::kBusy) return Confirm(flow, name);
  // Turning the setting off skips only the foreground query. A session whose status is already
  // busy was sent to Confirm above.
  if (!state_.Bool("confirm_busy_close", true)) return Kill(flow);
  QPointer<TabCloser> self(this);
  commands_.foreground(flow->session).then([self, flow, name](errs::Result<std::optional<v1::SessionForeground>> r) {
    if (self) self->AfterForeground(flow, name, std::move(r));
  });
}

void TabCloser::AfterForeground(const std::shared_ptr<Flow>& flow, const std::string& name,
                                errs::Result<std::optional<v1::SessionForeground>> reply) {
  // Without an answer it is unknown what would be killed, so the user is asked.
  if (!reply.ok()) {
    qCCritical(corvane::state::AppLog, "foreground %s: %s", flow->session.c_str(), reply.error().message().c_str());
    return Confirm(flow, name);
  }
  // The state may have moved on while the daemon was asked.
  const v1::Session* now = Find(flow->session);
  if (now == nullptr) return RemoveTab(flow);
  Activity activity = ActivityOf(*now);
  if (activity == Activity::kEnded) return CloseSession(flow);
  const std::optional<v1::SessionForeground>& fg = *reply;
  // Only a foreground that is both known and busy asks for confirmation. An absent or unknown one
  // on a quiet session goes straight to Kill.
  if (activity == Activity::kBusy || (fg && fg->known() && fg->busy())) {
    // The question names the foreground program, such as an editor started from a shell, and falls
    // back to the session's name when that is empty.
    return Confirm(flow, fg && !fg->program().empty() ? fg->program() : name);
  }
  Kill(flow);
}

void TabCloser::RemoveTab(const std::shared_ptr<Flow>& flow) {
  v1::LayoutEdit edit;
  edit.mutable_close_tab()->set_tab_id(flow->tab.id());
  QPointer<TabCloser> self(this);
  commands_.edit(flow->workspace, edit).then([self, flow](errs::Error err) {
    if (!self) return;
    if (!err.ok()) return self->Report(flow, err);
    self->End(flow);
  });
}

void TabCloser::CloseSession(const std::shared_ptr<Flow>& flow) {
  QPointer<TabCloser> self(this);
  commands_.close(flow->session).then([self, flow](errs::Error err) {
    if (!self) return;
    if (!err.ok()) return self->Report(flow, err);
    self->End(flow);
  });
}

void TabCloser::Confirm(const std::shared_ptr<Flow>& flow, const std::string& program) {
  QWidget* window = page_.window ? page_.window() : nullptr;
  // With no window to ask over, nothing is killed: the flow ends quietly and the tab stays.
  if (window == nullptr) return End(flow);
  auto it = state_.workspaces().find(flow->workspace);
  const v1::Workspace* workspace = it == state_.workspaces().end() ? nullptr : &it->second;
  QPointer<TabCloser> self(this);
  prompter_->Ask(window, KillPrompt(program, workspace), [self, flow](bool kill) {
    if (!self) return;
    if (kill) return self->Kill(flow);
    self->End(flow);
  });
}

void TabCloser::Kill(const std::shared_ptr<Flow>& flow) {
  QPointer<TabCloser> self(this);
  commands_.kill(flow->session, true).then([self, flow](errs::Error kill_err) {
    if (!self) return;
    if (kill_err.ok()) return self->End(flow);
    // A kill can fail because the session ended in the meantime, and then a plain close may still
    // succeed. If both fail, the kill's error is the one reported.
    self->commands_.close(flow->session).then([self, flow, kill_err](errs::Error close_err) {
      if (!self) return;
      if (close_err.ok()) return self->End(flow);
      self->Report(flow, kill_err);
    });
  });
}

void TabCloser::Report(const std::shared_ptr<Flow>& flow, const errs::Error& err) {
  qCCritical(corvane::state::AppLog, "close tab %s: %s", flow->tab.id().c_str(), err.message().c_str());
  // The handler is optional; the log line above is written either way, and the flow still ends.
  if (page_.show_error) page_.show_error("Could not close the tab", err);
  End(flow);
}

void TabCloser::End(const std::shared_ptr<Flow>& flow) {
  // Erased before done runs, so done may start a new close of the same tab.
  closing_.erase(flow->tab.id());
  if (flow->done) flow->done();
}

}  // namespace corvane::panes

// TabCloser: closing a tab of the workspace page ends what the tab shows.
// A tab whose session is unknown is taken out of the layout (a close_tab
// edit); one whose session has ended has the session closed; one whose
// session still runs has it killed and then closed by the daemon, after
// the user confirmed it when something is still at work there. The page
// never edits its own view for this: the tab goes when the daemon's next
// layout comes.
//
//   TabCloser closer(state, TabCloseCommands::Of(commands), page_hooks);
//   closer.CloseTab(tab, workspace_id);
//
// The flow, for a live session: a terminal that has exited has its
// session closed (a refusal goes on as for any live session); a busy
// status (starting, working, waiting, or none) always asks; a quiet one
// asks the daemon for the foreground when "confirm_busy_close" is on (1 s),
// looks the session up again, and asks when a program other than the
// session's own holds the terminal; else it kills at once. A kill that
// fails is followed by a plain close; only when both fail is the kill's
// error shown. Cancel changes nothing. Without a window, what needs a
// question does nothing at all.
//
// Each failure is logged ("close tab <tab>: <error>") and shown with the
// page's error sheet as "Could not close the tab". One flow per tab at a
// time. Main thread only; the daemon state outlives the closer, and replies
// that come after it is gone do nothing.
#ifndef CORVANE_PANES_TAB_CLOSER_H_
#define CORVANE_PANES_TAB_CLOSER_H_

#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/Corvane/Panes/kill_prompter.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/reply.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::panes {

// The daemon calls a close makes.
struct TabCloseCommands {
  std::function<corvane::state::Done(const std::string& session)> close;
  std::function<corvane::state::Done(const std::string& session, bool close_after)> kill;
  std::function<corvane::state::Reply<std::optional<corvane::v1::SessionForeground>>(const std::string& session)>
      foreground;
  std::function<corvane::state::Done(const std::string& workspace, corvane::v1::LayoutEdit edit)> edit;

  // Bound to the members of the same names (DaemonCommands, or the
  // recording fake); commands must outlive the result.
  template <typename Commands>
  static TabCloseCommands Of(Commands& c) {
    return {
        [&c](const std::string& s) { return c.Close(s); },
        [&c](const std::string& s, bool after) { return c.Kill(s, after); },
        [&c](const std::string& s) { return c.Foreground(s); },
        [&c](const std::string& w, corvane::v1::LayoutEdit e) { return c.Edit(w, std::move(e)); },
    };
  }
};

// What the closer needs of the page.
struct TabClosePage {
  // Whether the tab's surface in the workspace's tree exists and its
  // terminal has exited.
  std::function<bool(const std::string& workspace, const std::string& tab_id)> surface_exited;
  // The window the page's view is in; null when it is in none.
  std::function<QWidget*()> window;
  // The page's error sheet: message, and the error's description shown.
  std::function<void(const std::string& message, const errs::Error& error)> show_error;
};

class TabCloser : public QObject {
  Q_OBJECT

 public:
  // prompter must outlive the closer (the message box when null).
  TabCloser(const corvane::state::DaemonState& state, TabCloseCommands commands, TabClosePage page,
            KillPrompter* prompter = nullptr);

  // Starts the close flow for tab, a copy taken from the workspace's
  // layout, unless one runs for it already; done when the flow has ended,
  // whatever happened (not once the closer is gone).
  void CloseTab(const corvane::v1::TabItem& tab, const std::string& workspace, std::function<void()> done = nullptr);
  // A flow for the tab runs.
  bool IsClosing(const std::string& tab_id) const { return closing_.count(tab_id) != 0; }

  // "Kill <program> in <workspace>?", both escaped; the workspace by its
  // display title, "this workspace" when none.
  static std::string KillPrompt(const std::string& program, const corvane::v1::Workspace* workspace);

 private:
  struct Flow;

  void Start(const std::shared_ptr<Flow>& flow);
  void Live(const std::shared_ptr<Flow>& flow, const corvane::v1::Session& session);
  void AfterForeground(const std::shared_ptr<Flow>& flow, const std::string& name,
                       errs::Result<std::optional<corvane::v1::SessionForeground>> reply);
  void RemoveTab(const std::shared_ptr<Flow>& flow);
  void CloseSession(const std::shared_ptr<Flow>& flow);
  void Confirm(const std::shared_ptr<Flow>& flow, const std::string& program);
  void Kill(const std::shared_ptr<Flow>& flow);
  void Report(const std::shared_ptr<Flow>& flow, const errs::Error& err);
  void End(const std::shared_ptr<Flow>& flow);
  const corvane::v1::Session* Find(const std::string& session) const;

  const corvane::state::DaemonState& state_;
  TabCloseCommands commands_;
  TabClosePage page_;
  KillPrompter* prompter_;
  std::set<std::string> closing_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_TAB_CLOSER_H_

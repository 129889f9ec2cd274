// Agent hook events: the session status they imply, and the watch of the
// agent process each session is bound to.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/loop/loop.h"
#include "core/internal/session/supervisor/agent_hooks.h"

#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/fd.h"
#include "corvane/v1/event.pb.h"

namespace corvane::session::supervisor {

namespace {

// Gone only when the kernel says there is no such process; permission
// denied counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Any name but "codex" gets the second title; Apply has turned away unsupported agents before it
// comes here.
std::string AgentTitle(const std::string& agent) { return agent == "codex" ? "Codex" : "Claude"; }

}  // namespace

// The agent process bound to a session. The pidfd stays open while the
// loop watches it; the watch's callback and the unwatch hold the binding.
struct AgentHooks::Binding {
  pid_t pid = 0;
  sys::Fd pidfd;
};

// Tells whether an event from this process may be applied. A repeat of the bound pid keeps the
// existing watch; a different pid is refused while the bound process lives and takes over once it
// is gone. With pid 100 bound and alive, an event from 200 gives false. A pid of 0 names no
// process: it clears a dead binding and is never stored itself.
bool AgentHooks::Bind(const std::string& id, pid_t pid) {
  std::lock_guard lock(s_.mu);
  auto it = agents_.find(id);
  if (it != agents_.end()) {
    if (it->second->pid == pid) return true;
    if (Alive(it->second->pid)) return false;
  }
  if (pid != 0) {
    WatchLocked(id, pid);
  } else {
    DropLocked(id);
  }
  return true;
}

// Called with s_.mu held. Any earlier binding is dropped first, and once the supervisor is closed
// no new one is made.
void AgentHooks::WatchLocked(const std::string& id, pid_t pid) {
  DropLocked(id);
  if (s_.closed) return;
  auto b = std::make_shared<Binding>();
  b->pid = pid;
  // Stored before the pidfd is opened, since ResetExited acts only on a pid it finds in the map;
  // this also holds for a process that is already gone.
  agents_[id] = b;
  b->pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!b->pidfd) {
    // Gone already (or not to be watched): its end is handled at once.
    s_.loop->Post([this, id, pid] { Exited(s_.base, id, pid); });
    return;
  }
  s_.loop->Post([this, id, b] {
    errs::Error err = s_.loop->Watch(b->pidfd.get(), loop::kReadable, [this, id, b](uint32_t) {
      // A pidfd stays readable after the process has ended, so the watch is removed before
      // anything else is done about the exit.
      s_.loop->Unwatch(b->pidfd.get());
      Exited(s_.base, id, b->pid);
    });
    if (err) s_.log.Warn("watch agent process", {{"session", id}, {"pid", b->pid}, {"err", err}});
  });
}

void AgentHooks::DropLocked(const std::string& id) {
  auto it = agents_.find(id);
  if (it == agents_.end()) return;
  // The descriptor closes once the loop has let it go.
  s_.loop->Post([this, b = it->second] { s_.loop->Unwatch(b->pidfd.get()); });
  agents_.erase(it);
}

// The session is read again only if its status was really reset.
void AgentHooks::Exited(const ctx::Context& ctx, const std::string& id, pid_t pid) {
  if (!ResetExited(ctx, id, pid)) return;
  s_.Reread(ctx, id, /*durable=*/false);
}

// True only if a waiting or working session was set to idle. The binding is removed even when the
// status needs no change.
bool AgentHooks::ResetExited(const ctx::Context& ctx, const std::string& id, pid_t pid) {
  {
    // The lock covers just the map; it is released before the store calls below.
    std::lock_guard lock(s_.mu);
    auto it = agents_.find(id);
    // An exit notice can arrive late. If the session has moved from pid 100 to 200 meanwhile, the
    // notice for 100 must not remove the new binding or reset the status.
    if (it == agents_.end() || it->second->pid != pid) return false;
    DropLocked(id);
  }
  clock::Time now = NowMilli();
  bool changed = false;
  for (const char* from : {"waiting", "working"}) {
    // The change is made only from the named status, so a session in any other state is left
    // alone. At most one of the two attempts succeeds, and the loop stops there.
    auto r = s_.c.Store->Sessions().SetSessionStatusIf(ctx, id, from, "idle", now);
    if (!r.ok()) {
      // A session missing from the store is no cause for a warning: there is no status left to
      // reset.
      if (!errs::Is(r.error(), store::ErrNotFound)) {
        s_.log.Warn("reset status of exited agent failed", {{"session", id}, {"err", r.error()}});
      }
      return false;
    }
    if (*r) {
      changed = true;
      break;
    }
  }
  if (!changed) return false;
  // A failure here is only logged; the status is already changed, so the caller must still hear of
  // it.
  if (errs::Error err = s_.c.Store->Usage().RecordUsageStatus(ctx, id, "idle", false, now)) {
    s_.log.Warn("record usage status failed", {{"session", id}, {"err", err}});
  }
  return true;
}

errs::Error AgentHooks::Apply(const ctx::Context& ctx, const hooks::Event& event) {
  if (!hooks::Supported(event.Agent)) {
    return errs::Errorf("{}: unknown agent {}", ErrInvalid, strfmt::Quote(event.Agent));
  }
  const hooks::Event ev = hooks::Bound(event);
  const std::string& id = ev.Session;
  auto before = s_.Row(ctx, id);
  if (!before.ok()) return before.error();
  if (before->EndedAt) return {};
  // Comes before all the writes below, so that a second agent process cannot alter a session whose
  // bound agent is still running.
  if (!Bind(id, ev.AgentPID)) return {};
  // An event without a time counts as happening now; one timestamp, cut to whole milliseconds,
  // serves every record this event makes.
  const clock::Time at = (ev.Time.IsZero() ? clock::Now() : ev.Time).Truncate(std::chrono::milliseconds(1));

  if (!ev.AgentSessionID.empty()) {
    // Usage records are secondary: their errors are logged and the event goes on, while errors
    // from the session and conversation records end it.
    if (errs::Error err = s_.c.Store->Usage().RecordUsageAgentSession(ctx, id, ev.Agent, ev.AgentSessionID, at)) {
      s_.log.Warn("record usage agent session failed", {{"session", id}, {"err", err}});
    }
    if (ev.AgentSessionID != before->AgentSessionID) {
      auto set = s_.c.Store->Sessions().SetAgentSessionID(ctx, id, ev.AgentSessionID, at);
      if (!set.ok()) return set.error();
      // The conversation is recorded for the workspace only if the store reports that the session
      // took the new id.
      if (*set) {
        errs::Error err = s_.c.Store->AgentSessions().RecordAgentSession(ctx, before->WorkspaceID, ev.Agent, ev.AgentSessionID, at);
        if (err) return err;
      }
    }
  }

  // A change that names a starting status applies only from that one. Otherwise the session that
  // Notifications reports as viewed goes through its own store call. Whether anything was set is
  // not looked at here; comparing the rows before and after decides that.
  if (auto change = hooks::Status(ev.Agent, ev.Event, ev.Detail)) {
    errs::Result<bool> set = false;
    if (!change->From.empty()) {
      set = s_.c.Store->Sessions().SetSessionStatusIf(ctx, id, change->From, change->Status, at);
    } else if (s_.c.Notifications != nullptr && s_.c.Notifications->Viewed() == id) {
      set = s_.c.Store->Sessions().SetViewedSessionStatus(ctx, id, change->Status, at);
    } else {
      set = s_.c.Store->Sessions().SetSessionStatus(ctx, id, change->Status, at);
    }
    if (!set.ok()) return set.error();
  }

  auto after = s_.Row(ctx, id);
  if (!after.ok()) return after.error();
  // A prompt is recorded even if the status stays the same, for instance when the session was
  // already working.
  if (ev.Event == "UserPromptSubmit") {
    if (errs::Error err = s_.c.Store->Usage().RecordUsageStatus(ctx, id, "prompt", false, at)) {
      s_.log.Warn("record usage status failed", {{"session", id}, {"err", err}});
    }
  }
  if (after->Status != before->Status) {
    // Only a Stop that finds the session working ends a turn; a change from waiting to idle is
    // recorded without that mark.
    bool turn_end = ev.Event == "Stop" && before->Status == "working";
    if (errs::Error err = s_.c.Store->Usage().RecordUsageStatus(ctx, id, after->Status, turn_end, at)) {
      s_.log.Warn("record usage status failed", {{"session", id}, {"err", err}});
    }
  }
  // Subscribers hear of the event only if the status, the attention or the conversation id differs
  // from the row read at the start.
  if (after->Status != before->Status || after->Attention != before->Attention ||
      after->AgentSessionID != before->AgentSessionID) {
    s_.PublishChanged(*after, /*durable=*/false);
  }
  if (!ev.Message.empty() && s_.c.Notifications != nullptr) {
    s_.c.Notifications->Add({.session_id = id,
                           .workspace_id = before->WorkspaceID,
                           .title = AgentTitle(ev.Agent),
                           .body = ev.Message,
                           .source = corvane::v1::NOTIFICATION_SOURCE_HOOK});
  }
  // Runs last, after the store work has succeeded, and is given the row as it was before the
  // event.
  if (s_.c.OnAgentHook) s_.c.OnAgentHook(ev, *before);
  return {};
}

}  // namespace corvane::session::supervisor

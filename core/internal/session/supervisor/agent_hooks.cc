// Agent hook events: the session status they imply, and the watch of the
// agent process each session is bound to.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/loop/loop.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/fd.h"
#include "corvane/v1/event.pb.h"

namespace corvane::supervisor {

namespace {

clock::Time NowMilli() { return clock::Now().Truncate(std::chrono::milliseconds(1)); }

// Gone only when the kernel says there is no such process; permission
// denied counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

std::string AgentTitle(const std::string& agent) { return agent == "codex" ? "Codex" : "Claude"; }

}  // namespace

// The agent process bound to a session. The pidfd stays open while the
// loop watches it; the watch's callback and the unwatch hold the binding.
struct Supervisor::AgentBinding {
  pid_t pid = 0;
  sys::Fd pidfd;
};

bool Supervisor::BindAgent(const std::string& id, pid_t pid) {
  std::lock_guard lock(mu_);
  auto it = agents_.find(id);
  if (it != agents_.end()) {
    if (it->second->pid == pid) return true;
    if (Alive(it->second->pid)) return false;
  }
  if (pid != 0) {
    WatchAgentLocked(id, pid);
  } else {
    DropAgentLocked(id);
  }
  return true;
}

void Supervisor::WatchAgentLocked(const std::string& id, pid_t pid) {
  DropAgentLocked(id);
  if (closed_) return;
  auto b = std::make_shared<AgentBinding>();
  b->pid = pid;
  agents_[id] = b;
  b->pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!b->pidfd) {
    // Gone already (or not to be watched): its end is handled at once.
    loop_->Post([this, id, pid] { AgentExited(base_, id, pid); });
    return;
  }
  loop_->Post([this, id, b] {
    errs::Error err = loop_->Watch(b->pidfd.get(), loop::kReadable, [this, id, b](uint32_t) {
      loop_->Unwatch(b->pidfd.get());
      AgentExited(base_, id, b->pid);
    });
    if (err) log_.Warn("watch agent process", {{"session", id}, {"pid", b->pid}, {"err", err}});
  });
}

void Supervisor::DropAgentLocked(const std::string& id) {
  auto it = agents_.find(id);
  if (it == agents_.end()) return;
  // The descriptor closes once the loop has let it go.
  loop_->Post([this, b = it->second] { loop_->Unwatch(b->pidfd.get()); });
  agents_.erase(it);
}

void Supervisor::AgentExited(const ctx::Context& ctx, const std::string& id, pid_t pid) {
  if (!ResetExitedAgent(ctx, id, pid)) return;
  Reread(ctx, id, /*durable=*/false);
}

bool Supervisor::ResetExitedAgent(const ctx::Context& ctx, const std::string& id, pid_t pid) {
  {
    std::lock_guard lock(mu_);
    auto it = agents_.find(id);
    if (it == agents_.end() || it->second->pid != pid) return false;
    DropAgentLocked(id);
  }
  clock::Time now = NowMilli();
  bool changed = false;
  for (const char* from : {"waiting", "working"}) {
    auto r = c_.Store->SetSessionStatusIf(ctx, id, from, "idle", now);
    if (!r.ok()) {
      if (!errs::Is(r.error(), store::ErrNotFound)) {
        log_.Warn("reset status of exited agent failed", {{"session", id}, {"err", r.error()}});
      }
      return false;
    }
    if (*r) {
      changed = true;
      break;
    }
  }
  if (!changed) return false;
  if (errs::Error err = c_.Store->RecordUsageStatus(ctx, id, "idle", false, now)) {
    log_.Warn("record usage status failed", {{"session", id}, {"err", err}});
  }
  return true;
}

errs::Error Supervisor::ApplyHook(const ctx::Context& ctx, const hooks::Event& event) {
  if (!hooks::Supported(event.Agent)) {
    return errs::Errorf("{}: unknown agent {}", ErrInvalid, strfmt::Quote(event.Agent));
  }
  const hooks::Event ev = hooks::Bound(event);
  const std::string& id = ev.Session;
  auto before = Row(ctx, id);
  if (!before.ok()) return before.error();
  if (before->EndedAt) return {};
  if (!BindAgent(id, ev.AgentPID)) return {};
  const clock::Time at = (ev.Time.IsZero() ? clock::Now() : ev.Time).Truncate(std::chrono::milliseconds(1));

  if (!ev.AgentSessionID.empty()) {
    if (errs::Error err = c_.Store->RecordUsageAgentSession(ctx, id, ev.Agent, ev.AgentSessionID, at)) {
      log_.Warn("record usage agent session failed", {{"session", id}, {"err", err}});
    }
    if (ev.AgentSessionID != before->AgentSessionID) {
      auto set = c_.Store->SetAgentSessionID(ctx, id, ev.AgentSessionID, at);
      if (!set.ok()) return set.error();
      if (*set) {
        errs::Error err = c_.Store->RecordAgentSession(ctx, before->WorkspaceID, ev.Agent, ev.AgentSessionID, at);
        if (err) return err;
      }
    }
  }

  if (auto change = hooks::Status(ev.Agent, ev.Event, ev.Detail)) {
    errs::Result<bool> set = false;
    if (!change->From.empty()) {
      set = c_.Store->SetSessionStatusIf(ctx, id, change->From, change->Status, at);
    } else if (c_.Notifications != nullptr && c_.Notifications->Viewed() == id) {
      set = c_.Store->SetViewedSessionStatus(ctx, id, change->Status, at);
    } else {
      set = c_.Store->SetSessionStatus(ctx, id, change->Status, at);
    }
    if (!set.ok()) return set.error();
  }

  auto after = Row(ctx, id);
  if (!after.ok()) return after.error();
  if (ev.Event == "UserPromptSubmit") {
    if (errs::Error err = c_.Store->RecordUsageStatus(ctx, id, "prompt", false, at)) {
      log_.Warn("record usage status failed", {{"session", id}, {"err", err}});
    }
  }
  if (after->Status != before->Status) {
    bool turn_end = ev.Event == "Stop" && before->Status == "working";
    if (errs::Error err = c_.Store->RecordUsageStatus(ctx, id, after->Status, turn_end, at)) {
      log_.Warn("record usage status failed", {{"session", id}, {"err", err}});
    }
  }
  if (after->Status != before->Status || after->Attention != before->Attention ||
      after->AgentSessionID != before->AgentSessionID) {
    PublishChanged(*after, /*durable=*/false);
  }
  if (!ev.Message.empty() && c_.Notifications != nullptr) {
    c_.Notifications->Add({.session_id = id,
                           .workspace_id = before->WorkspaceID,
                           .title = AgentTitle(ev.Agent),
                           .body = ev.Message,
                           .source = v1::NOTIFICATION_SOURCE_HOOK});
  }
  if (c_.OnAgentHook) c_.OnAgentHook(ev, *before);
  return {};
}

}  // namespace corvane::supervisor

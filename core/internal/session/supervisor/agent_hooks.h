// AgentHooks: the events a coding agent's hooks report about a session
// (its process, its conversation, its turns and messages), and the watch of
// the agent process each session is bound to, through a pidfd on the
// watch loop, so that a session left working or waiting turns idle once
// the process is gone.
//
// The Supervisor owns one and hands it out (Supervisor::agent_hooks()); it lives
// as long as the supervisor. Apply may be called from any thread at once;
// the bindings are guarded by the supervisor's one lock.
//
//   if (auto err = sup->agent_hooks().Apply(ctx, event)) ...
#ifndef CORVANE_SESSION_SUPERVISOR_AGENT_HOOKS_H_
#define CORVANE_SESSION_SUPERVISOR_AGENT_HOOKS_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/hooks/event.h"

namespace corvane::session::supervisor {

struct State;

class AgentHooks {
 public:
  // state outlives the AgentHooks.
  explicit AgentHooks(State& state) : s_(state) {}
  AgentHooks(const AgentHooks&) = delete;
  AgentHooks& operator=(const AgentHooks&) = delete;

  // Applies one agent hook event: binds the agent process to the session
  // (and watches it), records the conversation id, moves the status,
  // raises a notification for a message and tells Config::OnAgentHook.
  // Events of ended sessions and of another process while the bound agent
  // lives succeed and change nothing. Errors: ErrInvalid "...: unknown
  // agent \"x\"", the store's ("store: not found" for an unknown session).
  errs::Error Apply(const ctx::Context& ctx, const hooks::Event& event);

  // Forgets the session's agent process and stops watching it; with the
  // supervisor's lock held (a closed session).
  void DropLocked(const std::string& id);

 private:
  // The agent process bound to a session. The pidfd stays open while the
  // loop watches it; the watch's callback and the unwatch hold the binding.
  struct Binding;

  bool Bind(const std::string& id, pid_t pid);
  void WatchLocked(const std::string& id, pid_t pid);
  void Exited(const ctx::Context& ctx, const std::string& id, pid_t pid);
  bool ResetExited(const ctx::Context& ctx, const std::string& id, pid_t pid);

  State& s_;
  std::map<std::string, std::shared_ptr<Binding>> agents_;  // guarded by the state's mu
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_AGENT_HOOKS_H_

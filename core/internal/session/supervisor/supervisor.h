// Supervisor: the daemon's owner of every terminal session.
//
// The daemon builds one at start and shuts it down at stop without telling
// the session hosts, which outlive it. It creates sessions (running
// orvik-session), follows each live host over its control socket (one Watch
// stream each), records titles, attach counts, exits and losses in the
// store, and publishes every change on the event bus.
//
// The session's lifecycle is here (create, watch, kill, close, restore,
// rediscover); the features beside it are objects of their own that the
// supervisor makes and owns for its whole life and hands out: input()
// (typing and pasting, input.h), attachments() (attachments.h) and
// agent_hooks() (agent hook events, agent_hooks.h). All of them share one
// state and its lock (state.h, package-internal).
//
//   auto sup = session::supervisor::Supervisor::New({.Paths = p, .Store = &st, ...});
//   auto s = (*sup)->Create(ctx, {.WorkspaceID = ws, .Role = "shell"});
//   auto killed = (*sup)->Kill(ctx, s->id(), /*force=*/false, /*close_after=*/true);
//   (*sup)->Shutdown();
//
// Thread safety: every method, and every method of the feature objects,
// may be called from any thread at once. One lock guards the registry of
// watched sessions and their live fields; it is never held across a store
// call, a control call, a wait or a publish. All Watch streams share one
// thread: gRPC's callback client API reads them and hands each message to
// the supervisor's watch loop (watch.h), which applies the messages of a
// session in the order the host sent them and keeps the reconnect timers.
// The loop's own calls (store writes, an Info after an exit report, typing
// a held prompt) are bounded by 5 s each.
//
// An exit or loss the store refuses (a full disk) is kept in memory: every
// read and event shows the session ended at once, and the watch loop
// writes the end again after a growing delay until the store takes it.
// Close and Restore of such a session write it first and fail with the
// store's error while it is refused. Whatever is still unwritten at
// Shutdown the next Rediscover finds again from the hosts.
//
// Errors: the sentinels of errors.h, the store's ("store: not found"), the
// workspace manager's admission refusals (workspace::ErrNotReady).
#ifndef CORVANE_SESSION_SUPERVISOR_SUPERVISOR_H_
#define CORVANE_SESSION_SUPERVISOR_SUPERVISOR_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/events/bus.h"
#include "core/internal/hooks/event.h"
#include "core/internal/log/logger.h"
#include "core/internal/notify/store.h"
#include "core/internal/paths/paths.h"
#include "core/internal/session/supervisor/errors.h"
#include "core/internal/shellenv/env.h"
#include "core/internal/store/store.h"
#include "core/internal/sync/wait_group.h"
#include "core/internal/workspace/sessions.h"

namespace corvane::v1 {
class Session;
}  // namespace corvane::v1

namespace corvane::session::v1 {
class InfoResponse;
}  // namespace corvane::session::v1

namespace corvane::loop {
class Loop;
class TaskLoop;
}  // namespace corvane::loop

namespace corvane::session::supervisor {

// Limits of the control calls and of Kill.
inline constexpr clock::Duration kCallTimeout = std::chrono::seconds(5);
inline constexpr clock::Duration kKillGrace = std::chrono::seconds(5);
inline constexpr clock::Duration kKillWait = std::chrono::seconds(2);
// The most bytes one SendInput carries: the host's input limit.
inline constexpr size_t kMaxInput = 65536;
// A first prompt's limit: the input limit less the bracketed-paste markers.
inline constexpr size_t kMaxPrompt = 65524;
inline constexpr clock::Duration kStartTimeout = std::chrono::seconds(15);
inline constexpr uint16_t kDefaultCols = 80;
inline constexpr uint16_t kDefaultRows = 24;
// Watch reconnects: the first delay, doubled per failed attempt up to the
// most.
inline constexpr clock::Duration kMinBackoff = std::chrono::milliseconds(100);
inline constexpr clock::Duration kMaxBackoff = std::chrono::seconds(5);
// A session end the store refused is written again after this delay,
// doubled per refusal up to the most.
inline constexpr clock::Duration kEndRetryMin = std::chrono::milliseconds(250);
inline constexpr clock::Duration kEndRetryMax = std::chrono::seconds(10);
// Prompt attachments: bytes per file, files per prompt.
inline constexpr size_t kMaxAttachment = 16 << 20;
inline constexpr size_t kMaxPromptAttachments = 20;
inline constexpr clock::Duration kStagedExpiry = std::chrono::hours(1);
inline constexpr clock::Duration kAttachmentExpiryInterval = std::chrono::minutes(10);

// Given once by the daemon. Fields marked optional have the defaults noted.
struct Config {
  paths::Paths Paths{};  // Run and Attachments are used
  store::Store* Store = nullptr;
  events::Bus* Bus = nullptr;           // optional: nothing is published
  // The workspace manager; optional: every start is admitted.
  workspace::SessionAdmission* Workspaces = nullptr;
  // The daemon's notification store; optional: notifications are dropped.
  notify::Store* Notifications = nullptr;
  config::User User{};     // agent table, scrollback_bytes
  std::string SessionBin;  // path of orvik-session
  std::string ShellIntegration;  // installed scripts; empty: none
  std::function<bool()> ShellIntegrationEnabled{};  // optional: off
  // The environment of a new session with the session's own variables
  // (ORVIK_SESSION ...), before the request's extra variables. Optional:
  // shellenv::Build over an empty base.
  std::function<errs::Result<shellenv::Env>(const ctx::Context&, const std::string& session_id,
                                            const store::Workspace&)>
      SessionEnv{};
  // The agent kind of a new agent session from the requested one and the
  // project: the workspace manager's choice by the project's effective
  // configuration. Optional: the requested kind, else "claude".
  std::function<std::string(const std::string& requested, const store::Project&)> ResolveAgent{};
  // Optional: shellenv::LoginShell.
  std::function<std::string(const ctx::Context&)> LoginShell{};
  log::Logger Log = log::Default();
  // Called after a closed session's row is deleted (the layout store's
  // clean-up). Optional.
  std::function<void(const ctx::Context&, const std::string& workspace_id, const std::string& session_id)> OnClose{};
  // Told that Live may have changed (the daemon's idle watch); called with
  // no lock of the supervisor's held. Optional.
  std::function<void()> OnLive{};
  // The first wait of Kill; zero: kKillGrace. Tests shorten it.
  clock::Duration KillGrace{};
  // Told every applied agent hook event (bounded) with the session's row
  // as it was before; must not block. Optional.
  std::function<void(const hooks::Event&, const store::Session&)> OnAgentHook{};

  // Restores. Each optional.
  // Told that new_id replaces old_id (the layout store gives it the tab).
  std::function<void(const ctx::Context&, const std::string& workspace_id, const std::string& old_id,
                     const std::string& new_id)>
      OnRestore{};
  // Whether opening a session lost to a restart restores it; unset: never.
  std::function<bool()> RestoreOnOpen{};
  // Runs an operation where the daemon keeps the viewed session's owner;
  // unset: the operation runs at once.
  std::function<void(const std::function<void()>&)> MoveViewed{};
  // Called after each restore run in the background, with its error.
  std::function<void(const std::string& id, const errs::Error&)> OnBackgroundRestore{};
  // Runs the background restores on its workers (a start may block for
  // seconds); must outlive the supervisor's Shutdown. Unset: no restore
  // runs in the background ("background restores unavailable").
  loop::TaskLoop* Tasks = nullptr;
};

// A probe of a host is limited to this.
inline constexpr clock::Duration kProbeTimeout = std::chrono::seconds(2);
// A resumed agent that fails sooner than this after its start is replaced
// by a fresh one.
inline constexpr clock::Duration kResumeGrace = std::chrono::seconds(3);

// What Rediscover found.
struct Report {
  int Resumed = 0;   // live rows whose host runs, or did not answer
  int Exited = 0;    // live rows whose host had exited, now recorded
  int Lost = 0;      // live rows recorded as lost
  int Adopted = 0;   // hosts without a row that got one
  std::vector<std::string> Foreign{};  // hosts without a row, not adopted
};

// A first-prompt file: exactly one of the two is set.
struct PromptAttachment {
  std::string StagedID{};
  std::string Path{};
};

struct CreateRequest {
  std::string WorkspaceID{};
  std::string Role{};  // "agent", "shell" or "server"
  std::string AgentKind{};
  std::vector<std::string> Command{};
  std::map<std::string, std::string> Env{};
  uint16_t Cols = 0;  // 0: kDefaultCols
  uint16_t Rows = 0;  // 0: kDefaultRows
  std::string Prompt{};
  std::vector<PromptAttachment> Attachments{};
  bool StartOnAttach = false;
  std::string CWDFrom{};  // a session whose current folder to start in
};

// What holds a session's terminal. The zero value: not known.
struct Foreground {
  bool Known = false;
  bool Busy = false;  // another program than the session's own command
  std::string Program{};
};

class AgentHooks;
class Attachments;
class Input;
struct State;
class Watch;

class Supervisor : public workspace::SessionStopper {
 public:
  // One watched session's live record (runtime.h).
  struct Runtime;

  // Starts the watch thread; nothing else. Errors: the loop's or
  // "start watch thread: ...".
  static errs::Result<std::unique_ptr<Supervisor>> New(Config config);
  // Shuts down.
  ~Supervisor() override;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Ends every watch and waits for it; the hosts are told nothing. Later
  // calls do nothing.
  void Shutdown();

  // ---- Reading ----

  // The session in wire form with its live title and attach count.
  errs::Result<corvane::v1::Session> Get(const ctx::Context& ctx, const std::string& id);
  // In creation order; workspace_id empty: all; ended ones when asked.
  errs::Result<std::vector<corvane::v1::Session>> List(const ctx::Context& ctx, const std::string& workspace_id,
                                               bool include_ended);
  // Watched sessions whose end has not been recorded.
  int Live();
  // The program in front of a live session's terminal, asked of its host
  // within 500 ms; the zero value when ended, lost or not answering. Fails
  // only with the store's errors.
  errs::Result<Foreground> ForegroundOf(const ctx::Context& ctx, const std::string& id);

  // ---- Creating ----

  // Makes a session: checks the prompt, has the workspace admit the start,
  // writes the row ("starting"), runs orvik-session and waits up to 15 s
  // for it, publishes the session and starts its watch. On failure nothing
  // of the session remains. Errors, among others:
  //   ErrInvalid "session: invalid request: prompt of N bytes exceeds 65524"
  //   ErrInvalid "...: only an agent session takes a prompt"
  //   ErrInvalid "...: unknown agent \"x\"", "...: a server session needs a
  //     command", "...: unknown role \"x\""
  //   ErrStart "session: start failed: <the host's output>"
  //   ErrStart "session: start failed: no answer after 15s"
  //   "start session: <reason>" when orvik-session could not run
  errs::Result<corvane::v1::Session> Create(const ctx::Context& ctx, const CreateRequest& req);
  // The prompt check of Create alone, for a workspace's first session; also
  // touches staged files so they do not expire meanwhile.
  errs::Error CheckFirstPrompt(const std::string& role, const std::string& prompt,
                               const std::vector<PromptAttachment>& attachments);

  // ---- After a daemon restart ----

  // Runs once at daemon start, before any call is served: takes every
  // surviving host back under watch, records exits and losses that
  // happened meanwhile, finishes interrupted restores, and adopts hosts
  // without a row that carry the label of a known workspace. Rows of an
  // earlier boot are marked lost "restart" without contacting their host;
  // the other hosts are asked for Info all at once, each within 2 s.
  // Errors: "boot id: ...", the store's listing error, "read run dir: ...".
  errs::Result<Report> Rediscover(const ctx::Context& ctx);

  // ---- Restoring ----

  // Replaces an ended session by a new one in the same workspace with the
  // same role and kind, which takes over its tab and viewed state; the old
  // one is closed. An agent with a stored conversation id runs its resume
  // command; should that fail within 3 s, a fresh agent follows. Errors:
  //   ErrInvalid "session: invalid request: a session id is needed"
  //   ErrRestoring "session: restore in progress: session <id>"
  //   ErrRunning "session: still running: session <id>"
  //   the store's "store: not found", creation's errors
  errs::Result<corvane::v1::Session> Restore(const ctx::Context& ctx, const std::string& id);
  // Restores every session lost to a restart except servers, in creation
  // order. Fails only when nothing was restored and something failed.
  errs::Result<std::vector<corvane::v1::Session>> RestoreAll(const ctx::Context& ctx);

  // ---- Acting ----

  // Hangs up (SIGKILL with force) the session's process group, waits up to
  // 5 s for the end, then SIGKILL and up to 2 s. Returns the session (still
  // running when it did not end); with close_after also Close. An ended
  // session gets no signal. The caller's context ending returns its error.
  errs::Result<corvane::v1::Session> Kill(const ctx::Context& ctx, const std::string& id, bool force, bool close_after);
  // Forgets an ended session: releases its host, removes its log and
  // attachments, deletes the row, publishes session_removed.
  // ErrRunning "session: still running: session <id>" while it runs.
  errs::Error Close(const ctx::Context& ctx, const std::string& id);
  // Clears the attention flag; publishes the session when it was set.
  errs::Result<corvane::v1::Session> AckSession(const ctx::Context& ctx, const std::string& id);
  // Records the session the user looks at (empty: none): its attention and
  // notifications are cleared and its workspace's last-viewed time set. A
  // session lost to a restart is restored in the background when
  // RestoreOnOpen says so.
  errs::Error SetViewed(const ctx::Context& ctx, const std::string& id);
  // Kills and closes every session of the workspace; failures joined, one
  // per line ("stop session <id>: ...").
  errs::Error StopWorkspace(const ctx::Context& ctx, const std::string& workspace_id) override;

  // ---- Feature objects, each for the supervisor's whole life ----

  // Typing into a session (input.h).
  supervisor::Input& input() { return *input_; }
  // Prompt and terminal attachments (attachments.h).
  supervisor::Attachments& attachments() { return *attachments_; }
  // Agent hook events (agent_hooks.h).
  AgentHooks& agent_hooks() { return *hooks_; }

 private:
  explicit Supervisor(Config config);

  // What a restore hands to creation.
  struct RestoreSpec {
    std::string AgentSessionID{};  // the conversation to resume, or empty
    std::string Cwd{};             // empty: the default folder
    std::string Outcome{};         // "resumed", "fresh", "fresh_after_failed_resume"
    std::string Replaces{};        // the old session's id
  };
  // Create, with spec for a restore (null for a plain creation).
  errs::Result<corvane::v1::Session> Spawn(const ctx::Context& ctx, const CreateRequest& req, const RestoreSpec* spec);

  // Restores (restore.cc).
  errs::Result<corvane::v1::Session> RestoreOne(const ctx::Context& ctx, const std::string& id, bool after_failed_resume);
  errs::Result<corvane::v1::Session> FinishRestore(const ctx::Context& ctx, const store::Session& old);
  void MoveViewedSession(const std::string& old_id, const std::string& new_id);
  bool ResumeFailed(const std::shared_ptr<Runtime>& rt, std::optional<clock::Time> started,
                    std::optional<clock::Time> exited, int32_t code);
  void StartFallback(const std::string& id);
  bool RestoreOnOpen(const store::Session& row);
  void RestoreInBackground(const std::string& id, bool after_failed_resume);

  // Rediscovery (rediscover.cc).
  struct Probe;  // the answer of one host to Info
  static void RunProbes(const ctx::Context& ctx, std::vector<std::unique_ptr<Probe>>& probes);
  void RediscoverRow(const ctx::Context& ctx, const store::Session& row, const std::string& boot,
                     const std::string& login, const Probe* probe, Report* report);
  bool Adopt(const ctx::Context& ctx, const std::string& id, const session::v1::InfoResponse& info,
             const std::string& boot, const std::string& login);
  void Resume(const std::string& id, bool ended);

  // Creation (spawn.cc).
  errs::Result<std::vector<std::string>> CheckPrompt(const std::string& role, const std::string& prompt,
                                                     const std::vector<PromptAttachment>& attachments);
  std::string CwdFrom(const ctx::Context& ctx, const std::string& from, const store::Workspace& ws);

  std::unique_ptr<State> st_;
  std::unique_ptr<supervisor::Input> input_;
  std::unique_ptr<supervisor::Attachments> attachments_;
  std::unique_ptr<AgentHooks> hooks_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_SUPERVISOR_H_

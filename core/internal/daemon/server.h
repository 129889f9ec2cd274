// Server: the state every RPC handler of the daemon shares.
//
// Run fills one once start-up succeeds and keeps it until the daemon stops.
// Each service is a thin view over it; the server owns nothing it points
// to. The pointers name the one object that does each job: the workspace
// manager's and the session supervisor's feature objects directly (set
// together by UseWorkspaces and UseSessions), and the daemon's own parts.
//
//   Server s;
//   s.store = &st;
//   s.UseWorkspaces(&manager);
//   auto row = s.creation->CreateWorktree(ctx, project_id, opts, &report);
//
// Thread safety: the pointers and plain values are set before the first
// call and not changed while calls run; a pointer is null where a start-up
// option or a test leaves its part out. What changes while calls run is
// guarded by its own lock or is atomic.
#ifndef CORVANE_DAEMON_SERVER_H_
#define CORVANE_DAEMON_SERVER_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/daemon/environ.h"
#include "core/internal/daemon/stop_requests.h"
#include "core/internal/daemon/viewed.h"
#include "core/internal/sync/wait_group.h"
#include "core/internal/errs/error.h"
#include "core/internal/events/bus.h"
#include "core/internal/log/logger.h"
#include "core/internal/notify/store.h"
#include "core/internal/paths/paths.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/sessions.h"

namespace corvane::forgehosts {
class Hosts;
}  // namespace corvane::forgehosts

namespace corvane::rpc {
class Server;
}  // namespace corvane::rpc

namespace corvane::sync {
class WorkerPool;
}  // namespace corvane::sync

namespace corvane::usage {
class Ingester;
}  // namespace corvane::usage

namespace corvane::v1 {
class Project;
class Snapshot;
class Workspace;
}  // namespace corvane::v1

namespace corvane::workspace {
class Creation;
class Manager;
class Previews;
class Projects;
class PullRequestCheckout;
class Reconciler;
class Removal;
class Scripts;
class Updates;
}  // namespace corvane::workspace

namespace corvane::daemon {

class Activities;
class IdleWatcher;
class Layouts;
class MemoryTrim;
class Prices;
class PRPoller;
class PullRequests;
class SignIns;

struct Server {
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Types spelled in full where a field shares its package's name.
  corvane::log::Logger log;
  std::string version;
  std::string commit;  // empty: the version
  std::string mode;  // "systemd" or "detached"
  pid_t pid = 0;
  clock::Time started;  // right after the lock was taken
  corvane::paths::Paths paths;
  std::string host_id;
  std::string home;
  config::User user;  // as loaded at start
  corvane::settings::Settings* settings = nullptr;
  std::mutex settings_mu;  // serialises UpdateSetting, its event included
  corvane::store::Store* store = nullptr;
  events::Bus* bus = nullptr;
  daemon::Environment* env = nullptr;
  // The session notifications; Run owns the store.
  notify::Store* notifications = nullptr;

  // Projects and workspaces: the workspace manager's objects.
  workspace::Projects* projects = nullptr;
  workspace::Creation* creation = nullptr;
  workspace::Previews* previews = nullptr;
  workspace::Scripts* scripts = nullptr;  // the setup run again
  workspace::Updates* updates = nullptr;
  workspace::PullRequestCheckout* checkout = nullptr;
  workspace::Removal* removal = nullptr;
  workspace::Reconciler* reconciler = nullptr;
  // The admission of session starts, and the wire form of every workspace
  // that leaves the daemon (decorated).
  workspace::SessionAdmission* workspaces = nullptr;
  Activities* activities = nullptr;
  // The pane layout of every workspace.
  Layouts* layouts = nullptr;

  // Terminal sessions: the supervisor's lifecycle and its objects.
  session::supervisor::Supervisor* supervisor = nullptr;
  session::supervisor::Input* input = nullptr;
  session::supervisor::Attachments* attachments = nullptr;
  session::supervisor::AgentHooks* agent_hooks = nullptr;

  // The usage ingester (its task runs on the daemon context) and the model
  // price keeper.
  usage::Ingester* ingester = nullptr;
  Prices* prices = nullptr;
  // The forge hosts and their credentials, and the pending sign-ins.
  forgehosts::Hosts* forge_hosts = nullptr;
  SignIns* sign_ins = nullptr;
  // Follows the pull request of every workspace branch.
  PRPoller* prs = nullptr;
  // A project's open pull requests on demand, and lookups by number.
  PullRequests* pull_requests = nullptr;

  ctx::Context stopping;  // ended first at every stop
  StopRequests* restart = nullptr;
  sync::WaitGroup inflight;          // everything the stop waits for
  std::atomic<int64_t> active{0};   // calls in flight
  // Told when the last work in flight ends; set while serving.
  IdleWatcher* idle = nullptr;
  std::atomic<int64_t> clients{0};  // open event subscriptions
  ViewedOwner viewed;

  // The RPC frame: connection numbers, and the threads that run the calls'
  // handlers and the snapshots of new subscribers.
  const rpc::Server* rpc_server = nullptr;
  sync::WorkerPool* workers = nullptr;
  // Asked for a trim of the heap after large answers and closes; may be
  // null.
  MemoryTrim* memory_trim = nullptr;

  // Points the workspace fields (projects ... workspaces) at the manager's
  // objects; null clears them.
  void UseWorkspaces(workspace::Manager* manager);
  // Points the session fields (supervisor ... agent_hooks) at the
  // supervisor and its objects; null clears them.
  void UseSessions(session::supervisor::Supervisor* sessions);

  // Counts work as in flight (inflight and active) for as long as the
  // returned value lives. Every call is tracked, and so is any task whose
  // end the stop must wait for and that keeps the daemon from idling.
  class Tracked {
   public:
    explicit Tracked(Server* s);
    Tracked(Tracked&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    Tracked& operator=(Tracked&&) = delete;
    Tracked(const Tracked&) = delete;
    ~Tracked();

   private:
    Server* s_;
  };
  Tracked Track() { return Tracked(this); }

  // The number of live sessions.
  int64_t LiveSessions() const { return supervisor != nullptr ? supervisor->Live() : 0; }

  // Clears the viewed session once its owner's event stream has ended.
  void ClearViewed() {
    if (supervisor != nullptr) (void)supervisor->SetViewed(ctx::Background(), "");
  }

  // Every project, in the store's order, as wire messages (through
  // projects when set); the first error fails the whole list.
  errs::Error ListProjects(const ctx::Context& ctx, std::vector<v1::Project>* out) const;

  // The project's workspaces (creation time, then id), or with an empty
  // project id those of every project in project order, each through
  // workspaces' Proto when set.
  errs::Error ListWorkspaces(const ctx::Context& ctx, const std::string& project_id,
                         std::vector<v1::Workspace>* out) const;

  // The whole state for a subscriber that cannot be replayed to. Runs
  // outside the bus lock; the bus pins it to the number current when it
  // began.
  errs::Error Snapshot(const ctx::Context& ctx, v1::Snapshot* out) const;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SERVER_H_

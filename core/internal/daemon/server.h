// Server: the state every RPC handler of the daemon shares.
//
// Run builds one after start-up succeeds and keeps it until the daemon
// stops; each service is a thin view over it and owns nothing it points to.
// Components are set before the first call and never changed after (null
// where a start-up option or a test leaves one out); what changes while
// calls run is guarded by its own lock or atomic.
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
#include "core/internal/workspace/manager.h"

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

namespace corvane::daemon {

class Activities;
class IdleWatcher;
class Layouts;
class Prices;
class PRPoller;
class PullRequests;
class SignIns;

struct Server {
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Types spelled in full: the fields share the names of their packages.
  corvane::log::Logger log;
  std::string version;
  std::string mode;  // "systemd" or "detached"
  pid_t pid = 0;
  clock::Time started;  // right after the lock was taken
  corvane::paths::Paths paths;
  std::string hostID;
  std::string home;
  config::User user;              // as loaded at start
  corvane::settings::Settings* settings = nullptr;
  std::mutex settingsMu;          // serialises UpdateSetting, its event included
  corvane::store::Store* store = nullptr;
  events::Bus* bus = nullptr;
  daemon::Environment* env = nullptr;
  // The session notifications; Run owns the store.
  notify::Store* notifications = nullptr;
  // The owner of projects and workspaces.
  workspace::Manager* manager = nullptr;
  Activities* activities = nullptr;
  // The pane layout of every workspace.
  Layouts* layouts = nullptr;
  // The owner of terminal sessions.
  session::supervisor::Supervisor* supervisor = nullptr;
  // The usage ingester (its task runs on the daemon context) and the model
  // price keeper.
  usage::Ingester* ingester = nullptr;
  Prices* prices = nullptr;
  // The forge hosts and their credentials, and the pending sign-ins.
  forgehosts::Hosts* forgeHosts = nullptr;
  SignIns* signIns = nullptr;
  // Follows the pull request of every workspace branch.
  PRPoller* prs = nullptr;
  // A project's open pull requests on demand, and lookups by number.
  PullRequests* pullRequests = nullptr;

  ctx::Context stopping;          // ended first at every stop
  StopRequests* restart = nullptr;
  sync::WaitGroup inflight;             // everything the stop waits for
  std::atomic<int64_t> active{0};   // calls in flight
  // Told when the last work in flight ends; set while serving.
  IdleWatcher* idle = nullptr;
  std::atomic<int64_t> clients{0};  // open event subscriptions
  ViewedOwner viewed;

  // The RPC frame: connection numbers, and the threads that run the calls'
  // handlers and the snapshots of new subscribers.
  const rpc::Server* rpcServer = nullptr;
  sync::WorkerPool* workers = nullptr;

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

  // Every project, in the store's order, as wire messages (the manager's
  // ProjectToProto); the first error fails the whole list.
  errs::Error Projects(const ctx::Context& ctx, std::vector<v1::Project>* out) const;

  // The project's workspaces (creation time, then id), or with an empty
  // project id those of every project in project order, each through the
  // manager's Proto.
  errs::Error Workspaces(const ctx::Context& ctx, const std::string& project_id,
                         std::vector<v1::Workspace>* out) const;

  // The whole state for a subscriber that cannot be replayed to. Runs
  // outside the bus lock; the bus pins it to the number current when it
  // began.
  errs::Error Snapshot(const ctx::Context& ctx, v1::Snapshot* out) const;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SERVER_H_

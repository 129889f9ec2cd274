// The start order of the daemon, and the clean-ups that close what it
// opened, in reverse, on every way out.
#include "core/internal/daemon/run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/internal/config/user.h"
#include "core/internal/daemon/activities.h"
#include "core/internal/daemon/sign_ins.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/daemon/environ.h"
#include "core/internal/daemon/hostid.h"
#include "core/internal/daemon/idle.h"
#include "core/internal/daemon/install.h"
#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/prices.h"
#include "core/internal/daemon/serve.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/stop_requests.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/events/bus.h"
#include "core/internal/notify/bus.h"
#include "core/internal/notify/store.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/sys/error.h"
#include "core/internal/unixsock/lock.h"
#include "core/internal/usage/ingest.h"
#include "core/internal/usage/plans.h"
#include "core/internal/workspace/manager.h"

namespace corvane::daemon {

namespace {

// Every client connection takes a descriptor, and the server's limit on
// them comes from this one: the soft limit goes up to the hard one.
void RaiseFileLimit(const log::Logger& logger) {
  rlimit nofile{};
  if (getrlimit(RLIMIT_NOFILE, &nofile) != 0 || nofile.rlim_cur == nofile.rlim_max) return;
  rlim_t was = nofile.rlim_cur;
  nofile.rlim_cur = nofile.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &nofile) != 0) {
    logger.Warn("raise open file limit", {{"err", sys::Errno("setrlimit", errno)}, {"limit", static_cast<uint64_t>(was)}});
  }
}

}  // namespace

errs::Error Run(const ctx::Context& ctx, Options opts) {
  const log::Logger logger = opts.Log.value_or(log::Default());
  const paths::Paths& p = opts.Paths;
  RaiseFileLimit(logger);

  // The private run and attachment folders and the state folder.
  if (errs::Error err = p.Ensure()) return err;

  // One daemon per user and channel. Closing the file releases the lock,
  // so it stays open to the very end.
  auto locked = unixsock::Lock(p.DaemonLock());
  if (!locked.ok()) {
    if (errs::Is(locked.error(), unixsock::ErrLocked)) return ErrAlreadyRunning;
    return errs::Wrap(locked.error(), "lock");
  }
  const sys::Fd lock = std::move(*locked);

  // The pid, for whoever looks for the daemon; emptied at the end.
  if (errs::Error err = unixsock::WritePID(lock)) return err;
  sync::Deferred clear_pid([&] {
    if (errs::Error err = unixsock::ClearPID(lock)) logger.Warn("clear pid", {{"err", err}});
  });

  if (opts.OnLocked) opts.OnLocked();
  const clock::Time started = clock::Now();

  auto opened = store::Store::Open(ctx, p.Database(), logger);
  if (!opened.ok()) return errs::Wrap(opened.error(), "open store");
  store::Store st = std::move(*opened);
  sync::Deferred close_store([&] {
    if (errs::Error err = st.Close()) logger.Warn("close store", {{"err", err}});
  });

  auto event_log = eventlog::Log::Open(p.EventLog());
  if (!event_log.ok()) return errs::Wrap(event_log.error(), "open event log");
  sync::Deferred close_event_log([&] {
    if (errs::Error err = (*event_log)->Close()) logger.Warn("close event log", {{"err", err}});
  });
  if (int skipped = (*event_log)->Skipped(); skipped > 0) {
    logger.Warn("event log has unreadable lines", {{"skipped", skipped}});
  }

  auto user = config::LoadUser(p.Config, p.Worktrees);
  if (!user.ok()) return errs::Wrap(user.error(), "load config");
  auto keys = config::LoadUserKeys(p.Config);
  if (!keys.ok()) return errs::Wrap(keys.error(), "load config");

  auto set = settings::New(ctx, &st, *keys, *user);
  if (!set.ok()) return errs::Wrap(set.error(), "load settings");

  auto prices = Prices::New(PricesOptions{
      .Log = logger,
      .Dir = p.State + "/prices",
      .Fetcher = pricing::Fetcher{.URL = opts.PricesURL.empty() ? kPricesURL : opts.PricesURL,
                                  .UserAgent = "Corvane/" + opts.Version,
                                  .TimeLimit = {}},
      .Overrides = user->Pricing.Models,
      .Auto = [s = set->get()] { return s->Bool("pricing.auto_update"); },
      .Now = {},
  });
  if (!prices.ok()) return errs::Wrap(prices.error(), "load config");
  if (errs::Error err = usage::SyncPlans(ctx, st, **set, clock::Now())) logger.Warn("record plans", {{"err", err}});

  auto host_id = LoadHostID(p.State);
  if (!host_id.ok()) return host_id.error();

  // None of these three stops the start.
  Environment env(StartEnv(ctx, logger));
  // For the environments of new sessions and scripts.
  const std::string terminfo = InstallTerminfo(opts.TerminfoSrc, p.Terminfo, logger);
  // Kept for new sessions' shells.
  const std::string integration = InstallShellIntegration(logger, p);

  // Fixed for the life of the call.
  const clock::Duration idle_timeout = opts.IdleTimeout.value_or(user->IdleTimeout);

  // The daemon context keeps ctx's values but not its end: the
  // long-running work stops only once the server has. The stopping context
  // ends first at every stop.
  auto [daemon_ctx, cancel_daemon] = ctx::WithCancel(ctx::WithoutCancel(ctx));
  auto [stopping, cancel_stopping] = ctx::WithCancel(ctx::Background());
  sync::Deferred cancel_contexts([&] {
    cancel_stopping();
    cancel_daemon();
  });

  events::Bus bus(event_log->get(), events::kRingSize, logger);

  // The notification store, declared after the bus so that it closes first;
  // its hold is timed on timers.
  ctx::TimerService timers;
  if (errs::Error err = timers.Start()) return err;
  notify::Store notifications(notify::BusOptions(bus, timers));

  // What the store does not hold of each workspace, filled into every wire
  // workspace through the manager's decoration.
  Activities activities(ActivitiesConfig{
      .Log = logger,
      .Store = &st,
      .Bus = &bus,
      .Unread = [&notifications] { return notifications.Unread(); },
  });

  // Gets the session supervisor once that exists.
  workspace::Manager manager(workspace::Config{
      .Context = daemon_ctx,
      .Store = &st,
      .Bus = &bus,
      .User = *user,
      .Env = [&env] { return *env.Get(); },
      .Socket = p.DaemonSocket(),
      .Channel = p.Channel.str(),
      .Terminfo = terminfo,
      .RunDir = p.Run,
      .Log = logger,
      .Decorate = [&activities](v1::Workspace* w) { activities.Decorate(w); },
  });

  // Loaded before serving; their verifications end with the daemon
  // context and are awaited when the object goes.
  forgehosts::Hosts forge_hosts(forgehosts::Config{
      .Context = daemon_ctx,
      .Log = logger,
      .Store = &st,
      .Bus = &bus,
      .Env = [&env] { return *env.Get(); },
      .Version = opts.Version,
  });
  if (errs::Error err = forge_hosts.Load(ctx)) return errs::Wrap(err, "load forge hosts");
  SignIns sign_ins(SignInConfig{
      .ClientID = ORVIK_GITHUB_CLIENT_ID,
      .Hosts = &forge_hosts,
      .Version = opts.Version,
      .Log = logger,
  });

  // Derived once before serving, then kept current from the bus until the
  // daemon context ends.
  activities.RecomputeAll(daemon_ctx);
  std::thread tracker;
  try {
    tracker = std::thread([&activities, daemon_ctx] { activities.Run(daemon_ctx); });
  } catch (const std::system_error& e) {
    logger.Warn("start activity tracker", {{"err", e.what()}});
  }
  sync::Deferred join_tracker([&] {
    cancel_daemon();
    if (tracker.joinable()) tracker.join();
  });

  // Every layout repaired and cached before the first call is served.
  Layouts layouts(logger, &st, &bus, p.CorruptLayouts());
  layouts.LoadAll(daemon_ctx);

  // Gets the supervisor's agent hooks once that exists.
  usage::IngestConfig ingest;
  ingest.Store = &st;
  ingest.Roots = [&env, home = p.Home] { return usage::RootsFromEnv(*env.Get(), home); };
  ingest.Log = logger;
  usage::Ingester ingester(std::move(ingest));

  // The ingester's task and the daily price check run on the daemon
  // context; they end, and are joined, before the store closes.
  std::thread ingest_task, price_task;
  sync::Deferred join_tasks([&] {
    cancel_daemon();
    if (ingest_task.joinable()) ingest_task.join();
    if (price_task.joinable()) price_task.join();
  });
  try {
    ingest_task = std::thread([&ingester, daemon_ctx = daemon_ctx] { ingester.Run(daemon_ctx); });
    if (!opts.NoDailyPrices) {
      price_task = std::thread([&prices, daemon_ctx = daemon_ctx] { (*prices)->Run(daemon_ctx); });
    }
  } catch (const std::system_error& e) {
    return errs::Errorf("start usage tasks: {}", e.what());
  }

  StopRequests requests;
  Server s;
  s.log = logger;
  s.version = opts.Version;
  s.mode = opts.Mode.empty() ? "detached" : opts.Mode;
  s.pid = getpid();
  s.started = started;
  s.paths = p;
  s.hostID = *host_id;
  s.home = p.Home;
  s.user = *user;
  s.settings = set->get();
  s.store = &st;
  s.bus = &bus;
  s.env = &env;
  s.notifications = &notifications;
  s.manager = &manager;
  s.activities = &activities;
  s.layouts = &layouts;

  s.ingester = &ingester;
  s.prices = prices->get();
  s.forgeHosts = &forge_hosts;
  s.signIns = &sign_ins;
  s.stopping = stopping;
  s.restart = &requests;

  // The session hosts outlive it: its shut-down only ends the watches.
  auto sup = supervisor::Supervisor::New(supervisor::Config{
      .Paths = p,
      .Store = &st,
      .Bus = &bus,
      .Workspaces = &manager,
      .Notifications = &notifications,
      .User = *user,
      .SessionBin = opts.SessionBin,
      .ShellIntegration = integration,
      .ShellIntegrationEnabled = [&set] { return (*set)->Bool("shell_integration"); },
      .SessionEnv = [&manager](const ctx::Context& ctx, const std::string& id,
                               const store::Workspace& ws) -> errs::Result<shellenv::Env> {
        return manager.Env(ctx, ws, id);
      },
      .ResolveAgent = [&manager, daemon_ctx](const std::string& requested, const store::Project& project) {
        auto agent = manager.ResolveAgent(daemon_ctx, project, requested);
        if (agent.ok()) return *agent;
        return requested.empty() ? std::string("claude") : requested;
      },
      .Log = logger,
      .OnClose = [&layouts](const ctx::Context& ctx, const std::string& workspace_id,
                            const std::string& session_id) { layouts.SessionClosed(ctx, workspace_id, session_id); },
      .OnLive = [&s] {
        if (s.idle != nullptr) s.idle->Changed();
      },
  });
  if (!sup.ok()) return sup.error();
  sync::Deferred shutdown_supervisor([&] {
    manager.SetSessions(nullptr);
    s.supervisor = nullptr;
    (*sup)->Shutdown();
  });
  manager.SetSessions(sup->get());
  s.supervisor = sup->get();
  (*sup)->RunAttachmentExpiry([&set] { return (*set)->Duration("attachment_max_age"); });

  // Serving, the wait, and the stop up to the clean-ups.
  return Serve(ctx, s, idle_timeout, timers, requests, cancel_stopping, cancel_daemon);
}

}  // namespace corvane::daemon

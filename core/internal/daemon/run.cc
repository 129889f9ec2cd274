// The start order of the daemon, and the clean-ups that close what it
// opened, in reverse, on every way out.
#include "core/internal/daemon/run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
#include "core/internal/daemon/diff_poller.h"
#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/memory_trim.h"
#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/pull_requests.h"
#include "core/internal/daemon/prices.h"
#include "core/internal/daemon/hook_intake.h"
#include "core/internal/daemon/serve.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/stop_bound.h"
#include "core/internal/daemon/stop_requests.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/events/bus.h"
#include "core/internal/notify/bus.h"
#include "core/internal/notify/store.h"
#include "core/internal/rpc/gen/schemas.h"
#include "core/internal/session/supervisor/agent_hooks.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/sys/error.h"
#include "core/internal/unixsock/lock.h"
#include "core/internal/usage/ingest.h"
#include "core/internal/usage/plans.h"
#include "core/internal/workspace/manager.h"
#include "corvane/v1/event.pb.h"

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
  // protobuf 3.21 builds its pool of generated descriptors lazily, and a
  // thread that adds a schema file or reaches the pool first while another
  // looks a type up can corrupt its index: add every file (reflection and
  // Any fields need them all) and build the wire schema's descriptors here,
  // before the daemon's threads start.
  rpcgen::RegisterSchemas();
  (void)v1::Event::descriptor();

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

  // Before the state opens, so that the bound on the stop outlasts every
  // clean-up of it.
  ctx::TimerService timers;
  if (errs::Error err = timers.Start()) return err;
  StopBound bound(timers, lock, logger, kStopLimit, std::move(opts.OnStopOverrun));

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
  notify::Store notifications(notify::BusOptions(bus, timers));

  // The daemon's background tasks: timers and bus followers on one loop,
  // blocking work (downloads, transcript reads) on its two workers. Stopped
  // and joined after the server, before the store closes.
  auto started_tasks = loop::TaskLoop::Start(2);
  if (!started_tasks.ok()) return started_tasks.error();
  loop::TaskLoop& tasks = **started_tasks;

  // Follows pull requests; its collaborators are built below and set here
  // before its task starts.
  Activities* pr_acts = nullptr;
  forgehosts::Hosts* pr_hosts = nullptr;
  std::atomic<int64_t>* pr_clients = nullptr;
  PRPoller prs(PRPollerConfig{
      .Log = logger,
      .Store = &st,
      .Git = [&env] { return gitx::Git{*env.Get()}; },
      .Republish = [&pr_acts](const ctx::Context& c, const std::string& id) { pr_acts->Republish(c, id); },
      .Hosts = [&pr_hosts] { return pr_hosts->List(); },
      .ForgeFor = [&pr_hosts](const ctx::Context& c, const forge::Repo& repo) {
        return pr_hosts->Forge(c, repo, /*interactive=*/true);
      },
      .Report = [&pr_hosts](const forge::Repo& repo, const errs::Error& err) { pr_hosts->Report(repo, err, ""); },
      .ForgetRefusals = [&pr_hosts](const std::string& host) { pr_hosts->ForgetRefusals(host); },
      .Clients = [&pr_clients] { return pr_clients->load(); },
  });

  // What the store does not hold of each workspace, filled into every wire
  // workspace through the manager's decoration. The diff poller is made
  // right after, before anything can call these.
  std::unique_ptr<DiffPoller> diffs;
  workspace::Manager* publisher = nullptr;  // the manager below, before anything publishes
  Activities activities(ActivitiesConfig{
      .Log = logger,
      .Store = &st,
      .Bus = &bus,
      .Unread = [&notifications] { return notifications.Unread(); },
      .Extra = [&prs](v1::Workspace* w) { prs.Decorate(w); },
      .RequestDiff = [&diffs](const std::string& id) { diffs->Request(id); },
      .ForgetDiff = [&diffs](const std::string& id) { diffs->Forget(id); },
      .FirstView = [&diffs](const std::string& id) { diffs->FirstView(id); },
      .LiveStarted = [&diffs] { diffs->LiveChanged(); },
      .Publish = [&publisher](const ctx::Context& c, const std::string& id) { return publisher->Republish(c, id); },
  });
  diffs = std::make_unique<DiffPoller>(DiffPollerConfig{
      .Log = logger,
      .Store = &st,
      .Git = [&env] { return gitx::Git{*env.Get()}; },
      .Acts = &activities,
      .Interval = opts.DiffInterval,
  });
  // A moved head or branch may have changed the pull request behind it.
  diffs->SetOnHead([&prs](const std::string& id) { prs.Kick(id); });
  diffs->SetOnBranch([&prs](const std::string& id) { prs.Kick(id); });
  pr_acts = &activities;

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
  publisher = &manager;

  // Loaded before serving; their verifications end with the daemon
  // context and are awaited when the object goes.
  forgehosts::Hosts forge_hosts(forgehosts::Config{
      .Context = daemon_ctx,
      .Log = logger,
      .Store = &st,
      .Bus = &bus,
      .Env = [&env] { return *env.Get(); },
      .Version = opts.Version,
      .Tasks = &tasks,
  });
  if (errs::Error err = forge_hosts.Load(ctx)) return errs::Wrap(err, "load forge hosts");
  pr_hosts = &forge_hosts;
  if (errs::Error err = prs.Load(ctx)) return errs::Wrap(err, "load change requests");
  SignIns sign_ins(SignInConfig{
      .ClientID = ORVIK_GITHUB_CLIENT_ID,
      .Hosts = &forge_hosts,
      .Version = opts.Version,
      .Log = logger,
  });

  // Derived once before serving, then kept current from the bus until the
  // daemon context ends.
  activities.RecomputeAll(daemon_ctx);
  activities.Follow(daemon_ctx, tasks);

  // Every layout repaired and cached before the first call is served.
  Layouts layouts(logger, &st, &bus, p.CorruptLayouts());
  layouts.LoadAll(daemon_ctx);

  // Gets the supervisor's agent hooks once that exists.
  usage::IngestConfig ingest;
  ingest.Store = &st;
  ingest.Roots = [&env, home = p.Home] { return usage::RootsFromEnv(*env.Get(), home); };
  ingest.Log = logger;
  usage::Ingester ingester(std::move(ingest));

  // The tasks end with the daemon context; whatever runs is awaited here,
  // before the store closes and while every object they use is alive.
  sync::Deferred stop_tasks([&] {
    cancel_daemon();
    tasks.Stop();
  });
  ingester.Start(daemon_ctx, tasks);
  if (!opts.NoDailyPrices) (*prices)->Schedule(daemon_ctx, tasks);

  StopRequests requests;
  Server s;
  s.log = logger;
  s.version = opts.Version;
  s.commit = opts.Commit;
  s.mode = opts.Mode.empty() ? "detached" : opts.Mode;
  s.pid = getpid();
  s.started = started;
  s.paths = p;
  s.host_id = *host_id;
  s.home = p.Home;
  s.user = *user;
  s.settings = set->get();
  s.store = &st;
  s.bus = &bus;
  s.env = &env;
  s.notifications = &notifications;
  s.UseWorkspaces(&manager);
  s.activities = &activities;
  s.layouts = &layouts;
  MemoryTrim memory_trim(timers);
  s.memory_trim = &memory_trim;

  s.ingester = &ingester;
  s.prices = prices->get();
  s.forge_hosts = &forge_hosts;
  s.sign_ins = &sign_ins;
  s.prs = &prs;
  PullRequests pull_requests(PullRequestsConfig{
      .Log = logger,
      .Store = &st,
      .Prs = &prs,
      .Git = [&env] { return gitx::Git{*env.Get()}; },
      .Hosts = [&forge_hosts] { return forge_hosts.List(); },
      .ForgeFor = [&forge_hosts](const ctx::Context& c, const forge::Repo& repo) {
        return forge_hosts.Forge(c, repo, /*interactive=*/true);
      },
      .Report = [&forge_hosts](const forge::Repo& repo, const errs::Error& err, const std::string& login) {
        forge_hosts.Report(repo, err, login);
      },
      .ForgetRefusals = [&forge_hosts](const std::string& host) { forge_hosts.ForgetRefusals(host); },
  });
  s.pull_requests = &pull_requests;
  pr_clients = &s.clients;
  prs.Start(daemon_ctx, tasks);
  sync::Deferred stop_prs([&] {
    cancel_daemon();
    prs.Stop();
  });
  s.stopping = stopping;
  s.restart = &requests;

  // The session hosts outlive it: its shut-down only ends the watches.
  auto sup = session::supervisor::Supervisor::New(session::supervisor::Config{
      .Paths = p,
      .Store = &st,
      .Bus = &bus,
      .Workspaces = &manager,
      .Notifications = &notifications,
      .User = *user,
      .SessionBin = opts.SessionBin,
      .ShellIntegration = integration,
      .ShellIntegrationEnabled = [&set] { return (*set)->Bool("shell_integration"); },
      .SessionEnv = [&manager, &p](const ctx::Context& ctx, const std::string& id,
                                   const store::Workspace& ws) -> errs::Result<shellenv::Env> {
        auto env = manager.Env(ctx, ws, id);
        if (!env.ok()) return env;
        // The hook command inside the session finds this daemon's state
        // folder, whatever the login shell says.
        shellenv::SetEnv(&*env, "XDG_DATA_HOME", std::filesystem::path(p.State).parent_path().string());
        return env;
      },
      .ResolveAgent = [&manager, daemon_ctx](const std::string& requested, const store::Project& project) {
        auto agent = manager.projects().ResolveAgent(daemon_ctx, project, requested);
        if (agent.ok()) return *agent;
        return requested.empty() ? std::string("claude") : requested;
      },
      .Log = logger,
      .OnClose = [&layouts](const ctx::Context& ctx, const std::string& workspace_id,
                            const std::string& session_id) { layouts.SessionClosed(ctx, workspace_id, session_id); },
      .OnLive = [&s] {
        if (s.idle != nullptr) s.idle->Changed();
      },
      .OnAgentHook = [&ingester](const hooks::Event& ev, const store::Session& row) { ingester.Hook(ev, row); },
      .OnRestore = [&layouts](const ctx::Context& ctx, const std::string& workspace_id, const std::string& old_id,
                              const std::string& new_id) { layouts.SessionRestored(ctx, workspace_id, old_id, new_id); },
      .RestoreOnOpen = [&set] { return (*set)->String("restore_after_restart") == "on_open"; },
      .MoveViewed = [&s](const std::function<void()>& move) { s.viewed.Move(move); },
      .Tasks = &tasks,
  });
  if (!sup.ok()) return sup.error();
  sync::Deferred shutdown_supervisor([&] {
    manager.SetSessions(nullptr);
    s.UseSessions(nullptr);
    (*sup)->Shutdown();
  });
  manager.SetSessions(sup->get());
  s.UseSessions(sup->get());
  // The hosts that outlived the last daemon, back under watch before the
  // first call.
  if (auto found = (*sup)->Rediscover(ctx); !found.ok() && !ctx.Done()) {
    return errs::Errorf("rediscover sessions: {}", found.error());
  }
  (*sup)->attachments().RunExpiry([&set] { return (*set)->Duration("attachment_max_age"); });

  // The stored workspaces brought in line with git before serving.
  auto reconciled = manager.reconciler().Reconcile(ctx);
  if (!reconciled.ok()) {
    if (ctx.Done()) return {};
    return errs::Wrap(reconciled.error(), "reconcile workspaces");
  }
  logger.Info("workspaces reconciled", {{"orphaned", static_cast<int64_t>(reconciled->Orphaned.size())},
                                        {"unknown", static_cast<int64_t>(reconciled->Unknown.size())}});

  // The diff poller and its git directory watcher, on the daemon context.
  diffs->Start(daemon_ctx, tasks);
  sync::Deferred stop_diffs([&] {
    cancel_daemon();
    diffs->Stop();
  });

  // Hook events queued while no daemon listened are applied before the
  // first call; the watcher takes over for the rest of the daemon's life.
  session::supervisor::Supervisor* supervisor = sup->get();
  ApplyHookFunc apply_hook = [supervisor, daemon_ctx](const hooks::Event& ev) {
    return supervisor->agent_hooks().Apply(daemon_ctx, ev);
  };
  if (errs::Error err = DrainHooks(ctx, p.HookFallback(), logger, apply_hook)) {
    logger.Warn("drain hook fallback", {{"err", err}});
  }
  HookWatcher hook_watcher({
      .Context = daemon_ctx,
      .Path = p.HookFallback(),
      .Log = logger,
      .Apply = apply_hook,
      .Track = [&s]() -> std::shared_ptr<void> { return std::make_shared<Server::Tracked>(s.Track()); },
      .Tasks = &tasks,
  });
  if (errs::Error err = hook_watcher.Start()) return err;
  sync::Deferred stop_hook_watcher([&] {
    cancel_daemon();
    hook_watcher.Stop();
  });

  // Serving, the wait, and the stop up to the clean-ups.
  return Serve(ctx, s, idle_timeout, timers, requests, cancel_stopping, cancel_daemon, &bound);
}

}  // namespace corvane::daemon

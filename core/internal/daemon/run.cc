// The start order of the daemon, and the clean-ups that close what it
// opened, in reverse, on every way out.
#include "core/internal/daemon/run.h"

#include <unistd.h>

#include "core/internal/config/user.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/daemon/environ.h"
#include "core/internal/daemon/hostid.h"
#include "core/internal/daemon/install.h"
#include "core/internal/daemon/serve.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/stop_requests.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/events/bus.h"
#include "core/internal/notify/bus.h"
#include "core/internal/notify/store.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/unixsock/lock.h"

namespace corvane::daemon {

errs::Error Run(const ctx::Context& ctx, Options opts) {
  const log::Logger logger = opts.Log.value_or(log::Default());
  const paths::Paths& p = opts.Paths;

  // 1. The private run and attachment folders and the state folder.
  if (errs::Error err = p.Ensure()) return err;

  // 2. One daemon per user and channel. Closing the file releases the lock,
  // so it stays open to the very end.
  auto locked = unixsock::Lock(p.DaemonLock());
  if (!locked.ok()) {
    if (errs::Is(locked.error(), unixsock::ErrLocked)) return ErrAlreadyRunning;
    return errs::Wrap(locked.error(), "lock");
  }
  const sys::Fd lock = std::move(*locked);

  // 3. The pid, for whoever looks for the daemon; emptied at the end.
  if (errs::Error err = unixsock::WritePID(lock)) return err;
  sync::Deferred clear_pid([&] {
    if (errs::Error err = unixsock::ClearPID(lock)) logger.Warn("clear pid", {{"err", err}});
  });

  // 4.
  if (opts.OnLocked) opts.OnLocked();
  const clock::Time started = clock::Now();

  // 5.
  auto opened = store::Store::Open(ctx, p.Database(), logger);
  if (!opened.ok()) return errs::Wrap(opened.error(), "open store");
  store::Store st = std::move(*opened);
  sync::Deferred close_store([&] {
    if (errs::Error err = st.Close()) logger.Warn("close store", {{"err", err}});
  });

  // 6.
  auto event_log = eventlog::Log::Open(p.EventLog());
  if (!event_log.ok()) return errs::Wrap(event_log.error(), "open event log");
  sync::Deferred close_event_log([&] {
    if (errs::Error err = (*event_log)->Close()) logger.Warn("close event log", {{"err", err}});
  });
  if (int skipped = (*event_log)->Skipped(); skipped > 0) {
    logger.Warn("event log has unreadable lines", {{"skipped", skipped}});
  }

  // 7.
  auto user = config::LoadUser(p.Config, p.Worktrees);
  if (!user.ok()) return errs::Wrap(user.error(), "load config");
  auto keys = config::LoadUserKeys(p.Config);
  if (!keys.ok()) return errs::Wrap(keys.error(), "load config");

  // 8.
  auto set = settings::New(ctx, &st, *keys, *user);
  if (!set.ok()) return errs::Wrap(set.error(), "load settings");

  // 9. The model price keeper goes here, on the state folder's "prices",
  //    with opts.PricesURL and the user agent "Corvane/<version>".
  // 10. Then the usage plans are recorded (a failure only warns).

  // 11.
  auto host_id = loadHostID(p.State);
  if (!host_id.ok()) return host_id.error();

  // 12-14. None of these stops the start.
  environ env(startEnv(ctx, logger));
  // For the workspace manager's session environments, once it exists.
  [[maybe_unused]] const std::string terminfo = installTerminfo(opts.TerminfoSrc, p.Terminfo, logger);
  // For the session supervisor's new sessions, once it exists.
  [[maybe_unused]] const std::string integration = installShellIntegration(logger, p);

  // 15. Fixed for the life of the call.
  const clock::Duration idle_timeout = opts.IdleTimeout.value_or(user->IdleTimeout);

  // 16. The daemon context keeps ctx's values but not its end: the
  // long-running work stops only once the server has. The stopping context
  // ends first at every stop.
  auto [daemon_ctx, cancel_daemon] = ctx::WithCancel(ctx::WithoutCancel(ctx));
  auto [stopping, cancel_stopping] = ctx::WithCancel(ctx::Background());
  sync::Deferred cancel_contexts([&] {
    cancel_stopping();
    cancel_daemon();
  });

  // 17.
  events::Bus bus(event_log->get(), events::kRingSize, logger);

  // 18. The workspace activity tracker (logger, store, bus) goes here.
  // 19. The forge hosts, with their stored hosts loaded ("load forge hosts"),
  // 20. the pull-request poller ("load change requests"), whose decoration
  //     joins the activity tracker's,
  // 21. the workspace manager (decorated by the activity tracker; the
  //     environment, the socket, the channel, the terminfo folder of step 13,
  //     the run folder; set-up scripts 600 s, teardown 60 s; branch prefix
  //     "orvik" when none is configured),
  // 22. the pane layout store on the state folder's "layouts",
  // 23. the usage ingester; then the viewed-session owner (in server).
  // 24. The session supervisor (shut down among the clean-ups, first), with
  //     opts.SessionBin and the shell-integration folder of step 14; it
  //     becomes the workspace manager's session stopper.
  // The notification store belongs to the session supervisor, which will
  // create it here and close it in its shut-down; until the supervisor
  // exists the daemon keeps it. Declared after the bus, so it closes first.
  notify::Store notifications(notify::BusOptions(bus));
  // 25. The diff-statistics poller with its repository watcher.
  // 26. Rediscovery of the live sessions ("rediscover sessions").
  // 27. One drain of the hook fallback file (a failure only warns).
  // 28. Reconciliation of the workspaces ("reconcile workspaces").
  // 29. Stored layouts loaded; every workspace's activity recomputed.
  // The steps that can fail because ctx ended (19, 20, 26, 28) then return
  // no error, so a daemon stopped during its start exits cleanly.

  // 30.
  stopRequests requests;
  server s;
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
  s.stopping = stopping;
  s.restart = &requests;

  // 31-32, the wait, and the stop up to the clean-ups.
  return serve(ctx, s, idle_timeout, requests, cancel_stopping, cancel_daemon);
}

}  // namespace corvane::daemon

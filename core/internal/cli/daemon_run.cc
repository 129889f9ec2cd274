#include "core/internal/cli/daemon_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "core/internal/buildinfo/build_commit.h"
#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/daemon_log.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/exit.h"
#include "core/internal/daemon/run.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/library_life.h"
#include "core/internal/rpc/library_locks.h"
#include "core/internal/rpc/library_log.h"
#include "core/internal/sig/signal_context.h"
#include "core/internal/sig/sigpipe.h"

namespace corvane::cli {

namespace {

DaemonFlags WithDefaults(DaemonFlags f, const std::string& exe) {
  if (f.sessionBin.empty()) f.sessionBin = Sibling(exe, "orvik-session");
  if (f.terminfoSrc.empty()) f.terminfoSrc = BundleResource(exe, "terminfo");
  return f;
}

errs::Error DaemonExit(const errs::Error& err) {
  if (errs::Is(err, daemon::ErrAlreadyRunning)) return {};
  if (errs::Is(err, daemon::ErrRestart)) return ExitCodeError(75);
  return err;
}

int ExitStatus(const errs::Error& err) {
  if (err.ok()) return 0;
  if (auto status = ExitCodeOf(err)) return *status;
  PrintError(std::cerr, err);
  return 1;
}

}  // namespace

errs::Error RunDaemon(const ctx::Context& parent, DaemonFlags flags) {
  auto exe = Executable();
  if (!exe.ok()) return exe.error();
  flags = WithDefaults(std::move(flags), *exe);
  auto p = paths::Default();
  if (!p.ok()) return p.error();

  DaemonLog dlog;
  log::Logger logger([&dlog](std::string_view record) { dlog.Write(record); }, log::Level::kInfo);
  log::Logger previous = log::Default();
  log::SetDefault(logger);
  rpc::RouteLibraryLogs();
  rpc::SkipLibraryLockChecks();
  // The process ends through Exit: gRPC's own shut-down, which can wait
  // seconds for a thread of its own, never runs.
  rpc::KeepLibrary();

  // A reader that went away must not end the daemon; writes just fail.
  sig::IgnoreSigpipe();
  sig::SignalContext stop(parent, {SIGTERM, SIGINT, SIGHUP});

  const char* label = getenv("ORVIK_SERVICE_LABEL");
  const std::string mode = label != nullptr && label == p->Channel.LaunchdLabel() ? "systemd" : "detached";

  daemon::Options opts;
  opts.Paths = *p;
  opts.Version = std::string(buildinfo::kVersion);
  opts.Commit = buildinfo::kCommit;
  opts.SessionBin = flags.sessionBin;
  opts.TerminfoSrc = flags.terminfoSrc;
  opts.IdleTimeout = flags.idleTimeout;
  opts.Log = logger;
  opts.Mode = mode;
  if (const char* url = getenv(kPricesURLVariable)) opts.PricesURL = url;
  opts.OnLocked = [&] {
    if (errs::Error err = dlog.Open(kDaemonLogLimit, *p)) {
      logger.Warn("orvikd log file unavailable", {{"err", err}});
      return;
    }
    if (errs::Error err = dlog.RouteStderr()) logger.Warn("orvikd log file unavailable", {{"err", err}});
  };
  // A stop that overruns its limit ends the process from the timer thread,
  // with the status the stop would have had.
  opts.OnStopOverrun = [](const errs::Error& result) { Exit(ExitStatus(DaemonExit(result))); };
  errs::Error err = daemon::Run(stop.ctx(), std::move(opts));

  if (errs::Is(err, daemon::ErrAlreadyRunning)) {
    logger.Info("another orvikd is already running, exiting");
  } else if (err && !errs::Is(err, daemon::ErrRestart)) {
    // Failed before the lock: the file is opened now only to say why.
    if (!dlog.IsOpen()) (void)dlog.OpenUnlocked(getuid(), *p);
    logger.Error("orvikd stopped", {{"err", err}});
  }
  rpc::DropLibraryLogs();
  log::SetDefault(previous);
  dlog.Close();
  return DaemonExit(err);
}

void DaemonMain(int argc, char** argv) {
  // gRPC's and libprotobuf's lines go to the log once it is open, and
  // nowhere before.
  rpc::DropLibraryLogs();
  CLI::App app("Run orvikd in the foreground", kDaemonProgram);
  auto flags = AddDaemonFlags(app);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    Exit(0);
  } catch (const CLI::ParseError& e) {
    Exit(ExitStatus(errs::New(e.what())));
  }
  auto f = flags();
  if (!f.ok()) Exit(ExitStatus(f.error()));
  Exit(ExitStatus(RunDaemon(ctx::Background(), std::move(*f))));
}

}  // namespace corvane::cli

// daemon: runs the daemon orvikd in this process, in the foreground, with
// its log file. The service manager runs it this way for the user unit, and
// orvik itself runs it detached when no unit is installed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/daemon_log.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/tree.h"
#include "core/internal/clock/duration.h"
#include "core/internal/daemon/run.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/library_log.h"
#include "core/internal/sig/signal_context.h"
#include "core/internal/sig/sigpipe.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::cli {

namespace {

struct daemonFlags {
  std::optional<clock::Duration> idleTimeout;  // none: idle_timeout of config.toml
  std::string sessionBin;
  std::string terminfoSrc;
};

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Dir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The resource folder name of the application that ships exe: its own
// Resources folder, then that of the application around it.
std::string bundleResource(const std::string& exe, const std::string& name) {
  const std::string dir = Dir(exe);
  for (const char* up : {"../Resources", "../../../../Resources"}) {
    std::string candidate = paths::Join({dir, up, name});
    if (IsDir(candidate)) return candidate;
  }
  return "";
}

daemonFlags withDefaults(daemonFlags f, const std::string& exe) {
  if (f.sessionBin.empty()) f.sessionBin = paths::Join({Dir(exe), "orvik-session"});
  if (f.terminfoSrc.empty()) f.terminfoSrc = bundleResource(exe, "terminfo");
  return f;
}

errs::Error daemonExit(const errs::Error& err) {
  if (errs::Is(err, daemon::ErrAlreadyRunning)) return {};
  if (errs::Is(err, daemon::ErrRestart)) return ExitCodeError(75);
  return err;
}

errs::Error runDaemon(const ctx::Context& parent, daemonFlags flags) {
  auto exe = Executable();
  if (!exe.ok()) return exe.error();
  flags = withDefaults(std::move(flags), *exe);
  auto p = paths::Default();
  if (!p.ok()) return p.error();

  DaemonLog dlog;
  log::Logger logger([&dlog](std::string_view record) { dlog.Write(record); }, log::Level::kInfo);
  log::Logger previous = log::Default();
  log::SetDefault(logger);
  rpc::RouteLibraryLogs();

  // A reader that went away must not end the daemon; writes just fail.
  sig::IgnoreSigpipe();
  sig::SignalContext stop(parent, {SIGTERM, SIGINT, SIGHUP});

  const char* label = getenv("ORVIK_SERVICE_LABEL");
  const std::string mode = label != nullptr && label == p->Channel.LaunchdLabel() ? "systemd" : "detached";

  daemon::Options opts;
  opts.Paths = *p;
  opts.Version = std::string(buildinfo::kVersion);
  opts.SessionBin = flags.sessionBin;
  opts.TerminfoSrc = flags.terminfoSrc;
  opts.IdleTimeout = flags.idleTimeout;
  opts.Log = logger;
  opts.Mode = mode;
  opts.OnLocked = [&] {
    if (errs::Error err = dlog.Open(kDaemonLogLimit, *p)) {
      logger.Warn("orvikd log file unavailable", {{"err", err}});
      return;
    }
    if (errs::Error err = dlog.RouteStderr()) logger.Warn("orvikd log file unavailable", {{"err", err}});
  };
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
  return daemonExit(err);
}

// Go's %q of a list of texts: ["a" "b"].
std::string QuoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : " ") + strfmt::Quote(words[i]);
  return out + "]";
}

}  // namespace

void AddDaemonCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "daemon", "Run orvikd in the foreground, or start or restart it");
  auto flags = std::make_shared<daemonFlags>();
  auto idle = std::make_shared<std::string>();
  auto args = std::make_shared<std::vector<std::string>>();
  CLI::Option* idle_flag =
      cmd->add_option("--idle-timeout", *idle,
                      "exit after this long without clients or live sessions, 0 to never exit "
                      "(default: idle_timeout in config.toml)")
          ->type_name("duration");
  cmd->add_option("--session-bin", flags->sessionBin, "orvik-session executable (default: next to orvik)")
      ->type_name("string");
  cmd->add_option("--terminfo-src", flags->terminfoSrc,
                  "compiled terminfo directory to install for sessions (default: in the app's resources)")
      ->type_name("string");
  // Taken only to be refused by name.
  cmd->add_option("args", *args)->group("");

  tree.SetAction(cmd, [flags, idle, idle_flag, args](Invocation& inv) -> errs::Error {
    if (!args->empty()) return errs::New("unexpected arguments: " + QuoteList(*args));
    daemonFlags f = *flags;
    if (idle_flag->count() > 0) {
      auto d = clock::ParseDuration(*idle);
      if (!d.ok()) {
        return errs::Errorf("invalid argument {} for \"--idle-timeout\" flag: {}", strfmt::Quote(*idle), d.error());
      }
      if (*d < clock::Duration(0)) {
        return errs::Errorf("idle timeout {} must not be negative", clock::FormatDuration(*d));
      }
      f.idleTimeout = *d;
    }
    return runDaemon(inv.ctx, std::move(f));
  });
  AddDaemonControlCommands(tree, *cmd);
}

}  // namespace corvane::cli

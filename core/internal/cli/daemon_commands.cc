// daemon start | restart | status | kill: the daemon orvikd of this user
// and channel, controlled without touching its sessions. The desktop
// application reads the JSON of start, restart and kill.
#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/daemon_control.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/clock/rfc3339.h"
#include "core/internal/rpc/timestamp.h"
#include "corvane/v1/system.pb.h"

namespace corvane::cli {

namespace {

// The running daemon's version, how it is started, the channel and the
// socket, from a fresh handshake.
errs::Error PrintDaemonInfo(const Invocation& inv, const paths::Paths& p) {
  v1::HelloResponse hello;
  auto conn = Dial(inv.ctx, buildinfo::kVersion, p, &hello);
  if (!conn.ok()) return conn.error();
  // hello already holds the answer, so the connection is dropped before anything is printed.
  conn->reset();
  // Worked out on this side, from whether the unit is registered now; PrintStatus shows the mode
  // the daemon itself reports, so the two need not agree.
  const std::string mode = CurrentStartOps().unitRegistered(inv.ctx) ? "systemd" : "detached";
  Printer out = PrinterFor(inv);
  if (out.JSON) {
    return out.Value(Json::Object({{"mode", mode},
                                   {"channel", p.Channel.str()},
                                   {"daemon_version", hello.daemon_version()},
                                   {"socket", p.DaemonSocket()}}));
  }
  *out.Out << "orvikd " << Visible(hello.daemon_version(), false) << " running (" << mode << ", "
           << p.Channel.str() << " channel), socket " << p.DaemonSocket() << "\n";
  return {};
}

// Shows only what the daemon reported, its root, socket and log path included, rather than the
// paths this process would work out for itself.
errs::Error PrintStatus(const Invocation& inv, const v1::StatusResponse& s) {
  const std::string started =
      clock::FormatRFC3339(rpc::FromTimestamp(s.started_at()));
  Printer out = PrinterFor(inv);
  if (out.JSON) {
    return out.Value(Json::Object({{"daemon_version", s.daemon_version()},
                                   {"pid", s.pid()},
                                   {"started_at", started},
                                   {"root", s.root()},
                                   {"socket", s.socket()},
                                   {"log_path", s.log_path()},
                                   {"channel", s.channel()},
                                   {"mode", s.mode()}}));
  }
  // Each string the daemon sent goes through Visible before it reaches the text output; the pid is
  // a number and the start time was formatted here, so they go out directly. The JSON above takes
  // the strings as they came.
  auto v = [](const std::string& text) { return Visible(text, false); };
  *out.Out << "orvikd " << v(s.daemon_version()) << ", pid " << s.pid() << ", " << v(s.mode()) << ", "
           << v(s.channel()) << " channel\n"
           << "started  " << started << "\n"
           << "root     " << v(s.root()) << "\n"
           << "socket   " << v(s.socket()) << "\n"
           << "log      " << v(s.log_path()) << "\n";
  return {};
}

}  // namespace

// Each action works out the default paths when it runs, not when the tree is built. start and
// restart may launch a daemon and finish with PrintDaemonInfo, whose fresh handshake shows which
// daemon answers now; status and kill go through DaemonStatus, which launches nothing.
void AddDaemonControlCommands(CommandTree& tree, CLI::App& daemon) {
  CLI::App* start = tree.Add(daemon, "start", "Start orvikd in the background if it is not running",
                             "Start orvikd through its systemd user unit when the app installed it, otherwise "
                             "as a detached process, and wait until it answers. Sessions are not touched.");
  tree.SetAction(start, [](Invocation& inv) -> errs::Error {
    auto p = paths::Default();
    if (!p.ok()) return p.error();
    // Returns at once when a daemon already answers. If one is still stopping, Connect may wait up
    // to 7 s for its lock and then up to 5 s for the new daemon, so about 12 s in all.
    auto conn = Connect(inv.ctx, buildinfo::kVersion, *p);
    if (!conn.ok()) return conn.error();
    conn->reset();
    return PrintDaemonInfo(inv, *p);
  });

  CLI::App* restart = tree.Add(daemon, "restart", "Restart orvikd with the installed orvik binary",
                               "Stop orvikd and start it again, for example after an update. Sessions keep "
                               "running and the new daemon picks them up.");
  auto reason = std::make_shared<std::string>();
  restart->add_option("--reason", *reason, "note for the daemon log")->type_name("string");
  tree.SetAction(restart, [reason](Invocation& inv) -> errs::Error {
    auto p = paths::Default();
    if (!p.ok()) return p.error();
    // When nobody answers, Restart just starts a daemon and the reason goes unused. When one does,
    // Restart returns without error only once a daemon with another epoch has answered or, without
    // a unit, once the old one has gone and Connect has succeeded.
    if (errs::Error err = Restart(inv.ctx, buildinfo::kVersion, *reason, *p)) return err;
    return PrintDaemonInfo(inv, *p);
  });

  CLI::App* status = tree.Add(daemon, "status", "Show the running orvikd: pid, start time, mode and paths",
                              "Ask the running orvikd about itself. It never starts the daemon.");
  tree.SetAction(status, [](Invocation& inv) -> errs::Error {
    auto p = paths::Default();
    if (!p.ok()) return p.error();
    // Asks for Status without a Hello handshake first, so a differing protocol version is not
    // refused on this side. A daemon that holds the lock but does not answer is reported as still
    // stopping, with its pid.
    auto s = DaemonStatus(inv.ctx, *p);
    if (!s.ok()) return s.error();
    return PrintStatus(inv, *s);
  });

  CLI::App* kill = tree.Add(daemon, "kill", "Kill this channel's orvikd; sessions keep running",
                            "Send SIGKILL to this channel's orvikd, found through its Status or its lock file. "
                            "orvik-session processes are never touched. Under systemd the unit starts the daemon "
                            "again; otherwise the next orvik command does.");
  tree.SetAction(kill, [](Invocation& inv) -> errs::Error {
    auto p = paths::Default();
    if (!p.ok()) return p.error();
    // Comes back without error only after the process has exited and the daemon lock has been
    // released, so a start that follows does not run into the old daemon's lock.
    auto k = KillDaemon(inv.ctx, *p);
    if (!k.ok()) return k.error();
    Printer out = PrinterFor(inv);
    // source tells how the pid was found: a daemon that answered gives "status", while a hung one
    // whose lock file names pid 4321 gives pid 4321 and "lock file".
    if (out.JSON) return out.Value(Json::Object({{"pid", k->pid}, {"source", k->source}}));
    *out.Out << "killed orvikd (pid " << k->pid << ", from " << k->source << ")\n";
    return {};
  });
}

}  // namespace corvane::cli

// The connection of a command to the daemon orvikd, starting it on demand.
//
//   auto conn = ConnectDaemon(inv);       // starts orvikd when nobody answers
//   if (!conn.ok()) return conn.error();
//   auto stub = v1::ProjectServiceClient::NewStub(*conn);
//
// Every connection returned here has passed the Hello handshake and is the
// caller's to close (by dropping it) when its command ends. hook and attach
// use Dial and never start the daemon.
#ifndef CORVANE_CLI_CONNECT_H_
#define CORVANE_CLI_CONNECT_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/internal/cli/invocation.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/h2rpc/client.h"
#include "core/internal/paths/paths.h"
#include "core/internal/proc/child.h"

namespace corvane::v1 {
class HelloResponse;
}  // namespace corvane::v1

namespace corvane::cli {

using Conn = std::shared_ptr<h2rpc::Client>;

// The longest wait for a started daemon to answer.
inline constexpr std::chrono::seconds kStartTimeout{5};
// The longest wait for a daemon that holds its lock without answering to
// let go of it: a stopping daemon takes its 5 s grace period and a second.
inline constexpr std::chrono::seconds kStoppingWait{7};

// The options of one call: it has ctx's deadline, if any, and no other, and
// it is cancelled when ctx ends. A command's context carries no deadline, so
// a command waits for the daemon's answer however long the work takes (a
// workspace's teardown, a forge's fetch); a command with a time limit of its
// own puts it on ctx.
//
//   CallContext call(inv.ctx);
//   h2rpc::Status status = stub->GetSettings(call.get(), req, &resp);
class CallContext {
 public:
  explicit CallContext(const ctx::Context& ctx);
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  const h2rpc::CallOptions* get() const { return &options_; }

 private:
  h2rpc::CallOptions options_;
};

// The handshake on orvikd.sock as client "orvik". An absent daemon gives an
// error whose status code is UNAVAILABLE; a refused protocol version gives
// "protocol mismatch with daemon: upgrade the <side>". *hello receives the
// daemon's answer when not null. Calls in with go out with the handshake
// (rpc::DialClient); their answers count only when it succeeds.
errs::Result<Conn> Dial(const ctx::Context& ctx, std::string_view version, const paths::Paths& p,
                        v1::HelloResponse* hello = nullptr, std::span<h2rpc::Client::Unary> with = {});

// Dial, and when nobody answers (UNAVAILABLE only) start the daemon and ask
// again whenever the run folder changes, for up to 5 s; then "orvikd did
// not start, see <log>", once a daemon started detached here has been
// stopped (SIGTERM, then SIGKILL a second later) so that one hanging at its
// start does not run on holding the lock. While a process holds the daemon
// lock without answering (a daemon stopping), nothing is started: the wait,
// up to kStoppingWait, is for an answer or for the lock to be let go, and
// then "orvikd (pid <pid>) is still stopping, see <log>" (ErrStopping), with
// a warning in that log saying why nothing was started.
// Any other failure is returned at once and starts nothing. *hello
// receives the daemon's answer to the handshake when not null. The 5 s
// limit is the handshake's alone: to a started daemon, the calls of with
// go once it has passed, with ctx's deadline only.
errs::Result<Conn> Connect(const ctx::Context& ctx, std::string_view version, const paths::Paths& p,
                           v1::HelloResponse* hello = nullptr, std::span<h2rpc::Client::Unary> with = {});

// Connect with the default paths and this program's version: what commands
// call.
errs::Result<Conn> ConnectDaemon(const Invocation& inv, v1::HelloResponse* hello = nullptr,
                                 std::span<h2rpc::Client::Unary> with = {});

// Starts the daemon without waiting for it: through the systemd user unit
// when it is installed ("start orvikd through systemd: ..."; no child is
// returned), otherwise as a detached process of the orvikd beside this
// executable ("start orvikd: ..."), returned as a child still to be
// released or stopped.
errs::Result<std::optional<proc::Child>> StartDaemon(const ctx::Context& ctx, const paths::Paths& p);

// The variable whose value, a URL, replaces the daemon's download location
// of the model price file (a mirror, or a local server in tests).
inline constexpr char kPricesURLVariable[] = "ORVIK_PRICES_URL";

// The daemon program daemon_bin with no arguments, the base environment,
// ORVIK_CHANNEL and this process's ORVIK_PRICES_URL when set, working
// folder "/", a session of its own, standard streams on /dev/null and no
// other descriptors. Not started.
proc::Command DaemonCommand(const std::string& daemon_bin, const paths::Paths& p);

// Makes the private folders, then starts DaemonCommand. The child is the
// caller's: Release lets the daemon run on unwaited; destroying it kills it.
errs::Result<proc::Child> StartDetached(const std::string& daemon_bin, const paths::Paths& p);

// The operations the start road and the control commands go through, held
// here so that tests can take that road without systemd or a real process.
struct StartOps {
  std::function<bool(const ctx::Context&)> unitRegistered;
  std::function<errs::Error(const ctx::Context&)> unitStart;
  std::function<errs::Result<std::string>()> executablePath;  // orvik's; orvikd is its sibling
  std::function<errs::Result<proc::Child>(const std::string&, const paths::Paths&)> spawnDetached;
};

// The operations in force; the real ones unless a test replaced them.
StartOps& CurrentStartOps();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_CONNECT_H_

// The set-up checks of orvik doctor. Each looks at one thing a working
// installation needs and reports it as a Check; none changes anything but
// what a running daemon changes when asked to capture the login shell again
// (RefreshEnv) and to reconcile its workspaces (Reconcile). None starts the
// daemon: those that need it take the connection CheckDaemon opened, or
// learn that there is none.
//
//   DaemonDial d = DialDaemon(ctx, version, paths);
//   Check git = GitCheck(proc::Run(limited, GitVersionCommand()));
//   if (git.Status == "fail") ...
//
// The checks that wait on other programs are split into the command and the
// check of its outcome, so that the runner can follow them on one loop.
#ifndef CORVANE_CLI_DOCTOR_CHECKS_H_
#define CORVANE_CLI_DOCTOR_CHECKS_H_

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/cli/connect.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/paths/paths.h"
#include "core/internal/proc/child.h"
#include "core/internal/shellenv/env.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::cli {

// One finding. Status is "ok", "warn" or "fail"; "fail" is kept for what
// breaks sessions or hooks. Fix is empty when there is nothing to do.
struct Check {
  std::string Name;
  std::string Status;
  std::string Detail;
  std::string Fix;

  friend bool operator==(const Check&, const Check&) = default;
};

// The lowest supported git: major, minor, patch.
inline constexpr std::array<int, 3> kMinGit{2, 30, 0};
// Time limits: the dial with its handshake, git --version, and each remote
// call or pair of calls.
inline constexpr std::chrono::seconds kDialLimit{2};
inline constexpr std::chrono::seconds kGitLimit{5};
inline constexpr std::chrono::seconds kRemoteLimit{10};

// The path of command on search_path (folders separated by ":", empty ones
// skipped) that is a regular file with an execute bit, links followed.
// A command holding a "/" is itself checked. Not found: nullopt.
std::optional<std::string> LookPathIn(const std::string& command, std::string_view search_path);

struct DaemonDial {
  std::optional<Conn> conn;  // set when the daemon answered the handshake
  v1::HelloResponse hello;   // its answer
  Check check;               // "orvikd" when it did not answer
};

// The daemon check's dial of the socket with the handshake, within 2 s. The
// "orvikd" check of a daemon that answered waits for DaemonCheck, so that
// asking systemd for the mode can overlap the later checks.
DaemonDial DialDaemon(const ctx::Context& ctx, std::string_view version, const paths::Paths& p);
// "orvikd" of a daemon that answered hello; registered: its systemd unit
// is loaded (IsUnitRegistered).
Check DaemonCheck(const v1::HelloResponse& hello, std::string_view version, bool registered);
// "orvik": this process's PATH against exe.
Check CheckOnPath(const std::string& exe);
// "orvik-session": the session host beside exe.
Check CheckSessionBin(const std::string& exe);
// "terminfo": xterm-ghostty in the terminfo folder; source is the tree a
// daemon started beside this program installs (BundleResource), empty when
// there is none.
Check CheckTerminfo(const paths::Paths& p, const std::string& source);
// git --version from this process's PATH, to be run under kGitLimit.
proc::Command GitVersionCommand();
// "git": the outcome of GitVersionCommand against kMinGit.
Check GitCheck(const proc::Outcome& out);
// The git check of the output of a successful git --version.
Check GitVersionCheck(std::string_view output);

// The login shell and its environment captured here (shellenv's
// CaptureCommand and CaptureResult): the slow half of the shell check,
// which needs no daemon.
struct Captured {
  std::string shell;
  errs::Result<shellenv::Env> env;
};

struct ShellResult {
  Check check;
  shellenv::Env env;  // handed on to the agent checks
};

// "shell": the capture here, then, when it succeeded, the daemon's
// (refreshed, nullopt without a connection). A failed capture here never
// reads the daemon's answer.
ShellResult CheckShell(Captured captured, const std::optional<errs::Result<uint32_t>>& refreshed,
                       const paths::Paths& p);
// "agent <name>" per configured agent, looked up on env's PATH; or one
// "config" failure.
std::vector<Check> CheckAgents(const shellenv::Env& env, const paths::Paths& p);
// "claude hooks", and "codex hooks" when Codex's home folder exists.
std::vector<Check> CheckHooks(std::string_view channel);

// What the daemon answered for the later checks: its own capture of the
// login shell (RefreshEnv) for the shell check, "worktrees" (Reconcile, then
// the workspaces of every project), one "forge <host>" per configured host
// or one "forge" warning, "usage" (usage health and the price table), and
// "full disk access".
struct DaemonChecks {
  // The number of variables the daemon took, or why it failed; nullopt
  // without a connection.
  std::optional<errs::Result<uint32_t>> refreshed;
  Check worktrees;
  std::vector<Check> forges;
  Check usage;
  std::optional<Check> disk;  // only when connected
};

// Without a connection, the checks that say it is not running. With one,
// every call is sent at once under kRemoteLimit, the capture first, and
// ListWorkspaces follows Reconcile within the same limit; each call keeps
// its own outcome. Asked while the capture here still runs, so that the
// two overlap.
DaemonChecks AskDaemon(const ctx::Context& ctx, const std::optional<Conn>& conn, std::string_view channel);
// The check of one forge host.
Check ForgeCheck(const v1::ForgeHost& host);
// The usage check of the daemon's answers; prices is nullopt when they
// could not be read.
Check CheckUsageWith(const v1::GetUsageHealthResponse& health, const std::optional<v1::PriceStatus>& prices,
                     clock::Time now);
// What is wrong with the price table, or "".
std::string PriceProblem(const v1::PriceStatus& prices, clock::Time now);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DOCTOR_CHECKS_H_

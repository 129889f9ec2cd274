// orvik doctor: the runner of the set-up checks and its report.
#include "core/internal/cli/doctor.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/doctor_children.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/service_unit.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/paths/paths.h"
#include "core/internal/shellenv/capture.h"

namespace corvane::cli {

// Runs the set-up checks side by side where they wait on other programs, then gives the results
// out in a fixed order as text or JSON. Run starts the login shell, git and, when wanted, a
// systemd query as children whose callbacks write into its locals, while the calling thread talks
// to the daemon. The shell's child must be waited for before its capture is read, and the others
// followed to their end before their results are. The command's action hands the finished list to
// PrintChecks or DoctorReport and takes the exit status from it.
std::vector<Check> Run(const ctx::Context& ctx, std::string_view version) {
  auto p = paths::Default();
  if (!p.ok()) return {Check{"paths", "fail", ErrText(p.error()), ""}};

  // The login shell is the slowest check: its capture starts first, and a
  // running daemon is asked for its own capture right after the handshake,
  // so that the two overlap. git and the systemd query for the daemon's
  // mode run beside the daemon's calls. The checks that need no other
  // program are made while the capture runs; the report keeps its fixed
  // order.
  DoctorChildren children;
  // The environment starts as an error, so captured holds a definite result until the callback
  // replaces it.
  Captured captured{shellenv::LoginShell(ctx), shellenv::ErrNoEnvironment};
  DoctorChildren::Id capture =
      children.Start(ctx, shellenv::CaptureCommand(captured.shell), shellenv::kCaptureLimit,
                     [&captured](proc::Outcome out) { captured.env = shellenv::CaptureResult(out); });
  Check git;
  children.Start(ctx, GitVersionCommand(), kGitLimit, [&git](proc::Outcome out) { git = GitCheck(out); });
  // An unknown executable path does not end the run: one failure then stands for both binary
  // checks, and the terminfo check gets no source tree.
  auto exe = Executable();
  DaemonDial dial = DialDaemon(ctx, version, *p);
  const std::optional<Conn>& conn = dial.conn;
  bool registered = false;
  // The mode is only reported for a daemon that answered. With no query, registered stays false,
  // which DaemonCheck words as detached.
  std::optional<proc::Command> query = conn ? UnitQuery() : std::nullopt;
  if (query) {
    children.Start(ctx, std::move(*query), kSystemctlLimit,
                   [&registered](proc::Outcome out) { registered = UnitLoaded(out); });
  }
  // The daemon's capture, read only when the capture here succeeds.
  DaemonChecks remote = AskDaemon(ctx, conn, p->Channel.str());
  std::vector<Check> programs;
  if (!exe.ok()) {
    programs.push_back(Check{"orvik", "fail", ErrText(exe.error()), ""});
  } else {
    programs.push_back(CheckOnPath(*exe));
    programs.push_back(CheckSessionBin(*exe));
  }
  Check terminfo = CheckTerminfo(*p, exe.ok() ? BundleResource(*exe, "terminfo") : "");
  std::vector<Check> hooks = CheckHooks(p->Channel.str());
  // Only the capture is needed at this point, because CheckAgents looks programs up on the PATH it
  // yields. git and the systemd query may still be running, so their results are left alone until
  // Follow has returned.
  children.Wait(capture);
  ShellResult shell = CheckShell(std::move(captured), remote.refreshed, *p);
  std::vector<Check> agents = CheckAgents(shell.env, *p);
  children.Follow();

  std::vector<Check> checks;
  auto add = [&checks](std::vector<Check> more) {
    for (Check& c : more) checks.push_back(std::move(c));
  };
  checks.push_back(Check{"channel", "ok", p->Channel.str(), ""});
  // A failed dial brings its own check; for a daemon that answered, the check is made here, now
  // that registered is settled.
  checks.push_back(conn ? DaemonCheck(dial.hello, version, registered) : dial.check);
  add(std::move(programs));
  checks.push_back(std::move(terminfo));
  checks.push_back(std::move(git));
  checks.push_back(shell.check);
  add(std::move(agents));
  add(std::move(hooks));
  checks.push_back(std::move(remote.worktrees));
  add(std::move(remote.forges));
  checks.push_back(std::move(remote.usage));
  if (remote.disk) checks.push_back(std::move(*remote.disk));
  return checks;
}

void PrintChecks(std::ostream& out, const std::vector<Check>& checks) {
  size_t width = 0;
  // The width is taken from the names after Visible, the same form that is printed. With "git" and
  // "worktrees" it is 9, and "git" gets six spaces of padding.
  for (const Check& c : checks) width = std::max(width, Visible(c.Name, true).size());
  for (const Check& c : checks) {
    std::string status = c.Status;
    status.resize(std::max<size_t>(status.size(), 5), ' ');
    std::string name = Visible(c.Name, true);
    name.resize(std::max(name.size(), width), ' ');
    out << status << ' ' << name << "  " << Visible(c.Detail, true) << '\n';
    // Five columns of status and a space make 6, then come the name column and two spaces. A width
    // of 9 indents the fix by 17.
    if (!c.Fix.empty()) out << std::string(6 + width + 2, ' ') << "fix: " << Visible(c.Fix, true) << '\n';
  }
}

Json DoctorReport(const std::vector<Check>& checks) {
  std::vector<Json> items;
  for (const Check& c : checks) {
    Json item = Json::Object().Add("name", c.Name).Add("status", c.Status).Add("detail", c.Detail);
    if (!c.Fix.empty()) item.Add("fix", c.Fix);
    items.push_back(std::move(item));
  }
  return Json::Object().Add("checks", Json::Array(std::move(items)));
}

void AddDoctorCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "doctor", "Check that Corvane and the agents it runs are set up",
                           "Check the daemon, the installed binaries, git, the login shell environment, the configured "
                           "agents, the Claude Code hooks and the worktrees. Exits 1 when a check fails; warnings "
                           "alone do not fail. Never starts orvikd, but a running orvikd captures the login shell "
                           "environment again, which new sessions then get.");
  if (!tree.Builds(cmd)) return;
  tree.SetAction(cmd, [](Invocation& inv) -> errs::Error {
    std::vector<Check> checks = Run(inv.ctx, buildinfo::kVersion);
    Printer p = PrinterFor(inv);
    if (p.JSON) {
      if (errs::Error err = p.Value(DoctorReport(checks))) return err;
    } else {
      PrintChecks(*p.Out, checks);
    }
    // Warnings do not count here. The report has been written by now, so a failing run still shows
    // all its findings; a failed JSON write has already returned its own error instead.
    bool failed = std::any_of(checks.begin(), checks.end(), [](const Check& c) { return c.Status == "fail"; });
    if (failed) return ExitCodeError(1);
    return {};
  });
}

}  // namespace corvane::cli

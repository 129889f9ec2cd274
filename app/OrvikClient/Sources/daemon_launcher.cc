/*
 * Runs one orvik command per operation and carries the outcome up through nested callbacks.
 * RunChecked starts the child and turns a failed start, a time-out or a non-zero status into an
 * error. Run adds the decoding of the output and the channel check, and serves EnsureRunning and
 * Restart; Kill uses RunChecked directly because it needs no LaunchInfo. The first step that fails
 * ends the chain.
 */
#include "app/OrvikClient/Sources/daemon_launcher.h"

#include <QCoreApplication>
#include <map>

#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher_error.h"
#include "app/OrvikClient/Sources/log.h"
#include "app/OrvikClient/Sources/orvik_message.h"

namespace corvane::orvikclient {

namespace {

// "orvik" and the first two arguments: "orvik daemon start".
std::string Label(const std::vector<std::string>& args) {
  // {"daemon", "restart", "--reason", reason, "--json"} becomes "orvik daemon restart", so the
  // reason and the flags stay out of error texts.
  std::string label = "orvik";
  for (size_t i = 0; i < args.size() && i < 2; ++i) label += " " + args[i];
  return label;
}

}  // namespace

std::string BundledOrvik() {
  // Worked out once and kept, so the first call must come after the QCoreApplication is created.
  static const std::string path = (QCoreApplication::applicationDirPath() + QLatin1String("/orvik")).toStdString();
  return path;
}

DaemonLauncher::DaemonLauncher(std::string orvik_path, std::chrono::milliseconds start_timeout,
                               std::chrono::milliseconds restart_timeout, std::chrono::milliseconds kill_timeout)
    : orvik_path_(std::move(orvik_path)),
      start_timeout_(start_timeout),
      restart_timeout_(restart_timeout),
      kill_timeout_(kill_timeout) {}

void DaemonLauncher::EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) {
  Run({"daemon", "start", "--json"}, start_timeout_, [done = std::move(done)](errs::Result<LaunchInfo> info) {
    if (info.ok()) {
      qCInfo(DaemonLog, "orvikd %s running (%s)", info->daemon_version.c_str(), info->mode.c_str());
    }
    done(std::move(info));
  });
}

void DaemonLauncher::Restart(const std::string& reason, std::function<void(errs::Error)> done) {
  Run({"daemon", "restart", "--reason", reason, "--json"}, restart_timeout_,
      [done = std::move(done)](errs::Result<LaunchInfo> info) {
        if (!info.ok()) return done(info.error());
        qCInfo(DaemonLog, "orvikd restarted, now %s", info->daemon_version.c_str());
        // An empty Error reports success; the decoded LaunchInfo goes no further than the log
        // line.
        done(errs::Error());
      });
}

void DaemonLauncher::Kill(std::function<void(errs::Error)> done) {
  RunChecked({"daemon", "kill", "--json"}, kill_timeout_, [done = std::move(done)](errs::Result<ProcessResult> r) {
    if (!r.ok()) return done(r.error());
    qCInfo(DaemonLog, "orvikd killed");
    done(errs::Error());
  });
}

void DaemonLauncher::RunChecked(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                std::function<void(errs::Result<ProcessResult>)> done) {
  std::map<std::string, std::string> overlay = {{"ORVIK_CHANNEL", CurrentChannel()}};
  RunProcess(orvik_path_, args, overlay, timeout, this,
             [label = Label(args), done = std::move(done)](errs::Result<ProcessResult> r) {
               if (!r.ok()) return done(r.error());
               // Tested before the status, so a child that ran out of time is reported as that,
               // whatever status it left.
               if (r->timed_out) return done(DaemonLauncherError::TimedOut(label).ToError());
               if (r->status != 0) {
                 return done(DaemonLauncherError::Failed(label, r->status, OrvikMessage(r->stderr_bytes)).ToError());
               }
               done(std::move(r));
             });
}

void DaemonLauncher::Run(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                         std::function<void(errs::Result<LaunchInfo>)> done) {
  // The label is made now and captured by value, since args is only a reference and may be gone
  // when the child ends.
  RunChecked(args, timeout, [label = Label(args), done = std::move(done)](errs::Result<ProcessResult> r) {
    if (!r.ok()) return done(r.error());
    errs::Result<LaunchInfo> info = DecodeLaunchInfo(r->stdout_bytes);
    if (!info.ok()) return done(DaemonLauncherError::BadOutput(label, info.error().message()).ToError());
    // An exit status of 0 is not enough: if the app is "dev" and orvik reports "stable", the
    // caller gets WrongChannel and no LaunchInfo.
    if (info->channel != CurrentChannel()) {
      return done(DaemonLauncherError::WrongChannel(CurrentChannel(), info->channel).ToError());
    }
    done(std::move(info));
  });
}

}  // namespace corvane::orvikclient

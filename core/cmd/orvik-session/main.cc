// orvik-session: the host process of one terminal session. The launcher
// (run by the daemon) re-runs itself detached and reports whether the
// session came up; the detached copy (-foreground) runs the session host
// until the session is released, lingers out or is stopped.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd/orvik-session/detach.h"
#include "core/cmd/orvik-session/options.h"
#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/log/logger.h"
#include "core/internal/paths/paths.h"
#include "core/internal/session/host/control_server.h"
#include "core/internal/session/host/host.h"
#include "core/internal/session/host/terminals.h"
#include "core/internal/sig/signal_pipe.h"
#include "core/internal/sig/sigpipe.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

extern char** environ;

namespace corvane::sessioncmd {
namespace {

// The foreground path: runs the host in this process.
errs::Error Serve(const Options& opts) {
  // Stays empty unless the variable is exactly "3"; with "4", say, no descriptor is adopted and
  // report only returns its error.
  sys::Fd ready;
  if (const char* v = std::getenv(kReadyFdVar); v != nullptr && std::strcmp(v, "3") == 0) {
    // The descriptor had to survive the exec into this process, but the session's command must not
    // inherit it: a copy held there would keep the launcher reading after the report.
    fcntl(kReadyFd, F_SETFD, FD_CLOEXEC);
    ready.reset(kReadyFd);
  }
  // A failure before readiness goes through the pipe as well.
  auto report = [&](errs::Error err) {
    // The launcher returns this text as its own error. Closing the pipe afterwards is what ends
    // its read.
    if (ready) {
      (void)sys::WriteAll(ready.get(), err.message());
      ready.reset();
    }
    return err;
  };
  // Writing to a launcher that has gone must not end the session.
  sig::IgnoreSigpipe();

  // The run directory is not created here. The launcher does that before it starts this copy; a
  // direct -foreground run needs it to exist already.
  auto log_file = OpenLog(opts.run_dir + "/" + opts.id + ".log");
  if (!log_file.ok()) return report(errs::Errorf("open log: {}", log_file.error()));
  log::Logger logger(log_file->get(), log::Level::kInfo);

  session::host::Config cfg;
  cfg.id = opts.id;
  cfg.run_dir = opts.run_dir;
  cfg.command = opts.command;
  cfg.cwd = opts.cwd;
  cfg.labels = opts.labels;
  std::string prefix = std::string(kReadyFdVar) + "=";
  // The command gets this process's environment without the readiness variable, whatever its value
  // was.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) cfg.env.emplace_back(*e);
  }
  cfg.cols = static_cast<uint16_t>(opts.cols);
  cfg.rows = static_cast<uint16_t>(opts.rows);
  cfg.scrollback_bytes = opts.scrollback;
  cfg.linger = opts.linger;
  cfg.start_on_attach = opts.start_on_attach;
  cfg.version = std::string(buildinfo::kVersion);
  cfg.log = logger;

  sig::SignalPipe stop({SIGTERM, SIGINT});  // outlives the host's loop
  auto host = session::host::Host::New(std::move(cfg));
  if (!host.ok()) {
    logger.Error("session setup failed", {{"err", host.error()}});
    return report(host.error());
  }
  session::host::Host& h = **host;
  h.SetControlTransport(std::make_unique<session::host::ControlServer>(h, logger));
  h.SetAttachServer(std::make_unique<session::host::Terminals>(h));
  if (errs::Error err = stop.Open()) {
    logger.Error("session setup failed", {{"err", err}});
    return report(err);
  }
  // A signal shows up as a readable descriptor, so Stop is called from a loop callback and not
  // from inside a signal handler.
  if (errs::Error err = h.loop().Watch(stop.fd(), loop::kReadable, [&](uint32_t) {
        stop.Take();
        h.Stop();
      })) {
    logger.Error("session setup failed", {{"err", err}});
    return report(err);
  }
  if (errs::Error err = h.Start()) {
    logger.Error("session start failed", {{"err", err}});
    return report(err);
  }
  // Reached only once Start has succeeded. The session is up by then, so a failure to tell the
  // launcher is logged and does not end it.
  if (ready) {
    errs::Error werr = sys::WriteAll(ready.get(), "ok");
    // Closed by hand to learn the result; release gives up ownership first, so the descriptor is
    // not closed a second time.
    errs::Error cerr = close(ready.release()) == 0 ? errs::Error() : sys::Errno("close", errno);
    if (werr || cerr) {
      std::string text = werr ? werr.message() : "";
      if (cerr) text += (text.empty() ? "" : "\n") + cerr.message();
      logger.Warn("signal readiness", {{"err", errs::Join(text, {werr, cerr})}});
    }
  }
  // The pipe is closed by now and the launcher may be gone, so a failure from here on goes to the
  // log and the exit code, not through report.
  if (errs::Error err = h.Run()) {
    logger.Error("session failed", {{"err", err}});
    return err;
  }
  return {};
}

errs::Error RunMain(const std::vector<std::string>& args) {
  std::string run_dir;
  // Without a default path run_dir stays empty, and ParseOptions then fails with "no run
  // directory" unless -run-dir is given.
  if (auto p = paths::Default(); p.ok()) run_dir = p->Run;
  auto opts = ParseOptions(args, run_dir, stderr);
  if (!opts.ok()) return opts.error();
  if (opts->foreground) return Serve(*opts);
  // The launcher has already checked the options, so bad ones end before anything is created. The
  // copy receives the same arguments and parses them again.
  return Detach(*opts, args);
}

}  // namespace
}  // namespace corvane::sessioncmd

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("orvik-session version %s\n", std::string(corvane::buildinfo::kVersion).c_str());
    return 0;
  }
  if (corvane::errs::Error err = corvane::sessioncmd::RunMain(args)) {
    std::fprintf(stderr, "orvik-session: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}

// daemon: runs the daemon orvikd in the foreground. orvikd is a program of
// its own, installed beside orvik, so that commands do not carry the
// daemon's code: this process becomes it, keeping its pid, environment and
// descriptors, as the service manager's unit and the detached start expect.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/daemon_flags.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/tree.h"
#include "core/internal/sys/error.h"

namespace corvane::cli {

namespace {

errs::Error ExecDaemon(const DaemonFlags& flags) {
  auto exe = Executable();
  if (!exe.ok()) return exe.error();
  std::vector<std::string> args = {Sibling(*exe, kDaemonProgram)};
  for (std::string& arg : DaemonArgs(flags)) args.push_back(std::move(arg));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  execv(argv[0], argv.data());
  return sys::Errno("run " + args[0], errno);
}

}  // namespace

void AddDaemonCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "daemon", "Run orvikd in the foreground, or start or restart it");
  if (!tree.Builds(cmd)) return;
  auto flags = AddDaemonFlags(*cmd);
  tree.SetAction(cmd, [flags](Invocation&) -> errs::Error {
    auto f = flags();
    if (!f.ok()) return f.error();
    return ExecDaemon(*f);
  });
  AddDaemonControlCommands(tree, *cmd);
}

}  // namespace corvane::cli

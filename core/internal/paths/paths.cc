/*
 * Derives the folder layout from a home folder, a channel and two XDG values, and creates the
 * folders that must exist up front. Default gathers those inputs from the process and passes them
 * to For, which just joins strings; the file methods then append a name to Run or State. Ensure is
 * the step that changes the disk, so it has to run before files are opened under those folders.
 */
#include "core/internal/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/internal/paths/join.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/mkdir.h"
#include "core/internal/sys/user_db.h"
#include "core/internal/unixsock/private_dir.h"

namespace corvane::paths {

namespace {

// Unset, empty and relative values all come out as "", which For takes as not set.
std::string AbsoluteOrEmpty(const char* value) {
  if (value == nullptr || value[0] != '/') return "";
  return value;
}

}  // namespace

errs::Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);

  auto user = sys::LookUpUser(getuid());
  if (!user.ok()) return user.error();
  // A lookup can succeed and still find no entry for the uid, which is a different case from the
  // failed lookup above.
  if (!*user || (*user)->home.empty()) {
    return errs::Errorf("$HOME is not defined and uid {} has no home directory", getuid());
  }
  return (*user)->home;
}

Env Env::FromProcess() {
  return Env{AbsoluteOrEmpty(std::getenv("XDG_DATA_HOME")), AbsoluteOrEmpty(std::getenv("XDG_CONFIG_HOME"))};
}

Paths For(std::string_view home, const channel::Channel& ch, const Env& env) {
  Paths p;
  p.Home = std::string(home);
  p.Channel = ch;
  p.Root = Join({home, ch.RootDirName()});
  p.Run = Join({p.Root, "run"});
  // Tested again although FromProcess has already filtered it, because a caller may fill in Env by
  // hand: a data home of "data" falls back to .local/share under home.
  const bool data_home = !env.xdg_data_home.empty() && env.xdg_data_home[0] == '/';
  p.State = data_home ? Join({env.xdg_data_home, ch.StateDirName()})
                      : Join({home, ".local", "share", ch.StateDirName()});
  const bool config_home = !env.xdg_config_home.empty() && env.xdg_config_home[0] == '/';
  p.Config = config_home ? Join({env.xdg_config_home, "corvane"}) : Join({home, ".config", "corvane"});
  p.Worktrees = Join({p.Root, "worktrees"});
  p.Terminfo = Join({p.Root, "terminfo"});
  p.Attachments = Join({p.Root, "attachments"});
  p.ShellIntegration = Join({p.Root, "shell-integration"});
  return p;
}

std::string Paths::DaemonSocket() const { return Join({Run, "orvikd.sock"}); }
std::string Paths::DaemonLock() const { return Join({Run, "orvikd.lock"}); }
std::string Paths::DaemonLog() const { return Join({Run, "orvikd.log"}); }
std::string Paths::SessionIO(std::string_view id) const { return Join({Run, std::string(id) + ".io"}); }
std::string Paths::SessionCtl(std::string_view id) const { return Join({Run, std::string(id) + ".ctl"}); }
std::string Paths::SessionLog(std::string_view id) const { return Join({Run, std::string(id) + ".log"}); }
std::string Paths::Database() const { return Join({State, "corvane.db"}); }
std::string Paths::EventLog() const { return Join({State, "events.jsonl"}); }
std::string Paths::HookFallback() const { return Join({State, "hook-fallback.jsonl"}); }
std::string Paths::CorruptLayouts() const { return Join({State, "layouts"}); }

errs::Error Paths::Ensure() const {
  if (errs::Error err = unixsock::EnsurePrivateDir(Run)) return errs::Wrap(err, "run directory");
  if (errs::Error err = unixsock::EnsurePrivateDir(Attachments)) return errs::Wrap(err, "attachment directory");
  if (errs::Error err = sys::MkdirAll(State, 0700)) return errs::Errorf("create {}: {}", State, err);
  // A State folder that was there before may have a wider mode, so the mode is set on each call
  // and not left to the creation above.
  if (chmod(State.c_str(), 0700) != 0) return errs::Errorf("restrict {}: {}", State, sys::Errno("chmod " + State, errno));
  return {};
}

errs::Result<Paths> Default() {
  auto home = HomeDir();
  if (!home.ok()) return errs::Wrap(home.error(), "resolve home directory");
  auto ch = channel::Current();
  if (!ch.ok()) return ch.error();
  return For(*home, *ch, Env::FromProcess());
}

}  // namespace corvane::paths

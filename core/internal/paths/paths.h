// Paths: the per-user folders and files of one release channel.
//
// Every program derives its sockets, locks, logs, database and configuration
// from this one layout, so a client finds the daemon and the daemon finds
// its session hosts without other coordination.
//
//   auto p = paths::Default();          // $HOME, ORVIK_CHANNEL, XDG folders
//   if (!p.ok()) return p.error();
//   if (auto err = p->Ensure()) return err;
//   unixsock::Listen(p->DaemonSocket());
//
// On the stable channel with home /home/u and no XDG variables:
//   Run     /home/u/.orvik/run
//   State   /home/u/.local/share/Corvane        ("Corvane Dev" on dev)
//   Config  /home/u/.config/corvane             (the same on both channels)
#ifndef CORVANE_PATHS_PATHS_H_
#define CORVANE_PATHS_PATHS_H_

#include <string>
#include <string_view>

#include "core/internal/channel/channel.h"
#include "core/internal/errs/result.h"

namespace corvane::paths {

// The environment variables that move folders; empty when unset. Only
// absolute values count, as the XDG base directory rules ask.
struct Env {
  std::string xdg_data_home;
  std::string xdg_config_home;

  static Env FromProcess();
};

struct Paths {
  std::string Home;
  channel::Channel Channel;
  std::string Root;              // Home/.orvik or Home/.orvik-dev
  std::string Run;               // Root/run: sockets, locks, logs
  std::string State;             // $XDG_DATA_HOME or Home/.local/share, then Corvane or "Corvane Dev"
  std::string Config;            // $XDG_CONFIG_HOME or Home/.config, then corvane
  std::string Worktrees;         // Root/worktrees: default folder for new git worktrees
  std::string Terminfo;          // Root/terminfo
  std::string Attachments;       // Root/attachments: files attached to prompts
  std::string ShellIntegration;  // Root/shell-integration

  std::string DaemonSocket() const;                    // Run/orvikd.sock
  std::string DaemonLock() const;                      // Run/orvikd.lock, holding the daemon's pid
  std::string DaemonLog() const;                       // Run/orvikd.log
  std::string SessionIO(std::string_view id) const;    // Run/<id>.io: terminal stream socket
  std::string SessionCtl(std::string_view id) const;   // Run/<id>.ctl: control socket
  std::string SessionLog(std::string_view id) const;   // Run/<id>.log
  std::string Database() const;                        // State/corvane.db
  std::string EventLog() const;                        // State/events.jsonl
  std::string HookFallback() const;                    // State/hook-fallback.jsonl
  std::string CorruptLayouts() const;                  // State/layouts

  // Creates what the daemon needs before it listens or writes state, in
  // this order, stopping at the first failure:
  //   Run as a private folder (Root with it)    "run directory: ..."
  //   Attachments as a private folder           "attachment directory: ..."
  //   State with its parents, mode 0700         "create <State>: ..."
  //   State narrowed to 0700 if it existed      "restrict <State>: ..."
  // Config, Worktrees, Terminfo and ShellIntegration are left to their users.
  errs::Error Ensure() const;
};

// The user's home folder: $HOME, else the password database. Errors name
// the lookup ("$HOME is not defined and uid N has no home directory").
errs::Result<std::string> HomeDir();

// The layout for home and ch: pure, touches no file. Every path is joined
// lexically and cleaned.
Paths For(std::string_view home, const channel::Channel& ch, const Env& env = {});

// For with the user's home folder ($HOME, else the password database), the
// channel of channel::Current and the process's XDG variables. Errors:
// "resolve home directory: ...", or the channel's error unchanged.
errs::Result<Paths> Default();

}  // namespace corvane::paths

#endif  // CORVANE_PATHS_PATHS_H_

// FolderWatch: waits for something to change in the daemon's run folder.
//
// The commands that start, restart and stop the daemon wait for its socket
// to appear or its lock to be let go. Both show in the run folder (the
// socket created or removed, the lock file written or closed), so they
// wait for those events instead of asking over and over:
//
//   FolderWatch watch(p.Run);
//   while (!ready()) {
//     if (errs::Error err = watch.Wait(ctx)) return err;   // ctx's error
//   }
//
// Without inotify (or without the folder) Wait falls back to a timer.
#ifndef CORVANE_CLI_FOLDER_WATCH_H_
#define CORVANE_CLI_FOLDER_WATCH_H_

#include <chrono>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/sys/fd.h"

namespace corvane::cli {

class FolderWatch {
 public:
  // The longest Wait lasts with nothing happening: a safety net for a
  // change made before the watch began or that leaves no trace in the
  // folder (a daemon that listens without creating a file).
  static constexpr std::chrono::milliseconds kBackstop{500};

  explicit FolderWatch(const std::string& folder);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Returns after the next change in the folder, after kBackstop, or with
  // ctx's error once ctx ends.
  errs::Error Wait(const ctx::Context& ctx);

 private:
  sys::Fd fd_;  // inotify; empty when unavailable
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_FOLDER_WATCH_H_

/*
 * Sleeps in poll on two descriptors, folder events and the context's end, with a timeout that
 * still ends the wait when either is missing.
 */
#include "core/internal/cli/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace corvane::cli {

FolderWatch::FolderWatch(const std::string& folder) {
  fd_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd_) return;
  constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_ATTRIB;
  // Without a watch the descriptor would never become readable, so it is dropped.
  if (inotify_add_watch(fd_.get(), folder.c_str(), kChanges) < 0) fd_.reset();
}

errs::Error FolderWatch::Wait(const ctx::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  auto timeout = kBackstop;
  if (auto deadline = ctx.Deadline()) {
    // Rounding up keeps a last fraction of a millisecond from becoming a zero timeout and a busy
    // loop.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    timeout = std::clamp(left, std::chrono::milliseconds(0), kBackstop);
  }
  pollfd fds[2];
  nfds_t n = 0;
  if (fd_) fds[n++] = {fd_.get(), POLLIN, 0};
  auto done = ctx.DoneFd();
  if (done.ok()) fds[n++] = {*done, POLLIN, 0};
  poll(fds, n, static_cast<int>(timeout.count()));
  if (fd_) {
    alignas(inotify_event) char buf[4096];
    // Empties the queue, or leftover events would end the next Wait at once; the descriptor is
    // non-blocking, so the loop stops when nothing is left.
    while (read(fd_.get(), buf, sizeof buf) > 0) {
    }
  }
  return ctx.Err();
}

}  // namespace corvane::cli

#include "core/internal/gitwatch/inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"

namespace corvane::gitwatch {

namespace {

// An entry of the folder created, deleted or moved in or out; the folder
// itself deleted, moved or unmounted. Only folders.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// Room for many events at once: each is a header and a name of at most
// NAME_MAX bytes.
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

errs::Result<std::unique_ptr<Inotify>> Inotify::New() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return sys::Errno("inotify", errno);
  return std::unique_ptr<Inotify>(new Inotify(sys::Fd(fd)));
}

errs::Error Inotify::Add(const std::string& key, const std::string& folder) {
  std::lock_guard lock(mu_);
  RemoveLocked(key);
  int wd = inotify_add_watch(fd_.get(), folder.c_str(), kMask);
  if (wd < 0) return sys::Errno("watch " + folder, errno);
  wd_of_[key] = wd;
  keys_[wd].insert(key);
  return {};
}

void Inotify::Remove(const std::string& key) {
  std::lock_guard lock(mu_);
  RemoveLocked(key);
}

void Inotify::RemoveLocked(const std::string& key) {
  auto it = wd_of_.find(key);
  if (it == wd_of_.end()) return;
  int wd = it->second;
  wd_of_.erase(it);
  auto keys = keys_.find(wd);
  if (keys == keys_.end()) return;
  keys->second.erase(key);
  if (keys->second.empty()) {
    keys_.erase(keys);
    // Fails harmlessly when the kernel has already dropped the watch.
    inotify_rm_watch(fd_.get(), wd);
  }
}

errs::Result<std::vector<Change>> Inotify::Read() {
  std::vector<Change> changes;
  alignas(inotify_event) char buf[kBufferSize];
  for (;;) {
    ssize_t got = read(fd_.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return sys::Errno("inotify", errno);
    }
    std::lock_guard lock(mu_);
    for (ssize_t off = 0; off < got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        // Lost events: any key may have changed.
        for (const auto& [key, wd] : wd_of_) changes.push_back(Change{key, false});
        continue;
      }
      auto keys = keys_.find(ev->wd);
      if (keys == keys_.end()) continue;  // removed since
      bool gone = (ev->mask & kGone) != 0;
      for (const std::string& key : keys->second) changes.push_back(Change{key, gone});
      if (gone) {
        // Deleted or unmounted, the kernel drops the watch itself; a moved
        // folder keeps it, so it is removed here to free it.
        for (const std::string& key : keys->second) wd_of_.erase(key);
        keys_.erase(keys);
        if ((ev->mask & IN_MOVE_SELF) != 0) inotify_rm_watch(fd_.get(), ev->wd);
      }
    }
  }
  return changes;
}

}  // namespace corvane::gitwatch

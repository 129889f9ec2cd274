// Inotify: the kernel side of the git directory watcher. Each key watches
// one folder for entries created, deleted or moved in it (git renames its
// lock files over HEAD, the index and refs that way), and for the folder
// itself going away.
//
//   auto in = gitwatch::Inotify::New();
//   (*in)->Add("ws1", "/repo/.git/worktrees/ws1");
//   loop.Watch((*in)->fd(), loop::kReadable, [&](uint32_t) { auto changes = (*in)->Read(); ... });
//
// Two keys on one folder (or two paths to one inode) share the kernel's
// watch, counted by reference. A full kernel queue reports every key as
// changed. Add and Remove may be called from any thread while another
// reads.
#ifndef CORVANE_GITWATCH_INOTIFY_H_
#define CORVANE_GITWATCH_INOTIFY_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::gitwatch {

struct Change {
  std::string key;
  // The folder was deleted, moved or unmounted: the key is no longer
  // watched by the kernel.
  bool gone = false;
};

class Inotify {
 public:
  // Errors: "inotify: <reason>", "eventfd: <reason>".
  static errs::Result<std::unique_ptr<Inotify>> New();

  // Watches folder under key (a key already watched is replaced).
  // Errors: "watch <folder>: <reason>" (missing, not a folder, or the
  // user's watch limit reached).
  errs::Error Add(const std::string& key, const std::string& folder);
  // Stops watching key; nothing when it is not watched.
  void Remove(const std::string& key);

  // The kernel queue, non-blocking: readable when changes wait.
  int fd() const { return fd_.get(); }
  // Returns the changes waiting, one per key and event, without waiting
  // (none when nothing waits). Errors: "inotify: <reason>".
  errs::Result<std::vector<Change>> Read();

 private:
  explicit Inotify(sys::Fd fd) : fd_(std::move(fd)) {}
  void RemoveLocked(const std::string& key);

  const sys::Fd fd_;
  std::mutex mu_;
  std::map<std::string, int> wd_of_;           // key -> watch descriptor
  std::map<int, std::set<std::string>> keys_;  // watch descriptor -> keys
};

}  // namespace corvane::gitwatch

#endif  // CORVANE_GITWATCH_INOTIFY_H_

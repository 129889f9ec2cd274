// ViewedOwner: which client connection owns the viewed session, the one the
// user is looking at.
//
// Every application window reports its selection, and the command-line
// program may set or clear it too. The last connection whose setting took
// owns the value. A clear from a connection that set a value before but no
// longer owns it is ignored, so a window losing focus does not wipe out
// what another window set; a clear from the owner, or from a connection
// that never set anything (a one-off command), is applied. When the owner's
// event stream ends the value is cleared.
//
// Connections are the RPC server's numbers; 0 stands for none known.
#ifndef CORVANE_DAEMON_VIEWED_H_
#define CORVANE_DAEMON_VIEWED_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"

namespace corvane::daemon {

class ViewedOwner {
 public:
  // Sets (or, for an empty id, clears) the viewed session for connection
  // conn: apply changes it, current reads it back. Returns apply's error.
  // The value taking makes conn its owner, unless id is empty or ctx has
  // ended.
  errs::Error Set(const ctx::Context& ctx, uint64_t conn, const std::string& id,
                  const std::function<errs::Error()>& apply, const std::function<std::string()>& current);

  // Runs f under the owner's lock: the way to move the viewed session from
  // a session to its replacement without racing a Set.
  void Move(const std::function<void()>& f);

  // Forgets conn, which has ended.
  void Closed(uint64_t conn);

  // The event stream of conn ended: when conn owns the value, nobody does
  // any more and clear runs.
  void Ended(uint64_t conn, const std::function<void()>& clear);

  // The owner's number, 0 for nobody.
  uint64_t Owner() const;

 private:
  // apply, clear and Move's function run under mu_, so they must not call
  // back into the owner.
  mutable std::mutex mu_;
  uint64_t conn_ = 0;           // guarded by mu_
  std::set<uint64_t> setters_;  // guarded by mu_: open connections that set a value
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_VIEWED_H_

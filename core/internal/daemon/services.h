// The nine services of the daemon API, registered in their fixed order:
// System, Project, Workspace, Session, Event, Notification, Hook, Forge,
// Usage. A service whose component does not exist yet answers every method
// with UNIMPLEMENTED "method <Name> not implemented".
#ifndef CORVANE_DAEMON_SERVICES_H_
#define CORVANE_DAEMON_SERVICES_H_

#include <memory>

#include "core/internal/rpc/server.h"

namespace corvane::daemon {

struct Server;

class Services {
 public:
  explicit Services(Server& s);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Registers all nine on rpc, which must not outlive them.
  void Register(rpc::Server& rpc);

 private:
  struct All;
  std::unique_ptr<All> all_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SERVICES_H_

// Ending the session hosts a test started. A host (orvik-session) is made
// to outlive the daemon that started it, so stopping a test's daemon leaves
// its hosts, and their programs, running; a fixture that owns a test's
// folder ends them at teardown.
//
//   ~Home() {
//     KillDaemon();
//     testsupport::EndSessionHosts(dir);
//   }
//
// A host is found by its control socket (<id>.ctl) anywhere under the
// folder: the kernel names the process that listens on it, so only hosts
// serving from this test's own folder are touched, never another test's or
// the developer's. Each is sent its stop signal (SIGTERM: it hangs up its
// program, kills it 2 s later if need be, and removes its sockets) and
// waited for through a pidfd.
#ifndef CORVANE_TESTSUPPORT_SESSION_HOSTS_H_
#define CORVANE_TESTSUPPORT_SESSION_HOSTS_H_

#include <cstddef>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::testsupport {

// Stops every host listening on a control socket under dir (symbolic links
// not followed, this process excepted) and waits until all have ended.
// Returns how many were running. A host still running after limit is a
// test failure ("session host <pid> of <socket> still running after 10s")
// and is killed.
size_t EndSessionHosts(const std::string& dir, clock::Duration limit = kWaitLimit);

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_SESSION_HOSTS_H_

// Live facts about the session's processes, read for Info only.
#ifndef CORVANE_SESSION_HOST_LIVE_H_
#define CORVANE_SESSION_HOST_LIVE_H_

#include <sys/types.h>

#include <string>

namespace corvane::session::host {

// The current folder of pid; empty when it cannot be read.
std::string ProcessCwd(pid_t pid);
// The foreground process group of the terminal whose primary side is
// ptmx; 0 on any failure.
pid_t ForegroundGroup(int ptmx);
// The kernel's short name of pid ("zsh", "-zsh" for some login shells);
// empty when it cannot be read.
std::string ProcessName(pid_t pid);

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_LIVE_H_

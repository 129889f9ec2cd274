// procinfo: facts about other processes from /proc, and the agent that
// runs a hook command.
//
// An agent runs its hook command, often through a shell. AgentPID walks up
// from the calling process's parent past the shells in between and names
// the first other process, which the daemon then watches.
//
//   pid_t agent = procinfo::AgentPID();   // 0 when none was found
//   auto parent = procinfo::Parent(pid);  // {ppid, "zsh"}
//
// Nothing here keeps state; safe from any thread.
#ifndef CORVANE_PROCINFO_PROCINFO_H_
#define CORVANE_PROCINFO_PROCINFO_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::procinfo {

// The most processes AgentPID examines.
inline constexpr int kMaxWalk = 4;

struct ParentInfo {
  pid_t ppid = 0;
  std::string name;  // the kernel's short name of the process (at most 15 bytes)
};

// The parent and short name of pid, from /proc/PID/stat. Error: "process
// <pid>: ...".
errs::Result<ParentInfo> Parent(pid_t pid);

// The parent and short name from the text of a /proc/PID/stat file.
// Error: "malformed process status".
errs::Result<ParentInfo> ParseStat(std::string_view stat);

// Whether name (without one leading "-", a login shell's marker) is one of
// sh, bash, zsh, dash, fish, ksh.
bool IsShell(std::string_view name);

// The first process that is not a shell among this process's parent and up
// to three further ancestors; 0 when all are shells, the walk reaches pid 1
// or a lookup fails.
pid_t AgentPID();

// AgentPID from start, with parent_of in place of Parent (for tests).
pid_t AgentPIDFrom(pid_t start, const std::function<errs::Result<ParentInfo>(pid_t)>& parent_of);

}  // namespace corvane::procinfo

#endif  // CORVANE_PROCINFO_PROCINFO_H_

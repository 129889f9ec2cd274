// The process's user in the user database: home folder and login shell.
//
//   auto user = sys::LookUpUser(getuid());
//   if (user.ok() && *user) Use((*user)->home);
//
// Programs linked dynamically against glibc ask NSS (getpwuid_r), which
// knows every source the system is set up with. The static programs read
// /etc/passwd instead (corvane_static_pie links user_db_files.cc in place of
// user_db_nss.cc): NSS in a static program loads, at run time, the shared
// libraries of the glibc it was linked with. They are given the home folder
// and shell by $HOME and $SHELL, or by the daemon, and look the user up only
// without them.
#ifndef CORVANE_SYS_USER_DB_H_
#define CORVANE_SYS_USER_DB_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::sys {

struct UserEntry {
  std::string home;
  std::string shell;
};

// uid's entry, nullopt when the database has none. Errors: "look up uid
// <uid>: <reason>" when the database could not be read.
errs::Result<std::optional<UserEntry>> LookUpUser(uid_t uid);

// uid's entry in text laid out as /etc/passwd (name:password:uid:gid:gecos:
// home:shell per line), nullopt when no well-formed line has it. The first
// line wins, as for NSS's files source.
std::optional<UserEntry> FindPasswdEntry(std::string_view text, uid_t uid);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_USER_DB_H_

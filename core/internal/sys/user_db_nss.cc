// LookUpUser through NSS, for the programs linked dynamically against glibc.
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/internal/sys/error.h"
#include "core/internal/sys/user_db.h"

namespace corvane::sys {

errs::Result<std::optional<UserEntry>> LookUpUser(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  // ERANGE means the entry did not fit. From 16384 bytes, six doublings reach the 1 MiB cap, after
  // which ERANGE is returned as the error.
  while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1 << 20)) {
    buf.resize(buf.size() * 2);
  }
  // getpwuid_r returns the error number itself, so errno is not consulted.
  if (rc != 0) return Errno("look up uid " + std::to_string(uid), rc);
  if (found == nullptr) return std::optional<UserEntry>{};
  return std::optional<UserEntry>{UserEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""}};
}

}  // namespace corvane::sys

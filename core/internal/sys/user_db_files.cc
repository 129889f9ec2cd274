// LookUpUser from /etc/passwd, for the static programs, which keep NSS out.
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"
#include "core/internal/sys/user_db.h"

namespace corvane::sys {

errs::Result<std::optional<UserEntry>> LookUpUser(uid_t uid) {
  auto text = ReadFile("/etc/passwd", 64 << 20);
  if (!text.ok()) return errs::Errorf("look up uid {}: {}", uid, text.error());
  return FindPasswdEntry(*text, uid);
}

}  // namespace corvane::sys

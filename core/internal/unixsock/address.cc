/*
 * Refuses a socket path that is empty or too long before any socket call sees it.
 */
#include "core/internal/unixsock/address.h"

#include <sys/un.h>

namespace corvane::unixsock {

// Stops the build where sun_path is not 107 + 1 = 108 bytes.
static_assert(kMaxPathBytes + 1 == sizeof(sockaddr_un::sun_path));

errs::Error CheckPath(std::string_view path) {
  if (path.empty()) return errs::New("socket path is empty");
  if (path.size() <= kMaxPathBytes) return {};
  return errs::Errorf("socket path too long: {} ({} bytes; at most {})", path, path.size(), kMaxPathBytes);
}

}  // namespace corvane::unixsock

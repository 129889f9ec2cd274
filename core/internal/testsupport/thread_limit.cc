/*
 * Makes RLIMIT_NPROC bite even for a process that began as root, in two steps: first two
 * capabilities are dropped with raw system calls, later the real user is changed and the limit
 * set.
 */
#include "core/internal/testsupport/thread_limit.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace corvane::testsupport {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

bool PrepareThreadLimit() {
  if (geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_SYS_ADMIN, CAP_SYS_RESOURCE}) {
    // Capabilities are spread over 32-bit words: CAP_SYS_RESOURCE, number 24, is bit 24 of word 0.
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

bool ReachThreadLimit() {
  // The limit counts the tasks of the real user; root's are never limited.
  if (getuid() == 0 && setresuid(kNobody, 0, 0) != 0) return false;
  // Running threads are not ended by a limit of 1; only creating another fails.
  const rlimit one{1, 1};
  return setrlimit(RLIMIT_NPROC, &one) == 0;
}

}  // namespace corvane::testsupport

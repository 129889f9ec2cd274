// Which boot of the machine and which login session the caller runs in.
//
// Both are recorded with every session so that, when sessions are found
// again at start, those of an earlier boot or login session can be told
// from current ones.
#ifndef CORVANE_BOOTID_BOOTID_H_
#define CORVANE_BOOTID_BOOTID_H_

#include <string>

#include "core/internal/errs/result.h"

namespace corvane::bootid {

// The kernel's id of this boot, a UUID that changes at every boot, from
// /proc/sys/kernel/random/boot_id. Fails with "bootid: boot session id: ..."
// when the file cannot be read or is empty.
errs::Result<std::string> Current();

// Current, reading the id from path instead of the kernel's file.
errs::Result<std::string> CurrentFrom(const std::string& path);

// The audit login session id of this process in decimal, from
// /proc/self/sessionid; empty when there is none (4294967295), it is 0, or
// the file cannot be read or parsed. Never fails.
std::string LoginSession();

// LoginSession, reading the id from path instead of the kernel's file.
std::string LoginSessionFrom(const std::string& path);

}  // namespace corvane::bootid

#endif  // CORVANE_BOOTID_BOOTID_H_

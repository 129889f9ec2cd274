// The host id: the stable identifier of this installation, kept in the
// state folder's "host-id" so that it survives daemon restarts and
// upgrades. Hello reports it.
#ifndef CORVANE_DAEMON_HOSTID_H_
#define CORVANE_DAEMON_HOSTID_H_

#include <string>

#include "core/internal/errs/result.h"

namespace corvane::daemon {

// The id in <state>/host-id, surrounding white space ignored. A missing
// file, or one that does not hold exactly one id, is replaced by a new id
// and a line feed, written 0600 through a temporary file and a rename. Errors:
// "read host id: ..." (not for a missing file), "write host id: ...".
errs::Result<std::string> LoadHostID(const std::string& state_dir);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_HOSTID_H_

// LaunchInfo: what `orvik daemon start --json` and `orvik daemon restart
// --json` print about the daemon they reached.
//
//   {"mode": "detached", "channel": "stable", "daemon_version": "v0.1.0",
//    "socket": "/home/u/.orvik/run/orvikd.sock"}
#ifndef CORVANE_ORVIKCLIENT_LAUNCH_INFO_H_
#define CORVANE_ORVIKCLIENT_LAUNCH_INFO_H_

#include <QByteArray>
#include <string>

#include "core/internal/errs/result.h"

namespace corvane::orvikclient {

struct LaunchInfo {
  std::string mode;            // "systemd" or "detached"
  std::string daemon_version;  // the running daemon's version
  std::string socket;          // path of the daemon's Unix socket
  std::string channel;         // the daemon's release channel

  friend bool operator==(const LaunchInfo&, const LaunchInfo&) = default;
};

// Reads the whole output as one strict JSON object (RFC 8259, white space
// around it allowed), with the core's reader, which reads what orvik's
// encoder writes. The four keys are required and must be texts; of a key
// given twice the last counts; other keys are ignored. Errors: "unexpected
// end of JSON input", "invalid JSON", "not a JSON object", key "<key>"
// missing, key "<key>" is not a text.
errs::Result<LaunchInfo> DecodeLaunchInfo(const QByteArray& output);

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_LAUNCH_INFO_H_

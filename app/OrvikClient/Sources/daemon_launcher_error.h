// DaemonLauncherError: how an orvik daemon command failed. Attached as a
// detail to the errs::Error that the launcher reports, whose text is
// Description(); callers that word their own messages look for it with
// errs::Detail<DaemonLauncherError>(err).
//
//   timed_out       "orvik daemon start did not finish in time"
//   failed          "orvik daemon kill failed (exit 1): orvikd is not running"
//   bad_output      "orvik daemon start printed unexpected output: key \"socket\" missing"
//   wrong_channel   "orvik reached the stable daemon, but this app is dev"
#ifndef CORVANE_ORVIKCLIENT_DAEMON_LAUNCHER_ERROR_H_
#define CORVANE_ORVIKCLIENT_DAEMON_LAUNCHER_ERROR_H_

#include <string>

#include "core/internal/errs/error.h"

namespace corvane::orvikclient {

struct DaemonLauncherError {
  enum class Kind { kTimedOut, kFailed, kBadOutput, kWrongChannel };

  Kind kind = Kind::kFailed;
  std::string command;  // the label, "orvik daemon start"; not for kWrongChannel
  int status = 0;       // kFailed: the exit status
  std::string message;  // kFailed: orvik's message; kBadOutput: the decoding error's text
  std::string expected;  // kWrongChannel: the app's channel
  std::string got;       // kWrongChannel: the daemon's channel

  static DaemonLauncherError TimedOut(std::string command);
  static DaemonLauncherError Failed(std::string command, int status, std::string message);
  static DaemonLauncherError BadOutput(std::string command, std::string decoding_error);
  static DaemonLauncherError WrongChannel(std::string expected, std::string got);

  std::string Description() const;

  // An error whose text is Description(), carrying this value.
  errs::Error ToError() const;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_DAEMON_LAUNCHER_ERROR_H_

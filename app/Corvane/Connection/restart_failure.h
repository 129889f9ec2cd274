// RestartFailure: a failed restart or kill of orvikd as the user reads it,
// with what "Reveal Log" shows.
//
//   RestartFailure{"orvikd did not restart", RestartFailure::Message(err, DaemonAction::kRestart), log}
//
// Message words the launcher's error (DaemonLauncherError, found anywhere
// in the error's chain):
//
//   timed out      "orvik did not finish restarting orvikd within 20 seconds."
//                  "orvik did not finish killing orvikd within 10 seconds."
//   failed         orvik's own message, trimmed; when blank:
//                  "orvik could not restart orvikd." / "orvik could not kill orvikd."
//   bad output     "orvik answered in a form the app could not read."
//   wrong channel  "orvik reached an orvikd of another channel than this app."
//   anything else  the error's own text
//
// The 20 and 10 are the application's restart and kill time limits. Pure.
#ifndef CORVANE_CONNECTION_RESTART_FAILURE_H_
#define CORVANE_CONNECTION_RESTART_FAILURE_H_

#include <string>

#include "core/internal/errs/error.h"

namespace corvane::connection {

enum class DaemonAction { kRestart, kKill };

struct RestartFailure {
  std::string title;       // the alert's message
  std::string info;        // the alert's informative text, raw
  std::string log_target;  // the path "Reveal Log" selects

  static std::string Message(const errs::Error& err, DaemonAction action);
  // "orvikd did not restart" or "orvikd was not killed".
  static std::string Title(DaemonAction action);

  friend bool operator==(const RestartFailure&, const RestartFailure&) = default;
};

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_RESTART_FAILURE_H_

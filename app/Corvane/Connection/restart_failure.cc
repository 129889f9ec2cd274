/*
 * Words a failed restart or kill for the user. Message looks for a DaemonLauncherError in the
 * error and picks a sentence by its kind, with the action choosing between restart and kill
 * wording where they differ. An error without that detail keeps its own text.
 */
#include "app/Corvane/Connection/restart_failure.h"

#include "app/OrvikClient/Sources/daemon_launcher_error.h"

namespace corvane::connection {

namespace {

using orvikclient::DaemonLauncherError;

// Spaces, tabs and line breaks at both ends.
std::string Trimmed(const std::string& text) {
  constexpr const char* kBlank = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  // A non-blank character is known to exist here, so last is at least first: " a b\n" gives first
  // 1, last 3 and length 3, "a b".
  size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string RestartFailure::Title(DaemonAction action) {
  return action == DaemonAction::kRestart ? "orvikd did not restart" : "orvikd was not killed";
}

std::string RestartFailure::Message(const errs::Error& err, DaemonAction action) {
  const bool restart = action == DaemonAction::kRestart;
  const DaemonLauncherError* launcher = errs::Detail<DaemonLauncherError>(err);
  if (launcher == nullptr) return err.message();
  switch (launcher->kind) {
    case DaemonLauncherError::Kind::kTimedOut:
      return restart ? "orvik did not finish restarting orvikd within 20 seconds."
                     : "orvik did not finish killing orvikd within 10 seconds.";
    case DaemonLauncherError::Kind::kFailed: {
      std::string message = Trimmed(launcher->message);
      if (!message.empty()) return message;
      return restart ? "orvik could not restart orvikd." : "orvik could not kill orvikd.";
    }
    case DaemonLauncherError::Kind::kBadOutput:
      return "orvik answered in a form the app could not read.";
    case DaemonLauncherError::Kind::kWrongChannel:
      return "orvik reached an orvikd of another channel than this app.";
  }
  // Reached only when kind matches no case above, since each of them returns.
  return err.message();
}

}  // namespace corvane::connection

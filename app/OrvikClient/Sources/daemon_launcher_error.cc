/*
 * Builds the launcher's failures and words them. Each factory sets kind and just the fields that
 * kind uses, and Description picks its sentence by kind and reads only those fields. ToError then
 * joins that sentence with the value itself, so a caller gets both text and structure.
 */
#include "app/OrvikClient/Sources/daemon_launcher_error.h"

namespace corvane::orvikclient {

DaemonLauncherError DaemonLauncherError::TimedOut(std::string command) {
  DaemonLauncherError e;
  e.kind = Kind::kTimedOut;
  e.command = std::move(command);
  return e;
}

DaemonLauncherError DaemonLauncherError::Failed(std::string command, int status, std::string message) {
  DaemonLauncherError e;
  e.kind = Kind::kFailed;
  e.command = std::move(command);
  e.status = status;
  e.message = std::move(message);
  return e;
}

DaemonLauncherError DaemonLauncherError::BadOutput(std::string command, std::string decoding_error) {
  DaemonLauncherError e;
  e.kind = Kind::kBadOutput;
  e.command = std::move(command);
  // Shares the field with kFailed, so read kind before giving message a meaning.
  e.message = std::move(decoding_error);
  return e;
}

DaemonLauncherError DaemonLauncherError::WrongChannel(std::string expected, std::string got) {
  DaemonLauncherError e;
  e.kind = Kind::kWrongChannel;
  e.expected = std::move(expected);
  e.got = std::move(got);
  return e;
}

std::string DaemonLauncherError::Description() const {
  switch (kind) {
    case Kind::kTimedOut:
      return command + " did not finish in time";
    case Kind::kFailed:
      return command + " failed (exit " + std::to_string(status) + "): " + message;
    case Kind::kBadOutput:
      return command + " printed unexpected output: " + message;
    case Kind::kWrongChannel:
      return "orvik reached the " + got + " daemon, but this app is " + expected;
  }
  // Reached only if kind holds none of the four enumerators, as each case above returns.
  return {};
}

errs::Error DaemonLauncherError::ToError() const { return errs::WithDetail(errs::New(Description()), *this); }

}  // namespace corvane::orvikclient

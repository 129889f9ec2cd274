#include "app/OrvikClient/Sources/daemon_launcher_error.h"

namespace corvane::orvikclient {

DaemonLauncherError DaemonLauncherError::TimedOut(std::string command) {
  return {.kind = Kind::kTimedOut, .command = std::move(command)};
}

DaemonLauncherError DaemonLauncherError::Failed(std::string command, int status, std::string message) {
  return {.kind = Kind::kFailed, .command = std::move(command), .status = status, .message = std::move(message)};
}

DaemonLauncherError DaemonLauncherError::BadOutput(std::string command, std::string decoding_error) {
  return {.kind = Kind::kBadOutput, .command = std::move(command), .message = std::move(decoding_error)};
}

DaemonLauncherError DaemonLauncherError::WrongChannel(std::string expected, std::string got) {
  return {.kind = Kind::kWrongChannel, .expected = std::move(expected), .got = std::move(got)};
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
  return {};
}

errs::Error DaemonLauncherError::ToError() const { return errs::WithDetail(errs::New(Description()), *this); }

}  // namespace corvane::orvikclient

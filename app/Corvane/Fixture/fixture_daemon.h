// FixtureDaemon: what corvane-fixture puts where orvikd would be, a
// ScriptedDaemon on a Unix socket of its own that takes every method of
// the daemon's API. Each request is written to the call log as one line of
// JSON, in arrival order, the request in protobuf's JSON form:
//
//   {"method":"/corvane.v1.SessionService/SetViewed","request":{"clientName":"app"}}
//
// and answered OK with the method's response left empty: the mirror comes
// from the fixture's snapshot, so no answer needs to carry data. A method
// this build does not know is logged with the request "unknown" and
// answered UNIMPLEMENTED, as an older daemon would.
//
// gRPC's own threads run the calls; the log is written under a lock. Test
// support: built with the tests only.
#ifndef CORVANE_APP_FIXTURE_FIXTURE_DAEMON_H_
#define CORVANE_APP_FIXTURE_FIXTURE_DAEMON_H_

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/OrvikClient/Sources/scripted_daemon.h"

namespace corvane::app {

class FixtureDaemon {
 public:
  // Serves on socket_path and appends to the file at log_path; ok() says
  // whether the log could be opened.
  FixtureDaemon(const std::string& socket_path, const std::string& log_path);
  FixtureDaemon(const FixtureDaemon&) = delete;
  FixtureDaemon& operator=(const FixtureDaemon&) = delete;

  bool ok() const { return log_ != nullptr; }

 private:
  grpc::Status Answer(const orvikclient::ScriptedDaemon::Request& request, std::string* response);

  std::mutex mu_;
  // Before daemon_, so that it closes after the server has stopped.
  std::unique_ptr<FILE, int (*)(FILE*)> log_;
  orvikclient::ScriptedDaemon daemon_;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_FIXTURE_FIXTURE_DAEMON_H_

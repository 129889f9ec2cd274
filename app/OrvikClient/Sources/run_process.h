// RunProcess: runs one child program to its end on the main thread's event
// loop (QProcess), collecting both outputs, with a time limit.
//
// Standard input is the null device; standard output and standard error are
// two pipes read as data arrives, never by a blocking read. The environment
// is the application's with `overlay` laid over it. When the limit passes
// on the monotonic clock the child gets SIGTERM, once; the run then still
// waits for it to end and reports timed_out.
//
//   RunProcess(orvik, {"daemon", "kill", "--json"}, {{"ORVIK_CHANNEL", "stable"}},
//              std::chrono::seconds(10), this, [](errs::Result<ProcessResult> r) { ... });
#ifndef CORVANE_ORVIKCLIENT_RUN_PROCESS_H_
#define CORVANE_ORVIKCLIENT_RUN_PROCESS_H_

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::orvikclient {

struct ProcessResult {
  // The exit status; -1 when the child ended by a signal.
  int status = -1;
  QByteArray stdout_bytes;
  QByteArray stderr_bytes;
  // The limit passed and SIGTERM was sent, whatever the child did after.
  bool timed_out = false;
};

// done runs later on the main thread, once, unless receiver is gone by then.
// The only error is a program that cannot be started:
// "run <program>: <reason>".
void RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& overlay, std::chrono::milliseconds timeout,
                QObject* receiver, std::function<void(errs::Result<ProcessResult>)> done);

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_RUN_PROCESS_H_

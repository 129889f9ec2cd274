// ScriptRecord: what one run of a project's setup or teardown script did
// (Manager::RunScript).
#ifndef CORVANE_WORKSPACE_SCRIPT_H_
#define CORVANE_WORKSPACE_SCRIPT_H_

#include <string>

namespace corvane::workspace {

struct ScriptRecord {
  std::string Script{};  // "setup" or "teardown"
  // 0 on success, else the exit status; -1 when killed by a signal, timed
  // out or not started.
  int ExitCode = -1;
  bool TimedOut = false;
  // The last kOutputMax bytes of standard output and error, interleaved,
  // followed by the runner's own notes; valid UTF-8.
  std::string Output{};
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_SCRIPT_H_

/*
 * Runs a command under a context with a time limit, and builds command lines that change user.
 */
#include "core/internal/testsupport/run.h"

#include "core/internal/ctx/context.h"

namespace corvane::testsupport {

proc::Outcome RunProgram(const proc::Command& cmd, clock::Duration limit) {
  auto [call, cancel] = ctx::WithTimeout(ctx::Background(), limit);
  proc::Outcome out = proc::Run(call, cmd);
  cancel();
  return out;
}

std::vector<std::string> AsUser(uid_t uid, const std::vector<std::string>& args) {
  std::string id = std::to_string(uid);
  // The "--" ends setpriv's own options, so those in args reach the program untouched.
  std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace corvane::testsupport

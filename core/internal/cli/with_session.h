// The shared body of the commands that act on one session with one call
// (kill, close, ack):
//
//   return WithSession(inv, ref, "Closed", [](const Conn& conn, const std::string& id) { ... });
//
// The reference is resolved (refs.h), the call made with the session's id,
// and then either its response printed as JSON or "<done> session <id>".
#ifndef CORVANE_CLI_WITH_SESSION_H_
#define CORVANE_CLI_WITH_SESSION_H_

#include <functional>
#include <memory>
#include <string>

#include "core/internal/cli/connect.h"
#include "core/internal/cli/invocation.h"
#include "core/internal/errs/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace corvane::cli {

// The call on the session: its response, or its error.
using SessionCall =
    std::function<errs::Result<std::unique_ptr<google::protobuf::Message>>(const Conn& conn, const std::string& id)>;

// Connects, resolves ref and makes call; its error and those of the
// resolution end the command unchanged.
errs::Error WithSession(Invocation& inv, const std::string& ref, const std::string& done, const SessionCall& call);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_WITH_SESSION_H_

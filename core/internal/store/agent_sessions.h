// Agent session ids seen per workspace.
// Reached as store.AgentSessions(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_AGENT_SESSIONS_H_
#define CORVANE_STORE_AGENT_SESSIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class AgentSessionTable {
 public:
  explicit AgentSessionTable(Conn* conn) : conn_(conn) {}

  // Inserts, or overwrites agent and time of the (workspace, id) pair.
  errs::Error RecordAgentSession(const ctx::Context& ctx, const std::string& workspace_id,
                                 const std::string& agent, const std::string& agent_session_id,
                                 clock::Time at);
  // Newest first.
  errs::Result<std::vector<AgentSession>> AllAgentSessions(const ctx::Context& ctx);
  errs::Result<std::vector<AgentSession>> AgentSessions(const ctx::Context& ctx,
                                                        const std::string& workspace_id);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_AGENT_SESSIONS_H_

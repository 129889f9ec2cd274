// Sessions: creation, restore claims, conditional status writes and ends.
// Reached as store.Sessions(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_SESSIONS_H_
#define CORVANE_STORE_SESSIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class SessionTable {
 public:
  explicit SessionTable(Conn* conn) : conn_(conn) {}

  // Stores a new session; a zero StatusAt is written as CreatedAt. An agent
  // session also gets its usage row and the names of its workspace and
  // project, in the same transaction.
  errs::Error CreateSession(const ctx::Context& ctx, const store::Session& s);
  // As CreateSession, and claims the ended session `replaces` by setting its
  // restored_to to the new id. ErrNotFound when replaces names no ended
  // session, ErrAlreadyRestored when it was claimed before; neither leaves
  // the new row behind.
  errs::Error CreateRestoredSession(const ctx::Context& ctx, const store::Session& s,
                                    const std::string& replaces);
  // Deletes the row whatever its state; its usage row stays.
  errs::Error DeleteSession(const ctx::Context& ctx, const std::string& id);
  // Releases a restore claim: empties restored_to of id while it still holds
  // restored_to. No error when nothing matched.
  errs::Error ClearRestoredTo(const ctx::Context& ctx, const std::string& id, const std::string& restored_to);
  errs::Result<store::Session> Session(const ctx::Context& ctx, const std::string& id);
  // By creation time, then id.
  errs::Result<std::vector<store::Session>> Sessions(const ctx::Context& ctx, const SessionFilter& filter);

  // The conditional writes below return whether the row matched (changed),
  // false when the session exists but the condition excluded it, and
  // ErrNotFound when no session has the id.

  // Set status and status time of a live session whose stored status time
  // is not later than at. Attention: "working" clears it; SetSessionStatus
  // raises it for "waiting" and for "idle" after "working"; otherwise, and
  // always for SetViewedSessionStatus, it keeps its value.
  errs::Result<bool> SetSessionStatus(const ctx::Context& ctx, const std::string& id,
                                      const std::string& status, clock::Time at);
  errs::Result<bool> SetViewedSessionStatus(const ctx::Context& ctx, const std::string& id,
                                            const std::string& status, clock::Time at);
  // As above, only while the stored status is from; attention is untouched.
  errs::Result<bool> SetSessionStatusIf(const ctx::Context& ctx, const std::string& id,
                                        const std::string& from, const std::string& status, clock::Time at);
  // Sets the agent's session id of a live session whose status time is not
  // later than at.
  errs::Result<bool> SetAgentSessionID(const ctx::Context& ctx, const std::string& id,
                                       const std::string& agent_session_id, clock::Time at);
  // Clears attention; true only when it was set (live or ended).
  errs::Result<bool> AckSession(const ctx::Context& ctx, const std::string& id);
  errs::Error SetRestoreOutcome(const ctx::Context& ctx, const std::string& id, const std::string& outcome);

  // End a live session once: status, exit code, end and status time, end
  // reason, and the end of its usage row. Ending an ended session changes
  // nothing and succeeds; an unknown id gives ErrNotFound.
  errs::Error EndSession(const ctx::Context& ctx, const std::string& id, const std::string& status,
                         std::optional<int32_t> code, clock::Time at);
  // Ends with status "lost", no exit code and reason "restart" or "vanished".
  errs::Error LoseSession(const ctx::Context& ctx, const std::string& id, const std::string& reason,
                          clock::Time at);
  // Fills the empty end reason of a lost session; false otherwise, also for
  // an unknown id.
  errs::Result<bool> SetLostReason(const ctx::Context& ctx, const std::string& id, const std::string& reason);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_SESSIONS_H_

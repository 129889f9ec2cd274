// Usage accounting: names, agent sessions, status history and agent
// conversations. These tables have no foreign keys: usage outlives the
// sessions, workspaces and projects it names.
// Reached as store.Usage(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_USAGE_H_
#define CORVANE_STORE_USAGE_H_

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

class UsageTable {
 public:
  explicit UsageTable(Conn* conn) : conn_(conn) {}

  // Names and sessions.
  // Records the current names of the workspace and its project for usage
  // reports; returns the project id. ErrNotFound for an absent workspace.
  errs::Result<std::string> RecordUsageWorkspace(const ctx::Context& ctx, const std::string& workspace_id);
  // Sessions overlapping [from, to): created before to, running or ended
  // after from. By creation time, then id.
  errs::Result<std::vector<store::UsageSession>> UsageSessions(const ctx::Context& ctx, clock::Time from,
                                                               clock::Time to);
  errs::Result<store::UsageSession> UsageSession(const ctx::Context& ctx, const std::string& session_id);
  // Live projects and workspaces, and the recorded names of deleted ones
  // (Removed). No defined order.
  errs::Result<std::vector<UsageName>> UsageNames(const ctx::Context& ctx);

  // Statuses and agent conversations.
  // Appends one status row.
  errs::Error RecordUsageStatus(const ctx::Context& ctx, const std::string& session_id,
                                const std::string& status, bool turn_end, clock::Time at);
  // Inserts, or widens the pair's window to include at; the first agent stays.
  errs::Error RecordUsageAgentSession(const ctx::Context& ctx, const std::string& session_id,
                                      const std::string& agent, const std::string& agent_session_id,
                                      clock::Time at);
  // Every status of the sessions before to, by session id, then time, then
  // insertion.
  errs::Result<std::vector<UsageStatus>> UsageStatuses(const ctx::Context& ctx,
                                                       const std::vector<std::string>& session_ids,
                                                       clock::Time to);
  // By agent session id, first time, session id.
  errs::Result<std::vector<UsageAgentSession>> UsageAgentSessions(const ctx::Context& ctx,
                                                                  const std::string& agent_session_id);
  errs::Result<std::vector<UsageAgentSession>> AllUsageAgentSessions(const ctx::Context& ctx);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_USAGE_H_

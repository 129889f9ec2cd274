// Store: the daemon's one SQLite database (corvane.db), schema version 13.
//
//   auto st = store::Store::Open(ctx, paths.Database());
//   if (!st.ok()) return errs::Wrap(st.error(), "open store");
//   auto project = st->Project(ctx, id);
//
// Only the daemon opens the file, once per run. The handle owns exactly one
// connection (WAL journal, foreign keys on, busy timeout 5000 ms); calls
// from any thread are served one at a time, and a transaction holds the
// connection from its first statement to its last, so a concurrent reader
// sees all of it or none. Nothing is cached: every call reads or writes the
// file.
//
// Every operation takes the caller's context first; when it ends, the
// statement running is interrupted and the call fails with the context's
// error, wrapped like any other failure with the operation's phrase
// ("get project: context canceled"). The sentinels of errors.h come back
// bare. Listings return an empty list when nothing matches; a row that
// cannot be decoded fails the whole listing with a "scan ..." message.
#ifndef CORVANE_STORE_STORE_H_
#define CORVANE_STORE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

inline constexpr int kSchemaVersion = 13;

class Conn;

class Store {
 public:
  // Opens the database at path, creating it (mode 0600) when missing; its
  // folder must exist. A file of an older schema is first copied beside
  // itself ("<path>.before-schema-<old>", or "-2", "-3" ... after it when
  // taken) and then upgraded to 13 in one transaction. Refused, leaving the
  // file as it was: a newer schema ("database schema version 14 is newer than
  // supported 13"), a file that is not a SQLite database, a corrupt one.
  static errs::Result<Store> Open(const ctx::Context& ctx, const std::string& path,
                                  log::Logger logger = log::Default());

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();  // closes, ignoring the error

  // Waits for the call in progress, then closes the database. Calls after
  // Close fail.
  errs::Error Close();

  // ---- Projects ----

  // Inserts the project after the last one in the user's order; Position is
  // ignored. Empty Settings is written as "{}", empty FinishedReviews as
  // "remove". ErrDuplicatePath when the path is taken.
  errs::Error CreateProject(const ctx::Context& ctx, const store::Project& p);
  // By id or by exact path; ErrNotFound when absent.
  errs::Result<store::Project> Project(const ctx::Context& ctx, const std::string& id);
  errs::Result<store::Project> ProjectByPath(const ctx::Context& ctx, const std::string& path);
  // All projects in the user's order (position, then id).
  errs::Result<std::vector<store::Project>> Projects(const ctx::Context& ctx);
  // Rewrites name, base branch, workspace default, config source, settings
  // and the three pull-request fields; the rest keeps its stored value.
  errs::Error UpdateProject(const ctx::Context& ctx, const store::Project& p);
  errs::Error SetLastAgent(const ctx::Context& ctx, const std::string& id, const std::string& agent);
  // Puts project id in front of before_id, or last when before_id is empty,
  // and renumbers the order 0..n-1. An unknown id of either kind gives
  // ErrNotFound wrapped as "store: not found: project <id>".
  errs::Error MoveProject(const ctx::Context& ctx, const std::string& id, const std::string& before_id);
  // Records the project's name for usage reports and deletes it with its
  // pull-request heads. Fails with SQLite's foreign-key error while the
  // project has workspaces.
  errs::Error DeleteProject(const ctx::Context& ctx, const std::string& id);

  // ---- Workspaces ----

  errs::Error CreateWorkspace(const ctx::Context& ctx, const store::Workspace& w);
  errs::Result<store::Workspace> Workspace(const ctx::Context& ctx, const std::string& id);
  // The project's workspaces by creation time, then id.
  errs::Result<std::vector<store::Workspace>> Workspaces(const ctx::Context& ctx,
                                                         const std::string& project_id);
  // Rewrites name, path, branch, created branch, status, ports, pinned,
  // archive time and title; the rest keeps its stored value.
  errs::Error UpdateWorkspace(const ctx::Context& ctx, const store::Workspace& w);
  errs::Error SetLastViewed(const ctx::Context& ctx, const std::string& id, clock::Time at);
  // Records the workspace's name for usage reports and deletes it with its
  // ended sessions, layout, agent-session ids and branch history.
  // ErrLiveSessions, changing nothing, while a session is live.
  errs::Error DeleteWorkspace(const ctx::Context& ctx, const std::string& id);

  // ---- Sessions ----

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

  // ---- Agent sessions of workspaces ----

  // Inserts, or overwrites agent and time of the (workspace, id) pair.
  errs::Error RecordAgentSession(const ctx::Context& ctx, const std::string& workspace_id,
                                 const std::string& agent, const std::string& agent_session_id,
                                 clock::Time at);
  // Newest first.
  errs::Result<std::vector<AgentSession>> AllAgentSessions(const ctx::Context& ctx);
  errs::Result<std::vector<AgentSession>> AgentSessions(const ctx::Context& ctx,
                                                        const std::string& workspace_id);

  // ---- Pane layouts: JSON text passed through unparsed ----

  errs::Error SetLayout(const ctx::Context& ctx, const std::string& workspace_id, const std::string& layout);
  // ErrNotFound when the workspace has no stored layout.
  errs::Result<std::string> Layout(const ctx::Context& ctx, const std::string& workspace_id);

  // ---- Stored settings ----

  errs::Result<std::map<std::string, std::string>> Settings(const ctx::Context& ctx);
  // Inserts or replaces the value, stamped with the current time.
  errs::Error PutSetting(const ctx::Context& ctx, const std::string& key, const std::string& value);
  // An absent key is no error.
  errs::Error DeleteSetting(const ctx::Context& ctx, const std::string& key);

  // ---- Branch history ----

  // Inserts (first and last seen = at) or moves last seen to at, earlier or
  // not. An empty branch writes nothing.
  errs::Error RecordBranch(const ctx::Context& ctx, const std::string& workspace_id,
                           const std::string& branch, clock::Time at);
  // Last seen first, then by branch.
  errs::Result<std::vector<WorkspaceBranch>> WorkspaceBranches(const ctx::Context& ctx,
                                                               const std::string& workspace_id);
  // Compare and set of the workspace's branch (and created branch = false);
  // false when the workspace is absent or no longer on from.
  errs::Result<bool> SetWorkspaceBranch(const ctx::Context& ctx, const std::string& workspace_id,
                                        const std::string& from, const std::string& to);

  // ---- Pull requests ----

  // Inserts the pull request without its stack; an existing one gets the
  // fetched fields and keeps its owner fields, opening time and stack.
  errs::Error UpsertChangeRequest(const ctx::Context& ctx, const ChangeRequest& cr);
  // Sets the stack (empty: none). A key without a row is no error.
  errs::Error SetChangeRequestStack(const ctx::Context& ctx, const std::string& host, const std::string& repo,
                                    int64_t number, const std::string& stack);
  // Newest opened first, then by key. Host and repo compare exactly.
  errs::Result<std::vector<ChangeRequest>> ChangeRequests(const ctx::Context& ctx,
                                                          const ChangeRequestFilter& filter);
  // Merged in [from, to), by merge time, then key.
  errs::Result<std::vector<ChangeRequest>> MergedChangeRequests(const ctx::Context& ctx, clock::Time from,
                                                                clock::Time to);

  // ---- Forge hosts ----

  // By host.
  errs::Result<std::vector<ForgeHost>> ForgeHosts(const ctx::Context& ctx);
  // Inserts or replaces the whole row.
  errs::Error PutForgeHost(const ctx::Context& ctx, const ForgeHost& h);
  // ErrNotFound when the host has no row.
  errs::Error DeleteForgeHost(const ctx::Context& ctx, const std::string& host);

  // ---- Pull-request heads ----

  // Inserts the triple unless known; a known one keeps its first time.
  errs::Error RecordPRHead(const ctx::Context& ctx, const std::string& project_id, int64_t number,
                           const std::string& head_commit, clock::Time at);
  // Newest first, then by commit id.
  errs::Result<std::vector<std::string>> PRHeads(const ctx::Context& ctx, const std::string& project_id,
                                                 int64_t number);

  // ---- Usage: names and sessions ----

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

  // ---- Usage: statuses and agent conversations ----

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

  // ---- Usage: transcripts and responses ----

  // Registers a transcript; true when inserted, false (changing nothing)
  // when the path is known.
  errs::Result<bool> RegisterTranscript(const ctx::Context& ctx, const TranscriptFile& f);
  // By path.
  errs::Result<std::vector<TranscriptFile>> Transcripts(const ctx::Context& ctx,
                                                        const std::string& agent_session_id);
  errs::Result<std::vector<TranscriptFile>> AllTranscripts(const ctx::Context& ctx);
  // Stores, in one transaction, the responses read from one chunk of a
  // transcript, the read position after it and the health counts; returns
  // the number of new responses. A response already stored only raises its
  // token counts. An unregistered path fails around ErrNotFound.
  errs::Result<int64_t> CommitTranscriptRead(const ctx::Context& ctx, const std::string& path, uint64_t dev,
                                             uint64_t ino, int64_t offset, const std::string& state,
                                             const std::vector<UsageResponse>& responses,
                                             const std::vector<HealthDelta>& deltas, clock::Time at);
  // Calls visit with each response in [from, to), by time, then key; a
  // visitor error stops the scan and is returned as is. The visitor runs
  // while the connection is held: it must not call the store.
  errs::Error ScanUsageResponses(const ctx::Context& ctx, clock::Time from, clock::Time to,
                                 const std::function<errs::Error(const UsageResponse&)>& visit);
  errs::Result<std::vector<UsageResponse>> UsageResponses(const ctx::Context& ctx, clock::Time from,
                                                          clock::Time to);

  // ---- Usage: health, imports, plans ----

  // By agent, then newest, then version.
  errs::Result<std::vector<UsageHealthRow>> UsageHealth(const ctx::Context& ctx);
  // Whether an import of earlier sessions has completed.
  errs::Result<bool> UsageImported(const ctx::Context& ctx);
  errs::Error RecordUsageImport(const ctx::Context& ctx, clock::Time at, int64_t files, int64_t responses);
  // Appends the plan unless the agent's latest one has the same name and
  // price.
  errs::Error RecordPlan(const ctx::Context& ctx, const PlanChange& plan);
  // By start time, then insertion.
  errs::Result<std::vector<PlanChange>> PlanChanges(const ctx::Context& ctx);

 private:
  explicit Store(std::unique_ptr<Conn> conn);

  std::unique_ptr<Conn> conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_STORE_H_

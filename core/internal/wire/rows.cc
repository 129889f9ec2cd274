/*
 * Turns stored rows into protobuf messages field by field. The words a row keeps for kinds, roles,
 * statuses and outcomes pass through small constant tables that Match searches, one table per
 * enum, and the message conversions call those word functions. Optional values are copied only
 * when the row has them, so a reader of the message can tell an absent value from a zero one.
 * Nothing here fails or keeps state: a word that is not in its table still gives a valid message.
 */
#include "core/internal/wire/rows.h"

#include <utility>

namespace corvane::wire {

namespace {

// The enum value of word in table, else fallback.
template <typename E, size_t N>
E Match(std::string_view word, const std::pair<std::string_view, E> (&table)[N], E fallback) {
  // A linear search that returns the first equal entry; the comparison is by exact bytes, so
  // "Ready" does not find "ready". N is deduced from the array, so a table can grow without a
  // count to maintain.
  for (const auto& [w, e] : table) {
    if (w == word) return e;
  }
  return fallback;
}

}  // namespace

v1::WorkspaceKind WorkspaceKind(std::string_view kind) {
  static constexpr std::pair<std::string_view, v1::WorkspaceKind> kTable[] = {
      {"checkout", v1::WORKSPACE_KIND_CHECKOUT},
      {"worktree", v1::WORKSPACE_KIND_WORKTREE},
  };
  return Match(kind, kTable, v1::WORKSPACE_KIND_UNSPECIFIED);
}

v1::WorkspaceStatus WorkspaceStatus(std::string_view status) {
  static constexpr std::pair<std::string_view, v1::WorkspaceStatus> kTable[] = {
      {"ready", v1::WORKSPACE_STATUS_READY},       {"setting_up", v1::WORKSPACE_STATUS_SETTING_UP},
      {"failed", v1::WORKSPACE_STATUS_FAILED},     {"orphaned", v1::WORKSPACE_STATUS_ORPHANED},
      {"removing", v1::WORKSPACE_STATUS_REMOVING},
  };
  return Match(status, kTable, v1::WORKSPACE_STATUS_UNSPECIFIED);
}

v1::SessionRole SessionRole(std::string_view role) {
  static constexpr std::pair<std::string_view, v1::SessionRole> kTable[] = {
      {"agent", v1::SESSION_ROLE_AGENT},
      {"shell", v1::SESSION_ROLE_SHELL},
      {"server", v1::SESSION_ROLE_SERVER},
  };
  return Match(role, kTable, v1::SESSION_ROLE_UNSPECIFIED);
}

v1::SessionStatus SessionStatus(std::string_view status) {
  static constexpr std::pair<std::string_view, v1::SessionStatus> kTable[] = {
      {"starting", v1::SESSION_STATUS_STARTING}, {"working", v1::SESSION_STATUS_WORKING},
      {"waiting", v1::SESSION_STATUS_WAITING},   {"idle", v1::SESSION_STATUS_IDLE},
      {"exited", v1::SESSION_STATUS_EXITED},     {"lost", v1::SESSION_STATUS_LOST},
  };
  return Match(status, kTable, v1::SESSION_STATUS_UNSPECIFIED);
}

// An empty reason is not in the table, so a session whose row has no end reason gets UNSPECIFIED.
v1::SessionEndReason EndReason(std::string_view reason) {
  static constexpr std::pair<std::string_view, v1::SessionEndReason> kTable[] = {
      {"restart", v1::SESSION_END_REASON_RESTART},
      {"vanished", v1::SESSION_END_REASON_VANISHED},
  };
  return Match(reason, kTable, v1::SESSION_END_REASON_UNSPECIFIED);
}

v1::RestoreOutcome RestoreOutcome(std::string_view outcome) {
  static constexpr std::pair<std::string_view, v1::RestoreOutcome> kTable[] = {
      {"resumed", v1::RESTORE_OUTCOME_RESUMED},
      {"fresh", v1::RESTORE_OUTCOME_FRESH},
      {"fresh_after_failed_resume", v1::RESTORE_OUTCOME_FRESH_AFTER_FAILED_RESUME},
  };
  return Match(outcome, kTable, v1::RESTORE_OUTCOME_UNSPECIFIED);
}

v1::Workspace WorkspaceToProto(const store::Workspace& w) {
  v1::Workspace out;
  out.set_id(w.ID);
  out.set_project_id(w.ProjectID);
  out.set_kind(WorkspaceKind(w.Kind));
  out.set_name(w.Name);
  out.set_path(w.Path);
  out.set_branch(w.Branch);
  out.set_status(WorkspaceStatus(w.Status));
  *out.mutable_created_at() = rpc::Timestamp(w.CreatedAt);
  out.set_pinned(w.Pinned);
  out.set_title(w.Title);
  // The test comes before the cast because a negative number would wrap: -3 would turn into
  // 18446744073709551613. For 0 or less the field stays unset.
  if (w.PRNumber > 0) out.set_created_from_pull_request(static_cast<uint64_t>(w.PRNumber));
  if (w.ArchivedAt) *out.mutable_archived_at() = rpc::Timestamp(*w.ArchivedAt);
  if (w.LastViewedAt) *out.mutable_last_viewed_at() = rpc::Timestamp(*w.LastViewedAt);
  return out;
}

// Takes the row by value so that its strings can be moved out. A caller that passes an lvalue
// keeps its own row intact and pays for a copy; one that uses std::move avoids it.
v1::Session SessionToProto(store::Session s) {
  v1::Session out;
  out.set_id(std::move(s.ID));
  out.set_workspace_id(std::move(s.WorkspaceID));
  out.set_role(SessionRole(s.Role));
  out.set_agent_kind(std::move(s.AgentKind));
  // Sizes the repeated field once before the loop; protobuf counts elements in int, hence the
  // cast.
  out.mutable_command()->Reserve(static_cast<int>(s.Command.size()));
  for (std::string& arg : s.Command) out.add_command(std::move(arg));
  out.set_cwd(std::move(s.Cwd));
  out.mutable_env_keys()->Reserve(static_cast<int>(s.EnvKeys.size()));
  for (std::string& key : s.EnvKeys) out.add_env_keys(std::move(key));
  out.set_status(SessionStatus(s.Status));
  // Tests whether a code is stored, not its value, so an exit code of 0 is sent as present and
  // differs from a session without one.
  if (s.ExitCode) out.set_exit_code(*s.ExitCode);
  out.set_agent_session_id(std::move(s.AgentSessionID));
  *out.mutable_created_at() = rpc::Timestamp(s.CreatedAt);
  *out.mutable_status_at() = rpc::Timestamp(s.StatusAt);
  out.set_attention(s.Attention);
  out.set_end_reason(EndReason(s.EndReason));
  out.set_restore_outcome(RestoreOutcome(s.RestoreOutcome));
  if (s.EndedAt) *out.mutable_ended_at() = rpc::Timestamp(*s.EndedAt);
  return out;
}

v1::Project ProjectProto(const store::Project& p) {
  v1::Project out;
  out.set_id(p.ID);
  out.set_name(p.Name);
  out.set_path(p.Path);
  // A project counts as a git repository exactly when its row has a base branch; there is no
  // separate flag in the row to read.
  out.set_is_git(!p.BaseBranch.empty());
  out.set_base_branch(p.BaseBranch);
  out.set_worktree_root(p.WorktreeRoot);
  out.set_workspace_default(WorkspaceKind(p.WorkspaceDefault));
  // Any word other than "local" and "repo" leaves config_source at its default.
  if (p.ConfigSource == "local") out.set_config_source(v1::CONFIG_SOURCE_LOCAL);
  if (p.ConfigSource == "repo") out.set_config_source(v1::CONFIG_SOURCE_REPO);
  // Called for its side effect: it makes the config message present but empty, so has_config() is
  // true before anyone fills it.
  out.mutable_config();
  *out.mutable_created_at() = rpc::Timestamp(p.CreatedAt);
  out.set_last_agent(p.LastAgent);
  out.set_pr_polling(p.PRPolling);
  out.set_allow_fork_pull_requests(p.AllowForkPRs);
  // Unlike the table lookups, this choice has no UNSPECIFIED case: every word but "archive", the
  // empty one included, becomes REMOVE.
  out.set_finished_reviews(p.FinishedReviews == "archive" ? v1::FINISHED_REVIEWS_ARCHIVE
                                                          : v1::FINISHED_REVIEWS_REMOVE);
  out.set_position(static_cast<uint32_t>(p.Position));
  return out;
}

}  // namespace corvane::wire

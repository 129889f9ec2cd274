// The rows the store reads and writes: plain values, one per table row.
//
// They are the database's own shapes, distinct from the wire messages of the
// same names; the daemon converts between the two. Times are clock::Time
// (stored as Unix milliseconds, truncated when written, read back in UTC);
// an optional time is absent where the column holds NULL. Enumerated values
// are lower-case words kept as strings; the store writes them unchanged.
#ifndef CORVANE_STORE_ROWS_H_
#define CORVANE_STORE_ROWS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"

namespace corvane::store {

// "checkout" or "worktree".
using WorkspaceKind = std::string;
// "local" or "repo".
using ConfigSource = std::string;
// "agent", "shell" or "server".
using Role = std::string;

// A repository or folder the user added.
struct Project {
  std::string ID;
  std::string Name;
  std::string Path;        // unique over all projects
  std::string BaseBranch;  // empty for a folder that is not a git repository
  std::string WorktreeRoot;
  store::WorkspaceKind WorkspaceDefault;
  store::ConfigSource ConfigSource;
  std::string Settings;  // raw JSON object text; written as "{}" when empty
  clock::Time CreatedAt;
  std::string LastAgent;
  bool PRPolling = false;
  bool AllowForkPRs = false;
  std::string FinishedReviews;  // "remove" or "archive"; written as "remove" when empty
  int64_t Position = 0;         // set by the store, never taken from the caller
};

struct Workspace {
  std::string ID;
  std::string ProjectID;  // must name an existing project
  store::WorkspaceKind Kind;
  std::string Name;
  std::string Path;
  std::string Branch;
  std::string Status;  // "ready", "setting_up", "failed", "orphaned" or "removing"
  std::map<std::string, int64_t> Ports;
  clock::Time CreatedAt;
  bool CreatedBranch = false;
  bool Pinned = false;
  std::optional<clock::Time> ArchivedAt;
  std::string Title;
  std::optional<clock::Time> LastViewedAt;
  std::string BaseRef;
  std::string BaseCommit;
  int64_t PRNumber = 0;
};

// A terminal session, live while EndedAt is absent.
struct Session {
  std::string ID;
  std::string WorkspaceID;  // must name an existing workspace
  store::Role Role;
  std::string AgentKind;  // empty unless Role is "agent"
  std::vector<std::string> Command;
  std::string Cwd;
  std::vector<std::string> EnvKeys;
  std::string Status;  // "starting", "working", "waiting", "idle", "exited" or "lost"
  std::string AgentSessionID;
  std::optional<int32_t> ExitCode;
  std::string BootID;
  clock::Time StatusAt;  // the zero time at creation stands for CreatedAt
  bool Attention = false;
  clock::Time CreatedAt;
  std::optional<clock::Time> EndedAt;
  std::string EndReason;       // "restart" or "vanished" for status "lost"
  std::string RestoreOutcome;  // "resumed", "fresh" or "fresh_after_failed_resume"
  std::string LoginSession;
  std::string RestoredTo;  // on an ended session: the session that replaced it
};

struct SessionFilter {
  std::string WorkspaceID;  // empty: every workspace
  bool Live = false;        // only sessions that have not ended
};

// An agent's own session id seen in a workspace.
struct AgentSession {
  std::string WorkspaceID;
  std::string Agent;
  std::string AgentSessionID;
  clock::Time UpdatedAt;
};

// A branch a workspace has been on.
struct WorkspaceBranch {
  std::string WorkspaceID;
  std::string Branch;  // short name, without "refs/heads/"
  clock::Time FirstSeen;
  clock::Time LastSeen;
};

// The last fetched state of a pull request, keyed by (Host, Repo, Number).
struct ChangeRequest {
  std::string Host;  // lower case
  std::string Repo;  // "owner/name" of the base repository
  int64_t Number = 0;
  std::string Forge;  // "github" or "gitlab"
  std::string URL;
  std::string Title;
  std::string State;  // "open", "closed" or "merged"
  bool Draft = false;
  std::string HeadBranch;
  std::string HeadOwner;
  std::string BaseBranch;
  std::string HeadCommit;
  // Ownership, decided when the pull request is first stored and kept after.
  std::string WorkspaceID;
  std::string WorkspaceName;
  std::string ProjectID;
  std::string ProjectName;
  int64_t Additions = 0;
  int64_t Deletions = 0;
  clock::Time OpenedAt;
  std::optional<clock::Time> MergedAt;
  std::optional<clock::Time> ClosedAt;
  clock::Time FetchedAt;
  std::string Detail;  // opaque bytes
  std::string Stack;   // opaque bytes; empty when the pull request has no stack
};

// Empty strings and false set no condition.
struct ChangeRequestFilter {
  std::string WorkspaceID;
  std::string Host;
  std::string Repo;
  bool OpenOnly = false;
};

struct ForgeCredential {
  std::string Owner;
  std::string Ref;  // "op://..." or empty
};

struct ForgeHost {
  std::string Host;    // lower case, optionally with ":port"
  std::string Kind;    // "github" or "gitlab"
  std::string Method;  // "gh", "tokens" or "app"
  std::vector<ForgeCredential> Credentials;
  clock::Time UpdatedAt;
};

// One agent session of the system, kept after the session is deleted.
struct UsageSession {
  std::string SessionID;
  std::string WorkspaceID;
  std::string ProjectID;
  std::string Agent;
  clock::Time CreatedAt;
  std::optional<clock::Time> EndedAt;
};

// The name of a project or workspace as usage reports show it.
struct UsageName {
  std::string ID;
  std::string Kind;  // "project" or "workspace"
  std::string Name;
  std::string ProjectID;  // empty for a project
  bool Removed = false;   // the project or workspace no longer exists
  bool Archived = false;  // the workspace is archived
};

struct UsageStatus {
  std::string SessionID;
  std::string Status;
  bool TurnEnd = false;
  clock::Time At;
};

// The window in which a terminal session reported an agent conversation.
struct UsageAgentSession {
  std::string SessionID;
  std::string Agent;
  std::string AgentSessionID;
  clock::Time FirstAt;
  clock::Time LastAt;
};

// An agent transcript file and how far it has been read.
struct TranscriptFile {
  std::string Path;
  std::string Agent;
  std::string AgentSessionID;
  std::string WorkspaceID;
  std::string ProjectID;
  bool Imported = false;
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t Offset = 0;
  std::string State;  // the reader's JSON object; "{}" when empty
};

// One model response, counted once by its DedupeKey.
struct UsageResponse {
  std::string DedupeKey;
  std::string Agent;
  std::string AgentSessionID;
  std::string SessionID;
  std::string WorkspaceID;
  std::string ProjectID;
  std::string Model;
  clock::Time At;
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite5m = 0;
  int64_t CacheWrite1h = 0;
  int64_t WebSearch = 0;
  std::string Speed;
  std::string Tier;
  std::string Geo;
  bool Imported = false;
  // The agent's version; not stored, only counted in the health rows.
  std::string Version;
};

// Running totals of transcript reading for one agent version.
struct UsageHealthRow {
  std::string Agent;
  std::string Version;
  int64_t Lines = 0;
  int64_t Skipped = 0;
  int64_t Responses = 0;
  clock::Time LastAt;
};

// What one committed read adds for one agent version.
struct HealthDelta {
  std::string Agent;
  std::string Version;
  int64_t Lines = 0;
  int64_t Skipped = 0;
};

// A subscription plan in force from From on; an empty Name ends a plan.
struct PlanChange {
  std::string Agent;
  std::string Name;
  double Price = 0;
  clock::Time From;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_ROWS_H_

/*
 * Holds the SQL that builds the database, one script per schema version, and hands a script out by
 * its number. The scripts are steps, not snapshots: later ones build on the tables and columns
 * that earlier ones left, so they have to run in ascending order with no gaps. CREATE TABLE and
 * ADD COLUMN come without a guard for names already there, so a script that ran once on a database
 * fails if it runs there again. Scripts 10 and 13 also fill in data from the rows they find; the
 * others change structure only.
 */
#include "core/internal/store/schema.h"

#include "core/internal/store/store.h"

namespace corvane::store {

namespace {

// Columns without NULL in their meaning are NOT NULL; those added by ALTER
// TABLE carry the default that existing rows read.
constexpr std::string_view kMigrations[kSchemaVersion] = {
    // 1: projects, workspaces, sessions, layouts.
    R"sql(
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  base_branch TEXT NOT NULL,
  worktree_root TEXT NOT NULL,
  workspace_default TEXT NOT NULL,
  config_source TEXT NOT NULL,
  settings TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE RESTRICT,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  branch TEXT NOT NULL,
  status TEXT NOT NULL,
  ports TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX workspaces_project ON workspaces(project_id);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  agent_kind TEXT NOT NULL,
  command TEXT NOT NULL,
  cwd TEXT NOT NULL,
  env_keys TEXT NOT NULL,
  status TEXT NOT NULL,
  agent_session_id TEXT NOT NULL,
  exit_code INTEGER,
  created_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE INDEX sessions_workspace ON sessions(workspace_id);
CREATE TABLE layouts (
  workspace_id TEXT PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  layout TEXT NOT NULL
);
)sql",
    // 2: the boot a session was started in.
    R"sql(
ALTER TABLE sessions ADD COLUMN boot_id TEXT NOT NULL DEFAULT '';
)sql",
    // 3: status times, attention, agent session ids per workspace.
    R"sql(
ALTER TABLE sessions ADD COLUMN status_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN attention INTEGER NOT NULL DEFAULT 0;
CREATE TABLE agent_sessions (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  agent TEXT NOT NULL,
  agent_session_id TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, agent_session_id)
);
)sql",
    // 4: whether removing a workspace deletes its branch.
    R"sql(
ALTER TABLE workspaces ADD COLUMN created_branch INTEGER NOT NULL DEFAULT 1;
)sql",
    // 5: pinning, archiving, titles, last view.
    R"sql(
ALTER TABLE workspaces ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE workspaces ADD COLUMN archived_at INTEGER;
ALTER TABLE workspaces ADD COLUMN title TEXT NOT NULL DEFAULT '';
ALTER TABLE workspaces ADD COLUMN last_viewed_at INTEGER;
)sql",
    // 6: settings stored through the daemon.
    R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql",
    // 7: the last agent started in a project.
    R"sql(
ALTER TABLE projects ADD COLUMN last_agent TEXT NOT NULL DEFAULT '';
)sql",
    // 8: base refs, pull-request following, branch history, pull requests,
    // forge hosts.
    R"sql(
ALTER TABLE workspaces ADD COLUMN base_ref TEXT NOT NULL DEFAULT '';
ALTER TABLE workspaces ADD COLUMN base_commit TEXT NOT NULL DEFAULT '';
ALTER TABLE projects ADD COLUMN pr_polling INTEGER NOT NULL DEFAULT 1;
CREATE TABLE workspace_branches (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  branch TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, branch)
);
CREATE TABLE change_requests (
  host TEXT NOT NULL,
  repo TEXT NOT NULL,
  number INTEGER NOT NULL,
  forge TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT NOT NULL,
  state TEXT NOT NULL,
  draft INTEGER NOT NULL,
  head_branch TEXT NOT NULL,
  head_owner TEXT NOT NULL,
  base_branch TEXT NOT NULL,
  head_commit TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  workspace_name TEXT NOT NULL,
  project_id TEXT NOT NULL,
  project_name TEXT NOT NULL,
  additions INTEGER NOT NULL,
  deletions INTEGER NOT NULL,
  opened_at INTEGER NOT NULL,
  merged_at INTEGER,
  closed_at INTEGER,
  fetched_at INTEGER NOT NULL,
  detail BLOB NOT NULL,
  PRIMARY KEY (host, repo, number)
);
CREATE INDEX change_requests_merged ON change_requests(merged_at);
CREATE INDEX change_requests_workspace ON change_requests(workspace_id);
CREATE TABLE forge_hosts (
  host TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  method TEXT NOT NULL,
  credentials TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql",
    // 9: pull-request stacks.
    R"sql(
ALTER TABLE change_requests ADD COLUMN stack BLOB NOT NULL DEFAULT '';
)sql",
    // 10: usage accounting, filled from the agent sessions already stored.
    R"sql(
CREATE TABLE usage_sessions (
  session_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  agent TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE TABLE usage_names (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  project_id TEXT NOT NULL DEFAULT ''
);
CREATE TABLE usage_status (
  session_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  status TEXT NOT NULL,
  turn_end INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX usage_status_session_at ON usage_status(session_id, at);
CREATE TABLE usage_agent_sessions (
  session_id TEXT NOT NULL,
  agent TEXT NOT NULL,
  agent_session_id TEXT NOT NULL,
  first_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  PRIMARY KEY (session_id, agent_session_id)
);
CREATE INDEX usage_agent_sessions_agent_session ON usage_agent_sessions(agent_session_id);
CREATE TABLE transcript_files (
  path TEXT PRIMARY KEY,
  agent TEXT NOT NULL,
  agent_session_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL DEFAULT '',
  project_id TEXT NOT NULL DEFAULT '',
  imported INTEGER NOT NULL DEFAULT 0,
  dev INTEGER NOT NULL DEFAULT 0,
  ino INTEGER NOT NULL DEFAULT 0,
  read_offset INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT '{}',
  updated_at INTEGER NOT NULL
);
CREATE TABLE usage_responses (
  dedupe_key TEXT PRIMARY KEY,
  agent TEXT NOT NULL,
  agent_session_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  model TEXT NOT NULL,
  at INTEGER NOT NULL,
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  cache_read INTEGER NOT NULL,
  cache_write_5m INTEGER NOT NULL,
  cache_write_1h INTEGER NOT NULL,
  web_search INTEGER NOT NULL,
  speed TEXT NOT NULL,
  tier TEXT NOT NULL,
  geo TEXT NOT NULL,
  imported INTEGER NOT NULL
);
CREATE INDEX usage_responses_at ON usage_responses(at);
CREATE TABLE usage_health (
  agent TEXT NOT NULL,
  version TEXT NOT NULL,
  lines_read INTEGER NOT NULL,
  lines_skipped INTEGER NOT NULL,
  responses INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  PRIMARY KEY (agent, version)
);
CREATE TABLE usage_plans (
  agent TEXT NOT NULL,
  name TEXT NOT NULL,
  price REAL NOT NULL,
  from_at INTEGER NOT NULL
);
CREATE TABLE usage_imports (
  at INTEGER NOT NULL,
  files INTEGER NOT NULL,
  responses INTEGER NOT NULL
);
INSERT INTO usage_sessions (session_id, workspace_id, project_id, agent, created_at, ended_at)
  SELECT s.id, s.workspace_id, w.project_id, s.agent_kind, s.created_at, s.ended_at
  FROM sessions s JOIN workspaces w ON w.id = s.workspace_id
  WHERE s.role = 'agent';
INSERT OR REPLACE INTO usage_names (id, kind, name, project_id)
  SELECT w.id, 'workspace', CASE WHEN w.title != '' THEN w.title ELSE w.name END, w.project_id
  FROM workspaces w
  WHERE EXISTS (SELECT 1 FROM sessions s WHERE s.workspace_id = w.id AND s.role = 'agent');
INSERT OR REPLACE INTO usage_names (id, kind, name, project_id)
  SELECT p.id, 'project', p.name, ''
  FROM projects p
  WHERE EXISTS (SELECT 1 FROM workspaces w JOIN sessions s ON s.workspace_id = w.id
                WHERE w.project_id = p.id AND s.role = 'agent');
)sql",
    // 11: fork pull requests, finished reviews, pull-request heads.
    R"sql(
ALTER TABLE workspaces ADD COLUMN pr_number INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN allow_fork_prs INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN finished_reviews TEXT NOT NULL DEFAULT 'remove';
CREATE TABLE pr_heads (
  project_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  head_commit TEXT NOT NULL,
  seen_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, number, head_commit)
);
)sql",
    // 12: why sessions were lost, and restores.
    R"sql(
ALTER TABLE sessions ADD COLUMN end_reason TEXT NOT NULL DEFAULT '';
ALTER TABLE sessions ADD COLUMN restore_outcome TEXT NOT NULL DEFAULT '';
ALTER TABLE sessions ADD COLUMN login_session TEXT NOT NULL DEFAULT '';
ALTER TABLE sessions ADD COLUMN restored_to TEXT NOT NULL DEFAULT '';
)sql",
    // 13: the user's order of projects, starting from case-insensitive name
    // order with ties broken by id.
    R"sql(
ALTER TABLE projects ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
UPDATE projects SET position = (
  SELECT count(*) FROM projects o
  WHERE lower(o.name) < lower(projects.name)
     OR (lower(o.name) = lower(projects.name) AND o.id < projects.id));
)sql",
};

}  // namespace

// The scripts lean on each other in ways the number alone does not show. Script 10 names a
// workspace from the title column that script 5 added: title 'Login' over name 'w1' is recorded as
// 'Login', and a workspace without a title as 'w1'. It copies only sessions whose role is 'agent',
// and only the names of workspaces and projects that have such a session. Its usage tables have no
// foreign keys, so deleting a session or workspace does not cascade to them. Changing an old
// script does not reach databases that already ran it; a change needs a new script at the end.
std::string_view MigrationScript(int n) {
  // Turns away 0, negative numbers and anything past the last version before the array is touched,
  // since each would index outside it. The bound and the array size are the same constant, so they
  // move together. Each script is a raw literal that starts with a line break, so an empty view
  // means a number out of range and not a migration with nothing to do. Raising kSchemaVersion
  // without adding a script would blur this: the array would compile with an empty last entry. The
  // empty view has a null data pointer, so check it before passing data() to a C function.
  if (n < 1 || n > kSchemaVersion) return {};
  // Versions count from 1 and the array from 0: n = 1 gives kMigrations[0], which creates
  // projects, and n = 13 gives kMigrations[12], which adds projects.position. That last script
  // numbers each project by how many sort before it: 'beta' with id a, 'Alpha' with id b and
  // 'alpha' with id c get 2, 0 and 1. Its subquery reads only name and id, so rows already updated
  // do not disturb the count. The returned view points into a string literal and stays valid for
  // the whole run of the program.
  return kMigrations[n - 1];
}

}  // namespace corvane::store

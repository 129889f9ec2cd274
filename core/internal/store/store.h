// Store: the daemon's one SQLite database (corvane.db), schema version 13.
//
//   auto st = store::Store::Open(ctx, paths.Database());
//   if (!st.ok()) return errs::Wrap(st.error(), "open store");
//   auto project = st->Projects().Project(ctx, id);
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
#include "core/internal/store/agent_sessions.h"
#include "core/internal/store/branches.h"
#include "core/internal/store/change_requests.h"
#include "core/internal/store/forge.h"
#include "core/internal/store/layouts.h"
#include "core/internal/store/plans.h"
#include "core/internal/store/projects.h"
#include "core/internal/store/sessions.h"
#include "core/internal/store/settings.h"
#include "core/internal/store/transcripts.h"
#include "core/internal/store/usage.h"
#include "core/internal/store/workspaces.h"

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

  // The queries, by table family; each value is a view of this connection
  // and must not outlive the Store.
  ProjectTable Projects() { return ProjectTable(conn_.get()); }
  WorkspaceTable Workspaces() { return WorkspaceTable(conn_.get()); }
  SessionTable Sessions() { return SessionTable(conn_.get()); }
  AgentSessionTable AgentSessions() { return AgentSessionTable(conn_.get()); }
  LayoutTable Layouts() { return LayoutTable(conn_.get()); }
  SettingTable Settings() { return SettingTable(conn_.get()); }
  BranchTable Branches() { return BranchTable(conn_.get()); }
  ChangeRequestTable ChangeRequests() { return ChangeRequestTable(conn_.get()); }
  ForgeTable Forge() { return ForgeTable(conn_.get()); }
  UsageTable Usage() { return UsageTable(conn_.get()); }
  TranscriptTable Transcripts() { return TranscriptTable(conn_.get()); }
  PlanTable Plans() { return PlanTable(conn_.get()); }

 private:
  explicit Store(std::unique_ptr<Conn> conn);

  std::unique_ptr<Conn> conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_STORE_H_

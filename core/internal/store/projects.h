// Projects: the user's repositories and folders, in the user's order.
// Reached as store.Projects(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_PROJECTS_H_
#define CORVANE_STORE_PROJECTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class ProjectTable {
 public:
  explicit ProjectTable(Conn* conn) : conn_(conn) {}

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

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_PROJECTS_H_

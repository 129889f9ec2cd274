// Branch history of workspaces, and following a checkout to another branch.
// Reached as store.Branches(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_BRANCHES_H_
#define CORVANE_STORE_BRANCHES_H_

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

class BranchTable {
 public:
  explicit BranchTable(Conn* conn) : conn_(conn) {}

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

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_BRANCHES_H_

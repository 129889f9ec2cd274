// Configured forge hosts, and the head commits seen for pull requests.
// Reached as store.Forge(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_FORGE_H_
#define CORVANE_STORE_FORGE_H_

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

class ForgeTable {
 public:
  explicit ForgeTable(Conn* conn) : conn_(conn) {}

  // Forge hosts.
  // By host.
  errs::Result<std::vector<ForgeHost>> ForgeHosts(const ctx::Context& ctx);
  // Inserts or replaces the whole row.
  errs::Error PutForgeHost(const ctx::Context& ctx, const ForgeHost& h);
  // ErrNotFound when the host has no row.
  errs::Error DeleteForgeHost(const ctx::Context& ctx, const std::string& host);

  // Pull-request heads.
  // Inserts the triple unless known; a known one keeps its first time.
  errs::Error RecordPRHead(const ctx::Context& ctx, const std::string& project_id, int64_t number,
                           const std::string& head_commit, clock::Time at);
  // Newest first, then by commit id.
  errs::Result<std::vector<std::string>> PRHeads(const ctx::Context& ctx, const std::string& project_id,
                                                 int64_t number);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_FORGE_H_

// The cached state of followed pull requests.
// Reached as store.ChangeRequests(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_CHANGE_REQUESTS_H_
#define CORVANE_STORE_CHANGE_REQUESTS_H_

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

class ChangeRequestTable {
 public:
  explicit ChangeRequestTable(Conn* conn) : conn_(conn) {}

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

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_CHANGE_REQUESTS_H_

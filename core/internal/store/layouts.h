// Pane layouts: one JSON text per workspace, stored as handed over.
// Reached as store.Layouts(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_LAYOUTS_H_
#define CORVANE_STORE_LAYOUTS_H_

#include <cstdint>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class LayoutTable {
 public:
  explicit LayoutTable(Conn* conn) : conn_(conn) {}

  errs::Error SetLayout(const ctx::Context& ctx, const std::string& workspace_id, const std::string& layout);
  // ErrNotFound when the workspace has no stored layout.
  errs::Result<std::string> Layout(const ctx::Context& ctx, const std::string& workspace_id);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_LAYOUTS_H_

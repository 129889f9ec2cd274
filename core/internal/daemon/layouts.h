// Layouts: the daemon's keeper of every workspace's pane layout.
//
// It reads a layout from the store the first time it is needed, repairs it
// against the workspace's sessions (tabs of unknown sessions dropped, known
// sessions without a tab given one), caches it, applies every change under
// one lock, stores the result and publishes pane_layout_changed (replayable,
// not durable). A stored text that cannot be read is copied aside into dir
// ("<workspace>-<unix seconds>-<id>.corrupt", mode 0600, never read back)
// and rebuilt from the sessions; a layout of a newer schema is served as
// stored, read-only, and never rewritten.
//
//   Layouts layouts(logger, &store, &bus, paths.CorruptLayouts());
//   layouts.LoadAll(ctx);  // once at start, before serving
//   auto next = layouts.Change(ctx, workspace_id, [&](const v1::PaneLayout& l) {
//     return layout::Apply(l, edit, ids::New);
//   });
//
// Thread-safe. The edit lock is held across a whole load or change, store
// calls and publication included, so it is taken before the bus lock;
// Snapshot takes only the lock of the cache, because the event service
// calls it under the bus lock.
#ifndef CORVANE_DAEMON_LAYOUTS_H_
#define CORVANE_DAEMON_LAYOUTS_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::store {
class Store;
}  // namespace corvane::store

namespace corvane::events {
class Bus;
}  // namespace corvane::events

namespace corvane::daemon {

// A change of a layout of a newer schema; FAILED_PRECONDITION at the RPC
// boundary.
inline const errs::Error ErrLayoutReadOnly =
    errs::New("the pane layout was written by a newer Corvane and is read-only");

class Layouts {
 public:
  struct View {
    v1::PaneLayout layout;
    // Written by a newer release; raw is then the text as stored.
    bool read_only = false;
    std::string raw;
  };

  // Takes the current layout and returns the new one, or why not.
  using Edit = std::function<errs::Result<v1::PaneLayout>(const v1::PaneLayout& current)>;

  Layouts(log::Logger logger, store::Store* store, events::Bus* bus, std::string dir);
  Layouts(const Layouts&) = delete;
  Layouts& operator=(const Layouts&) = delete;

  // The workspace's layout, loaded and repaired on first use. The store's
  // error for a workspace that does not exist ("store: not found").
  errs::Result<View> Get(const ctx::Context& ctx, const std::string& workspace_id);

  // Applies edit to the current layout, validates the result, and checks
  // that every session newly given a tab belongs to the workspace (else
  // `layout: invalid: session "s" is not in this workspace`). A result
  // equal to the current layout is returned as it is: nothing is stored or
  // published. ErrLayoutReadOnly for a layout of a newer schema.
  errs::Result<v1::PaneLayout> Change(const ctx::Context& ctx, const std::string& workspace_id, const Edit& edit);

  // Whether a session could be placed so (a read-only layout accepts any
  // placement); placement may be null.
  errs::Error CheckPlacement(const ctx::Context& ctx, const std::string& workspace_id,
                             const v1::LayoutPlacement* placement);

  // Gives a new session its tab as placement says, or at the default place
  // when the placement is refused as invalid. Never fails: it logs.
  void Place(const ctx::Context& ctx, const std::string& workspace_id, const std::string& session_id,
             const v1::LayoutPlacement* placement);

  // The session supervisor's close and restore hooks. Never fail: they log.
  void SessionClosed(const ctx::Context& ctx, const std::string& workspace_id, const std::string& session_id);
  void SessionRestored(const ctx::Context& ctx, const std::string& workspace_id, const std::string& old_id,
                       const std::string& new_id);

  // Drops the cached layout of a removed workspace.
  void Forget(const std::string& workspace_id);

  // The cached layouts of the given workspaces, in their order; workspaces
  // without a cached layout are left out.
  std::vector<v1::WorkspaceLayout> Snapshot(const std::vector<std::string>& workspace_ids) const;

  // Loads every workspace's layout once; failures are logged and skipped.
  void LoadAll(const ctx::Context& ctx);

 private:
  // A cached layout. One that a change published is shared with its event,
  // so that the cache and the bus's ring hold one copy of it.
  struct Entry {
    std::shared_ptr<const v1::PaneLayout> layout;
    bool read_only = false;
    std::string raw;
    // Passed Validate: every changed layout has; a loaded one is checked.
    bool valid = false;
  };
  using LayoutRef = std::shared_ptr<const v1::PaneLayout>;
  // An edit of a copy of the current layout in place, the copy on the
  // arena of the event that will publish it: a change of a layout of many
  // tabs then costs one copy and no allocation per tab. The current layout
  // is valid (the edit keeps it so); adds is the one session the edit may
  // give a tab, null for none.
  struct InPlaceEdit {
    std::function<errs::Error(v1::PaneLayout& copy)> apply;
    const std::string* adds = nullptr;
  };

  // The cached entry, loaded first when needed; valid while mu_ is held.
  errs::Result<const Entry*> GetLocked(const ctx::Context& ctx, const std::string& workspace_id);
  errs::Error Load(const ctx::Context& ctx, const std::string& workspace_id);
  // Change without a copy of the result, for callers that keep none.
  errs::Result<LayoutRef> ChangeShared(const ctx::Context& ctx, const std::string& workspace_id,
                                       const Edit& edit);
  // ChangeShared for an edit in place; a current layout that is not known
  // valid is validated, before an edit that adds and after any other.
  errs::Error ChangeInPlace(const ctx::Context& ctx, const std::string& workspace_id, const InPlaceEdit& edit);
  // Not found, or not of this workspace: the invalid session's error.
  errs::Error CheckSession(const ctx::Context& ctx, const std::string& workspace_id, std::string_view id);
  errs::Result<std::string> KeepCopy(const std::string& workspace_id, const std::string& text);
  // text: the layout's stored form, empty for a read-only one.
  void Cache(const std::string& workspace_id, Entry entry, std::string text);
  // The published layout, as the event holds it.
  LayoutRef Publish(const std::string& workspace_id, v1::PaneLayout l);

  log::Logger log_;
  store::Store* store_;
  events::Bus* bus_;
  std::string dir_;
  std::mutex mu_;                 // every load and change
  mutable std::shared_mutex viewMu_;  // view_ alone
  std::map<std::string, Entry> view_;
  // The stored form of each cached layout, so that a change that leaves
  // the layout as it was is told apart without a walk of its own; under mu_.
  std::map<std::string, std::string> text_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_LAYOUTS_H_

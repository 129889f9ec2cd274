/*
 * Keeps one pane layout per workspace in memory, in step with the store, and tells subscribers of
 * changes through the event bus. The first request for a workspace loads its layout and reconciles
 * it with the workspace's sessions; later ones are served from view_. Edits run under mu_ in a
 * fixed order: edit, check, encode, write to the store, publish, cache, so a failed step leaves
 * the cached layout as it was. text_ holds the encoded form last cached, by which an edit that
 * changes nothing is recognised. viewMu_ guards view_ against Snapshot, which does not take mu_.
 */
#include "core/internal/daemon/layouts.h"

#include <fcntl.h>
#include <unistd.h>

#include <google/protobuf/arena.h>

#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "core/internal/clock/time.h"
#include "core/internal/events/bus.h"
#include "core/internal/ids/ids.h"
#include "core/internal/layout/layout.h"
#include "core/internal/layout/placement.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/store.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/private_dir.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {

namespace {

// Built on first use and never destroyed, so the reference stays good for the whole life of the
// process.
const layout::NewID& NewIDs() {
  static const layout::NewID* fresh = new layout::NewID([] { return ids::New(); });
  return *fresh;
}

}  // namespace

// Reads nothing yet: the cache fills through Get, the edits and LoadAll, and dir is first touched
// when KeepCopy has something to put there.
Layouts::Layouts(log::Logger logger, store::Store* store, events::Bus* bus, std::string dir)
    : log_(std::move(logger)), store_(store), bus_(bus), dir_(std::move(dir)) {}

// The lock is held across a load as well, so two callers cannot both load, repair and publish the
// same workspace.
errs::Result<Layouts::View> Layouts::Get(const ctx::Context& ctx, const std::string& workspace_id) {
  std::lock_guard lock(mu_);
  auto entry = GetLocked(ctx, workspace_id);
  if (!entry.ok()) return entry.error();
  return View{*(*entry)->layout, (*entry)->read_only, (*entry)->raw};
}

// The caller must hold mu_. The returned entry lies inside view_ and is good only until the lock
// is released or Cache replaces it.
errs::Result<const Layouts::Entry*> Layouts::GetLocked(const ctx::Context& ctx, const std::string& workspace_id) {
  // The store is asked before the cache, so a workspace it no longer knows gives its error even
  // while a layout is still cached.
  auto workspace = store_->Workspaces().Workspace(ctx, workspace_id);
  if (!workspace.ok()) return workspace.error();
  // Only holders of mu_ write the cache, so reading it needs no other lock.
  if (auto it = view_.find(workspace_id); it != view_.end()) return &it->second;
  if (errs::Error err = Load(ctx, workspace_id)) return err;
  return &view_.at(workspace_id);
}

// Fills the cache for one workspace. An error on any path returns before Cache, so nothing is
// cached and the next request loads again.
errs::Error Layouts::Load(const ctx::Context& ctx, const std::string& workspace_id) {
  v1::PaneLayout l = layout::Empty();
  bool changed = false;
  auto text = store_->Layouts().Layout(ctx, workspace_id);
  if (!text.ok() && !errs::Is(text.error(), store::ErrNotFound)) return text.error();
  if (text.ok()) {
    auto decoded = layout::Decode(*text);
    if (!decoded.ok()) {
      // The copy must exist before the rebuilt layout overwrites the stored text below; when it
      // cannot be made, the load fails and the stored text stays untouched.
      auto copy = KeepCopy(workspace_id, *text);
      if (!copy.ok()) return errs::Errorf("keep unreadable layout of workspace {}: {}", workspace_id, copy.error());
      log_.Warn("stored pane layout is unreadable; kept a copy and rebuilt it",
                {{"workspace", workspace_id}, {"copy", *copy}, {"err", decoded.error()}});
      // Forces the write at the end even if the empty layout needs no further repair, so the
      // unreadable text is not met again at the next load.
      changed = true;
    } else if (decoded->read_only) {
      log_.Info("pane layout has a newer schema; serving it read-only",
                {{"workspace", workspace_id}, {"schema", decoded->layout.schema()}});
      // Cached as it came, without reconciling sessions or writing back. The empty text is never
      // compared, because both edit paths refuse a read-only entry first.
      Cache(workspace_id,
            Entry{std::make_shared<const v1::PaneLayout>(std::move(decoded->layout)), true, std::move(*text), false},
            "");
      return {};
    } else {
      l = std::move(decoded->layout);
    }
  }

  // The store's list of sessions decides: tabs of sessions it does not list go first, then Adopt
  // works on what is left, with the ids in the store's order.
  auto sessions = store_->Sessions().Sessions(ctx, store::SessionFilter{.WorkspaceID = workspace_id});
  if (!sessions.ok()) return sessions.error();
  std::set<std::string> known;
  std::vector<std::string> order;
  for (const store::Session& s : *sessions) {
    known.insert(s.ID);
    order.push_back(s.ID);
  }
  layout::Retained kept = layout::Retain(l, [&](const std::string& id) { return known.contains(id); });
  for (const std::string& id : kept.dropped) {
    log_.Info("dropped a tab of an unknown session from the pane layout", {{"workspace", workspace_id}, {"session", id}});
  }
  layout::Changed adopted = layout::Adopt(kept.layout, order, NewIDs());
  changed = changed || !kept.dropped.empty() || adopted.changed;

  auto encoded = layout::Encode(adopted.layout);
  if (!encoded.ok()) return encoded.error();
  // Validate returns an error, so no error means valid. An invalid layout is still cached and
  // served; the flag makes ChangeInPlace check it again.
  const bool valid = !layout::Validate(adopted.layout);
  // Nothing was repaired, so there is neither a store write nor an event. This also covers a
  // workspace with no stored layout for which Adopt had nothing to change.
  if (!changed) {
    Cache(workspace_id, Entry{std::make_shared<const v1::PaneLayout>(std::move(adopted.layout)), false, "", valid},
          std::move(*encoded));
    return {};
  }
  // Written before it is published: a failed write must not leave subscribers with a layout that
  // the store does not have.
  if (errs::Error err = store_->Layouts().SetLayout(ctx, workspace_id, *encoded)) return err;
  LayoutRef published = Publish(workspace_id, std::move(adopted.layout));
  Cache(workspace_id, Entry{std::move(published), false, "", valid}, std::move(*encoded));
  return {};
}

// Saves text in a new private file under dir_ and returns its path. The name joins workspace, Unix
// seconds and a fresh id, as in "w-1700000000-x.corrupt", so two copies made in the same second
// stay apart.
errs::Result<std::string> Layouts::KeepCopy(const std::string& workspace_id, const std::string& text) {
  if (errs::Error err = unixsock::EnsurePrivateDir(dir_)) return err;
  const std::string path =
      fmt::format("{}/{}-{}-{}.corrupt", dir_, workspace_id, clock::Now().Unix(), ids::New());
  // O_EXCL refuses a name that exists and O_NOFOLLOW a symbolic link, so no other file is
  // overwritten.
  sys::Fd f(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!f) return sys::Errno("create " + path, errno);
  errs::Error err = sys::WriteAll(f.get(), text);
  // release gives the descriptor up before close, or f's destructor would close it a second time.
  // The result of close counts because some write errors show only there.
  if (!err && close(f.release()) != 0) err = sys::Errno("close " + path, errno);
  if (err) {
    // A partial copy is removed, so a file that remains was written in full.
    unlink(path.c_str());
    return errs::Wrap(err, "write " + path);
  }
  return path;
}

// The caller must hold mu_, which alone guards text_; view_ needs viewMu_ too, as Snapshot reads
// it under that lock only.
void Layouts::Cache(const std::string& workspace_id, Entry entry, std::string text) {
  text_[workspace_id] = std::move(text);
  Entry old;
  {
    std::unique_lock lock(viewMu_);
    Entry& slot = view_[workspace_id];
    old = std::move(slot);
    slot = std::move(entry);
  }
  // The old layout may be the last copy of a large one: it goes outside
  // the lock that snapshots take.
}

// Moves the layout into an event and returns a reference to it there. Callers cache that
// reference, so the event and the cache share one layout.
Layouts::LayoutRef Layouts::Publish(const std::string& workspace_id, v1::PaneLayout l) {
  auto event = std::make_unique<v1::Event>();
  v1::WorkspaceLayout* changed = event->mutable_pane_layout_changed();
  changed->set_workspace_id(workspace_id);
  *changed->mutable_pane_layout() = std::move(l);
  events::PublishedRef published = bus_->Publish(std::move(event), /*durable=*/false);
  // Shares ownership of the whole event but points at the layout within it: the event lives as
  // long as anyone holds this reference.
  return LayoutRef(published, &published->event().pane_layout_changed().pane_layout());
}

errs::Result<v1::PaneLayout> Layouts::Change(const ctx::Context& ctx, const std::string& workspace_id,
                                             const Edit& edit) {
  auto changed = ChangeShared(ctx, workspace_id, edit);
  if (!changed.ok()) return changed.error();
  // Copies the layout, so the caller may alter its own without touching the cached one.
  return **changed;
}

// The edit builds a whole new layout, which is validated in full. The result is the layout now in
// force, which is the old one when the edit changed nothing.
errs::Result<Layouts::LayoutRef> Layouts::ChangeShared(const ctx::Context& ctx, const std::string& workspace_id,
                                                       const Edit& edit) {
  std::lock_guard lock(mu_);
  auto got = GetLocked(ctx, workspace_id);
  if (!got.ok()) return got.error();
  // The cached entry itself, not a copy: it stays as it is while mu_ is held.
  const Entry& current = **got;
  if (current.read_only) return ErrLayoutReadOnly;
  auto next = edit(*current.layout);
  if (!next.ok()) return next.error();
  if (errs::Error err = layout::Validate(*next)) return err;

  {
    // Only sessions the edit brings in are looked up: with a and b shown before and a, b and c
    // after, the store is asked about c alone. The views point into the two layouts, hence the
    // block that ends before next is moved away.
    const std::vector<std::string_view> before = layout::SessionViews(*current.layout);
    const absl::flat_hash_set<std::string_view> had(before.begin(), before.end());
    for (std::string_view id : layout::SessionViews(*next)) {
      if (had.contains(id)) continue;
      if (errs::Error err = CheckSession(ctx, workspace_id, id)) return err;
    }
  }

  // The stored form is canonical: equal texts are equal layouts.
  auto encoded = layout::Encode(*next);
  if (!encoded.ok()) return encoded.error();
  // Returns before the store write and the event, so an edit without effect costs subscribers
  // nothing.
  if (auto was = text_.find(workspace_id); was != text_.end() && was->second == *encoded) return current.layout;
  if (errs::Error err = store_->Layouts().SetLayout(ctx, workspace_id, *encoded)) return err;
  LayoutRef published = Publish(workspace_id, std::move(*next));
  // Copies the reference, which is still needed for the return. From here on current refers to the
  // new entry.
  Cache(workspace_id, Entry{published, false, "", true}, std::move(*encoded));
  return published;
}

// An unknown session and one of another workspace give the same ErrInvalid text; other store
// errors pass through unchanged.
errs::Error Layouts::CheckSession(const ctx::Context& ctx, const std::string& workspace_id, std::string_view id) {
  auto session = store_->Sessions().Session(ctx, std::string(id));
  if (!session.ok() && !errs::Is(session.error(), store::ErrNotFound)) return session.error();
  if (!session.ok() || session->WorkspaceID != workspace_id) {
    return errs::Errorf("{}: session {} is not in this workspace", layout::ErrInvalid, strfmt::Quote(id));
  }
  return {};
}

// Applies the edit to a copy built inside the event that will carry it, so the layout is not
// copied again for publishing. A layout known to be valid is not validated again afterwards: apply
// must keep a valid layout valid.
errs::Error Layouts::ChangeInPlace(const ctx::Context& ctx, const std::string& workspace_id,
                                   const InPlaceEdit& edit) {
  std::lock_guard lock(mu_);
  auto got = GetLocked(ctx, workspace_id);
  if (!got.ok()) return got.error();
  const Entry& current = **got;
  if (current.read_only) return ErrLayoutReadOnly;
  // An invalid layout may still go through an edit that adds no session, provided the result
  // validates below; closing a session can thus mend it.
  errs::Error invalid = current.valid ? errs::Error() : layout::Validate(*current.layout);
  // Only a valid layout is given a tab, as Apply refuses any other.
  if (invalid && edit.adds != nullptr) return invalid;

  // The arena's blocks are of a few sizes, at most 4 KB, which the heap
  // reuses as the ring lets go of old events (blocks sized to the layout
  // grew with it and left the heap with holes of every size), and the last
  // block of a layout of a hundred tabs is not half empty, as one of 8 KB
  // was, in each of the hundreds of events that the ring keeps.
  google::protobuf::ArenaOptions options;
  options.max_block_size = 4 << 10;
  auto arena = std::make_unique<google::protobuf::Arena>(options);
  // The event belongs to the arena and must not be deleted on its own. An early return frees both;
  // otherwise the arena goes to the bus together with the event.
  v1::Event* event = google::protobuf::Arena::CreateMessage<v1::Event>(arena.get());
  v1::WorkspaceLayout* changed = event->mutable_pane_layout_changed();
  changed->set_workspace_id(workspace_id);
  v1::PaneLayout& next = *changed->mutable_pane_layout();
  next.CopyFrom(*current.layout);
  if (errs::Error err = edit.apply(next)) return err;
  if (invalid) {
    if (errs::Error err = layout::Validate(next)) return err;
  }
  if (edit.adds != nullptr) {
    if (errs::Error err = CheckSession(ctx, workspace_id, *edit.adds)) return err;
  }

  auto encoded = layout::Encode(next);
  if (!encoded.ok()) return encoded.error();
  if (auto was = text_.find(workspace_id); was != text_.end() && was->second == *encoded) return {};
  if (errs::Error err = store_->Layouts().SetLayout(ctx, workspace_id, *encoded)) return err;
  events::PublishedRef published = bus_->Publish(std::move(arena), event, /*durable=*/false);
  LayoutRef ref(published, &published->event().pane_layout_changed().pane_layout());
  // Marked valid because the layout either started valid or has just passed Validate.
  Cache(workspace_id, Entry{std::move(ref), false, "", true}, std::move(*encoded));
  return {};
}

// Tests a placement without changing the layout. The answer may be out of date once mu_ is
// released, so Place has a fallback of its own.
errs::Error Layouts::CheckPlacement(const ctx::Context& ctx, const std::string& workspace_id,
                                    const v1::LayoutPlacement* placement) {
  std::lock_guard lock(mu_);
  auto current = GetLocked(ctx, workspace_id);
  if (!current.ok()) return current.error();
  const Entry& e = **current;
  // No error here, since Place leaves a read-only layout alone whatever the placement says.
  if (e.read_only) return {};
  if (e.valid) return layout::CheckPlacement(layout::KnownValid{*e.layout}, placement);
  return layout::CheckPlacement(*e.layout, placement);
}

void Layouts::Place(const ctx::Context& ctx, const std::string& workspace_id, const std::string& session_id,
                    const v1::LayoutPlacement* placement) {
  // The caller's cancellation no longer counts, so a call that ends midway does not leave the
  // session without its tab.
  const ctx::Context call = ctx::WithoutCancel(ctx);
  auto at = [&](const v1::LayoutPlacement* p) {
    return ChangeInPlace(call, workspace_id,
                         {[&](v1::PaneLayout& l) { return layout::AddSessionInPlace(l, session_id, p, NewIDs()); },
                          &session_id});
  };
  errs::Error err = at(placement);
  // A placement refused as invalid is tried once more without one, so the session still gets a
  // tab. Other errors, such as a failed store write, are not retried.
  if (err && placement != nullptr && errs::Is(err, layout::ErrInvalid)) err = at(nullptr);
  if (!err) return;
  if (errs::Is(err, ErrLayoutReadOnly)) {
    log_.Debug("session not placed in a read-only pane layout", {{"workspace", workspace_id}, {"session", session_id}});
    return;
  }
  log_.Warn("place session in pane layout", {{"workspace", workspace_id}, {"session", session_id}, {"err", err}});
}

void Layouts::SessionClosed(const ctx::Context& ctx, const std::string& workspace_id, const std::string& session_id) {
  errs::Error err = ChangeInPlace(ctx::WithoutCancel(ctx), workspace_id,
                                  {[&](v1::PaneLayout& l) {
                                    layout::RemoveSessionInPlace(l, session_id);
                                    return errs::Error();
                                  }});
  // ErrNotFound means that the workspace itself is gone, and its layout with it, so there is
  // nothing to report.
  if (!err || errs::Is(err, ErrLayoutReadOnly) || errs::Is(err, store::ErrNotFound)) return;
  log_.Warn("remove closed session from pane layout",
            {{"workspace", workspace_id}, {"session", session_id}, {"err", err}});
}

void Layouts::SessionRestored(const ctx::Context& ctx, const std::string& workspace_id, const std::string& old_id,
                              const std::string& new_id) {
  auto restored = ChangeShared(ctx::WithoutCancel(ctx), workspace_id,
                               [&](const v1::PaneLayout& l) -> errs::Result<v1::PaneLayout> {
                                 // Three cases: the new session takes the old one's place; it is
                                 // already shown, and returning l as it is leads to no write; or
                                 // it gets a tab of its own.
                                 layout::Changed replaced = layout::ReplaceSession(l, old_id, new_id);
                                 if (replaced.changed) return replaced.layout;
                                 const std::vector<std::string> shown = layout::Sessions(l);
                                 if (std::find(shown.begin(), shown.end(), new_id) != shown.end()) return l;
                                 return layout::AddSession(l, new_id, nullptr, NewIDs());
                               });
  if (restored.ok() || errs::Is(restored.error(), ErrLayoutReadOnly)) return;
  log_.Warn("give restored session its tab", {{"workspace", workspace_id}, {"session", new_id}, {"err", restored.error()}});
}

// Drops only what is in memory; the store is not touched. mu_ is taken before viewMu_, the same
// order as in an edit that reaches Cache, and reversing it could deadlock.
void Layouts::Forget(const std::string& workspace_id) {
  std::lock_guard lock(mu_);
  text_.erase(workspace_id);
  std::unique_lock view_lock(viewMu_);
  view_.erase(workspace_id);
}

// Waits for no store access, as it takes viewMu_ alone. Workspaces not yet cached are left out:
// asked for a, b and c with b not loaded, it returns a and c.
std::vector<v1::WorkspaceLayout> Layouts::Snapshot(const std::vector<std::string>& workspace_ids) const {
  std::shared_lock lock(viewMu_);
  std::vector<v1::WorkspaceLayout> out;
  for (const std::string& id : workspace_ids) {
    auto it = view_.find(id);
    if (it == view_.end()) continue;
    v1::WorkspaceLayout& l = out.emplace_back();
    l.set_workspace_id(id);
    *l.mutable_pane_layout() = *it->second.layout;
  }
  return out;
}

// Warms the cache so that Snapshot finds the layouts. A failure is logged and passed over; that
// workspace stays out of snapshots until a later request loads it.
void Layouts::LoadAll(const ctx::Context& ctx) {
  auto projects = store_->Projects().Projects(ctx);
  if (!projects.ok()) {
    log_.Warn("load layouts", {{"err", projects.error()}});
    return;
  }
  for (const store::Project& p : *projects) {
    auto workspaces = store_->Workspaces().Workspaces(ctx, p.ID);
    if (!workspaces.ok()) {
      log_.Warn("load layouts", {{"project", p.ID}, {"err", workspaces.error()}});
      continue;
    }
    for (const store::Workspace& w : *workspaces) {
      if (auto got = Get(ctx, w.ID); !got.ok()) log_.Warn("load layout", {{"workspace", w.ID}, {"err", got.error()}});
    }
  }
}

}  // namespace corvane::daemon

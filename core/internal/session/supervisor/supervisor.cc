/*
 * Drives sessions from the start of the watch loop to their removal, with the state shared through
 * st_. Kill and StopWorkspace mark the runtimes as killed, let Watch stop them and leave removal
 * to Close, which takes the session out of memory first and deletes its row afterwards. SetViewed
 * builds on AckSession and may end by starting a background restore. The lock st_->mu is taken
 * only in short blocks and let go before store calls and waits.
 */
#include "core/internal/session/supervisor/supervisor.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/internal/loop/loop.h"
#include "core/internal/paths/join.h"
#include "core/internal/wire/rows.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/agent_hooks.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/input.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/session/supervisor/watch.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "corvane/session/v1/control.pb.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/notification.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::session::supervisor {

namespace {

// Removes path; a missing file is no failure.
errs::Error RemoveFile(const std::string& path) {
  // ENOENT counts as success, so a Close repeated after a partial failure is not troubled by a log
  // that is already gone.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return sys::Errno("remove " + path, errno);
  return {};
}

}  // namespace

// The state is made first because the other objects keep working on it, and Input comes before the
// two objects that take it. Members are built in the order the class declares them and destroyed
// in reverse, so that order must stay in step with this one.
Supervisor::Supervisor(Config config)
    : st_(std::make_unique<State>(std::move(config))),
      input_(std::make_unique<supervisor::Input>(*st_)),
      attachments_(std::make_unique<supervisor::Attachments>(*st_, *input_)),
      hooks_(std::make_unique<AgentHooks>(*st_)),
      watch_(std::make_unique<Watch>(*st_, *input_,
                                     [this](const std::shared_ptr<Runtime>& rt, std::optional<clock::Time> started,
                                            std::optional<clock::Time> exited, int32_t code) {
                                       // The fallback start runs only when ResumeFailed judges
                                       // this exit to be a failed resume; other exits pass through
                                       // without effect.
                                       if (ResumeFailed(rt, started, exited, code)) StartFallback(rt->id);
                                     })) {}

errs::Result<std::unique_ptr<Supervisor>> Supervisor::New(Config config) {
  // The constructor is private, so make_unique cannot reach it. On the error returns below, the
  // destructor runs Shutdown, which copes with a missing loop because it touches the loop only
  // when the thread is joinable.
  std::unique_ptr<Supervisor> s(new Supervisor(std::move(config)));
  auto loop = loop::Loop::New();
  if (!loop.ok()) return loop.error();
  State& st = *s->st_;
  st.loop = std::move(*loop);
  try {
    // The thread holds a plain pointer to the loop, so it must be joined before the state that
    // owns the loop is destroyed; Shutdown does this.
    st.loop_thread = std::thread([l = st.loop.get()] { (void)l->Run(); });
  } catch (const std::system_error& e) {
    return errs::Errorf("start watch thread: {}", e.what());
  }
  return s;
}

Supervisor::~Supervisor() { Shutdown(); }

void Supervisor::Shutdown() {
  std::vector<std::shared_ptr<Runtime>> all;
  {
    std::lock_guard lock(st_->mu);
    // Testing and setting closed under one lock lets a single caller do the work; the destructor's
    // call after an explicit Shutdown returns here.
    if (st_->closed) return;
    st_->closed = true;
    // The runtimes are copied out so that Unwatch can be called without the lock, and the shared
    // pointers keep them alive meanwhile.
    for (auto& [id, rt] : st_->sessions) all.push_back(rt);
  }
  // The order matters: cancelling base and unwatching lets the tasks finish, and they are waited
  // for while the loop still runs. Only then is the loop stopped and joined, so FlushEnds cannot
  // overlap a retry on the loop thread.
  st_->cancel_base();
  for (auto& rt : all) watch_->Unwatch(rt);
  st_->tasks.Wait();
  if (st_->loop_thread.joinable()) {
    st_->loop->Post([l = st_->loop.get()] { l->Stop(); });
    st_->loop_thread.join();
  }
  st_->FlushEnds();
}

// ---- Reading ----

errs::Result<corvane::v1::Session> Supervisor::Get(const ctx::Context& ctx, const std::string& id) {
  auto row = st_->Row(ctx, id);
  if (!row.ok()) return row.error();
  return st_->ToProto(*row);
}

errs::Result<std::vector<corvane::v1::Session>> Supervisor::List(const ctx::Context& ctx, const std::string& workspace_id,
                                                         bool include_ended) {
  // Live is the inverse of include_ended: asking for ended sessions switches the filter off.
  auto rows = st_->Rows(ctx, {.WorkspaceID = workspace_id, .Live = !include_ended});
  if (!rows.ok()) return rows.error();
  std::vector<corvane::v1::Session> out;
  out.reserve(rows->size());
  for (store::Session& row : *rows) out.push_back(st_->ToProto(std::move(row)));
  return out;
}

int Supervisor::Live() {
  std::lock_guard lock(st_->mu);
  return st_->live;
}

// ---- Kill and close ----

errs::Result<corvane::v1::Session> Supervisor::Kill(const ctx::Context& ctx, const std::string& id, bool force,
                                           bool close_after) {
  auto row = st_->Row(ctx, id);
  if (!row.ok()) return row.error();
  if (!row->EndedAt) {
    std::shared_ptr<Runtime> rt = watch_->Start(id, "");
    {
      std::lock_guard lock(st_->mu);
      // Set before Stop, so the mark is already there when the end that Stop brings about is
      // handled.
      rt->killed = true;
    }
    if (errs::Error err = watch_->Stop(ctx, {{id, rt}}, force)) return err;
    // The first row predates the stop, so it is read again to pick up the recorded end. If the
    // session is still running, a plain Kill returns it that way, while close_after makes Close
    // fail with ErrRunning.
    row = st_->Row(ctx, id);
    if (!row.ok()) return row.error();
  }
  // Converted before Close, which erases the runtime holding the live title and attach count.
  corvane::v1::Session s = st_->ToProto(*row);
  if (close_after) {
    if (errs::Error err = Close(ctx, id)) return err;
  }
  return s;
}

errs::Error Supervisor::Close(const ctx::Context& ctx, const std::string& id) {
  // The end goes into the store before the row goes: it also ends the
  // session's usage row.
  if (errs::Error err = st_->LandEnd(ctx, id)) return err;
  // Read from the store itself, not through Row, so the check rests on an end that has really been
  // written.
  auto row = st_->c.Store->Sessions().Session(ctx, id);
  if (!row.ok()) return row.error();
  if (!row->EndedAt) return errs::Errorf("{}: session {}", ErrRunning, id);
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard lock(st_->mu);
    if (auto it = st_->sessions.find(id); it != st_->sessions.end()) {
      rt = it->second;
      st_->sessions.erase(it);
      // counted tells whether this runtime is still part of live. With live at 3, closing a
      // counted one gives 2, while one already taken off leaves 3; clearing the flag prevents a
      // second decrement.
      if (rt->counted) st_->live--;
      rt->counted = false;
    }
    hooks_->DropLocked(id);
  }
  if (rt) {
    watch_->Unwatch(rt);
    // Waits, without the lock, until the runtime reports done; only then is the held prompt wiped.
    rt->done.ctx.Wait();
    std::lock_guard lock(st_->mu);
    Wipe(rt->prompt);
  }
  // A lost session's host is not called. For others a failed release is only logged and the close
  // goes on.
  if (row->Status != "lost") {
    if (errs::Error err = st_->Release(ctx, id)) st_->log.Debug("release session", {{"session", id}, {"err", err}});
  }
  if (errs::Error err = RemoveFile(paths::Join({st_->c.Paths.Run, id + ".log"}))) {
    st_->log.Warn("remove session log", {{"session", id}, {"err", err}});
  }
  attachments_->Remove(id);
  if (errs::Error err = st_->c.Store->Sessions().DeleteSession(ctx, id)) {
    // Another Close may have deleted the row in the meantime. That counts as success, and
    // returning here keeps OnClose and the removal event from being repeated.
    if (errs::Is(err, store::ErrNotFound)) return {};
    return err;
  }
  if (st_->c.Notifications != nullptr) st_->c.Notifications->MarkSessionRead(id);
  if (st_->c.OnClose) st_->c.OnClose(ctx, row->WorkspaceID, id);
  if (st_->c.Bus != nullptr) {
    auto ev = std::make_unique<corvane::v1::Event>();
    ev->set_session_removed(id);
    st_->c.Bus->Publish(std::move(ev), /*durable=*/true);
  }
  return {};
}

errs::Error Supervisor::StopWorkspace(const ctx::Context& ctx, const std::string& workspace_id) {
  // No Live filter is set, because sessions that have already ended must be closed too.
  auto rows = st_->Rows(ctx, {.WorkspaceID = workspace_id});
  if (!rows.ok()) return rows.error();
  // All sessions are signalled and waited for together, so the whole stop
  // takes as long as one Kill.
  std::vector<std::pair<std::string, std::shared_ptr<Runtime>>> live;
  for (const store::Session& row : *rows) {
    if (row.EndedAt) continue;
    std::shared_ptr<Runtime> rt = watch_->Start(row.ID, "");
    {
      std::lock_guard lock(st_->mu);
      rt->killed = true;
    }
    live.emplace_back(row.ID, rt);
  }
  std::vector<errs::Error> failures;
  // An error from the shared stop returns before anything is closed, so the rows stay for another
  // attempt.
  if (errs::Error err = watch_->Stop(ctx, live, /*force=*/false)) return err;
  for (const store::Session& row : *rows) {
    // One failed close does not hold back the rest; two failures give a text of two lines, in row
    // order.
    if (errs::Error err = Close(ctx, row.ID)) failures.push_back(errs::Errorf("stop session {}: {}", row.ID, err));
  }
  if (failures.empty()) return {};
  std::string text;
  for (const errs::Error& f : failures) text += (text.empty() ? "" : "\n") + f.message();
  return errs::Join(text, failures);
}

// ---- Attention, viewing, input ----

errs::Result<corvane::v1::Session> Supervisor::AckSession(const ctx::Context& ctx, const std::string& id) {
  auto cleared = st_->c.Store->Sessions().AckSession(ctx, id);
  if (!cleared.ok()) return cleared.error();
  auto row = st_->Row(ctx, id);
  if (!row.ok()) return row.error();
  // The row was read after the flag was cleared, so the event carries the new state. Acknowledging
  // again publishes nothing.
  if (*cleared) st_->PublishChanged(*row, /*durable=*/true);
  return st_->ToProto(*row);
}

errs::Error Supervisor::SetViewed(const ctx::Context& ctx, const std::string& id) {
  if (id.empty()) {
    if (st_->c.Notifications != nullptr) st_->c.Notifications->SetViewed("");
    return {};
  }
  // An unknown id fails here, before the viewed session changes. The row also supplies the
  // workspace id and the restore decision below.
  auto row = st_->Row(ctx, id);
  if (!row.ok()) return row.error();
  if (st_->c.Notifications != nullptr) st_->c.Notifications->SetViewed(id);
  if (auto acked = AckSession(ctx, id); !acked.ok()) return acked.error();
  if (st_->c.Notifications != nullptr) st_->c.Notifications->MarkSessionRead(id);
  if (errs::Error err = st_->c.Store->Workspaces().SetLastViewed(ctx, row->WorkspaceID, NowMilli())) return err;
  if (st_->c.Workspaces != nullptr) {
    // Through the manager: a row read here could otherwise be published
    // after an archive or rename of it and hide that change.
    if (errs::Error err = st_->c.Workspaces->Republish(ctx, row->WorkspaceID)) return err;
  } else if (st_->c.Bus != nullptr) {
    auto ws = st_->c.Store->Workspaces().Workspace(ctx, row->WorkspaceID);
    if (!ws.ok()) return ws.error();
    auto ev = std::make_unique<corvane::v1::Event>();
    *ev->mutable_workspace_changed() = wire::WorkspaceToProto(*ws);
    st_->c.Bus->Publish(std::move(ev), /*durable=*/false);
  }
  // Comes last and in the background, so the caller does not wait for a new session to start and
  // an earlier error means no restore.
  if (RestoreOnOpen(*row)) RestoreInBackground(id, /*after_failed_resume=*/false);
  return {};
}

}  // namespace corvane::session::supervisor

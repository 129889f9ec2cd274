#include "core/internal/session/supervisor/supervisor.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/internal/loop/loop.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/convert.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/title.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "corvane/session/v1/control.pb.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/notification.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::supervisor {

namespace {

clock::Time NowMilli() { return clock::Now().Truncate(std::chrono::milliseconds(1)); }

// Removes path; a missing file is no failure.
errs::Error RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return sys::Errno("remove " + path, errno);
  return {};
}

}  // namespace

Supervisor::Supervisor(Config config) : c_(std::move(config)), log_(c_.Log) {
  if (c_.KillGrace <= clock::Duration::zero()) c_.KillGrace = kKillGrace;
  auto [base, cancel] = ctx::WithCancel(ctx::Background());
  base_ = base;
  cancel_base_ = cancel;
}

errs::Result<std::unique_ptr<Supervisor>> Supervisor::New(Config config) {
  std::unique_ptr<Supervisor> s(new Supervisor(std::move(config)));
  auto loop = loop::Loop::New();
  if (!loop.ok()) return loop.error();
  s->loop_ = std::move(*loop);
  try {
    s->loop_thread_ = std::thread([l = s->loop_.get()] { (void)l->Run(); });
  } catch (const std::system_error& e) {
    return errs::Errorf("start watch thread: {}", e.what());
  }
  return s;
}

Supervisor::~Supervisor() { Shutdown(); }

void Supervisor::Shutdown() {
  std::vector<std::shared_ptr<Runtime>> all;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& [id, rt] : sessions_) all.push_back(rt);
  }
  cancel_base_();
  for (auto& rt : all) StopWatch(rt);
  tasks_.Wait();
  if (loop_thread_.joinable()) {
    loop_->Post([l = loop_.get()] { l->Stop(); });
    loop_thread_.join();
  }
  FlushEnds();
}

// ---- Wire form and publishing ----

v1::Session Supervisor::ToProto(const store::Session& row) {
  v1::Session s = rpc::SessionToProto(row);
  if (row.Status != "lost") s.set_io_socket(paths::Join({c_.Paths.Run, row.ID + ".io"}));
  {
    std::lock_guard lock(mu_);
    if (auto it = sessions_.find(row.ID); it != sessions_.end()) {
      s.set_title(it->second->title);
      s.set_attaches(it->second->attaches);
    }
  }
  s.set_title(strfmt::ToValidUTF8(s.title()));
  s.set_display_title(DisplayTitle(s.title(), row.AgentKind, row.Role));
  return s;
}

void Supervisor::PublishChanged(const store::Session& row, bool durable) {
  if (c_.Bus == nullptr) return;
  auto ev = std::make_unique<v1::Event>();
  *ev->mutable_session_changed() = ToProto(row);
  c_.Bus->Publish(std::move(ev), durable);
}

void Supervisor::Reread(const ctx::Context& ctx, const std::string& id, bool durable) {
  auto row = Row(ctx, id);
  if (!row.ok()) {
    log_.Warn("read session", {{"session", id}, {"err", row.error()}});
    return;
  }
  PublishChanged(*row, durable);
}

void Supervisor::Notify(const ctx::Context& ctx, const std::string& id, std::string workspace_id,
                        const std::string& title, const std::string& body) {
  if (workspace_id.empty()) {
    auto row = c_.Store->Session(ctx, id);
    if (!row.ok()) {
      log_.Warn("read session", {{"session", id}, {"err", row.error()}});
      return;
    }
    workspace_id = row->WorkspaceID;
  }
  if (c_.Notifications == nullptr) return;
  c_.Notifications->Add({.session_id = id,
                         .workspace_id = workspace_id,
                         .title = title,
                         .body = body,
                         .source = v1::NOTIFICATION_SOURCE_OSC});
}

// ---- Reading ----

errs::Result<v1::Session> Supervisor::Get(const ctx::Context& ctx, const std::string& id) {
  auto row = Row(ctx, id);
  if (!row.ok()) return row.error();
  return ToProto(*row);
}

errs::Result<std::vector<v1::Session>> Supervisor::List(const ctx::Context& ctx, const std::string& workspace_id,
                                                         bool include_ended) {
  auto rows = Rows(ctx, {.WorkspaceID = workspace_id, .Live = !include_ended});
  if (!rows.ok()) return rows.error();
  std::vector<v1::Session> out;
  out.reserve(rows->size());
  for (const store::Session& row : *rows) out.push_back(ToProto(row));
  return out;
}

int Supervisor::Live() {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& [id, rt] : sessions_) n += rt->IsEnded() ? 0 : 1;
  return n;
}

// ---- Kill and close ----

errs::Result<bool> Supervisor::WaitEnded(const ctx::Context& ctx, const std::shared_ptr<Runtime>& rt,
                                         clock::Duration d) {
  auto ended = rt->ended.ctx.DoneFd();
  auto caller = ctx.DoneFd();
  if (!ended.ok()) return ended.error();
  if (!caller.ok()) return caller.error();
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (rt->IsEnded()) return true;
    if (errs::Error err = ctx.Err()) return err;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{*ended, POLLIN, 0}, {*caller, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return sys::Errno("poll", errno);
  }
}

errs::Error Supervisor::Stop(const ctx::Context& ctx,
                             const std::vector<std::pair<std::string, std::shared_ptr<Runtime>>>& live, bool force) {
  struct Step {
    int signo;
    clock::Duration wait;
  };
  const Step steps[] = {{force ? SIGKILL : SIGHUP, c_.KillGrace}, {SIGKILL, kKillWait}};
  for (const Step& step : steps) {
    bool all_ended = true;
    for (const auto& [id, rt] : live) {
      if (rt->IsEnded()) continue;
      all_ended = false;
      if (errs::Error err = Signal(ctx, id, step.signo)) {
        log_.Warn("signal session", {{"session", id}, {"signal", step.signo}, {"err", err}});
      }
    }
    if (all_ended) return {};
    // One deadline for all of them.
    const auto deadline = std::chrono::steady_clock::now() + step.wait;
    for (const auto& [id, rt] : live) {
      auto left = deadline - std::chrono::steady_clock::now();
      auto ended = WaitEnded(ctx, rt, std::max(left, std::chrono::steady_clock::duration::zero()));
      if (!ended.ok()) return ended.error();
    }
  }
  return {};
}

errs::Result<v1::Session> Supervisor::Kill(const ctx::Context& ctx, const std::string& id, bool force,
                                           bool close_after) {
  auto row = Row(ctx, id);
  if (!row.ok()) return row.error();
  if (!row->EndedAt) {
    std::shared_ptr<Runtime> rt = StartWatch(id, "");
    {
      std::lock_guard lock(mu_);
      rt->killed = true;
    }
    if (errs::Error err = Stop(ctx, {{id, rt}}, force)) return err;
    row = Row(ctx, id);
    if (!row.ok()) return row.error();
  }
  v1::Session s = ToProto(*row);
  if (close_after) {
    if (errs::Error err = Close(ctx, id)) return err;
  }
  return s;
}

errs::Error Supervisor::Close(const ctx::Context& ctx, const std::string& id) {
  // The end goes into the store before the row goes: it also ends the
  // session's usage row.
  if (errs::Error err = LandEnd(ctx, id)) return err;
  auto row = c_.Store->Session(ctx, id);
  if (!row.ok()) return row.error();
  if (!row->EndedAt) return errs::Errorf("{}: session {}", ErrRunning, id);
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard lock(mu_);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
      rt = it->second;
      sessions_.erase(it);
    }
    DropAgentLocked(id);
  }
  if (rt) {
    StopWatch(rt);
    rt->done.ctx.Wait();
    std::lock_guard lock(mu_);
    Wipe(rt->prompt);
  }
  if (row->Status != "lost") {
    if (errs::Error err = Release(ctx, id)) log_.Debug("release session", {{"session", id}, {"err", err}});
  }
  if (errs::Error err = RemoveFile(paths::Join({c_.Paths.Run, id + ".log"}))) {
    log_.Warn("remove session log", {{"session", id}, {"err", err}});
  }
  RemoveAttachments(id);
  if (errs::Error err = c_.Store->DeleteSession(ctx, id)) {
    if (errs::Is(err, store::ErrNotFound)) return {};
    return err;
  }
  if (c_.Notifications != nullptr) c_.Notifications->MarkSessionRead(id);
  if (c_.OnClose) c_.OnClose(ctx, row->WorkspaceID, id);
  if (c_.Bus != nullptr) {
    auto ev = std::make_unique<v1::Event>();
    ev->set_session_removed(id);
    c_.Bus->Publish(std::move(ev), /*durable=*/true);
  }
  return {};
}

errs::Error Supervisor::StopWorkspace(const ctx::Context& ctx, const std::string& workspace_id) {
  auto rows = Rows(ctx, {.WorkspaceID = workspace_id});
  if (!rows.ok()) return rows.error();
  // All sessions are signalled and waited for together, so the whole stop
  // takes as long as one Kill.
  std::vector<std::pair<std::string, std::shared_ptr<Runtime>>> live;
  for (const store::Session& row : *rows) {
    if (row.EndedAt) continue;
    std::shared_ptr<Runtime> rt = StartWatch(row.ID, "");
    {
      std::lock_guard lock(mu_);
      rt->killed = true;
    }
    live.emplace_back(row.ID, rt);
  }
  std::vector<errs::Error> failures;
  if (errs::Error err = Stop(ctx, live, /*force=*/false)) return err;
  for (const store::Session& row : *rows) {
    if (errs::Error err = Close(ctx, row.ID)) failures.push_back(errs::Errorf("stop session {}: {}", row.ID, err));
  }
  if (failures.empty()) return {};
  std::string text;
  for (const errs::Error& f : failures) text += (text.empty() ? "" : "\n") + f.message();
  return errs::Join(text, failures);
}

// ---- Attention, viewing, input ----

errs::Result<v1::Session> Supervisor::AckSession(const ctx::Context& ctx, const std::string& id) {
  auto cleared = c_.Store->AckSession(ctx, id);
  if (!cleared.ok()) return cleared.error();
  auto row = Row(ctx, id);
  if (!row.ok()) return row.error();
  if (*cleared) PublishChanged(*row, /*durable=*/true);
  return ToProto(*row);
}

errs::Error Supervisor::SetViewed(const ctx::Context& ctx, const std::string& id) {
  if (id.empty()) {
    if (c_.Notifications != nullptr) c_.Notifications->SetViewed("");
    return {};
  }
  auto row = Row(ctx, id);
  if (!row.ok()) return row.error();
  if (c_.Notifications != nullptr) c_.Notifications->SetViewed(id);
  if (auto acked = AckSession(ctx, id); !acked.ok()) return acked.error();
  if (c_.Notifications != nullptr) c_.Notifications->MarkSessionRead(id);
  if (errs::Error err = c_.Store->SetLastViewed(ctx, row->WorkspaceID, NowMilli())) return err;
  auto ws = c_.Store->Workspace(ctx, row->WorkspaceID);
  if (!ws.ok()) return ws.error();
  if (c_.Bus != nullptr) {
    auto ev = std::make_unique<v1::Event>();
    *ev->mutable_workspace_changed() =
        c_.Workspaces != nullptr ? c_.Workspaces->Proto(*ws) : rpc::WorkspaceToProto(*ws);
    c_.Bus->Publish(std::move(ev), /*durable=*/false);
  }
  if (RestoreOnOpen(*row)) RestoreInBackground(id, /*after_failed_resume=*/false);
  return {};
}

errs::Error Supervisor::SendInput(const ctx::Context& ctx, const std::string& id, std::string_view data) {
  if (data.size() > kMaxInput) {
    return errs::Errorf("{}: input of {} bytes exceeds {}", ErrInvalid, data.size(), kMaxInput);
  }
  auto row = Row(ctx, id);
  if (!row.ok()) return row.error();
  if (row->EndedAt) return errs::Errorf("{}: session {}", ErrEnded, id);
  errs::Error err = Input(ctx, id, data);
  if (!err) return {};
  switch (rpc::Code(err)) {
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return errs::Errorf("{}: session {}", ErrInputFull, id);
    case grpc::StatusCode::FAILED_PRECONDITION:
      return errs::Errorf("{}: session {}", ErrEnded, id);
    case grpc::StatusCode::UNIMPLEMENTED:
      return ErrTooOld;
    default:
      return errs::Errorf("send input to session {}: {}", id, err);
  }
}

errs::Error Supervisor::Paste(const ctx::Context& ctx, const std::string& id, std::string_view text) {
  if (text.size() > kMaxPaste) return errs::Errorf("{}: paste of {} bytes exceeds {}", ErrInvalid, text.size(), kMaxPaste);
  std::string clean = SanitizePrompt(text);
  if (clean.empty()) return errs::Errorf("{}: nothing to paste", ErrInvalid);
  auto row = Row(ctx, id);
  if (!row.ok()) {
    Wipe(clean);
    return row.error();
  }
  if (!row->EndedAt && row->Status == "starting") {
    Wipe(clean);
    return errs::Errorf("{}: session {}", ErrNotStarted, id);
  }
  std::string paste = Bracketed(clean);
  Wipe(clean);
  errs::Error err = SendInput(ctx, id, paste);
  Wipe(paste);
  return err;
}

}  // namespace corvane::supervisor

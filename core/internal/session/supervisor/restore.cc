// Restore and resume: an ended session replaced by a new one in its place,
// an agent continuing its conversation where its definition allows.
#include <sys/stat.h>

#include <regex>

#include "core/internal/loop/task_loop.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "corvane/v1/session.pb.h"

namespace corvane::supervisor {

namespace {

// A conversation id that may be handed to a resume command.
bool ValidAgentSessionID(const std::string& id) {
  static const std::regex kPattern("^[A-Za-z0-9_][A-Za-z0-9_-]{0,127}$");
  return std::regex_match(id, kPattern);
}

// The folder when it is an absolute path of an existing directory, else
// empty (creation's default folder).
std::string RestoreDir(const std::string& dir) {
  struct stat st;
  if (dir.empty() || dir[0] != '/' || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

bool LostToRestart(const store::Session& row) {
  return row.Status == "lost" && row.EndReason == "restart" && row.Role != "server";
}

}  // namespace

errs::Result<v1::Session> Supervisor::Restore(const ctx::Context& ctx, const std::string& id) {
  if (id.empty()) return errs::Errorf("{}: a session id is needed", ErrInvalid);
  return RestoreOne(ctx, id, /*after_failed_resume=*/false);
}

errs::Result<std::vector<v1::Session>> Supervisor::RestoreAll(const ctx::Context& ctx) {
  auto rows = Rows(ctx, {});
  if (!rows.ok()) return rows.error();
  std::vector<v1::Session> restored;
  std::vector<errs::Error> failures;
  for (const store::Session& row : *rows) {
    if (!LostToRestart(row)) continue;
    if (errs::Error err = ctx.Err()) {
      failures.push_back(err);
      break;
    }
    auto s = RestoreOne(ctx, row.ID, /*after_failed_resume=*/false);
    if (s.ok()) {
      restored.push_back(std::move(*s));
      continue;
    }
    if (errs::Is(s.error(), ErrRestoring) || errs::Is(s.error(), store::ErrNotFound)) continue;
    log_.Warn("restore session", {{"session", row.ID}, {"err", s.error()}});
    failures.push_back(errs::Errorf("restore session {}: {}", row.ID, s.error()));
  }
  if (!restored.empty() || failures.empty()) return restored;
  std::string text;
  for (const errs::Error& f : failures) text += (text.empty() ? "" : "\n") + f.message();
  return errs::Join(text, failures);
}

errs::Result<v1::Session> Supervisor::RestoreOne(const ctx::Context& ctx, const std::string& id,
                                                 bool after_failed_resume) {
  {
    std::lock_guard lock(mu_);
    if (!restoring_.insert(id).second) return errs::Errorf("{}: session {}", ErrRestoring, id);
  }
  struct Unmark {
    Supervisor* s;
    const std::string& id;
    ~Unmark() {
      std::lock_guard lock(s->mu_);
      s->restoring_.erase(id);
    }
  } unmark{this, id};

  // The store must know the end before a replacement can claim it.
  if (errs::Error err = LandEnd(ctx, id)) return err;
  auto old = Row(ctx, id);
  if (!old.ok()) return old.error();
  if (!old->EndedAt) return errs::Errorf("{}: session {}", ErrRunning, id);
  if (!old->RestoredTo.empty()) return FinishRestore(ctx, *old);
  auto ws = c_.Store->Workspace(ctx, old->WorkspaceID);
  if (!ws.ok()) return ws.error();

  CreateRequest req{.WorkspaceID = old->WorkspaceID, .Role = old->Role, .AgentKind = old->AgentKind};
  req.StartOnAttach = true;
  RestoreSpec spec{.Cwd = RestoreDir(old->Cwd),
                   .Outcome = after_failed_resume ? "fresh_after_failed_resume" : "fresh",
                   .Replaces = id};
  if (old->Role == "agent") {
    auto it = c_.User.Agents.find(old->AgentKind);
    bool resumable = it != c_.User.Agents.end() && !it->second.Resume.empty() && !old->AgentSessionID.empty();
    if (resumable && !ValidAgentSessionID(old->AgentSessionID)) {
      log_.Warn("stored agent session id is not valid; starting fresh", {{"session", id}, {"agent", old->AgentKind}});
      resumable = false;
    }
    if (resumable && !after_failed_resume) {
      for (const std::string& a : it->second.Resume) {
        req.Command.push_back(a == "{session_id}" ? old->AgentSessionID : a);
      }
      spec.AgentSessionID = old->AgentSessionID;
      spec.Outcome = "resumed";
    }
  } else if (old->Role == "server") {
    req.Command = old->Command;
  }

  auto created = Spawn(ctx, req, &spec);
  if (!created.ok()) {
    if (errs::Is(created.error(), store::ErrAlreadyRestored)) {
      auto again = c_.Store->Session(ctx, id);
      if (again.ok() && !again->RestoredTo.empty()) return FinishRestore(ctx, *again);
    }
    return created.error();
  }
  store::Session marked = *old;
  marked.RestoredTo = created->id();
  if (auto finished = FinishRestore(ctx, marked); !finished.ok()) {
    log_.Warn("finish restoring session", {{"session", id}, {"err", finished.error()}});
  }
  log_.Info("session restored", {{"session", id},
                                 {"new_session", created->id()},
                                 {"role", old->Role},
                                 {"outcome", spec.Outcome},
                                 {"workspace", old->WorkspaceID}});
  return created;
}

errs::Result<v1::Session> Supervisor::FinishRestore(const ctx::Context& caller, const store::Session& old) {
  const ctx::Context ctx = ctx::WithoutCancel(caller);
  auto replacement = c_.Store->Session(ctx, old.RestoredTo);
  if (!replacement.ok() && !errs::Is(replacement.error(), store::ErrNotFound)) return replacement.error();
  if (replacement.ok() && c_.OnRestore) c_.OnRestore(ctx, old.WorkspaceID, old.ID, old.RestoredTo);
  if (errs::Error err = Close(ctx, old.ID)) return errs::Errorf("close restored session: {}", err);
  if (!replacement.ok()) {
    return errs::Errorf("{}: the replacement of session {} is gone", store::ErrNotFound, old.ID);
  }
  MoveViewedSession(old.ID, old.RestoredTo);
  return ToProto(*replacement);
}

void Supervisor::MoveViewedSession(const std::string& old_id, const std::string& new_id) {
  if (c_.Notifications == nullptr) return;
  auto move = [this, old_id, new_id] {
    if (c_.Notifications->Viewed() == old_id) c_.Notifications->SetViewed(new_id);
  };
  if (c_.MoveViewed) {
    c_.MoveViewed(move);
  } else {
    move();
  }
}

bool Supervisor::ResumeFailed(const std::shared_ptr<Runtime>& rt, std::optional<clock::Time> started,
                              std::optional<clock::Time> exited, int32_t code) {
  std::lock_guard lock(mu_);
  if (!rt->resumed) return false;
  rt->resumed = false;
  return !rt->killed && started && exited && code != 0 && exited->Sub(*started) < kResumeGrace;
}

void Supervisor::StartFallback(const std::string& id) { RestoreInBackground(id, /*after_failed_resume=*/true); }

bool Supervisor::RestoreOnOpen(const store::Session& row) {
  return LostToRestart(row) && c_.RestoreOnOpen && c_.RestoreOnOpen();
}

// Background restores run on the task loop's workers on the supervisor's
// own context, counted, so that Shutdown cancels and awaits them.
void Supervisor::RestoreInBackground(const std::string& id, bool after_failed_resume) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    tasks_.Add();
  }
  auto run = [this, id, after_failed_resume] {
    auto s = RestoreOne(base_, id, after_failed_resume);
    errs::Error err = s.ok() ? errs::Error() : s.error();
    if (after_failed_resume) {
      if (err) log_.Warn("start fresh agent after failed resume", {{"session", id}, {"err", err}});
    } else if (errs::Is(err, ErrRestoring) || errs::Is(err, store::ErrNotFound)) {
      log_.Debug("restore on open skipped", {{"session", id}, {"err", err}});
    } else if (err) {
      log_.Warn("restore session on open", {{"session", id}, {"err", err}});
    }
    if (c_.OnBackgroundRestore) c_.OnBackgroundRestore(id, err);
    tasks_.Done();
  };
  if (c_.Tasks == nullptr) {
    log_.Warn("background restores unavailable", {{"session", id}});
  } else if (c_.Tasks->Offload(std::move(run))) {
    return;
  } else {
    log_.Warn("start background restore", {{"session", id}, {"err", "the task queue is full or stopped"}});
  }
  tasks_.Done();
}

}  // namespace corvane::supervisor

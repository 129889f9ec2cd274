// Restore and resume: an ended session replaced by a new one in its place,
// an agent continuing its conversation where its definition allows.
#include <sys/stat.h>

#include <regex>

#include "core/internal/loop/task_loop.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {

namespace {

// A conversation id that may be handed to a resume command.
bool ValidAgentSessionID(const std::string& id) {
  // One to 128 characters, and the first may not be "-", so that an id cannot pass for an option
  // of the resume command. "conv-1_A" matches; "conv.1" and "-x" do not.
  static const std::regex kPattern("^[A-Za-z0-9_][A-Za-z0-9_-]{0,127}$");
  return std::regex_match(id, kPattern);
}

// The folder when it is an absolute path of an existing directory, else
// empty (creation's default folder).
std::string RestoreDir(const std::string& dir) {
  struct stat st;
  // A relative path would be looked up from the supervisor's own working directory, so it is
  // refused before stat. stat follows symbolic links, so a link to a directory is accepted.
  if (dir.empty() || dir[0] != '/' || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

// The test for restores that nobody asked for by id, shared by RestoreAll and RestoreOnOpen.
// Servers are left out here, yet Restore still accepts them, as it does sessions that ended for
// other reasons.
bool LostToRestart(const store::Session& row) {
  return row.Status == "lost" && row.EndReason == "restart" && row.Role != "server";
}

}  // namespace

errs::Result<corvane::v1::Session> Supervisor::Restore(const ctx::Context& ctx, const std::string& id) {
  if (id.empty()) return errs::Errorf("{}: a session id is needed", ErrInvalid);
  return RestoreOne(ctx, id, /*after_failed_resume=*/false);
}

// Works through the rows one by one and carries on after a failure. If one of three restores
// fails, the caller gets the other two and the failure is just logged. An error is returned when
// there were failures and nothing was restored; with nothing to restore the result is an empty
// list.
errs::Result<std::vector<corvane::v1::Session>> Supervisor::RestoreAll(const ctx::Context& ctx) {
  auto rows = st_->Rows(ctx, {});
  if (!rows.ok()) return rows.error();
  std::vector<corvane::v1::Session> restored;
  std::vector<errs::Error> failures;
  for (const store::Session& row : *rows) {
    if (!LostToRestart(row)) continue;
    // Tested between rows, so that a cancelled caller starts no further restore but still gets the
    // sessions restored so far.
    if (errs::Error err = ctx.Err()) {
      failures.push_back(err);
      break;
    }
    auto s = RestoreOne(ctx, row.ID, /*after_failed_resume=*/false);
    if (s.ok()) {
      restored.push_back(std::move(*s));
      continue;
    }
    // Another caller is restoring this row or has already replaced it since the list was read, so
    // this is no failure.
    if (errs::Is(s.error(), ErrRestoring) || errs::Is(s.error(), store::ErrNotFound)) continue;
    st_->log.Warn("restore session", {{"session", row.ID}, {"err", s.error()}});
    failures.push_back(errs::Errorf("restore session {}: {}", row.ID, s.error()));
  }
  if (!restored.empty() || failures.empty()) return restored;
  std::string text;
  for (const errs::Error& f : failures) text += (text.empty() ? "" : "\n") + f.message();
  return errs::Join(text, failures);
}

// Replaces one ended session. The path is: mark the id, make sure the end is stored, pick the
// command, let Spawn create the replacement with its claim on the old row, then let FinishRestore
// remove the old one. A row that already names a replacement goes straight to the last step.
errs::Result<corvane::v1::Session> Supervisor::RestoreOne(const ctx::Context& ctx, const std::string& id,
                                                 bool after_failed_resume) {
  {
    std::lock_guard lock(st_->mu);
    // insert reports false when the id is already present, so of two simultaneous restores the
    // second is refused instead of starting another host.
    if (!st_->restoring.insert(id).second) return errs::Errorf("{}: session {}", ErrRestoring, id);
  }
  // Takes the mark off on each way out. It is built after the insert succeeded, so a refused call
  // cannot erase the mark of the restore that is running. The lock above is released by then,
  // which lets the destructor take it again.
  struct Unmark {
    Supervisor* s;
    const std::string& id;
    ~Unmark() {
      std::lock_guard lock(s->st_->mu);
      s->st_->restoring.erase(id);
    }
  } unmark{this, id};

  // The store must know the end before a replacement can claim it.
  if (errs::Error err = st_->LandEnd(ctx, id)) return err;
  auto old = st_->Row(ctx, id);
  if (!old.ok()) return old.error();
  if (!old->EndedAt) return errs::Errorf("{}: session {}", ErrRunning, id);
  // An earlier attempt created the replacement but did not get to the end. Finishing it avoids a
  // second replacement.
  if (!old->RestoredTo.empty()) return FinishRestore(ctx, *old);
  auto ws = st_->c.Store->Workspaces().Workspace(ctx, old->WorkspaceID);
  if (!ws.ok()) return ws.error();

  CreateRequest req{.WorkspaceID = old->WorkspaceID, .Role = old->Role, .AgentKind = old->AgentKind};
  // The new host waits for a terminal before running the command, so restoring many sessions does
  // not start all their programs at once.
  req.StartOnAttach = true;
  RestoreSpec spec{.Cwd = RestoreDir(old->Cwd),
                   .Outcome = after_failed_resume ? "fresh_after_failed_resume" : "fresh",
                   .Replaces = id};
  if (old->Role == "agent") {
    auto it = st_->c.User.Agents.find(old->AgentKind);
    // Resuming needs an agent that is still configured, a resume command in its entry and a stored
    // conversation id. If one is missing the command stays empty, and Spawn takes the agent's
    // normal one.
    bool resumable = it != st_->c.User.Agents.end() && !it->second.Resume.empty() && !old->AgentSessionID.empty();
    if (resumable && !ValidAgentSessionID(old->AgentSessionID)) {
      st_->log.Warn("stored agent session id is not valid; starting fresh", {{"session", id}, {"agent", old->AgentKind}});
      resumable = false;
    }
    // After a failed resume the same command would most likely fail again, so the fallback has to
    // start fresh.
    if (resumable && !after_failed_resume) {
      for (const std::string& a : it->second.Resume) {
        // Only a whole argument is replaced: {"resume", "{session_id}"} with conv-7 becomes
        // {"resume", "conv-7"}, while "--id={session_id}" would stay as written.
        req.Command.push_back(a == "{session_id}" ? old->AgentSessionID : a);
      }
      spec.AgentSessionID = old->AgentSessionID;
      spec.Outcome = "resumed";
    }
  } else if (old->Role == "server") {
    // A server has no default command, so the stored one is used again. A shell gets none here,
    // and Spawn gives it the login shell.
    req.Command = old->Command;
  }

  auto created = Spawn(ctx, req, &spec);
  if (!created.ok()) {
    // Someone else claimed the old row after it was read above. Reading it again gives the id of
    // their replacement, which is then finished and returned.
    if (errs::Is(created.error(), store::ErrAlreadyRestored)) {
      auto again = st_->c.Store->Sessions().Session(ctx, id);
      if (again.ok() && !again->RestoredTo.empty()) return FinishRestore(ctx, *again);
    }
    return created.error();
  }
  // old was read before Spawn made the claim, so its RestoredTo is still empty; FinishRestore
  // needs the new id there.
  store::Session marked = *old;
  marked.RestoredTo = created->id();
  if (auto finished = FinishRestore(ctx, marked); !finished.ok()) {
    // The new session is already running, so this does not fail the restore. The claim stays in
    // the store, and a later Restore or Rediscover can finish the job.
    st_->log.Warn("finish restoring session", {{"session", id}, {"err", finished.error()}});
  }
  st_->log.Info("session restored", {{"session", id},
                                 {"new_session", created->id()},
                                 {"role", old->Role},
                                 {"outcome", spec.Outcome},
                                 {"workspace", old->WorkspaceID}});
  return created;
}

errs::Result<corvane::v1::Session> Supervisor::FinishRestore(const ctx::Context& caller, const store::Session& old) {
  // A caller that goes away must not stop the work between the hook and the close.
  const ctx::Context ctx = ctx::WithoutCancel(caller);
  auto replacement = st_->c.Store->Sessions().Session(ctx, old.RestoredTo);
  if (!replacement.ok() && !errs::Is(replacement.error(), store::ErrNotFound)) return replacement.error();
  // The hook runs while the old row still exists. If Close then fails, the next attempt calls the
  // hook again with the same pair, so it has to bear repetition.
  if (replacement.ok() && st_->c.OnRestore) st_->c.OnRestore(ctx, old.WorkspaceID, old.ID, old.RestoredTo);
  if (errs::Error err = Close(ctx, old.ID)) return errs::Errorf("close restored session: {}", err);
  // The old row has been closed even so, because its claim points at nothing that could be
  // finished.
  if (!replacement.ok()) {
    return errs::Errorf("{}: the replacement of session {} is gone", store::ErrNotFound, old.ID);
  }
  MoveViewedSession(old.ID, old.RestoredTo);
  return st_->ToProto(*replacement);
}

void Supervisor::MoveViewedSession(const std::string& old_id, const std::string& new_id) {
  if (st_->c.Notifications == nullptr) return;
  // The viewed session is compared when the closure runs, not when it is made, so a user who has
  // moved on in the meantime is left alone. The ids are copied because MoveViewed may run it
  // later.
  auto move = [this, old_id, new_id] {
    if (st_->c.Notifications->Viewed() == old_id) st_->c.Notifications->SetViewed(new_id);
  };
  if (st_->c.MoveViewed) {
    st_->c.MoveViewed(move);
  } else {
    move();
  }
}

bool Supervisor::ResumeFailed(const std::shared_ptr<Runtime>& rt, std::optional<clock::Time> started,
                              std::optional<clock::Time> exited, int32_t code) {
  std::lock_guard lock(st_->mu);
  if (!rt->resumed) return false;
  // Clearing the flag makes this a one-time answer: a later call for the same runtime returns
  // false. A killed session, exit code 0, a missing time or a run of kResumeGrace or longer does
  // not count as a failed resume.
  rt->resumed = false;
  return !rt->killed && started && exited && code != 0 && exited->Sub(*started) < kResumeGrace;
}

void Supervisor::StartFallback(const std::string& id) { RestoreInBackground(id, /*after_failed_resume=*/true); }

bool Supervisor::RestoreOnOpen(const store::Session& row) {
  return LostToRestart(row) && st_->c.RestoreOnOpen && st_->c.RestoreOnOpen();
}

// Background restores run on the task loop's workers on the supervisor's
// own context, counted, so that Shutdown cancels and awaits them.
void Supervisor::RestoreInBackground(const std::string& id, bool after_failed_resume) {
  {
    // The closed check and the count share one lock, so that no restore is added once closed is
    // set.
    std::lock_guard lock(st_->mu);
    if (st_->closed) return;
    st_->tasks.Add();
  }
  auto run = [this, id, after_failed_resume] {
    auto s = RestoreOne(st_->base, id, after_failed_resume);
    errs::Error err = s.ok() ? errs::Error() : s.error();
    if (after_failed_resume) {
      if (err) st_->log.Warn("start fresh agent after failed resume", {{"session", id}, {"err", err}});
    } else if (errs::Is(err, ErrRestoring) || errs::Is(err, store::ErrNotFound)) {
      st_->log.Debug("restore on open skipped", {{"session", id}, {"err", err}});
    } else if (err) {
      st_->log.Warn("restore session on open", {{"session", id}, {"err", err}});
    }
    // The hook runs before Done, so Shutdown waits for it too.
    if (st_->c.OnBackgroundRestore) st_->c.OnBackgroundRestore(id, err);
    st_->tasks.Done();
  };
  if (st_->c.Tasks == nullptr) {
    st_->log.Warn("background restores unavailable", {{"session", id}});
  } else if (st_->c.Tasks->Offload(std::move(run))) {
    // The accepted task calls Done itself. On the other paths it will not run, and the Done at the
    // end balances the Add above.
    return;
  } else {
    st_->log.Warn("start background restore", {{"session", id}, {"err", "the task queue is full or stopped"}});
  }
  st_->tasks.Done();
}

}  // namespace corvane::session::supervisor

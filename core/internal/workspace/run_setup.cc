// Scripts::RunSetup: the setup script of a workspace run again on request.
#include "core/internal/workspace/script.h"

#include "core/internal/sync/deferred.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

errs::Error Scripts::RunSetup(const ctx::Context& ctx, const std::string& id, store::Workspace* row,
                              std::string* output) {
  store::Workspace started;
  std::string body;
  {
    // Reading the row, checking busy and inserting the id share one hold of the lock, so two calls
    // for the same id cannot both be admitted.
    std::lock_guard lock(s_.mu);
    auto current = s_.c.Store->Workspaces().Workspace(ctx, id);
    if (!current.ok()) return current.error();
    if (s_.busy.contains(id)) return errs::Errorf("{}: workspace {} is busy", ErrInvalid, current->Name);
    if (current->Status == kStatusOrphaned || current->Status == kStatusRemoving) {
      return errs::Errorf("{}: workspace {} is {}", ErrInvalid, current->Name, current->Status);
    }
    auto project = s_.c.Store->Projects().Project(ctx, current->ProjectID);
    if (!project.ok()) return project.error();
    auto eff = s_.Effective(ctx, *project);
    if (!eff.ok()) return eff.error();
    // Settled before the approval check, since there is nothing to approve; a failed row goes
    // straight to ready without entering busy.
    if (eff->SetupBody.empty()) {
      if (current->Status != kStatusFailed) {
        return errs::Errorf("{}: project {} has no setup script", ErrInvalid, project->Name);
      }
      auto ready = s_.SetStatusLocked(ctx, id, kStatusReady);
      if (!ready.ok()) return ready.error();
      *row = std::move(*ready);
      output->clear();
      return {};
    }
    if (!eff->Approved) return errs::Errorf("{}: the scripts of project {} need approval", ErrInvalid, project->Name);
    s_.busy.insert(id);
    auto set = s_.SetStatusLocked(ctx, id, kStatusSettingUp);
    if (!set.ok()) {
      // The deferred release does not exist yet, and Release would lock mu a second time on this
      // thread.
      s_.busy.erase(id);
      return set.error();
    }
    started = std::move(*set);
    body = std::move(eff->SetupBody);
  }

  // Made once the lock's scope has closed, because Release takes mu itself. It fires at return, so
  // the id stays busy until SetStatus below has finished.
  sync::Deferred release([&] { s_.Release(id); });
  const ctx::Context work = ctx::WithoutCancel(ctx);
  auto rec = Run("setup", body, s_.c.SetupTimeout, started);
  bool ok = rec.ok() && rec->ExitCode == 0 && !rec->TimedOut;
  // An error from Run is stored as failed before it is returned; otherwise the row would stay in
  // setting_up.
  auto done = s_.SetStatus(work, id, ok ? kStatusReady : kStatusFailed);
  *row = done.ok() ? *done : started;
  if (!rec.ok()) return rec.error();
  *output = std::move(rec->Output);
  return done.ok() ? errs::Error() : done.error();
}

}  // namespace corvane::workspace

// What a live session's host says about its terminal: the program in front
// and the folder its command is in.
#include <sys/stat.h>

#include <cerrno>

#include "core/internal/session/supervisor/state.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/sys/error.h"
#include "corvane/session/v1/control.pb.h"

namespace corvane::session::supervisor {

namespace {

// The limit of both questions: a hung host delays its caller this much.
constexpr clock::Duration kLiveInfoTimeout = std::chrono::milliseconds(500);

// A store failure other than not-found while reading the source session.
const errs::Error ErrLookup = errs::New("session lookup failed");

}  // namespace

// Only a failed row read is an error. An ended or lost session, a host that gives no answer in
// time and a foreground group of 0 each give a default Foreground, so callers must treat that as
// "unknown".
errs::Result<Foreground> Supervisor::ForegroundOf(const ctx::Context& ctx, const std::string& id) {
  auto row = st_->Row(ctx, id);
  if (!row.ok()) return row.error();
  if (row->EndedAt || row->Status == "lost") return Foreground{};
  auto info = st_->Info(ctx, id, kLiveInfoTimeout);
  if (!info.ok()) {
    st_->log.Debug("session foreground unknown", {{"session", id}, {"err", errs::Errorf("info from session {}: {}", id, info.error())}});
    return Foreground{};
  }
  if (info->foreground_pgid() == 0) return Foreground{};
  // Busy compares process ids: with child_pid 400, a foreground group of 400 means the session's
  // own command is in front, and 412 means another process group has the terminal.
  return Foreground{.Known = true,
                    .Busy = info->foreground_pgid() != info->child_pid(),
                    .Program = info->foreground_program()};
}

// Has no error result: the lambda stops at the first check that fails, and whatever the reason,
// the answer is then ws.Path.
std::string Supervisor::CwdFrom(const ctx::Context& ctx, const std::string& from, const store::Workspace& ws) {
  if (from.empty()) return ws.Path;
  auto live = [&]() -> errs::Result<std::string> {
    auto row = st_->Row(ctx, from);
    if (!row.ok()) {
      if (errs::Is(row.error(), store::ErrNotFound)) return row.error();
      return errs::Errorf("{}: {}", ErrLookup, row.error());
    }
    // Tested before the host is asked, so a session of another workspace neither lends its folder
    // nor costs the wait for Info.
    if (row->WorkspaceID != ws.ID) return errs::Errorf("session {} is in another workspace", from);
    if (row->EndedAt || row->Status == "lost") return errs::Errorf("session {} has ended", from);
    auto info = st_->Info(ctx, from, kLiveInfoTimeout);
    if (!info.ok()) return errs::Errorf("info from session {}: {}", from, info.error());
    const std::string& cwd = info->current_cwd();
    if (cwd.empty() || cwd[0] != '/') return errs::Errorf("session {} reports no directory", from);
    struct stat st;
    // The folder is the host's report and may have been removed since, so it is looked up again
    // here. errno has to be read straight after the call.
    if (stat(cwd.c_str(), &st) != 0) return sys::Errno("stat " + cwd, errno);
    if (!S_ISDIR(st.st_mode)) return errs::Errorf("{} is not a directory", cwd);
    return cwd;
  }();
  if (live.ok()) return *live;
  // The ErrLookup wrapper exists for this test: a store failure is worth a warning, while an ended
  // session or a missing folder is ordinary and only logged for debugging.
  if (errs::Is(live.error(), ErrLookup)) {
    st_->log.Warn("look up session to start from; starting in workspace path", {{"from_session", from}, {"err", live.error()}});
  } else {
    st_->log.Debug("start in workspace path", {{"from_session", from}, {"err", live.error()}});
  }
  return ws.Path;
}

}  // namespace corvane::session::supervisor

#include "core/internal/daemon/status_codes.h"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/internal/daemon/layouts.h"
#include "core/internal/events/subscription.h"
#include "core/internal/forgehosts/errors.h"
#include "core/internal/gitx/git.h"
#include "core/internal/layout/layout.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/errors.h"
#include "core/internal/settings/errors.h"
#include "core/internal/store/errors.h"
#include "core/internal/sys/error.h"
#include "core/internal/usage/ingest.h"
#include "core/internal/usage/period.h"
#include "core/internal/workspace/errors.h"

namespace corvane::daemon {

namespace {

struct CodeRow {
  errs::Error sentinel;
  grpc::StatusCode code;
  // What the user can do about it, put after the error's text; none for
  // the rows whose text says enough.
  const char* remedy = nullptr;
};

constexpr char kFreeSpace[] = "free some space on that disk and try again";

// The one table from sentinel errors to status codes; the first row that
// matches wins, so the order matters. The components that do not exist yet
// add their rows in the places marked, when they arrive.
const std::vector<CodeRow>& CodeTable() {
  using grpc::StatusCode;
  static const auto* rows = new std::vector<CodeRow>{
      {store::ErrNotFound, StatusCode::NOT_FOUND},
      {store::ErrDuplicatePath, StatusCode::ALREADY_EXISTS},
      {workspace::ErrExists, StatusCode::ALREADY_EXISTS},
      {workspace::ErrNameTaken, StatusCode::ALREADY_EXISTS},
      {workspace::ErrInvalid, StatusCode::INVALID_ARGUMENT},
      {session::supervisor::ErrInvalid, StatusCode::INVALID_ARGUMENT},
      {layout::ErrInvalid, StatusCode::INVALID_ARGUMENT},
      {settings::ErrUnknownKey, StatusCode::INVALID_ARGUMENT},
      {settings::ErrInvalid, StatusCode::INVALID_ARGUMENT},
      {usage::ErrInvalidPeriod, StatusCode::INVALID_ARGUMENT},
      {settings::ErrSetInFile, StatusCode::FAILED_PRECONDITION},
      {forgehosts::ErrInvalid, StatusCode::INVALID_ARGUMENT},
      {ErrLayoutReadOnly, StatusCode::FAILED_PRECONDITION},
      {store::ErrLiveSessions, StatusCode::FAILED_PRECONDITION},
      {workspace::ErrCheckout, StatusCode::FAILED_PRECONDITION},
      {workspace::ErrDirty, StatusCode::FAILED_PRECONDITION},
      {workspace::ErrBranchDiverged, StatusCode::FAILED_PRECONDITION},
      {workspace::ErrBranchTaken, StatusCode::FAILED_PRECONDITION},
      {workspace::ErrNotReady, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrRunning, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrStart, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrEnded, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrRestoring, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrNotStarted, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrTooOld, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrAttachmentExpired, StatusCode::FAILED_PRECONDITION},
      {session::supervisor::ErrInputFull, StatusCode::RESOURCE_EXHAUSTED},
      {gitx::ErrNoGit, StatusCode::FAILED_PRECONDITION},
      {workspace::ErrScriptsChanged, StatusCode::FAILED_PRECONDITION},
      {events::ErrSlow, StatusCode::RESOURCE_EXHAUSTED},
      // A full disk: the store's and the event log's writes.
      {store::SQLiteCode(SQLITE_FULL), StatusCode::RESOURCE_EXHAUSTED, kFreeSpace},
      {sys::ErrNoSpace, StatusCode::RESOURCE_EXHAUSTED, kFreeSpace},
      {usage::ErrStopped, StatusCode::UNAVAILABLE},
      {ctx::ErrCanceled, StatusCode::CANCELLED},
      {ctx::ErrDeadlineExceeded, StatusCode::DEADLINE_EXCEEDED},
  };
  return *rows;
}

struct ErrnoRow {
  int errnum;
  grpc::StatusCode code;
  const char* remedy;
};

// System errors the user causes or can mend, most of them about a folder
// the user named (a project, a worktree root): the error's text says which
// operation on which path failed, the remedy what to look at.
const ErrnoRow* ErrnoRowFor(int errnum) {
  using grpc::StatusCode;
  static const ErrnoRow rows[] = {
      {EACCES, StatusCode::FAILED_PRECONDITION, "check the permissions of that path"},
      {EPERM, StatusCode::FAILED_PRECONDITION, "check the permissions of that path"},
      {ENOTDIR, StatusCode::FAILED_PRECONDITION, "a part of that path is a file, not a folder"},
      {EROFS, StatusCode::FAILED_PRECONDITION, "that file system is read-only"},
      {EMFILE, StatusCode::RESOURCE_EXHAUSTED, "orvikd has too many files open; raise its limit (ulimit -n)"},
      {ENFILE, StatusCode::RESOURCE_EXHAUSTED, "the system has too many files open; close some programs"},
  };
  for (const ErrnoRow& row : rows) {
    if (row.errnum == errnum) return &row;
  }
  return nullptr;
}

std::string WithRemedy(const errs::Error& err, const char* remedy) {
  if (remedy == nullptr) return err.message();
  return err.message() + "; " + remedy;
}

}  // namespace

grpc::Status ToStatus(const ctx::Context& call, const log::Logger& logger, std::string_view method,
                      const errs::Error& err) {
  if (err.ok()) return grpc::Status::OK;
  for (const CodeRow& row : CodeTable()) {
    if (errs::Is(err, row.sentinel)) return grpc::Status(row.code, WithRemedy(err, row.remedy));
  }
  if (auto status = rpc::FindStatus(err)) return grpc::Status(status->code, status->message, status->details);
  if (const ErrnoRow* row = ErrnoRowFor(sys::ErrnoOf(err))) return grpc::Status(row->code, WithRemedy(err, row->remedy));
  if (errs::Error ended = call.Err()) {
    logger.Debug("call ended with its client", {{"method", method}, {"err", err}});
    bool deadline = errs::Is(ended, ctx::ErrDeadlineExceeded);
    return grpc::Status(deadline ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::CANCELLED,
                        ended.message());
  }
  logger.Error("call failed", {{"method", method}, {"err", err}});
  return grpc::Status(grpc::StatusCode::INTERNAL, "internal error");
}

}  // namespace corvane::daemon

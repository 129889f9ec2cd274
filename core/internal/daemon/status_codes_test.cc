/*
 * Tests how ToStatus turns an error into a call's status, and what it logs on the way. The tests
 * follow its order of choice: the sentinel table, a status the error carries, system errors with a
 * remedy, the end of the call, and last the internal error. Most give each case a LogFile of its
 * own, so the log text shows which branch was taken: nothing for a mapped error, a debug line for
 * an ended call, an error line for an unknown failure.
 */
#include "core/internal/daemon/status_codes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/internal/events/subscription.h"
#include "core/internal/gitx/git.h"
#include "core/internal/rpc/status.h"
#include "core/internal/settings/errors.h"
#include "core/internal/store/errors.h"
#include "core/internal/sys/error.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/errors.h"

namespace corvane::daemon {
namespace {

// A debug-level logger writing to a file of its own.
class LogFile {
 public:
  // Opening at debug level matters: at a higher level the line for an ended call would be missing,
  // and an empty log would prove less.
  LogFile() {
    auto l = log::Logger::Open(dir_ / "log", log::Level::kDebug);
    EXPECT_TRUE(l.ok()) << l.error();
    logger = *l;
  }

  // Reads the file anew on each call, so it is to be called after the ToStatus under test. It is
  // empty as long as nothing was logged.
  std::string Text() const { return testsupport::ReadFile(dir_ / "log"); }

  log::Logger logger;

 private:
  testsupport::TempDir dir_;
};

// Covers the branches that return before anything is logged. The context is one that never ends,
// so a case that slipped past the table, the carried status and the system errors would come out
// as INTERNAL with a log line.
TEST(ToStatus, MapsThroughTheTable) {
  struct Case {
    const char* name;
    errs::Error err;
    grpc::StatusCode code;
    std::string message;
  };
  // Wrapped to show that a carried status is returned with its own message: the expected text is
  // "no layout given", without the "set layout" in front. Table rows, by contrast, keep the full
  // text of the error.
  const errs::Error wrapped_status = errs::Wrap(rpc::Error(grpc::StatusCode::INVALID_ARGUMENT, "no layout given"),
                                                "set layout");
  // Two cases pin the order of the lookup. The error that holds both an UNAVAILABLE status and a
  // cancellation ends as CANCELLED, because the table is searched before the carried status. The
  // quota error expects the free-space remedy, which only table rows have, so EDQUOT has to match
  // sys::ErrNoSpace just as ENOSPC does.
  const Case cases[] = {
      {"nil", errs::Error(), grpc::StatusCode::OK, ""},
      {"sentinel wrapped in context", errs::Wrap(store::ErrNotFound, "get project"), grpc::StatusCode::NOT_FOUND,
       "get project: store: not found"},
      {"bare sentinel", settings::ErrSetInFile, grpc::StatusCode::FAILED_PRECONDITION,
       "settings: set in config.toml"},
      {"settings invalid value", errs::Errorf("attachment_max_age: {}", settings::ErrInvalid),
       grpc::StatusCode::INVALID_ARGUMENT, "attachment_max_age: settings: invalid value"},
      {"workspace not ready in context",
       errs::Wrap(errs::Errorf("{}: workspace fox is busy", workspace::ErrNotReady), "create session"),
       grpc::StatusCode::FAILED_PRECONDITION, "create session: workspace: not ready: workspace fox is busy"},
      {"workspace name taken", errs::Errorf("{}: project \"a\"", workspace::ErrNameTaken),
       grpc::StatusCode::ALREADY_EXISTS, "workspace: name already in use: project \"a\""},
      {"workspace invalid", workspace::ErrInvalid, grpc::StatusCode::INVALID_ARGUMENT, "workspace: invalid request"},
      {"slow subscriber", events::ErrSlow, grpc::StatusCode::RESOURCE_EXHAUSTED, "subscriber too slow"},
      {"status of its own", wrapped_status, grpc::StatusCode::INVALID_ARGUMENT, "no layout given"},
      {"cancellation before status",
       errs::Errorf("{}: {}", rpc::Error(grpc::StatusCode::UNAVAILABLE, "gone"), ctx::ErrCanceled),
       grpc::StatusCode::CANCELLED, "rpc error: code = Unavailable desc = gone: context canceled"},
      {"deadline", errs::Wrap(ctx::ErrDeadlineExceeded, "capture"), grpc::StatusCode::DEADLINE_EXCEEDED,
       "capture: context deadline exceeded"},
      // The store logs a full disk once per episode; calls do not.
      {"database full", errs::Wrap(errs::Join("database or disk is full", {store::SQLiteCode(SQLITE_FULL)}),
                                   "store setting \"x\""),
       grpc::StatusCode::RESOURCE_EXHAUSTED,
       "store setting \"x\": database or disk is full; free some space on that disk and try again"},
      {"no space", errs::Wrap(sys::Errno("write /s/events.jsonl", ENOSPC), "append event"),
       grpc::StatusCode::RESOURCE_EXHAUSTED,
       "append event: write /s/events.jsonl: no space left on device; free some space on that disk and try again"},
      {"quota", sys::Errno("write /s/events.jsonl", EDQUOT), grpc::StatusCode::RESOURCE_EXHAUSTED,
       "write /s/events.jsonl: disk quota exceeded; free some space on that disk and try again"},
      // What the user can mend is said, never hidden as an internal error.
      {"git missing", errs::Wrap(errs::Errorf("git rev-parse: cannot run git: ...; install git: {}", gitx::ErrNoGit),
                                 "find repository root"),
       grpc::StatusCode::FAILED_PRECONDITION,
       "find repository root: git rev-parse: cannot run git: ...; install git: gitx: git cannot run"},
      {"permission", errs::Wrap(sys::Errno("mkdir /w/root", EACCES), "create worktree root"),
       grpc::StatusCode::FAILED_PRECONDITION,
       "create worktree root: mkdir /w/root: permission denied; check the permissions of that path"},
      {"not permitted", sys::Errno("open /w/x", EPERM), grpc::StatusCode::FAILED_PRECONDITION,
       "open /w/x: operation not permitted; check the permissions of that path"},
      {"under a file", errs::Wrap(sys::Errno("mkdir /w/file/root", ENOTDIR), "create worktree root"),
       grpc::StatusCode::FAILED_PRECONDITION,
       "create worktree root: mkdir /w/file/root: not a directory; a part of that path is a file, not a folder"},
      {"read-only", sys::Errno("mkdir /w/root", EROFS), grpc::StatusCode::FAILED_PRECONDITION,
       "mkdir /w/root: read-only file system; that file system is read-only"},
      {"descriptors", errs::Wrap(sys::Errno("pipe", EMFILE), "start session"), grpc::StatusCode::RESOURCE_EXHAUSTED,
       "start session: pipe: too many open files; orvikd has too many files open; raise its limit (ulimit -n)"},
  };
  for (const Case& c : cases) {
    // A fresh file per case keeps a line logged by one case from failing the next.
    LogFile log;
    grpc::Status status = ToStatus(ctx::Background(), log.logger, "/corvane.v1.X/Y", c.err);
    EXPECT_EQ(status.error_code(), c.code) << c.name;
    // Compares the whole message, so a remedy that is missing, doubled or joined by something
    // other than "; " fails the case.
    EXPECT_EQ(status.error_message(), c.message) << c.name;
    EXPECT_EQ(log.Text(), "") << c.name;
  }
}

// The details are a separate field of the status, which the message comparisons above would not
// miss if it were dropped on the way.
TEST(ToStatus, KeepsTheStatusDetails) {
  grpc::Status status = ToStatus(ctx::Background(), log::Logger(), "/corvane.v1.X/Y",
                                 rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, "refused", "detail bytes"));
  EXPECT_EQ(status.error_details(), "detail bytes");
}

// The error's text must reach the log but not the client, which sees only the fixed message.
TEST(ToStatus, UnknownErrorIsInternalAndLogged) {
  LogFile log;
  grpc::Status status =
      ToStatus(ctx::Background(), log.logger, "/corvane.v1.SystemService/Hello", errs::New("disk on fire"));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "internal error");
  std::string text = log.Text();
  // Matches the fields as one run up to the closing brace, so their order counts and err has to be
  // the last one.
  EXPECT_NE(text.find(R"("level":"ERROR","msg":"call failed","method":"/corvane.v1.SystemService/Hello",)"
                      R"("err":"disk on fire"})"),
            std::string::npos)
      << text;
}

// These numbers are in neither the sentinel table nor the errno rows, and the context has not
// ended, so each falls through to the last branch. A new errno row for one of them would fail
// here.
TEST(ToStatus, OurOwnFaultsStayInternal) {
  // System errors no user action mends are faults of ours.
  for (int errnum : {EBADF, EINVAL, EFAULT, ENOENT}) {
    LogFile log;
    grpc::Status status = ToStatus(ctx::Background(), log.logger, "/corvane.v1.X/Y", sys::Errno("read", errnum));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << errnum;
    EXPECT_EQ(status.error_message(), "internal error");
    EXPECT_NE(log.Text().find("call failed"), std::string::npos);
  }
}

// The error is plain text without a sentinel, status or errno, so only the state of the call can
// decide. Its text is not sent: the status takes the message of the context's own error.
TEST(ToStatus, UnknownErrorOfAGoneClientIsItsCancellation) {
  auto [cancelled, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // A zero timeout is over at once, which gives an ended call without waiting and tells the
  // deadline apart from the cancellation above.
  auto [expired, stop] = ctx::WithTimeout(ctx::Background(), clock::Duration(0));
  for (const auto& [call, code] : {std::pair{cancelled, grpc::StatusCode::CANCELLED},
                                   std::pair{expired, grpc::StatusCode::DEADLINE_EXCEEDED}}) {
    LogFile log;
    grpc::Status status = ToStatus(call, log.logger, "/corvane.v1.X/Y", errs::New("broken pipe"));
    EXPECT_EQ(status.error_code(), code);
    std::string text = log.Text();
    // A client that goes away is no fault of the daemon, so nothing may appear at error level,
    // only the debug line checked next.
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("level":"DEBUG","msg":"call ended with its client")"), std::string::npos) << text;
  }
  // Called only after the loop, so that the timeout, not this call, is what ended the context.
  stop();
}

}  // namespace
}  // namespace corvane::daemon

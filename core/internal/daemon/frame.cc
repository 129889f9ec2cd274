#include "core/internal/daemon/frame.h"

#include <grpcpp/server_context.h>
#include <sqlite3.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/server_interceptor.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/server.h"
#include "core/internal/events/subscription.h"
#include "core/internal/layout/layout.h"
#include "core/internal/forgehosts/errors.h"
#include "core/internal/gitx/git.h"
#include "core/internal/rpc/server.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/errors.h"
#include "core/internal/settings/errors.h"
#include "core/internal/store/errors.h"
#include "core/internal/usage/ingest.h"
#include "core/internal/usage/period.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/sys/error.h"
#include "core/internal/sync/worker_pool.h"

namespace corvane::daemon {

namespace {

struct codeRow {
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
const std::vector<codeRow>& codeFor() {
  using grpc::StatusCode;
  static const auto* rows = new std::vector<codeRow>{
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

struct errnoRow {
  int errnum;
  grpc::StatusCode code;
  const char* remedy;
};

// System errors the user causes or can mend, most of them about a folder
// the user named (a project, a worktree root): the error's text says which
// operation on which path failed, the remedy what to look at.
const errnoRow* errnoFor(int errnum) {
  using grpc::StatusCode;
  static const errnoRow rows[] = {
      {EACCES, StatusCode::FAILED_PRECONDITION, "check the permissions of that path"},
      {EPERM, StatusCode::FAILED_PRECONDITION, "check the permissions of that path"},
      {ENOTDIR, StatusCode::FAILED_PRECONDITION, "a part of that path is a file, not a folder"},
      {EROFS, StatusCode::FAILED_PRECONDITION, "that file system is read-only"},
      {EMFILE, StatusCode::RESOURCE_EXHAUSTED, "orvikd has too many files open; raise its limit (ulimit -n)"},
      {ENFILE, StatusCode::RESOURCE_EXHAUSTED, "the system has too many files open; close some programs"},
  };
  for (const errnoRow& row : rows) {
    if (row.errnum == errnum) return &row;
  }
  return nullptr;
}

std::string withRemedy(const errs::Error& err, const char* remedy) {
  if (remedy == nullptr) return err.message();
  return err.message() + "; " + remedy;
}

constexpr char kUnparsedRequest[] = "request does not parse: text fields must be valid UTF-8";

// Counts one call as in flight from its start to its end, logs it, and
// refuses a request that does not parse as INVALID_ARGUMENT.
class CallInterceptor : public grpc::experimental::Interceptor {
 public:
  CallInterceptor(Server& s, std::string method)
      : s_(s), method_(std::move(method)), start_(std::chrono::steady_clock::now()), tracked_(s.Track()) {}

  ~CallInterceptor() override {
    s_.log.Debug("call", {{"method", method_},
                          {"code", rpc::CodeName(code_)},
                          {"duration", std::chrono::steady_clock::now() - start_}});
  }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    using grpc::experimental::InterceptionHookPoints;
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) &&
        methods->GetRecvMessage() == nullptr) {
      unparsed_ = true;
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      // gRPC answers a request it cannot parse without a text, INTERNAL
      // (or UNIMPLEMENTED from a callback handler, whose own refusals always
      // carry one); for proto3 that is mostly a text field that is not UTF-8.
      grpc::Status status = methods->GetSendStatus();
      bool bare = status.error_message().empty() && (status.error_code() == grpc::StatusCode::INTERNAL ||
                                                     status.error_code() == grpc::StatusCode::UNIMPLEMENTED);
      if (unparsed_ && bare) {
        methods->ModifySendStatus(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kUnparsedRequest));
      }
      code_ = methods->GetSendStatus().error_code();
    }
    methods->Proceed();
  }

 private:
  Server& s_;
  const std::string method_;
  const std::chrono::steady_clock::time_point start_;
  // A call that ends without a status of its own was cut off.
  grpc::StatusCode code_ = grpc::StatusCode::CANCELLED;
  Server::Tracked tracked_;
  // A request message (or the end of a stream) came without a message.
  bool unparsed_ = false;
};

class CallInterceptorFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CallInterceptorFactory(Server& s) : s_(s) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    return new CallInterceptor(s_, info->method() != nullptr ? info->method() : "");
  }

 private:
  Server& s_;
};

// One unary call: its handler runs on the worker pool; its context ends
// when gRPC cancels the call (OnCancel), at the client's deadline, and once
// the handler has returned.
class UnaryCall : public grpc::ServerUnaryReactor {
 public:
  UnaryCall(Server& s, grpc::CallbackServerContext* g, std::string_view method, Handler h)
      : s_(s),
        method_(method),
        h_(std::move(h)),
        call_(g->deadline() == std::chrono::system_clock::time_point::max()
                  ? ctx::WithCancel(ctx::Background())
                  : ctx::WithDeadline(ctx::Background(), clock::Time::FromTimePoint(g->deadline()))),
        conn_(s.rpcServer != nullptr ? s.rpcServer->Connection(*g) : 0) {}

  void Start() {
    if (s_.workers != nullptr && s_.workers->Post([this] { Run(); })) return;
    s_.log.Warn("call refused, every worker busy", {{"method", method_}});
    Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy));
  }

  // Runs the handler on this thread, for HandleInline.
  void StartHere() { Run(); }

  void OnCancel() override { call_.cancel(); }

  void OnDone() override {
    call_.cancel();
    delete this;
  }

  // Both reactions are short and never block, so gRPC runs them on the
  // thread that completes the call instead of handing them to its executor,
  // which at the user's thread limit may count a thread it failed to start
  // and strand what it queues for it.
  bool InternalInlineable() override { return true; }

 private:
  void Run() {
    Call c{call_.ctx, conn_};
    grpc::Status status = ToStatus(c.ctx, s_.log, method_, h_(c));
    // The call is over: whatever still hangs on its context ends with it.
    call_.cancel();
    // Last: the call may be gone as soon as this returns.
    Finish(std::move(status));
  }

  Server& s_;
  const std::string method_;
  const Handler h_;
  const ctx::Cancelable call_;
  const uint64_t conn_;
};

}  // namespace

grpc::Status ToStatus(const ctx::Context& call, const log::Logger& logger, std::string_view method,
                      const errs::Error& err) {
  if (err.ok()) return grpc::Status::OK;
  for (const codeRow& row : codeFor()) {
    if (errs::Is(err, row.sentinel)) return grpc::Status(row.code, withRemedy(err, row.remedy));
  }
  if (auto status = rpc::FindStatus(err)) return grpc::Status(status->code, status->message, status->details);
  if (const errnoRow* row = errnoFor(sys::ErrnoOf(err))) return grpc::Status(row->code, withRemedy(err, row->remedy));
  if (errs::Error ended = call.Err()) {
    logger.Debug("call ended with its client", {{"method", method}, {"err", err}});
    bool deadline = errs::Is(ended, ctx::ErrDeadlineExceeded);
    return grpc::Status(deadline ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::CANCELLED,
                        ended.message());
  }
  logger.Error("call failed", {{"method", method}, {"err", err}});
  return grpc::Status(grpc::StatusCode::INTERNAL, "internal error");
}

grpc::ServerUnaryReactor* Handle(Server& s, grpc::CallbackServerContext* g, std::string_view method, Handler h) {
  auto* call = new UnaryCall(s, g, method, std::move(h));
  call->Start();
  return call;
}

grpc::ServerUnaryReactor* HandleInline(Server& s, grpc::CallbackServerContext* g, std::string_view method,
                                       Handler h) {
  auto* call = new UnaryCall(s, g, method, std::move(h));
  call->StartHere();
  return call;
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> CallInterceptor(Server& s) {
  return std::make_unique<CallInterceptorFactory>(s);
}

}  // namespace corvane::daemon

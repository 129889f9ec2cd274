#include "core/internal/rpc/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/server_posix.h>
#include <grpcpp/support/server_interceptor.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <system_error>

namespace corvane::rpc {

namespace {

// How long after the grace period the sockets still open are shut down:
// time for gRPC's own cancellation to reach the clients that still read,
// out of the second a stop may take beyond its grace period.
constexpr clock::Duration kCutOffDelay = std::chrono::milliseconds(100);

// N from gRPC's peer text "fd:N" of a connection added from a descriptor.
bool PeerFd(const std::string& peer, int& fd) {
  constexpr std::string_view kPrefix = "fd:";
  if (peer.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const char* begin = peer.data() + kPrefix.size();
  const char* end = peer.data() + peer.size();
  auto [ptr, ec] = std::from_chars(begin, end, fd);
  return ec == std::errc() && ptr == end && fd >= 0;
}

}  // namespace

int ConnectionLimit(uint64_t nofile) {
  // RLIM_INFINITY, or close to it, still leaves a number that fits.
  nofile = std::min<uint64_t>(nofile, 1u << 30);
  uint64_t limit = nofile > 2 * kReservedFiles ? nofile - kReservedFiles : nofile / 2;
  return static_cast<int>(std::max<uint64_t>(limit, 1));
}

Server::Server(log::Logger logger) : logger_(std::move(logger)) {}

Server::~Server() { Stop(clock::Duration(0)); }

void Server::RegisterService(grpc::Service* service) { services_.push_back(service); }

void Server::SetMaxReceiveMessageSize(int bytes) { max_receive_message_size_ = bytes; }

void Server::AddInterceptor(std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> factory) {
  interceptors_.push_back(std::move(factory));
}

void Server::Configure(std::function<void(grpc::ServerBuilder&)> configure) {
  configure_.push_back(std::move(configure));
}

void Server::OnConnectionClosed(std::function<void(uint64_t)> closed) { on_closed_ = std::move(closed); }

void Server::OnConnectionsChanged(std::function<void()> changed) { on_changed_ = std::move(changed); }

void Server::SetConnectionLimit(int limit) { limit_ = limit; }

void Server::SetHandshakeTimeout(clock::Duration timeout) { handshake_ = timeout; }

errs::Error Server::Start(unixsock::PeerListener listener) {
  if (server_) return errs::New("rpc: server already started");
  {
    std::lock_guard lock(mu_);
    if (stopping_) return errs::New("rpc: server stopped");
  }

  int limit = limit_;
  if (limit <= 0) {
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) != 0) nofile.rlim_cur = 1024;
    limit = ConnectionLimit(nofile.rlim_cur);
  }
  auto lp = loop::Loop::New();
  if (!lp.ok()) return errs::Errorf("rpc: start server: {}", lp.error());

  grpc::ServerBuilder builder;
  for (grpc::Service* service : services_) builder.RegisterService(service);
  if (max_receive_message_size_ >= 0) builder.SetMaxReceiveMessageSize(max_receive_message_size_);
  if (!interceptors_.empty()) builder.experimental().SetInterceptorCreators(std::move(interceptors_));
  for (const auto& configure : configure_) configure(builder);
  // No listening port: connections come from our own accept loop only.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return errs::New("rpc: start server: gRPC could not build the server");

  ConnWatch::Hooks hooks;
  // gRPC owns the descriptor from here on and closes it.
  hooks.hand = [s = server.get()](int fd) { grpc::AddInsecureChannelFromFd(s, fd); };
  hooks.closed = on_closed_;
  hooks.changed = on_changed_;
  auto watch = ConnWatch::New(**lp, std::move(listener), limit, handshake_, logger_, std::move(hooks));
  if (!watch.ok()) {
    server->Shutdown();
    return watch.error();
  }
  loop::Loop* run = lp->get();
  try {
    thread_ = std::thread([run, logger = logger_] {
      if (errs::Error err = run->Run()) logger.Error("rpc loop", {{"err", err}});
    });
  } catch (const std::system_error& e) {
    watch->reset();
    server->Shutdown();
    return errs::Errorf("rpc: start server thread: {}", e.what());
  }
  server_ = std::move(server);
  loop_ = std::move(*lp);
  watch_ = std::move(*watch);
  return {};
}

uint64_t Server::Connection(const grpc::ServerContextBase& ctx) const {
  int fd;
  if (!watch_ || !PeerFd(ctx.peer(), fd)) return 0;
  return watch_->Number(fd);
}

ConnectionState Server::Connections() const {
  if (!watch_) return ConnectionState{0, created_};
  return watch_->State();
}

void Server::OnLoop(const std::function<void()>& f) {
  std::promise<void> done;
  loop_->Post([&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

void Server::Stop(clock::Duration grace) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (!server_) return;

  loop::TimerId cut_off = 0;
  OnLoop([this, grace, &cut_off] {
    watch_->CloseListener();
    // gRPC cancels the calls left at the deadline, but a call whose client
    // stopped reading (suspended, say) has a write pending on a full socket,
    // and gRPC waits for that write as long as the client sleeps. Shut
    // down, the sockets fail every such write.
    cut_off = loop_->After(grace + kCutOffDelay, [this] { watch_->ShutDownHanded(); });
  });
  auto deadline = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::microseconds>(grace);
  server_->Shutdown(deadline);
  server_->Wait();
  // gRPC has closed what it served.
  OnLoop([this, cut_off] {
    loop_->Cancel(cut_off);
    watch_->Sweep(true);
    loop_->Stop();
  });
  thread_.join();
}

}  // namespace corvane::rpc

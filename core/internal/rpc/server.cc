#include "core/internal/rpc/server.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/server_posix.h>
#include <grpcpp/support/server_interceptor.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

namespace corvane::rpc {

namespace {

constexpr clock::Duration kMinAcceptBackoff = std::chrono::milliseconds(5);
constexpr clock::Duration kMaxAcceptBackoff = std::chrono::seconds(1);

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

errs::Error Server::Start(unixsock::PeerListener listener) {
  if (server_) return errs::New("rpc: server already started");
  {
    std::lock_guard lock(mu_);
    if (stopping_) return errs::New("rpc: server stopped");
  }

  grpc::ServerBuilder builder;
  for (grpc::Service* service : services_) builder.RegisterService(service);
  if (max_receive_message_size_ >= 0) builder.SetMaxReceiveMessageSize(max_receive_message_size_);
  if (!interceptors_.empty()) builder.experimental().SetInterceptorCreators(std::move(interceptors_));
  for (const auto& configure : configure_) configure(builder);
  // No listening port: connections come from our own accept loop only.
  server_ = builder.BuildAndStart();
  if (!server_) return errs::New("rpc: start server: gRPC could not build the server");

  listener_ = std::move(listener);
  try {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  } catch (const std::system_error& e) {
    server_->Shutdown();
    server_.reset();
    return errs::Errorf("rpc: start accept thread: {}", e.what());
  }
  return {};
}

void Server::AcceptLoop() {
  clock::Duration backoff = kMinAcceptBackoff;
  for (;;) {
    // gRPC needs a non-blocking descriptor; a blocking one hangs silently.
    auto conn = listener_.Accept(SOCK_NONBLOCK);
    if (!conn.ok()) {
      if (errs::Is(conn.error(), unixsock::ErrClosed)) return;
      // Running out of descriptors or memory passes; try again after a pause.
      logger_.Error("accept", {{"err", conn.error()}, {"retry_in", backoff}});
      if (!Pause(backoff)) return;
      backoff = std::min(backoff * 2, kMaxAcceptBackoff);
      continue;
    }
    backoff = kMinAcceptBackoff;

    struct stat st;
    if (fstat(conn->get(), &st) != 0) continue;  // cannot happen for a live socket; drops it
    uint64_t number;
    {
      std::lock_guard lock(mu_);
      number = ++last_;
      conns_[conn->get()] = Conn{number, st.st_dev, st.st_ino};
    }
    if (errs::Error err = watch_.Add(conn->get(), number)) {
      // Served all the same, but neither counted nor reported when it ends.
      logger_.Error("watch connection", {{"conn", number}, {"err", err}});
    }
    // gRPC owns the descriptor from here on and closes it.
    grpc::AddInsecureChannelFromFd(server_.get(), conn->release());
  }
}

bool Server::Pause(clock::Duration d) {
  std::unique_lock lock(mu_);
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

uint64_t Server::Connection(const grpc::ServerContextBase& ctx) const {
  int fd;
  if (!PeerFd(ctx.peer(), fd)) return 0;
  std::lock_guard lock(mu_);
  auto it = conns_.find(fd);
  if (it == conns_.end()) return 0;
  // A descriptor number closed by gRPC may since name something else.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino) return 0;
  return it->second.number;
}

ConnectionState Server::Connections() const { return watch_.State(); }

void Server::Closed(uint64_t number) {
  {
    std::lock_guard lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
      if (it->second.number == number) {
        conns_.erase(it);
        break;
      }
    }
  }
  if (on_closed_) on_closed_(number);
}

void Server::Stop(clock::Duration grace) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (!server_) return;

  listener_.Close();
  accept_thread_.join();
  auto deadline = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::microseconds>(grace);
  server_->Shutdown(deadline);
  server_->Wait();
}

}  // namespace corvane::rpc

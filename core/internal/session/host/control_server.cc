#include "core/internal/session/host/control_server.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::session::host {

namespace {

constexpr const char* kService = "/corvane.session.v1.SessionControlService/";
// A Watch stream takes messages while less than this waits for the client.
constexpr size_t kWatchRoom = 64 << 10;
constexpr auto kStopGrace = std::chrono::seconds(2);

h2rpc::Status ToH2(const rpc::Status& st) {
  return h2rpc::Status{static_cast<h2rpc::Code>(static_cast<int>(st.code)), st.message};
}

// Parses the request into req; on failure ends call and returns false.
bool ParseRequest(std::string_view data, google::protobuf::MessageLite& req, h2rpc::Call& call) {
  if (req.ParseFromArray(data.data(), static_cast<int>(data.size()))) return true;
  call.Finish({h2rpc::Code::kInternal, "failed to parse request"});
  return false;
}

template <typename Response>
void Answer(h2rpc::Call& call, const rpc::Status& st) {
  if (st.code == grpc::StatusCode::OK) {
    call.Reply(Response().SerializeAsString());
  } else {
    call.Finish(ToH2(st));
  }
}

// One Watch call as the host's sink.
class WatchStream : public WatchSink {
 public:
  explicit WatchStream(h2rpc::Call call) : call_(std::move(call)) {}

  bool Send(const v1::WatchResponse& msg) override {
    if (call_.Ended()) return true;  // the cancellation reaches the host next
    if (call_.Pending() >= kWatchRoom) return false;
    // The write may drain at once; the host is still offering then.
    sending_ = true;
    call_.Send(msg.SerializeAsString());
    sending_ = false;
    return true;
  }

  void Finish(const rpc::Status& status, std::vector<v1::WatchResponse> rest) override {
    finished_ = true;
    if (status.code != grpc::StatusCode::OK) {
      // The client is not reading: what waits for it is dropped.
      call_.FinishNow(ToH2(status));
      return;
    }
    for (const v1::WatchResponse& msg : rest) call_.Send(msg.SerializeAsString());
    call_.Finish();
  }

  bool finished() const { return finished_; }
  bool sending() const { return sending_; }

 private:
  h2rpc::Call call_;
  bool finished_ = false;
  bool sending_ = false;
};

}  // namespace

ControlServer::ControlServer(Host& host, log::Logger logger)
    : host_(host), control_(host), log_(logger), server_(host.loop(), logger) {
  std::string svc = kService;
  server_.Handle(svc + "Info", [this](std::string_view data, h2rpc::Call call) {
    v1::InfoRequest req;
    if (ParseRequest(data, req, call)) call.Reply(control_.Info().SerializeAsString());
  });
  server_.Handle(svc + "Watch", [this](std::string_view data, h2rpc::Call call) {
    v1::WatchRequest req;
    if (!ParseRequest(data, req, call)) return;
    auto stream = std::make_shared<WatchStream>(call);
    WatchId id = control_.Watch(stream);
    if (stream->finished()) return;
    std::weak_ptr<WatchStream> weak = stream;
    call.OnDrain([this, id, weak] {
      if (auto s = weak.lock(); s && !s->finished() && !s->sending()) control_.WatchReady(id);
    });
    call.OnCancel([this, id, weak] {
      if (auto s = weak.lock(); s && !s->finished()) control_.WatchGone(id);
    });
  });
  server_.Handle(svc + "Signal", [this](std::string_view data, h2rpc::Call call) {
    v1::SignalRequest req;
    if (ParseRequest(data, req, call)) Answer<v1::SignalResponse>(call, control_.Signal(req));
  });
  server_.Handle(svc + "Release", [this](std::string_view data, h2rpc::Call call) {
    v1::ReleaseRequest req;
    if (ParseRequest(data, req, call)) Answer<v1::ReleaseResponse>(call, control_.Release(req));
  });
  server_.Handle(svc + "SendInput", [this](std::string_view data, h2rpc::Call call) {
    v1::SendInputRequest req;
    if (ParseRequest(data, req, call)) Answer<v1::SendInputResponse>(call, control_.SendInput(req));
  });
}

void ControlServer::Serve(sys::Fd conn) { server_.Serve(std::move(conn)); }

void ControlServer::Shutdown() {
  loop::Loop& loop = host_.loop();
  bool done = false;
  bool running = false;
  server_.Shutdown(kStopGrace, [&] {
    done = true;
    if (running) loop.Stop();
  });
  // Other work may stop the loop as well: run it again until the server is done.
  running = true;
  while (!done) {
    if (errs::Error err = loop.Run()) {
      log_.Error("serve control", {{"err", err}});
      break;
    }
  }
}

}  // namespace corvane::session::host

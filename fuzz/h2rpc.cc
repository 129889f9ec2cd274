// Whatever a peer of the control socket may send: the bytes go through a
// real socket to an h2rpc server with a method of each kind (answered at
// once, streamed, never answered), and the server must get through them and
// close the connection when the peer stops.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/internal/h2rpc/server.h"
#include "core/internal/loop/loop.h"
#include "fuzz/fuzz_util.h"

using namespace corvane;

namespace {

// Makes the loop on the first call and keeps it for the life of the process. Later inputs share
// it, so each run must take back its own timer and watch.
loop::Loop& TheLoop() {
  static loop::Loop* lp = [] {
    auto l = loop::Loop::New();
    if (!l.ok()) fuzz::Fail("loop: " + l.error().message());
    return l->release();
  }();
  return *lp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  loop::Loop& lp = TheLoop();
  h2rpc::Limits limits;
  limits.max_message = 1024;
  limits.max_streams = 4;
  auto server = std::make_unique<h2rpc::Server>(lp, log::Logger(), limits);
  const std::string svc = "/corvane.session.v1.SessionControlService/";
  server->Handle(svc + "Info", [](std::string_view req, h2rpc::Call call) { call.Reply(req); });
  server->Handle(svc + "Watch", [](std::string_view, h2rpc::Call call) {
    for (int i = 0; i < 3; i++) call.Send(std::string(100, 'w'));
    call.Finish({h2rpc::Code::kResourceExhausted, "watcher fell behind; reconnect and read Info"});
  });
  // Calls kept here stay unanswered, so the connection has to close even when requests still wait
  // for a reply.
  std::vector<h2rpc::Call> held;
  server->Handle(svc + "Signal", [&](std::string_view, h2rpc::Call call) { held.push_back(call); });

  int fds[2];
  // One thread serves both ends, so neither may block: a blocking write could wait for a server
  // that has no chance to run and drain it.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) fuzz::Fail("socketpair");
  sys::Fd peer(fds[1]);
  server->Serve(sys::Fd(fds[0]));

  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool closed = false;
  auto guard = lp.After(std::chrono::seconds(5), [&] { fuzz::Fail("the server never closed the connection"); });
  auto feed = [&](uint32_t ready) {
    if (ready & loop::kWritable) {
      if (!in.empty()) {
        ssize_t n = write(peer.get(), in.data(), in.size());
        // A write may take only part of the input; the rest waits for the next writable event.
        if (n > 0) in.remove_prefix(static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN) in = {};
      }
      if (in.empty()) {
        // Closing just the write side tells the server the input has ended while its replies can
        // still be read. Watching for writable must stop too, or an idle socket would keep waking
        // this callback.
        shutdown(peer.get(), SHUT_WR);
        (void)lp.Modify(peer.get(), loop::kReadable);
      }
    }
    if (ready & loop::kReadable) {
      char buf[65536];
      ssize_t n = read(peer.get(), buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        closed = true;
        lp.Stop();
      }
    }
  };
  if (lp.Watch(peer.get(), loop::kReadable | loop::kWritable, feed)) fuzz::Fail("watch");
  if (lp.Run()) fuzz::Fail("run");
  // The loop outlives this call: a timer left behind could fire during a later input, and feed
  // refers to locals that are about to go.
  lp.Cancel(guard);
  lp.Unwatch(peer.get());
  if (!closed) fuzz::Fail("stopped before the connection closed");
  held.clear();
  server.reset();
  return 0;
}

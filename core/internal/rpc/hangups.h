// Hangups: learns, by number, when sockets that the process has handed to
// an owner who closes them (gRPC) hang up, without a descriptor per socket.
//
//   Hangups h;
//   if (auto err = h.Open()) ...;
//   h.Add(conn, 7);                  // before the owner gets conn
//   loop.Watch(h.fd(), loop::kReadable, [&](uint32_t) { for (uint64_t n : h.Take()) Ended(n); });
//
// Each socket gets a one-shot poll for its hang-up through Linux AIO
// (IOCB_CMD_POLL). An epoll registration will not do: the kernel drops it,
// with a report not yet taken, as soon as the owner closes the last
// descriptor, and gRPC closes right after its shutdown. A pending poll holds
// the open file instead, so the shutdown (or the client's close) completes
// it, and the file is freed only then. The owner must shut a socket down
// before closing it, as gRPC does; one closed without would stay open until
// its peer leaves. Completions make one eventfd readable.
//
// Internal to this package: used by ConnWatch.
#ifndef CORVANE_RPC_HANGUPS_H_
#define CORVANE_RPC_HANGUPS_H_

#include <linux/aio_abi.h>

#include <cstdint>
#include <vector>

#include "core/internal/errs/error.h"
#include "core/internal/sys/fd.h"

namespace corvane::rpc {

class Hangups {
 public:
  Hangups() = default;
  // Cancels the polls still pending, which lets their files go.
  ~Hangups();
  Hangups(const Hangups&) = delete;
  Hangups& operator=(const Hangups&) = delete;

  // Makes the eventfd. Errors: "eventfd: <reason>".
  errs::Error Open();
  // Readable once a watched socket has hung up.
  int fd() const { return event_.get(); }

  // Watches conn until it hangs up; number names it in Take. Fails when
  // the kernel offers no AIO polls, or the system's AIO requests
  // (fs.aio-max-nr) are used up: "io_setup: <reason>", "io_submit: <reason>".
  errs::Error Add(int conn, uint64_t number);
  // The numbers of the sockets that hung up since the last call.
  std::vector<uint64_t> Take();

 private:
  sys::Fd event_;
  // Made as they fill up; each takes kSlots requests of the system's limit.
  std::vector<aio_context_t> contexts_;
};

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_HANGUPS_H_

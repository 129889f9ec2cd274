// Host: the session host, one per orvik-session process. It owns the
// session's lock and sockets, the command on its pseudo-terminal, the
// virtual terminal that follows the screen, and the state that the control
// service reports; one event loop runs all of it.
//
//   auto h = host::Host::New(cfg);     // lock held, sockets listening
//   if (!h.ok()) return h.error();
//   if (auto err = (*h)->Start()) ...   // command started, or its start armed
//   (*h)->Run();                        // until released, lingered out or stopped
//
// Threading: everything, New included, runs on one thread, the one that
// calls Run; other threads reach the host only through loop().Post. While
// the session is idle nothing wakes the loop. The host takes SIGCHLD on its
// loop through a sig::SignalPipe (to continue a stopped child); one Host per
// process.
//
// Output goes to the attached terminals (AttachServer) routed: queries the
// virtual terminal answers reach none, those only a real terminal can
// answer reach the active one, and the host's own replies wait up to
// 250 ms for that terminal's answers (queries.h).
//
// The child is followed through a pidfd. Its end hangs up what is left of
// its process group; the exit is processed once its output has ended, or
// 500 ms after the exit at most. An exited session lingers (see Control)
// until released, until Linger after the last contact, or until stopped.
// Stop hangs up the command's group, kills it 2 s later, and ends the
// session without lingering; a start still pending never runs (code 129).
// At the end the .io, .ctl and .lock files are removed.
#ifndef CORVANE_SESSION_HOST_HOST_H_
#define CORVANE_SESSION_HOST_HOST_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/session/host/attach_host.h"
#include "core/internal/session/host/contact.h"
#include "core/internal/session/host/event.h"
#include "core/internal/session/host/input.h"
#include "core/internal/pty/pty.h"
#include "core/internal/session/host/queries.h"
#include "core/internal/session/host/servers.h"
#include "core/internal/session/stream/filter.h"
#include "core/internal/sig/signal_pipe.h"
#include "core/internal/sys/fd.h"
#include "core/internal/unixsock/peer.h"
#include "core/internal/vt/terminal.h"

namespace corvane::session::host {

inline const errs::Error ErrNotStarted = errs::New("host: child not started");
inline const errs::Error ErrExited = errs::New("host: child has exited");

struct Config {
  std::string id;        // 12 characters of a-z and 2-7
  std::string run_dir;   // folder of the sockets and the lock
  std::vector<std::string> command;  // program and arguments
  std::string cwd;       // the command's folder; empty: the host's
  std::map<std::string, std::string> labels;  // reported by Info
  std::vector<std::string> env;  // the command's whole environment
  uint16_t cols = 0;     // neither may be 0 or above stream::MaxDimension
  uint16_t rows = 0;
  int64_t scrollback_bytes = 0;      // not negative
  clock::Duration linger{};          // 0 or less: no limit
  clock::Duration start_on_attach{}; // > 0: start on the first attach or after this
  std::string version;               // reported by Info
  log::Logger log;                   // default: discards
};

// The state Info reports.
struct Info {
  std::string id;
  bool pending = false;  // the start waits for an attach
  pid_t child_pid = 0;
  std::string program;   // last path element of the command's program
  uint16_t cols = 0;
  uint16_t rows = 0;
  clock::Time started_at;
  bool exited = false;
  int32_t exit_code = 0;
  clock::Time exited_at;
  std::string title;
  uint32_t attaches = 0;
};

class Control;

class Host : public AttachHost {
 public:
  // Checks cfg, makes run_dir private, takes <id>.lock and listens on
  // <id>.io and <id>.ctl. Nothing runs yet. Errors, first failure only,
  // leaving nothing behind:
  //   host: working directory: ...
  //   host: invalid session id "<id>"
  //   host: empty command
  //   host: invalid size CxR      (0, or above stream::MaxDimension)
  //   host: invalid scrollback size N
  //   host: empty run directory
  //   bootid: boot session id: ...
  //   host: run directory: ...
  //   host: session <id> is already running
  //   host: ... (the lock or a listener)
  static errs::Result<std::unique_ptr<Host>> New(Config cfg);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host's loop, for signals and posts from other threads.
  loop::Loop& loop() override { return *loop_; }

  // Where attach and control connections go; before Run.
  void SetAttachServer(std::unique_ptr<AttachServer> server);
  void SetControlTransport(std::unique_ptr<ControlTransport> transport);

  // Creates the virtual terminal, opens the pseudo-terminal and starts the
  // command, or arms its deferred start. On failure the host shuts down
  // (sockets and lock removed) and the error is kept for Run. Errors:
  // "host: Start called twice", "host: vt: ...", "host: open pty: ...",
  // "host: start <program>: <reason>".
  errs::Error Start();
  // Runs the loop until the session is over, then shuts down. Calls Start
  // when it was not called, and returns its error. "host: Run called twice".
  errs::Error Run();
  // The stop signal (SIGTERM, SIGINT): ends the session without lingering.
  void Stop();

  // The reported state.
  const Info& info() const { return info_; }

  // Signals the command's process group. ErrNotStarted before the start,
  // ErrExited once reaped, else "host: signal <name>: <reason>".
  errs::Error Signal(int signo);
  // Starts a pending command now (the first attach, at its size).
  void StartPending() override;
  // The attach server's count of attached terminals: reported by Info and,
  // when it changes, to watchers.
  void SetAttaches(uint32_t count) override;

  // The rest of the attach server's side (attach_host.h).
  const log::Logger& AttachLog() const override { return log_; }
  void Resize(uint16_t cols, uint16_t rows) override;
  bool InputRoom(size_t n) const override { return input_.HasRoom(n); }
  void Type(std::string_view bytes) override;
  void OnInputDrained(std::function<void()> f) override { input_.OnDrained(std::move(f)); }
  void Replay(const std::function<void(std::string piece)>& piece) override;
  std::optional<int32_t> ExitCode() const override;
  void ActiveGone() override { ReleaseReplies(); }

 private:
  friend class Control;
  explicit Host(Config cfg);

  errs::Error Init();
  errs::Error DoStart();
  errs::Error Spawn(pty::Pty& pair);
  void AbandonStart(int32_t code);
  void WatchChild();
  void OnChildReady();
  void OnSigchld();
  void OnChildDone(int32_t code);
  void OnOutputReadable();
  // Routes, forwards and feeds one chunk of the program's output.
  void Output(const loop::Chunk& chunk);
  void CloseOutput();
  void DrainTerminal();
  void FinishExit();
  void ProcessExit(int32_t code);
  void OnLinger();
  void Emit(Event ev);
  // The virtual terminal's reply to the program: held while the active
  // terminal owes answers to earlier queries (queries.cc).
  void Reply(std::string_view reply);
  void SendReply(std::string_view reply);
  // Feeds output to the virtual terminal, cut where the active terminal
  // owes an answer.
  void FeedOwing(std::string_view output, const std::vector<size_t>& waits);
  void OweAnswer();
  void Answered(std::string_view input);
  void ReleaseReplies();
  void Accept(unixsock::PeerListener& ln, bool control);
  void CheckDone();
  void Shutdown();
  v1::InfoResponse BuildInfo() const;

  Config cfg_;
  log::Logger log_;
  std::string program_;
  std::string boot_id_;
  std::unique_ptr<loop::Loop> loop_;
  std::string io_path_, ctl_path_, lock_path_;
  unixsock::PeerListener io_ln_, ctl_ln_;
  sys::Fd lock_;
  std::unique_ptr<AttachServer> attach_;
  std::unique_ptr<ControlTransport> control_;
  bool shut_down_ = false;
  bool started_ = false;
  bool running_ = false;
  errs::Error start_err_;

  std::optional<vt::Terminal> term_;
  sys::Fd ptmx_;
  std::optional<pty::Pty> pending_;  // prepared, not started
  loop::TimerId start_at_ = 0;
  pid_t pid_ = 0;
  sys::Fd pidfd_;
  bool reaped_ = false;
  sig::SignalPipe sigchld_{SIGCHLD};
  InputQueue input_;
  Info info_;
  Contact contact_;

  // The event loop's state.
  std::unique_ptr<char[]> read_buf_;  // output as read, before its chunk
  bool output_open_ = false;
  bool drain_posted_ = false;
  bool child_gone_ = false;
  bool stopping_ = false;
  bool stop_handled_ = false;
  bool exited_ = false;
  int32_t code_ = 0;
  loop::TimerId drain_ = 0;
  loop::TimerId kill_ = 0;
  loop::TimerId linger_ = 0;
  bool release_requested_ = false;

  // Query routing and reply order.
  stream::QueryRouter router_;
  ColorCache colors_;
  int owed_ = 0;
  std::deque<std::string> held_;
  size_t held_bytes_ = 0;
  loop::TimerId reply_timer_ = 0;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_HOST_H_

/*
 * Runs one session: a command on a pseudo-terminal whose output is routed to attached clients and
 * parsed by a virtual terminal, while titles, bells and the exit go to watchers. New takes the
 * lock and binds the sockets, Start opens the terminal and spawns the command or leaves it
 * pending, Run serves the loop, and Shutdown takes everything down. The members belong to that one
 * loop and have no lock of their own. The loop ends only when the exit has been processed
 * (exited_) and the session may go (stopping_), in whichever order these come.
 */
#include "core/internal/session/host/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/internal/bootid/bootid.h"
#include "core/internal/ids/ids.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/lock.h"
#include "core/internal/unixsock/peer.h"
#include "core/internal/unixsock/private_dir.h"

namespace corvane::session::host {

namespace {

// Output read in one turn; reading stops when less room than a pty read
// fills is left.
constexpr size_t kReadSize = 64 << 10;
// With the 64 KiB buffer, reading goes on while at most 61440 bytes are in it.
constexpr size_t kReadRoom = 4096;
// A read shorter than this (an echo, a prompt) has emptied the pty: the
// chunk goes at once instead of after one more read that would find nothing.
constexpr size_t kShortRead = 1024;
// Output not yet parsed beyond which the loop parses before reading more.
constexpr size_t kLagBound = 1 << 20;
// Parsed per turn while output is deferred.
constexpr size_t kDrainStep = 64 << 10;
// Output parsed in the turn that read it, rather than in a later one.
constexpr size_t kFeedAtOnce = 64 << 10;
// Replay pieces: a row can add to a piece past its size, so the largest
// leaves room below a frame's payload for it.
constexpr size_t kFirstReplayPiece = 32 << 10;
constexpr size_t kMaxReplayPiece = stream::MaxPayload / 2;
// How long the exit waits for the end of the output once the child is gone. A background process
// that keeps the terminal open would otherwise hold it back without limit.
constexpr auto kChildDrain = std::chrono::milliseconds(500);
// The time a child gets to end after the SIGHUP from Stop before SIGKILL follows.
constexpr auto kKillDelay = std::chrono::seconds(2);

// The last part of a path without trailing slashes: "/bin/sh" gives "sh", "tools/run/" gives
// "run", and a name without a slash stays as it is.
std::string LastElement(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "terminated", "hangup": the system's name for signo in lower case.
std::string SignalName(int signo) {
  std::string name = strsignal(signo);
  // Without the cast to unsigned char a byte above 127 could reach tolower as a negative number,
  // which is undefined.
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// A file that is already gone is no error, so cleanup may name paths that were removed before.
// Other failures are logged and not returned, as the rest of the cleanup must go on.
void RemoveFile(const std::string& path, const log::Logger& log, std::string_view what) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) log.Warn(what, {{"err", sys::Errno("remove " + path, errno)}});
}

// Leaves the time unset; Emit stamps it.
Event MakeEvent(EventKind kind) {
  Event ev;
  ev.kind = kind;
  return ev;
}

}  // namespace

Host::Host(Config cfg) : cfg_(std::move(cfg)) {}

errs::Result<std::unique_ptr<Host>> Host::New(Config cfg) {
  std::unique_ptr<Host> h(new Host(std::move(cfg)));
  if (errs::Error err = h->Init()) {
    // Otherwise the destructor would run Shutdown. When Init failed because another host holds the
    // session, that would remove the sockets and lock file of that running host.
    h->shut_down_ = true;  // Init leaves nothing behind
    return err;
  }
  return h;
}

errs::Error Host::Init() {
  if (cfg_.cwd.empty()) {
    // An empty cwd means the process's directory at this moment. It is settled once, so that the
    // child's start and Info agree on it.
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return errs::Errorf("host: working directory: {}", sys::Errno("getwd", errno));
    cfg_.cwd = buf;
  }
  // The id becomes part of three file names below, so it is checked before any path is built from
  // it.
  if (!ids::Valid(cfg_.id)) return errs::Errorf("host: invalid session id {}", strfmt::Quote(cfg_.id));
  if (cfg_.command.empty() || cfg_.command[0].empty()) return errs::New("host: empty command");
  if (cfg_.cols == 0 || cfg_.rows == 0 || cfg_.cols > stream::MaxDimension || cfg_.rows > stream::MaxDimension) {
    return errs::Errorf("host: invalid size {}x{}", cfg_.cols, cfg_.rows);
  }
  if (cfg_.scrollback_bytes < 0) return errs::Errorf("host: invalid scrollback size {}", cfg_.scrollback_bytes);
  if (cfg_.run_dir.empty()) return errs::New("host: empty run directory");

  log_ = cfg_.log.With({{"session", cfg_.id}});
  program_ = LastElement(cfg_.command[0]);
  auto boot = bootid::Current();
  if (!boot.ok()) return boot.error();
  boot_id_ = *boot;
  auto lp = loop::Loop::New();
  if (!lp.ok()) return errs::Errorf("host: {}", lp.error());
  loop_ = std::move(*lp);

  info_.id = cfg_.id;
  info_.program = program_;
  info_.cols = cfg_.cols;
  info_.rows = cfg_.rows;

  // The checks above create no file, so a bad configuration fails without a trace on disk.
  if (errs::Error err = unixsock::EnsurePrivateDir(cfg_.run_dir)) return errs::Errorf("host: run directory: {}", err);
  io_path_ = cfg_.run_dir + "/" + cfg_.id + ".io";
  ctl_path_ = cfg_.run_dir + "/" + cfg_.id + ".ctl";
  lock_path_ = cfg_.run_dir + "/" + cfg_.id + ".lock";

  // Taken before the sockets are bound, so that two hosts with the same id cannot both go on to
  // claim them.
  auto lock = unixsock::Lock(lock_path_);
  if (!lock.ok()) {
    if (errs::Is(lock.error(), unixsock::ErrLocked)) {
      return errs::Errorf("host: session {} is already running", cfg_.id);
    }
    return errs::Errorf("host: {}", lock.error());
  }
  lock_ = std::move(*lock);
  auto io = unixsock::Listen(io_path_);
  if (!io.ok()) {
    // The file goes while the lock is still held. If the lock were released first, another host
    // could take it and then lose its file to this removal.
    RemoveFile(lock_path_, log_, "remove lock");
    lock_.reset();
    return errs::Errorf("host: {}", io.error());
  }
  io_ln_ = unixsock::PeerListener(std::move(*io), log_);
  auto ctl = unixsock::Listen(ctl_path_);
  if (!ctl.ok()) {
    // Undone in reverse order: the listener, its socket file, then the lock, which guards the
    // other two.
    io_ln_ = unixsock::PeerListener();
    RemoveFile(io_path_, log_, "remove socket");
    RemoveFile(lock_path_, log_, "remove lock");
    lock_.reset();
    return errs::Errorf("host: {}", ctl.error());
  }
  ctl_ln_ = unixsock::PeerListener(std::move(*ctl), log_);
  return {};
}

Host::~Host() {
  // Run and a failed Start have already shut down by themselves; this covers a Host that is
  // dropped without having run.
  if (!shut_down_) Shutdown();
}

void Host::SetAttachServer(std::unique_ptr<AttachServer> server) { attach_ = std::move(server); }

void Host::SetControlTransport(std::unique_ptr<ControlTransport> transport) { control_ = std::move(transport); }

errs::Error Host::Start() {
  if (started_) return errs::New("host: Start called twice");
  started_ = true;
  if (errs::Error err = DoStart()) {
    // Kept so that a later Run returns this error instead of watching descriptors that Shutdown
    // has closed.
    start_err_ = err;
    Shutdown();
    return err;
  }
  return {};
}

// Builds the virtual terminal, then the pseudo-terminal, then the SIGCHLD watch, and only then
// starts the command or sets it aside. An early return needs no cleanup of the earlier steps here,
// since Start calls Shutdown on any error.
errs::Error Host::DoStart() {
  vt::Options opts;
  opts.cols = cfg_.cols;
  opts.rows = cfg_.rows;
  opts.scrollback_bytes = cfg_.scrollback_bytes;
  // Answers that the virtual terminal gives to queries in the output go through Reply, which can
  // order them against answers still owed by an attached terminal.
  opts.write_pty = [this](std::string_view reply) { Reply(reply); };
  opts.on_title = [this](std::string_view title) {
    // The title is whatever bytes the program wrote, while protobuf string fields must hold valid
    // UTF-8.
    info_.title = strfmt::ToValidUTF8(title);
    Event ev = MakeEvent(EventKind::kTitle);
    ev.title = info_.title;
    Emit(std::move(ev));
  };
  opts.on_notify = [this](std::string_view title, std::string_view body) {
    Event ev = MakeEvent(EventKind::kNotification);
    ev.title = strfmt::ToValidUTF8(title);
    ev.body = strfmt::ToValidUTF8(body);
    Emit(std::move(ev));
  };
  opts.on_bell = [this] { Emit(MakeEvent(EventKind::kBell)); };
  auto term = vt::Terminal::New(std::move(opts));
  if (!term.ok()) return errs::Errorf("host: {}", term.error());
  term_.emplace(std::move(*term));

  auto pair = pty::OpenPty(cfg_.cols, cfg_.rows);
  if (!pair.ok()) return pair.error();
  ptmx_ = std::move(pair->ptmx);
  // Read and written from the loop only.
  fcntl(ptmx_.get(), F_SETFL, fcntl(ptmx_.get(), F_GETFL) | O_NONBLOCK);
  // Open before there is a child, so that not even an early stop goes unnoticed.
  if (errs::Error err = sigchld_.Open()) return errs::Errorf("host: {}", err);
  if (errs::Error err = loop_->Watch(sigchld_.fd(), loop::kReadable, [this](uint32_t) {
        sigchld_.Take();
        OnSigchld();
      })) {
    sigchld_.Close();
    return errs::Errorf("host: {}", err);
  }

  // Zero or a negative duration means no waiting: the command starts at once.
  if (cfg_.start_on_attach <= clock::Duration::zero()) return Spawn(*pair);

  // Resolved now only to find out whether it can be: a missing program then fails Start, rather
  // than a start that may come much later.
  auto program = pty::ResolveProgram({cfg_.command, cfg_.cwd, cfg_.env});
  if (!program.ok()) return program.error();
  pending_.emplace(std::move(*pair));
  start_at_ = loop_->After(cfg_.start_on_attach, [this] {
    // The timer has fired, so its id is cleared first; StartPending would otherwise cancel a spent
    // timer.
    start_at_ = 0;
    StartPending();
  });
  info_.pending = true;
  log_.Info("session waiting for attach",
            {{"program", program_}, {"timeout", clock::FormatDuration(cfg_.start_on_attach)}});
  return {};
}

// Starts the command on pair, either straight from DoStart or later from StartPending. On an error
// pid_ stays 0, and the caller decides how the session ends.
errs::Error Host::Spawn(pty::Pty& pair) {
  // Read before the flag is cleared below. Only a start that had to wait is announced, since
  // watchers may have been told that the session was pending.
  bool deferred = info_.pending;
  auto pid = pty::SpawnOnPty(pair, {cfg_.command, cfg_.cwd, cfg_.env});
  info_.pending = false;
  if (!pid.ok()) return pid.error();
  pid_ = *pid;
  info_.child_pid = pid_;
  info_.started_at = clock::Now();
  // A pidfd becomes readable when its process ends, so the loop learns of the exit from it, while
  // SIGCHLD is used here only for stops.
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd_) {
    // Without a pidfd the end cannot be learnt: treat it as a failed wait.
    log_.Error("wait for child", {{"err", sys::Errno("pidfd_open", errno)}});
  } else if (errs::Error err = loop_->Watch(pidfd_.get(), loop::kReadable, [this](uint32_t) { OnChildReady(); })) {
    log_.Error("wait for child", {{"err", err}});
  }
  // Writing begins only now that there is a child; input pushed during a pending start has been
  // waiting in input_.
  input_.StartWriting(*loop_, ptmx_.get(), log_);
  log_.Info("session started", {{"program", program_},
                                {"pid", static_cast<int64_t>(pid_)},
                                {"env_keys", static_cast<int64_t>(cfg_.env.size())},
                                {"cols", static_cast<int64_t>(info_.cols)},
                                {"rows", static_cast<int64_t>(info_.rows)}});
  if (deferred) Emit(MakeEvent(EventKind::kStarted));
  return {};
}

void Host::StartPending() {
  // The timer is not the only way to a start, so whoever comes second finds nothing pending and
  // returns.
  if (!pending_) return;
  if (start_at_ != 0) loop_->Cancel(start_at_);
  start_at_ = 0;
  // Moved into a local, so that the host's hold on the terminal side ends with this call. The
  // output can only end once no process has that side open.
  pty::Pty pair = std::move(*pending_);
  pending_.reset();
  if (errs::Error err = Spawn(pair)) {
    log_.Error("session start failed", {{"err", err}});
    // Start has long returned, so the failure is reported as an exit, with the code shells use for
    // a command that cannot be found.
    OnChildDone(127);
  }
}

void Host::Resize(uint16_t cols, uint16_t rows) {
  if (cols == 0 || rows == 0) return;
  if (cols == info_.cols && rows == info_.rows) return;
  if (!ptmx_) return;
  // The pseudo-terminal comes first: if it refuses the size, the virtual terminal and info_ keep
  // the old one and all three still agree.
  if (errs::Error err = pty::SetPtySize(ptmx_.get(), cols, rows)) {
    log_.Warn("resize pty", {{"err", err}});
    return;
  }
  if (term_) {
    if (errs::Error err = term_->Resize(cols, rows)) log_.Warn("resize terminal", {{"err", err}});
  }
  info_.cols = cols;
  info_.rows = rows;
}

// What a client sends can be keystrokes or its terminal's answers to queries, so the bytes are
// shown to colors_ and to Answered as well as queued. The push comes before Answered, so that
// whatever this lets go lands behind the bytes themselves.
void Host::Type(std::string_view bytes) {
  colors_.Learn(bytes);
  input_.Push(bytes);
  Answered(bytes);
}

void Host::Replay(const std::function<void(std::string piece)>& piece) {
  if (!term_) return;
  // A small first piece, so that the terminal starts drawing at once, then
  // larger ones, fewer frames for a long history.
  if (errs::Error err = term_->Snapshot(kFirstReplayPiece, kMaxReplayPiece, piece)) log_.Warn("snapshot", {{"err", err}});
}

std::optional<int32_t> Host::ExitCode() const {
  // Stays empty while the last output is still being drained, even though the child may already be
  // dead.
  if (!exited_) return std::nullopt;
  return code_;
}

void Host::SetAttaches(uint32_t count) {
  if (count == info_.attaches) return;
  info_.attaches = count;
  Event ev = MakeEvent(EventKind::kAttaches);
  ev.attaches = count;
  Emit(std::move(ev));
}

// Ends a session whose command never ran, with code in place of an exit status. Dropping pending_
// closes the terminal side, and the usual path through OnChildDone does the rest.
void Host::AbandonStart(int32_t code) {
  if (start_at_ != 0) loop_->Cancel(start_at_);
  start_at_ = 0;
  pending_.reset();
  info_.pending = false;
  log_.Info("session ended before its child started", {{"code", static_cast<int64_t>(code)}});
  OnChildDone(code);
}

errs::Error Host::Signal(int signo) {
  if (pid_ == 0) return ErrNotStarted;
  // Once reaped, the pid may belong to another process, so it must not be signalled any more.
  if (reaped_) return ErrExited;
  // The negated pid addresses the child's whole process group, not just its leader.
  if (kill(-pid_, signo) != 0) return errs::Errorf("host: signal {}: {}", SignalName(signo), sys::Errno("", errno));
  return {};
}

// Continues a child that was stopped, as no shell stands above the session to resume it. Several
// stops can arrive as one SIGCHLD, hence the loop until nothing is reported.
void Host::OnSigchld() {
  if (pid_ == 0 || reaped_) return;
  for (;;) {
    siginfo_t si{};
    // Exits are not asked for here; collecting them is left to OnChildReady.
    if (sys::RetryEINTR([&] { return waitid(P_PID, static_cast<id_t>(pid_), &si, WSTOPPED | WNOHANG); }) != 0) return;
    // With WNOHANG a call that finds nothing succeeds and leaves si_pid at 0.
    if (si.si_pid == 0) return;
    if (si.si_code != CLD_STOPPED && si.si_code != CLD_TRAPPED) return;
    log_.Info("child stopped, continuing it", {{"signal", SignalName(si.si_status)}});
    kill(-pid_, SIGCONT);
  }
}

void Host::OnChildReady() {
  siginfo_t si{};
  // WNOWAIT looks at the exit without collecting it. The dead leader stays a zombie, which keeps
  // its pid from being reused until the group has been hung up.
  int rc = sys::RetryEINTR([&] { return waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT); });
  // Reported when the wait itself fails, so that the session still comes to an end.
  int32_t code = -1;
  if (rc != 0) {
    log_.Error("wait for child", {{"err", sys::Errno("waitid", errno)}});
  } else {
    if (si.si_pid == 0) return;  // not yet
    // Hang up whatever is left in the group while the leader's pid still
    // names it.
    if (kill(-pid_, SIGHUP) != 0 && errno != ESRCH && errno != EPERM) {
      log_.Warn("hang up process group", {{"err", sys::Errno("", errno)}});
    }
    siginfo_t reaped{};
    if (sys::RetryEINTR([&] { return waitid(P_PID, static_cast<id_t>(pid_), &reaped, WEXITED); }) != 0) {
      log_.Error("reap child", {{"err", sys::Errno("waitid", errno)}});
    }
    // A normal exit gives its own status, so "exit 3" gives 3; death by signal gives 128 plus the
    // number, so SIGKILL gives 137.
    code = si.si_code == CLD_EXITED ? si.si_status : si.si_status + 128;
  }
  reaped_ = true;
  // Unwatched before it is closed, as the loop knows it by a descriptor number that could be
  // handed out again.
  loop_->Unwatch(pidfd_.get());
  pidfd_.reset();
  OnChildDone(code);
}

// Records how the child ended but does not announce it yet while output may still come. The first
// code stays; later calls are ignored.
void Host::OnChildDone(int32_t code) {
  if (child_gone_) return;
  code_ = code;
  child_gone_ = true;
  if (output_open_) {
    // FinishExit runs at the end of the output or after this delay, whichever comes first.
    drain_ = loop_->After(kChildDrain, [this] {
      drain_ = 0;
      FinishExit();
    });
  } else {
    FinishExit();
  }
}

void Host::OnOutputReadable() {
  // A read of a pseudo-terminal gives a few KiB at most: what waits is read
  // now, so that it is routed, sent and parsed as one chunk. The reads go
  // to the host's own buffer, as a new string would be cleared first; the
  // chunk copies only what came.
  if (!read_buf_) read_buf_ = std::make_unique<char[]>(kReadSize);
  char* buf = read_buf_.get();
  size_t got = 0;
  bool ended = false;
  while (kReadSize - got >= kReadRoom) {
    auto n = sys::ReadSome(ptmx_.get(), buf + got, kReadSize - got);
    if (!n.ok() && errs::Is(n.error(), sys::ErrWouldBlock)) break;
    if (!n.ok() || *n == 0) {  // EIO once the last terminal side has closed
      ended = true;
      break;
    }
    got += *n;
    if (*n < kShortRead) break;
  }
  // Sent before the end is handled, so that the exit cannot overtake the last output.
  if (got > 0) Output(loop::Chunk(std::string(buf, got)));
  if (ended) {
    CloseOutput();
    // If the child has not been seen to end yet, OnChildDone will find the output closed and
    // finish the exit itself.
    if (child_gone_) FinishExit();
  }
}

// Takes one chunk to its three receivers: all attached terminals get the broadcast part, the
// active one gets its own, and the virtual terminal parses the whole. While a terminal is active
// it answers the program's queries; without one the host does.
void Host::Output(const loop::Chunk& chunk) {
  stream::Routed out = router_.Route(chunk);
  bool active = attach_ && attach_->HasActive();
  // True when this chunk holds queries that the active terminal is to answer. The virtual
  // terminal's own replies must then be lined up with those answers.
  bool owing = active && !router_.Waits().empty();
  if (owing) {
    FeedOwing(chunk.view(), router_.Waits());
  } else {
    // Deferred before forwarding, so that a replay sent by Forward shows
    // this chunk too.
    term_->Defer(chunk.view());
    // Parses down to half the bound, not just below it, so that the next chunk does not hit it
    // again. With 1200000 bytes waiting, 675712 are parsed and 524288 stay.
    if (term_->Lag() > kLagBound) term_->Drain(term_->Lag() - kLagBound / 2);
  }
  if (attach_) attach_->Forward(out.broadcast, out.active);
  // Nobody attached will answer colour queries now, so they are answered from what colors_ has
  // learnt through Type.
  if (!active) SendReply(colors_.Replies(out.active.view()));
  // FeedOwing has already parsed the whole chunk, so nothing is left to schedule.
  if (owing) return;
  // The virtual terminal parses once the output is on its way: a little
  // (an echo, a prompt) at once, more when the loop has nothing more
  // urgent, or at once when it falls too far behind.
  if (term_->Lag() <= kFeedAtOnce) {
    term_->Drain(term_->Lag());
  } else if (!drain_posted_) {
    // Keeps a single DrainTerminal in the loop's queue, however many chunks arrive before it runs.
    drain_posted_ = true;
    loop_->Post([this] { DrainTerminal(); });
  }
}

void Host::FeedOwing(std::string_view output, const std::vector<size_t>& waits) {
  // Replies to what came before a query are due at once; those after it
  // wait for the active terminal's answer.
  term_->Drain(term_->Lag());
  // The offsets must ascend, as each piece runs from the last one to the next. With 40 bytes and
  // waits at 10 and 25 the pieces are 0 to 10, 10 to 25 and 25 to 40, with an answer owed after
  // each of the first two.
  size_t from = 0;
  for (size_t at : waits) {
    term_->Write(output.substr(from, at - from));
    from = at;
    OweAnswer();
  }
  term_->Write(output.substr(from));
}

void Host::DrainTerminal() {
  drain_posted_ = false;
  if (!term_) return;
  // One step per turn, then it posts itself again, so that input and other events get their turn
  // in between.
  term_->Drain(kDrainStep);
  if (term_->Lag() > 0) {
    drain_posted_ = true;
    loop_->Post([this] { DrainTerminal(); });
  }
}

void Host::CloseOutput() {
  // Both the end of the output and FinishExit come here, and the descriptor may be unwatched only
  // once.
  if (!output_open_) return;
  output_open_ = false;
  loop_->Unwatch(ptmx_.get());
}

// Reached from the end of the output, from the drain timer or straight from OnChildDone; the first
// one wins and cancels the timers that are left.
void Host::FinishExit() {
  if (exited_) return;
  CloseOutput();
  if (drain_ != 0) loop_->Cancel(drain_);
  if (kill_ != 0) loop_->Cancel(kill_);
  drain_ = kill_ = 0;
  // Parsed before the exit is announced, so that a title or bell in the last output reaches
  // watchers ahead of it.
  if (term_) term_->Drain(term_->Lag());
  ProcessExit(code_);
  // The linger time counts from the exit at the earliest, not from some older contact.
  contact_.Touch();
  if (cfg_.linger > clock::Duration::zero()) linger_ = loop_->After(cfg_.linger, [this] { OnLinger(); });
  // If Stop came before the exit, this is where the loop is finally told to end.
  CheckDone();
}

void Host::ProcessExit(int32_t code) {
  exited_ = true;
  // The state is set before the event goes out, so that anyone who asks on receiving it sees the
  // session as exited.
  info_.exited = true;
  info_.exit_code = code;
  info_.exited_at = clock::Now();
  log_.Info("child exited", {{"code", static_cast<int64_t>(code)}});
  Event ev = MakeEvent(EventKind::kExited);
  ev.code = code;
  Emit(std::move(ev));
  // An unfinished sequence goes to every terminal as it is.
  loop::Chunk rest(router_.Flush());
  if (attach_ && !rest.empty()) attach_->Forward(rest, rest);
  ReleaseReplies();
  // Comes last, after the leftover bytes and the held replies, so that attached clients have all
  // output before the exit.
  if (attach_) attach_->Exit(code);
}

void Host::OnLinger() {
  linger_ = 0;
  // Contact since the timer was set moves the end back. With a linger of 60 s and the last contact
  // 20 s ago, the timer is set again for 40 s.
  clock::Duration left = contact_.IdleLeft(cfg_.linger);
  if (left > clock::Duration::zero()) {
    linger_ = loop_->After(left, [this] { OnLinger(); });
    return;
  }
  stopping_ = true;
  CheckDone();
}

void Host::Stop() {
  if (stop_handled_ || shut_down_) return;
  stop_handled_ = true;
  if (pending_) {
    // 128 + 1, the code a child ended by SIGHUP would have given.
    AbandonStart(129);
  } else if (pid_ != 0 && !child_gone_) {
    if (errs::Error err = Signal(SIGHUP)) log_.Warn("signal child", {{"signal", SignalName(SIGHUP)}, {"err", err}});
    // For a child that ignores the hangup. FinishExit cancels this timer when the exit comes in
    // time.
    kill_ = loop_->After(kKillDelay, [this] {
      kill_ = 0;
      if (errs::Error err = Signal(SIGKILL)) log_.Warn("signal child", {{"signal", SignalName(SIGKILL)}, {"err", err}});
    });
  }
  stopping_ = true;
  // Ends the loop now if the exit is already processed; otherwise FinishExit checks again once it
  // is.
  CheckDone();
}

void Host::CheckDone() {
  if (exited_ && stopping_) loop_->Stop();
}

// Stamps the event, turns it into the message that watchers receive and publishes it. A kind
// without a case is dropped.
void Host::Emit(Event ev) {
  ev.time = clock::Now();
  v1::WatchResponse msg;
  *msg.mutable_time() = rpc::Timestamp(ev.time);
  switch (ev.kind) {
    case EventKind::kExited:
      msg.mutable_exited()->set_code(ev.code);
      break;
    case EventKind::kTitle:
      msg.mutable_title()->set_title(ev.title);
      break;
    case EventKind::kNotification:
      msg.mutable_notification()->set_title(ev.title);
      msg.mutable_notification()->set_body(ev.body);
      break;
    case EventKind::kBell:
      // The message has no content; touching the field is what marks it as set.
      msg.mutable_bell();
      break;
    case EventKind::kAttaches:
      msg.mutable_attaches()->set_count(ev.attaches);
      break;
    // Sends the full state rather than a mere notice, as the pid, the start time and the state
    // have all changed.
    case EventKind::kStarted:
      *msg.mutable_info() = BuildInfo();
      break;
    default:
      return;
  }
  contact_.Publish(msg);
}

void Host::Accept(unixsock::PeerListener& ln, bool control) {
  // Another user's connection is logged and closed by the listener.
  auto conn = ln.AcceptNow(SOCK_NONBLOCK);
  if (!conn.ok() || !*conn) return;  // gone before it was taken, or nothing yet
  // A connection that nobody serves, because no transport is set, closes when conn goes out of
  // scope.
  if (control && control_) control_->Serve(std::move(*conn));
  if (!control && attach_) attach_->Serve(std::move(*conn));
}

errs::Error Host::Run() {
  if (running_) return errs::New("host: Run called twice");
  running_ = true;
  // The result is dropped because Start also keeps it in start_err_, which covers an earlier call
  // as well.
  if (!started_) (void)Start();
  if (start_err_) return start_err_;

  // Set before the loop runs, so that a child which ended early still has its output read before
  // its exit is reported.
  output_open_ = true;
  errs::Error err = loop_->Watch(ptmx_.get(), loop::kReadable, [this](uint32_t) { OnOutputReadable(); });
  // Each step runs only if the ones before it succeeded, so err holds the first failure.
  if (!err) err = loop_->Watch(io_ln_.fd(), loop::kReadable, [this](uint32_t) { Accept(io_ln_, false); });
  if (!err) err = loop_->Watch(ctl_ln_.fd(), loop::kReadable, [this](uint32_t) { Accept(ctl_ln_, true); });
  if (!err) err = loop_->Run();
  if (err) {
    Shutdown();
    return errs::Errorf("host: {}", err);
  }
  log_.Info("session finished", {{"code", static_cast<int64_t>(code_)}});
  Shutdown();
  return {};
}

void Host::Shutdown() {
  if (shut_down_) return;
  // Set first, because the control transport may run the loop again below, and a Stop or a second
  // Shutdown from there must do nothing.
  shut_down_ = true;
  // Open Watch streams end first, each with what it has not yet taken.
  contact_.FinishAll();

  if (io_ln_.fd() >= 0) loop_->Unwatch(io_ln_.fd());
  io_ln_.Close();
  RemoveFile(io_path_, log_, "remove socket");

  // Only unwatched here: no new connection is taken, but the listener itself is closed after the
  // open calls have ended.
  if (ctl_ln_.fd() >= 0) loop_->Unwatch(ctl_ln_.fd());

  if (attach_) attach_->Shutdown();
  if (term_) term_->Close();

  if (start_at_ != 0) loop_->Cancel(start_at_);
  start_at_ = 0;
  pending_.reset();
  // No timer may be left when the loop runs again for the control transport, or it would act on a
  // session already taken down.
  for (loop::TimerId* t : {&drain_, &kill_, &linger_, &reply_timer_}) {
    if (*t != 0) loop_->Cancel(*t);
    *t = 0;
  }

  input_.Stop();
  if (ptmx_) {
    // The watch is removed while the descriptor is still open; closing it first would leave the
    // loop with a stale number.
    CloseOutput();
    ptmx_.reset();
  }
  if (pidfd_) {
    loop_->Unwatch(pidfd_.get());
    pidfd_.reset();
  }
  if (sigchld_.fd() >= 0) {
    loop_->Unwatch(sigchld_.fd());
    sigchld_.Close();
  }

  // Last, as it may run the loop again while its calls end: nothing else
  // of the session is left to run.
  if (control_) control_->Shutdown();
  ctl_ln_.Close();
  RemoveFile(ctl_path_, log_, "remove control socket");

  io_ln_ = unixsock::PeerListener();
  ctl_ln_ = unixsock::PeerListener();
  // The lock goes last. A new host with this id can start only after the sockets are gone, so this
  // cleanup cannot remove the new ones.
  RemoveFile(lock_path_, log_, "remove lock");
  lock_.reset();
}

// Builds the answer from what the host has stored, without asking the system about the child; the
// foreground fields and current_cwd are not filled here.
v1::InfoResponse Host::BuildInfo() const {
  v1::InfoResponse r;
  r.set_id(info_.id);
  r.set_stream_version(1);
  r.set_session_version(strfmt::ToValidUTF8(cfg_.version));
  r.set_pid(static_cast<int32_t>(getpid()));
  r.set_child_pid(info_.child_pid);
  r.set_program(strfmt::ToValidUTF8(info_.program));
  r.set_cols(info_.cols);
  r.set_rows(info_.rows);
  // A session still waiting for its start has no start time, and the field is left out rather than
  // sent as zero.
  if (!info_.started_at.IsZero()) *r.mutable_started_at() = rpc::Timestamp(info_.started_at);
  r.set_boot_session_id(boot_id_);
  if (info_.exited) {
    r.set_state(v1::STATE_EXITED);
    // Set only after the exit. Before it the field reads as 0, so a client must look at the state
    // first.
    r.set_exit_code(info_.exit_code);
    *r.mutable_exited_at() = rpc::Timestamp(info_.exited_at);
  } else {
    r.set_state(info_.pending ? v1::STATE_PENDING : v1::STATE_RUNNING);
  }
  r.set_title(info_.title);
  r.set_attaches(info_.attaches);
  r.set_cwd(strfmt::ToValidUTF8(cfg_.cwd));
  for (const auto& [k, v] : cfg_.labels) (*r.mutable_labels())[strfmt::ToValidUTF8(k)] = strfmt::ToValidUTF8(v);
  return r;
}

}  // namespace corvane::session::host

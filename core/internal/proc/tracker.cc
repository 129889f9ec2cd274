/*
 * Follows one started child on the loop until it can be reported as an Outcome. Begin sets the
 * watches; from then on loop callbacks feed input, collect output and notice the exit, and Settle
 * calls Finish once the child has exited and both output streams are closed. Stop, Abort and the
 * timers cover children that must be ended or whose output stays open. Finish is the single way to
 * done: it drops the watches, reaps the child and picks the error. The Child is held by reference
 * and must outlive the tracker.
 */
#include "core/internal/proc/tracker.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <utility>

#include "core/internal/sys/io.h"

namespace corvane::proc {

namespace {

using std::chrono::milliseconds;

// Writes without letting a closed reader raise SIGPIPE in this process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending is not ours to consume, so it is left alone.
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = write(fd, data, n);
  int saved = errno;
  // The signal has to be taken while still blocked; restoring the mask first would deliver it.
  if (w < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    sys::RetryEINTR([&] { return sigtimedwait(&pipe_set, nullptr, &zero); });
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

std::string SignalText(int sig) {
  // Signal 9 gives "Killed", returned as "killed"; a number without a description gives "signal
  // N".
  const char* d = sigdescr_np(sig);
  if (d == nullptr) return fmt::format("signal {}", sig);
  std::string text = d;
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Tracker::Tracker(loop::Loop& loop, Child& child, std::function<void(Outcome)> done)
    : loop_(loop), child_(child), done_(std::move(done)) {
  // The streams point into child_ and outcome_, and the watches capture their addresses, so a
  // tracker must stay where it was built.
  streams_[0] = Stream{&child_.out_, &outcome_.out, &child_.on_out_, {}, 0};
  streams_[1] = Stream{&child_.err_, &outcome_.err, &child_.on_err_, {}, 0};
}

Tracker::~Tracker() {
  for (Stream& s : streams_) loop_.Unwatch(s.fd->get());
  loop_.Unwatch(child_.in_.get());
  loop_.Unwatch(child_.pidfd_.get());
  for (loop::TimerId t : {kill_timer_, output_timer_, poll_timer_}) loop_.Cancel(t);
}

// On an error the watches already made remain; the caller then uses Abort, whose Finish removes
// them.
errs::Error Tracker::Begin() {
  for (Stream& s : streams_) {
    if (!*s.fd) continue;
    if (errs::Error err = loop_.Watch(s.fd->get(), loop::kReadable, [this, &s](uint32_t) {
          Read(s);
          Settle();
        })) {
      return err;
    }
  }
  if (child_.in_) {
    if (errs::Error err = loop_.Watch(child_.in_.get(), loop::kWritable, [this](uint32_t) { WriteInput(); })) {
      return err;
    }
  }
  if (child_.pidfd_) {
    return loop_.Watch(child_.pidfd_.get(), loop::kReadable, [this](uint32_t) {
      CheckExit();
      Settle();
    });
  }
  poll_timer_ = loop_.Every(milliseconds(10), [this] {
    CheckExit();
    Settle();
  });
  return {};
}

void Tracker::Read(Stream& s) {
  char buf[65536];
  ssize_t n = read(s.fd->get(), buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    CloseStream(s);
    return;
  }
  size_t keep = static_cast<size_t>(n);
  const size_t max = child_.max_output_;
  // The limit counts per stream, and 0 means none. With max 10, total 8 and 5 bytes read, 2 are
  // kept and the child is stopped; later reads keep 0 but still drain the pipe.
  if (max > 0 && s.total + keep > max) {
    keep = max - s.total;
    Stop(ErrOutputLimit);
  }
  s.total += keep;
  Hand(s, std::string_view(buf, keep));
}

void Tracker::Hand(Stream& s, std::string_view bytes) {
  if (!*s.func) {
    s.into->append(bytes);
    return;
  }
  if (!child_.by_line_) {
    if (!bytes.empty()) (*s.func)(bytes);
    return;
  }
  // Chunks need not end at line ends: "ab" then "c\nd" hands over "abc" and keeps "d" in s.line.
  for (size_t nl; (nl = bytes.find('\n')) != std::string_view::npos;) {
    if (s.line.empty()) {
      (*s.func)(bytes.substr(0, nl));
    } else {
      s.line.append(bytes.substr(0, nl));
      std::string line = std::move(s.line);
      s.line.clear();
      (*s.func)(line);
    }
    bytes.remove_prefix(nl + 1);
  }
  s.line.append(bytes);
}

void Tracker::CloseStream(Stream& s) {
  if (!*s.fd) return;
  loop_.Unwatch(s.fd->get());
  s.fd->reset();
  if (*s.func && child_.by_line_ && !s.line.empty()) {
    std::string line = std::move(s.line);
    s.line.clear();
    (*s.func)(line);
  }
}

void Tracker::WriteInput() {
  const std::string& input = child_.input_;
  ssize_t w = WriteNoSigpipe(child_.in_.get(), input.data() + written_, input.size() - written_);
  if (w > 0) written_ += static_cast<size_t>(w);
  // A reader that has gone away only ends the input. Empty input closes on the first call, giving
  // the child its end of file.
  if ((w < 0 && errno != EAGAIN && errno != EINTR) || written_ == input.size()) CloseInput();
}

void Tracker::CloseInput() {
  if (!child_.in_) return;
  loop_.Unwatch(child_.in_.get());
  child_.in_.reset();
}

void Tracker::CheckExit() {
  if (exited_) return;
  siginfo_t info{};
  const pid_t pid = child_.pid_;
  // WNOWAIT leaves the child unreaped, so its pid and group id stay reserved for the kills that
  // may follow. si_pid stays 0 while it is still running.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return;
  exited_ = true;
  loop_.Unwatch(child_.pidfd_.get());  // it stays readable
  loop_.Cancel(poll_timer_);
  CloseInput();
  output_timer_ = loop_.After(child_.wait_delay_, [this] {
    output_timer_ = 0;
    if (!*streams_[0].fd && !*streams_[1].fd) return;
    // A background job of the child holds the output.
    kill(-child_.pid_, SIGKILL);
    held_ = true;
    Finish();
  });
}

void Tracker::Settle() {
  // Exit alone is not enough, as output may remain in the pipes; closed streams alone are not
  // either, as the child may run on.
  if (exited_ && !*streams_[0].fd && !*streams_[1].fd) Finish();
}

// The group keeps the leader's id until the leader is reaped, so signalling
// it never reaches a stranger.
void Tracker::Stop(const errs::Error& why) {
  if (stopping_ || finished_) return;
  stopping_ = true;
  stop_error_ = why;
  kill(-child_.pid_, child_.stop_signal_);
  if (child_.stop_signal_ == SIGKILL) return;
  kill_timer_ = loop_.After(child_.wait_delay_, [this] {
    kill_timer_ = 0;
    // After the exit, the output timer deals with whatever is left of the group.
    if (!exited_) kill(-child_.pid_, SIGKILL);
  });
}

void Tracker::Abort(const errs::Error& why) {
  if (finished_) return;
  if (!stopping_) {
    stopping_ = true;
    stop_error_ = why;
  }
  kill(-child_.pid_, SIGKILL);
  // No event is awaited here: the waitpid in Finish blocks until the SIGKILL has taken effect.
  Finish();
}

void Tracker::Finish() {
  if (finished_) return;
  finished_ = true;
  // This may hand over a last unterminated line; finished_ is already set, so a Stop from that
  // function does nothing.
  for (Stream& s : streams_) CloseStream(s);
  CloseInput();
  loop_.Unwatch(child_.pidfd_.get());
  for (loop::TimerId* t : {&kill_timer_, &output_timer_, &poll_timer_}) {
    loop_.Cancel(*t);
    *t = 0;
  }

  int status = 0;
  sys::RetryEINTR([&] { return waitpid(child_.pid_, &status, 0); });
  child_.reaped_ = true;
  child_.Close();
  if (WIFEXITED(status)) outcome_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);

  // The first stop reason outranks the exit status, and a failing status outranks output held
  // open.
  if (!stop_error_.ok()) {
    outcome_.error = stop_error_;
  } else if (outcome_.exit_code != 0) {
    std::string text = outcome_.signal != 0 ? "signal: " + SignalText(outcome_.signal)
                                            : fmt::format("exit status {}", outcome_.exit_code);
    outcome_.error = errs::Join(std::move(text), {ErrExit});
  } else if (held_) {
    outcome_.error = ErrWaitDelay;
  }
  std::function<void(Outcome)> done = std::move(done_);
  done(std::move(outcome_));
}

}  // namespace corvane::proc

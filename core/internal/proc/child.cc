/*
 * Starts child processes with posix_spawn and owns them until they are reaped or released. Start
 * turns a Command into pipes, file actions and attributes, and returns a Child holding this
 * process's pipe ends. Wait then runs a private event loop on which a Tracker follows the child
 * until it delivers an Outcome. A Child still holding an unreaped process kills its group and
 * reaps it on destruction, so an early return leaves none behind; Run joins the two steps.
 */
#include "core/internal/proc/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <utility>

#include "core/internal/loop/loop.h"
#include "core/internal/proc/tracker.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

extern char** environ;

namespace corvane::proc {

namespace {

// Whether posix_spawn's failure rc is about the program: its path or file.
bool ProgramFault(int rc) {
  switch (rc) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

// A pipe whose ends are at 3 or above, so that moving one onto 0, 1 or 2 in
// the child is always a real copy (and clears close-on-exec).
bool MakePipe(sys::Fd ends[2]) {
  int raw[2];
  // Close-on-exec is set as the pipe is made, so a program started by another thread in between
  // cannot inherit the ends.
  if (pipe2(raw, O_CLOEXEC) < 0) return false;
  for (int i = 0; i < 2; i++) {
    ends[i].reset(raw[i]);
    // The copy is made before reset closes the low descriptor.
    if (raw[i] < 3) ends[i].reset(fcntl(raw[i], F_DUPFD_CLOEXEC, 3));
  }
  if (ends[0] && ends[1]) return true;
  ends[0].reset();
  ends[1].reset();
  return false;
}

// Ties the two spawn objects to a scope, so that each early return in Start destroys them. Not
// copyable, since a copy would destroy them twice.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The pointers borrow the strings of v, which must stay alive and unchanged until the spawn has
// returned. The closing null is the end mark that argv and envp need.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The file actions run in the child in the order they are added here: streams first, then extra
// descriptors, the working folder and last the closing of everything else. Pipe ends and output_fd
// are thus already in place on 0, 1 and 2 before a later move or close can hit their old numbers.
errs::Result<Child> Child::Start(const Command& cmd) {
  if (cmd.args.empty()) return errs::New("proc: no program to run");
  Child child;
  sys::Fd ends[3];  // the child's ends of its pipes, closed here once it has started
  SpawnSetup setup;
  posix_spawn_file_actions_t* fa = &setup.actions;

  if (!cmd.input.empty()) {
    sys::Fd p[2];
    if (!MakePipe(p)) return sys::Errno("pipe", errno);
    ends[0] = std::move(p[0]);
    child.in_ = std::move(p[1]);
    // Only our end is non-blocking, so that a full pipe cannot stall the loop; the child's end has
    // flags of its own and stays blocking.
    fcntl(child.in_.get(), F_SETFL, O_NONBLOCK);
    child.input_ = cmd.input;
    posix_spawn_file_actions_adddup2(fa, ends[0].get(), 0);
  } else {
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  }
  const bool capture[2] = {cmd.capture_stdout, cmd.capture_stderr};
  sys::Fd* ours[2] = {&child.out_, &child.err_};
  for (int i = 0; i < 2; i++) {
    int target = i + 1;
    if (capture[i]) {
      sys::Fd p[2];
      if (!MakePipe(p)) return sys::Errno("pipe", errno);
      *ours[i] = std::move(p[0]);
      ends[target] = std::move(p[1]);
      fcntl(ours[i]->get(), F_SETFL, O_NONBLOCK);
      posix_spawn_file_actions_adddup2(fa, ends[target].get(), target);
    } else if (cmd.output_fd >= 0) {
      posix_spawn_file_actions_adddup2(fa, cmd.output_fd, target);
    } else {
      posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
    }
  }
  // Extra descriptors are copied above every number asked for first, so
  // that no move below overwrites a source still to be moved.
  std::vector<int> numbers;
  for (const ExtraFd& e : cmd.extra_fds) {
    if (e.number < 3) return errs::Errorf("proc: descriptor {} is below 3", e.number);
    if (std::find(numbers.begin(), numbers.end(), e.number) != numbers.end()) {
      return errs::Errorf("proc: descriptor {} given twice", e.number);
    }
    numbers.push_back(e.number);
  }
  std::sort(numbers.begin(), numbers.end());
  // Holds the copies open until the spawn, as the file actions refer to them by number.
  std::vector<sys::Fd> copies;
  for (const ExtraFd& e : cmd.extra_fds) {
    // With 3 and 7 asked for, the copies land at 8 or above.
    sys::Fd copy(fcntl(e.fd, F_DUPFD_CLOEXEC, numbers.back() + 1));
    if (!copy) return sys::Errno(fmt::format("descriptor {}", e.fd), errno);
    posix_spawn_file_actions_adddup2(fa, copy.get(), e.number);
    copies.push_back(std::move(copy));
  }
  // This runs before the program is executed, so a relative program path containing a slash is
  // resolved from the new folder.
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(fa, cmd.dir.c_str());
  // Descriptors that someone opened without close-on-exec stay ours.
  int next = 3;
  // Closes the gaps between the wanted numbers: for 3 and 7 that is 4, 5 and 6, and then
  // everything from 8 up, the copies among it.
  for (int n : numbers) {
    for (; next < n; next++) posix_spawn_file_actions_addclose(fa, next);
    next = n + 1;
  }
  posix_spawn_file_actions_addclosefrom_np(fa, next);

  // An ignored SIGPIPE or a blocked signal of this process must not reach
  // the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Either way the child leads a group whose id is its own pid, which the kill in Close relies on.
  if (cmd.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv = CStrings(cmd.args);
  std::vector<char*> envp;
  if (cmd.env) envp = CStrings(*cmd.env);
  // A set but empty env gives the child an empty environment; only an unset one passes on ours.
  char* const* env = cmd.env ? envp.data() : environ;
  pid_t pid = -1;
  const std::string& program = cmd.args[0];
  // These calls return the error number rather than setting errno, hence rc below.
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), fa, &setup.attr, argv.data(), env)
               : posix_spawnp(&pid, program.c_str(), fa, &setup.attr, argv.data(), env);
  if (rc != 0) {
    // The working folder fails the same way as the program; name the right one.
    if (!cmd.dir.empty()) {
      struct stat st {};
      // Yields stat's error, ENOTDIR for something that is no folder, or 0 when the folder is fine
      // and the program is to blame.
      int e = stat(cmd.dir.c_str(), &st) < 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
      if (e != 0) return sys::Errno("chdir " + cmd.dir, e);
    }
    errs::Error err = sys::Errno("start " + program, rc);
    // The joined error keeps the text and errno of the first while also matching ErrNoProgram.
    if (ProgramFault(rc)) err = errs::Join(err.message(), {err, ErrNoProgram});
    return err;
  }

  // Set only now, so that a Child dropped by an early return above has no process to kill.
  child.pid_ = pid;
  child.pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));  // empty: polled instead
  child.stop_signal_ = cmd.stop_signal;
  child.wait_delay_ = cmd.wait_delay;
  child.max_output_ = cmd.max_output;
  if (cmd.capture_stdout) child.on_out_ = cmd.on_stdout;
  if (cmd.capture_stderr) child.on_err_ = cmd.on_stderr;
  child.by_line_ = cmd.by_line;
  // Returning closes the child's pipe ends here. If our copies of the write ends stayed open,
  // reading its output would never reach the end.
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

// A child this handle still holds is killed and reaped first. The source is left with pid -1, so
// its destructor touches no process.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    input_ = std::move(other.input_);
    stop_signal_ = other.stop_signal_;
    wait_delay_ = other.wait_delay_;
    max_output_ = other.max_output_;
    on_out_ = std::move(other.on_out_);
    on_err_ = std::move(other.on_err_);
    by_line_ = other.by_line_;
  }
  return *this;
}

Child::~Child() { Close(); }

pid_t Child::Release() {
  // The pid is cleared before Close, which then skips the kill and only closes descriptors.
  pid_t pid = std::exchange(pid_, -1);
  Close();
  return pid;
}

void Child::Close() {
  // The pid must be positive: negated, -1 would name group 1, and 0 would signal this process's
  // own group. Once reaped, the id may belong to another process, so it is not signalled again.
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);
    sys::RetryEINTR([&] { return waitpid(pid_, nullptr, 0); });
    reaped_ = true;
  }
  pidfd_.reset();
  in_.reset();
  out_.reset();
  err_.reset();
}

Outcome Child::Wait(const ctx::Context& ctx) {
  Outcome outcome;
  if (pid_ <= 0 || reaped_) {
    outcome.error = errs::New("proc: child already waited for");
    return outcome;
  }
  // The child is followed on a loop of this call's own.
  auto made = loop::Loop::New();
  if (!made.ok()) {
    Close();  // kills and reaps
    outcome.error = made.error();
    return outcome;
  }
  loop::Loop& loop = **made;
  std::optional<Outcome> result;
  // Declared after the loop and the result, so the tracker is destroyed before what it and its
  // callback refer to.
  Tracker tracker(loop, *this, [&](Outcome o) {
    result = std::move(o);
    loop.Stop();
  });

  errs::Error err = tracker.Begin();
  errs::Result<int> done_fd = ctx.DoneFd();
  if (err.ok() && done_fd.ok()) {
    err = loop.Watch(*done_fd, loop::kReadable, [&](uint32_t) {
      // Unwatched at the first event, so that a descriptor that stays readable leads to one Stop
      // only.
      loop.Unwatch(*done_fd);
      tracker.Stop(ctx.Err());
    });
  } else if (err.ok()) {
    // Without a descriptor to watch, the context is checked every 10 ms. The timer's id is
    // captured by reference because it is known only once Every has returned.
    loop::TimerId poll = 0;
    poll = loop.Every(std::chrono::milliseconds(10), [&] {
      if (!ctx.Done()) return;
      loop.Cancel(poll);
      tracker.Stop(ctx.Err());
    });
  }
  if (err.ok()) err = loop.Run();
  // Nothing sensible is left to wait on; end the child.
  if (!result) tracker.Abort(err);
  if (done_fd.ok()) loop.Unwatch(*done_fd);
  return std::move(*result);
}

Outcome Run(const ctx::Context& ctx, const Command& cmd) {
  errs::Result<Child> child = Child::Start(cmd);
  if (!child.ok()) {
    Outcome outcome;
    outcome.error = child.error();
    return outcome;
  }
  return child->Wait(ctx);
}

}  // namespace corvane::proc

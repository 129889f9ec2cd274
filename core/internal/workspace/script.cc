// The runner of one project script: a temporary script file and output file
// in the run folder, the workspace's folder as working folder, its own
// process group killed at the time limit or the daemon's shut-down.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/eventlog/event.h"
#include "core/internal/proc/child.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/script.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

namespace {

// A new file "<dir>/script-<random><suffix>", mode 0600.
errs::Result<std::pair<sys::Fd, std::string>> CreateTemp(const std::string& dir, const std::string& suffix) {
  std::string path = dir + "/script-XXXXXX" + suffix;
  // mkostemps overwrites the X's inside path, so path then holds the real name. The suffix length
  // tells it where the X's end: 4 for ".out", 0 for the script file.
  sys::Fd fd(mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd) return sys::Errno("open " + path, errno);
  return std::make_pair(std::move(fd), std::move(path));
}

// The last kOutputMax bytes written to fd; empty on any error.
std::string ReadTail(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  // A file of kOutputMax + 10 bytes is read from offset 10; one of kOutputMax bytes or fewer is
  // read from 0.
  off_t from = st.st_size > static_cast<off_t>(kOutputMax) ? st.st_size - static_cast<off_t>(kOutputMax) : 0;
  std::string out(static_cast<size_t>(st.st_size - from), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = sys::RetryEINTR(
        [&] { return pread(fd, out.data() + got, out.size() - got, from + static_cast<off_t>(got)); });
    if (n < 0) return "";
    // The file ended before the size fstat gave; the resize below drops the zero bytes that were
    // not filled.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The record as a JSON object with all four keys.
std::string RecordJSON(const ScriptRecord& rec) {
  std::string out = "{\"script\":";
  strfmt::AppendJSONString(out, rec.Script);
  out += fmt::format(",\"exit_code\":{},\"timed_out\":{},\"output\":", rec.ExitCode,
                     rec.TimedOut ? "true" : "false");
  strfmt::AppendJSONString(out, rec.Output);
  out += "}";
  return out;
}

}  // namespace

void Scripts::Record(const ScriptRecord& rec, const store::Workspace& row) {
  if (s_.c.Bus == nullptr) return;
  eventlog::Event ev{.Time = clock::Now(),
                     .Type = "workspace.script",
                     .Project = row.ProjectID,
                     .Workspace = row.ID,
                     .Payload = RecordJSON(rec)};
  if (errs::Error err = s_.c.Bus->Record(std::move(ev))) {
    s_.c.Log.Warn("record script result", {{"workspace", row.ID}, {"script", rec.Script}, {"err", err}});
  }
}

errs::Result<ScriptRecord> Scripts::Run(const std::string& name, const std::string& body, clock::Duration limit,
                                        const store::Workspace& row) {
  ScriptRecord rec{.Script = name};
  std::string dir = s_.c.RunDir;
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }

  auto script = CreateTemp(dir, "");
  if (!script.ok()) return errs::Errorf("create {} script file: {}", name, script.error());
  auto& [script_fd, script_path] = *script;
  // Each step runs only if the ones before it succeeded, so err keeps the first failure. The
  // execute bit is needed when the script is started directly, and the descriptor must be closed
  // first, since Linux refuses to execute a file still open for writing. release() hands over the
  // descriptor so that it is not closed twice.
  errs::Error err = sys::WriteAll(script_fd.get(), body);
  if (err.ok() && fchmod(script_fd.get(), 0700) != 0) err = sys::Errno("chmod " + script_path, errno);
  if (err.ok() && close(script_fd.release()) != 0) err = sys::Errno("close " + script_path, errno);
  if (!err.ok()) {
    unlink(script_path.c_str());
    return errs::Errorf("write {} script file: {}", name, err);
  }
  auto output = CreateTemp(dir, ".out");
  if (!output.ok()) {
    unlink(script_path.c_str());
    return errs::Errorf("create {} output file: {}", name, output.error());
  }
  auto& [out_fd, out_path] = *output;
  auto env = s_.Env(s_.c.Context, row, "");
  if (!env.ok()) {
    out_fd.reset();
    unlink(out_path.c_str());
    unlink(script_path.c_str());
    return env.error();
  }

  proc::Command cmd;
  // With a "#!" line the kernel picks the interpreter, so the file itself is the command; any
  // other body is read by /bin/sh.
  if (body.starts_with("#!")) {
    cmd.args = {script_path};
  } else {
    cmd.args = {"/bin/sh", script_path};
  }
  cmd.env = std::move(*env);
  cmd.dir = row.Path;
  cmd.capture_stdout = false;
  cmd.capture_stderr = false;
  cmd.output_fd = out_fd.get();
  cmd.stop_signal = SIGKILL;
  // Derived from the daemon's context, so both the limit and a shut-down end the call; call.Err()
  // tells them apart afterwards.
  auto [call, cancel] = ctx::WithTimeout(s_.c.Context, limit);
  proc::Outcome run = proc::Run(call, cmd);

  // Both conditions count: a script that succeeded just as the limit passed is not reported as
  // timed out.
  rec.TimedOut = !run.error.ok() && errs::Is(call.Err(), ctx::ErrDeadlineExceeded);
  rec.ExitCode = run.error.ok() ? 0 : run.exit_code;
  rec.Output = ReadTail(out_fd.get());
  // An exit status or a signal proves that the process ran. A script ending with "exit 3" has an
  // error but did start, so it gets no note.
  bool started = run.exit_code >= 0 || run.signal != 0;
  if (!run.error.ok() && !started) rec.Output += "\n" + name + " could not start: " + run.error.message();
  // Tested before shut-down, because a passed deadline also makes call.Done() true.
  if (rec.TimedOut) {
    rec.Output += "\n" + name + " timed out after " + clock::FormatDuration(limit);
  } else if (!run.error.ok() && call.Done()) {
    rec.Output += "\n" + name + " interrupted: the daemon is shutting down";
  }
  // The notes were added after the tail was cut, so the front gives way again: a full tail plus
  // "\nsetup timed out after 1s" loses its first 25 bytes and the note survives. The cut can split
  // a character, which is why the UTF-8 repair comes after it.
  if (rec.Output.size() > kOutputMax) rec.Output.erase(0, rec.Output.size() - kOutputMax);
  rec.Output = strfmt::ToValidUTF8(rec.Output);
  Record(rec, row);

  // Cancelling any earlier would make call.Done() true, and an ordinary failure would be noted as
  // a shut-down.
  cancel();
  out_fd.reset();
  unlink(out_path.c_str());
  unlink(script_path.c_str());
  return rec;
}

}  // namespace corvane::workspace

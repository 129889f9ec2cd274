/*
 * Runs the attach client on the terminal and turns its result into the command's outcome. The
 * configuration and the terminal input come first, so a failure in either returns before Run is
 * called.
 */
#include "core/internal/cli/attach_terminal.h"

#include <unistd.h>

#include <ostream>

#include "core/internal/cli/errors.h"
#include "core/internal/config/user.h"
#include "core/internal/session/attach/attach.h"
#include "core/internal/session/attach/terminal.h"

namespace corvane::cli {

std::string IOSocket(const v1::Session& s, const paths::Paths& p) {
  return !s.io_socket().empty() ? s.io_socket() : p.SessionIO(s.id());
}

errs::Error AttachTerminal(Invocation& inv, const std::string& socket, std::function<void()> on_connected,
                           const paths::Paths& p) {
  auto user = config::LoadUser(p.Config, p.Worktrees);
  if (!user.ok()) return user.error();
  auto in = session::attach::OpenTerminalInput();
  if (!in.ok()) return in.error();

  session::attach::Options o;
  o.Socket = socket;
  // The options carry just the descriptor number, so in has to stay in scope until Run returns.
  o.In = in->fd();
  o.Out = STDOUT_FILENO;
  o.DetachKey = user->DetachKey;
  o.OnConnected = std::move(on_connected);
  auto r = session::attach::Run(inv.ctx, o);
  if (!r.ok()) return r.error();
  if (r->Detached) {
    *inv.err << "[detached]\n" << std::flush;
    return {};
  }
  if (r->Exited) {
    *inv.err << "[exited " << r->Code << "]\n" << std::flush;
    if (r->Code == 0) return {};
    // An exit status keeps only its low 8 bits, so 256 passed on would read as success; it becomes
    // 1, as does a negative code.
    return ExitCodeError(r->Code >= 1 && r->Code <= 255 ? r->Code : 1);
  }
  return {};
}

}  // namespace corvane::cli

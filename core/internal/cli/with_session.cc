/*
 * Runs a command that acts on one session: connect, resolve the reference, make the caller's call,
 * print. The first step that fails ends it.
 */
#include "core/internal/cli/with_session.h"

#include <google/protobuf/message.h>

#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/visible.h"

namespace corvane::cli {

errs::Error WithSession(Invocation& inv, const std::string& ref, const std::string& done, const SessionCall& call) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  auto s = ResolveSession(inv.ctx, *conn, ref);
  if (!s.ok()) return s.error();
  auto resp = call(*conn, s->id());
  if (!resp.ok()) return resp.error();
  Printer p = PrinterFor(inv);
  // In JSON mode a successful call must carry a message, since the pointer is dereferenced here.
  if (p.JSON) return p.Message(**resp);
  return p.Line(done + " session " + Visible(s->id(), false));
}

}  // namespace corvane::cli

// Typing into a session: raw bytes, and text as one bracketed paste.
#include "core/internal/session/supervisor/input.h"

#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/state.h"

namespace corvane::session::supervisor {

errs::Error Input::SendInput(const ctx::Context& ctx, const std::string& id, std::string_view data) {
  if (data.size() > kMaxInput) {
    return errs::Errorf("{}: input of {} bytes exceeds {}", ErrInvalid, data.size(), kMaxInput);
  }
  auto row = s_.Row(ctx, id);
  if (!row.ok()) return row.error();
  if (row->EndedAt) return errs::Errorf("{}: session {}", ErrEnded, id);
  // The row can lag behind the host, so a session that ended after the read above is caught by the
  // host's own status below and gives the same ErrEnded.
  errs::Error err = s_.HostInput(ctx, id, data);
  if (!err) return {};
  switch (rpc::Code(err)) {
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return errs::Errorf("{}: session {}", ErrInputFull, id);
    case grpc::StatusCode::FAILED_PRECONDITION:
      return errs::Errorf("{}: session {}", ErrEnded, id);
    case grpc::StatusCode::UNIMPLEMENTED:
      return ErrTooOld;
    default:
      return errs::Errorf("send input to session {}: {}", id, err);
  }
}

errs::Error Input::Paste(const ctx::Context& ctx, const std::string& id, std::string_view text) {
  if (text.size() > kMaxPaste) return errs::Errorf("{}: paste of {} bytes exceeds {}", ErrInvalid, text.size(), kMaxPaste);
  std::string clean = SanitizePrompt(text);
  // Tested after cleaning, so text of nothing but dropped characters, such as a lone carriage
  // return, is refused instead of sending an empty pair of markers.
  if (clean.empty()) return errs::Errorf("{}: nothing to paste", ErrInvalid);
  auto row = s_.Row(ctx, id);
  if (!row.ok()) {
    Wipe(clean);
    return row.error();
  }
  // An ended session is let through on purpose: SendInput then refuses it with ErrEnded.
  if (!row->EndedAt && row->Status == "starting") {
    Wipe(clean);
    return errs::Errorf("{}: session {}", ErrNotStarted, id);
  }
  // From here two buffers hold the text. Each is wiped as soon as it is no longer needed, the
  // second one whether or not the send worked.
  std::string paste = Bracketed(clean);
  Wipe(clean);
  errs::Error err = SendInput(ctx, id, paste);
  Wipe(paste);
  return err;
}

}  // namespace corvane::session::supervisor

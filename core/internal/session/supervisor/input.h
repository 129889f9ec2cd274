// Input: typing into a live session's terminal, as raw bytes or as one
// bracketed paste, through its host's control socket.
//
// The Supervisor owns one and hands it out (Supervisor::input()); it lives
// as long as the supervisor. Every method may be called from any thread at
// once; each takes a fresh control connection and no lock across it.
//
//   if (auto err = sup->input().Paste(ctx, id, "make test\n")) ...
#ifndef CORVANE_SESSION_SUPERVISOR_INPUT_H_
#define CORVANE_SESSION_SUPERVISOR_INPUT_H_

#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"

namespace corvane::session::supervisor {

struct State;

class Input {
 public:
  // state outlives the Input.
  explicit Input(State& state) : s_(state) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Writes bytes to the session's terminal. Errors:
  //   ErrInvalid "...: input of N bytes exceeds 65536", before any read
  //   ErrEnded "session: ended: session <id>" (also when the host says so)
  //   ErrInputFull "session: input queue full: session <id>"
  //   ErrTooOld, unwrapped, for a host without input
  //   "send input to session <id>: ..." for every other failure
  errs::Error SendInput(const ctx::Context& ctx, const std::string& id, std::string_view data);
  // Types text as one bracketed paste, without control characters but tab
  // and line feed. ErrInvalid "...: paste of N bytes exceeds 65524",
  // "...: nothing to paste"; ErrNotStarted while "starting"; SendInput's.
  errs::Error Paste(const ctx::Context& ctx, const std::string& id, std::string_view text);

 private:
  State& s_;
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_INPUT_H_

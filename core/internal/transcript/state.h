// State and Cursor: where the reading of one transcript file stands.
//
// A Cursor is the read position (device, inode, offset of the next line)
// with the decoder's State at that offset. The store keeps the State as the
// JSON text of FormatState:
//
//   {"version":"2.1.3","thread_id":"…","total":{"input":10,"total":12},"resets":1}
//
// Keys come in a fixed order and each is written only when its value is not
// empty, zero or false, so the state of a fresh file is "{}".
#ifndef CORVANE_TRANSCRIPT_STATE_H_
#define CORVANE_TRANSCRIPT_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::transcript {

// Token counts as Codex reports them, cumulative or per response.
struct Tokens {
  int64_t Input = 0;  // all input, cached included
  int64_t Cached = 0;
  int64_t CacheWrite = 0;
  int64_t Output = 0;
  int64_t Reasoning = 0;
  int64_t Total = 0;

  bool IsZero() const { return *this == Tokens{}; }
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// What a decoder remembers between lines and between reads.
struct State {
  std::string Version;     // the agent's version as the transcript reports it
  bool Discarding = false;  // the rest of an over-long line is being skipped
  std::string ThreadID;    // Codex: the thread the file belongs to
  std::string Model;       // Codex: the model in use
  std::string Tier;        // Codex: the service tier in use
  Tokens Total;            // Codex: the last cumulative counts seen
  int64_t Resets = 0;      // Codex: how often the cumulative count went down
  bool Replaying = false;  // Codex: replaying the thread it was forked from
  bool SawRecords = false;  // Codex: the file holds per-response records

  friend bool operator==(const State&, const State&) = default;
};

struct Cursor {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t Offset = 0;  // first byte not yet consumed; always a line start
  transcript::State State;

  // The zero cursor: the file is read from its start.
  bool IsZero() const { return *this == Cursor{}; }
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

std::string FormatState(const State& s);

// Reads FormatState's text. Unknown keys are ignored; a text that is not a
// JSON object, or a key of the wrong type, is an error.
errs::Result<State> ParseState(std::string_view text);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_STATE_H_

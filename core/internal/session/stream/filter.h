// QueryRouter: splits the session program's output into what the attached
// terminals see. Programs ask their terminal questions with control
// sequences; with several terminals attached (or none) each must be
// answered once, by the right party:
//   - queries the host's virtual terminal answers (device attributes,
//     status and cursor reports, XTVERSION, keyboard flags, DECRQM,
//     DECRQSS, XTGETTCAP, graphics queries) reach no terminal;
//   - queries only a real terminal can answer (pixel and character sizes,
//     ESC[?6n, colour and clipboard queries) reach the active one alone;
//   - everything else, including what merely looks like a query, goes
//     unchanged to every terminal.
//
//   stream::QueryRouter router;
//   stream::Routed out = router.Route(chunk);
//   Forward(out.broadcast, out.active);          // the same chunk when alike
//   for (size_t at : router.Waits()) ...         // answers owed by the active one
//
// A sequence may begin in one chunk and end in a later one; nothing of it
// reaches a terminal until it is routed. Strings that may be queries are
// held up to 4096 bytes, control sequences collected up to 64; longer ones
// pass through. Output in ground state without ESC passes without a copy.
// One router per session, on the host's loop thread.
#ifndef CORVANE_SESSION_STREAM_FILTER_H_
#define CORVANE_SESSION_STREAM_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/loop/chunk.h"

namespace corvane::session::stream {

struct Routed {
  loop::Chunk broadcast;  // for every terminal but the active one
  loop::Chunk active;     // for the active terminal
};

class QueryRouter {
 public:
  // Routes one chunk of output.
  Routed Route(const loop::Chunk& chunk);
  // Offsets in the last routed chunk just after each query sent to the
  // active terminal whose answer is awaited (not clipboard reads).
  const std::vector<size_t>& Waits() const { return waits_; }
  // The bytes still held (for every terminal), and a fresh start.
  std::string Flush();

 private:
  struct Out;
  enum class Target : uint8_t;
  void Step(Out& out, std::string_view in, size_t i);
  void Emit(Out& out, std::string_view seq, Target route, size_t end);
  void Wait(std::string_view seq, Target route, size_t at);
  void Reset();

  uint8_t state_ = 0;
  std::string pending_;
  bool query_ = false;
  bool open_broadcast_ = false;
  bool open_active_ = false;
  std::vector<size_t> waits_;
};

// For an OSC colour sequence numbered 4, 10, 11, 12 or 21 with a ";"
// after the number (asking, reporting or setting): the number.
std::optional<int> ColorQuery(std::string_view seq);

}  // namespace corvane::session::stream

#endif  // CORVANE_SESSION_STREAM_FILTER_H_

/*
 * Runs a state machine over terminal output and decides for each control sequence whether it goes
 * to every terminal, to the active one, or to none. Route handles plain text and control sequences
 * complete in the chunk directly, and gives other bytes to Step one at a time. Sequences from both
 * paths go out through Emit into the two outputs of Out, which share the input's bytes until they
 * must differ. The state, the bytes in pending_ and the open flags outlive a chunk, so chunks must
 * come in order.
 */
#include "core/internal/session/stream/filter.h"

#include <cstring>
#include <string>

namespace corvane::session::stream {

namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;
constexpr char kCan = 24;
constexpr char kSub = 26;
constexpr size_t kMaxPending = 64;
constexpr size_t kMaxString = 4096;

// kGround must stay first, since state_ starts at 0. kHeld collects a string that may still be a
// query, while kString passes on one that is no longer held; the two Esc states have seen an ESC
// inside such a string and wait to learn whether a backslash follows.
enum State : uint8_t { kGround, kEscape, kCsi, kString, kStringEsc, kHeld, kHeldEsc };

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits s at every sep.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    // Empty parts are kept, which IsOscQuery needs to count positions. The views point into the
    // caller's bytes.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool HasKey(std::string_view keys, std::string_view key) {
  for (std::string_view k : Split(keys, ',')) {
    if (k == key) return true;
  }
  return false;
}

bool IsOscQuery(std::string_view body) {
  size_t semi = body.find(';');
  if (semi == std::string_view::npos) return false;
  std::string_view num = body.substr(0, semi);
  std::string_view rest = body.substr(semi + 1);
  // OSC 4 carries pairs of index and colour, so only every second part can ask: "4;1;?" is a
  // query, "4;?;red" is not.
  if (num == "4") {
    auto parts = Split(rest, ';');
    for (size_t i = 1; i < parts.size(); i += 2) {
      if (parts[i] == "?") return true;
    }
    return false;
  }
  if (num == "10" || num == "11" || num == "12") {
    for (std::string_view p : Split(rest, ';')) {
      if (p == "?") return true;
    }
    return false;
  }
  if (num == "21") return rest.find("=?") != std::string_view::npos;
  // In "52;c;?" the part after the selection is a lone question mark, a read; other data there
  // sets the clipboard.
  if (num == "52") {
    size_t at = rest.find(';');
    return at != std::string_view::npos && rest.substr(at + 1) == "?";
  }
  return false;
}

}  // namespace

// The functions below cannot name this private type, so they return its values as numbers: 0 is
// kBoth, 1 kSession, 2 kActive. Reordering the names would misroute sequences through the casts.
enum class QueryRouter::Target : uint8_t { kBoth, kSession, kActive };

namespace {

using RouteT = uint8_t;

// Where a control sequence goes; body is what follows ESC [, final byte
// included.
RouteT CsiRoute(std::string_view body) {
  // Most sequences (colours, cursor motion) are none of these.
  if (std::string_view("cnqutp").find(body.back()) == std::string_view::npos) return 0;
  // The whole body must match, so ESC[6n is left to the host but ESC[?6n goes to the active
  // terminal, and ESC[1;6n goes to all.
  static constexpr std::string_view kSession[] = {"c", "0c", ">c", ">0c", "=c", "=0c", "5n", "6n", ">q", ">0q", "?u"};
  static constexpr std::string_view kActive[] = {"14t", "16t", "18t", "19t", "?6n"};
  for (std::string_view s : kSession) {
    if (body == s) return 1;
  }
  for (std::string_view s : kActive) {
    if (body == s) return 2;
  }
  // DECRQM: digits, perhaps after "?", then "$p".
  if (body.size() >= 3 && body.substr(body.size() - 2) == "$p") {
    std::string_view mode = body.substr(0, body.size() - 2);
    if (!mode.empty() && mode[0] == '?') mode.remove_prefix(1);
    if (IsDigits(mode)) return 1;
  }
  return 0;
}

// The end of the control sequence at in[at] (ESC) when it is complete
// within in and as short as the byte-by-byte collection takes; else 0.
size_t CsiEnd(std::string_view in, size_t at) {
  // Zero can stand for failure because a complete sequence is at least three bytes long. Step then
  // collects it from the same ESC.
  if (at + 2 >= in.size() || in[at + 1] != '[') return 0;
  size_t j = at + 2;
  while (j < in.size() && in[j] >= 0x20 && in[j] <= 0x3f && j - at < kMaxPending) ++j;
  if (j < in.size() && in[j] >= 0x40 && in[j] <= 0x7e) return j + 1;
  return 0;
}

// Where a complete DCS, OSC or APC string goes.
RouteT StringRoute(std::string_view seq) {
  char kind = seq[1];
  std::string_view body = seq.substr(2);
  if (!body.empty() && body.back() == kBel) {
    body.remove_suffix(1);
  } else if (body.size() >= 2 && body.substr(body.size() - 2) == "\x1b\\") {
    body.remove_suffix(2);
  }
  if (kind == 'P') return body.starts_with("$q") || body.starts_with("+q") ? 1 : 0;
  if (kind == ']') return IsOscQuery(body) ? 2 : 0;
  if (kind == '_' && body.starts_with("G")) {
    // Only the keys before the first ";" count: "Gi=31,a=q;AAAA" yields "i=31,a=q", which holds
    // a=q as a whole item.
    std::string_view keys = body.substr(1);
    keys = keys.substr(0, keys.find(';'));
    return HasKey(keys, "a=q") ? 1 : 0;
  }
  return 0;
}

// While a held string is not known to be a query: whether it may be one
// (query), must wait for more (keep), or is none (pass). pending ends with
// the newest byte.
enum class Prefix { kKeep, kQuery, kPass };
// Called after each byte until the answer is no longer kKeep. kQuery only means the start fits:
// OSC "4;1;red" is held as a possible query, and StringRoute sends it to all terminals once it is
// complete. OSC "133;A" is let go at its ";".
Prefix ClassifyPrefix(std::string_view pending) {
  char kind = pending[1];
  std::string_view body = pending.substr(2);
  char c = body.back();
  if (kind == 'P') {
    if (body.size() == 1) return c == '$' || c == '+' ? Prefix::kKeep : Prefix::kPass;
    return body.size() == 2 && c == 'q' ? Prefix::kQuery : Prefix::kPass;
  }
  if (kind == ']') {
    if (c >= '0' && c <= '9') return Prefix::kKeep;
    if (c != ';') return Prefix::kPass;
    std::string_view num = body.substr(0, body.size() - 1);
    for (std::string_view q : {"4", "10", "11", "12", "21", "52"}) {
      if (num == q) return Prefix::kQuery;
    }
    return Prefix::kPass;
  }
  // APC
  if (body.size() == 1) return c == 'G' ? Prefix::kKeep : Prefix::kPass;
  if (c != ';') return Prefix::kKeep;
  return HasKey(body.substr(1, body.size() - 2), "a=q") ? Prefix::kQuery : Prefix::kPass;
}

}  // namespace

// The two outputs of one Route. The broadcast output stays a prefix of the
// chunk itself (mirrored bytes, no copy) until something differs.
struct QueryRouter::Out {
  std::string_view in;
  bool mirror = true;
  size_t mirrored = 0;
  std::string broadcast;  // once !mirror
  bool split = false;
  std::string active;     // once split

  void Materialize() {
    if (!mirror) return;
    mirror = false;
    broadcast.reserve(in.size() + 64);
    broadcast.assign(in.substr(0, mirrored));
  }
  void Split() {
    if (split) return;
    Materialize();
    split = true;
    active = broadcast;
  }
  // bytes for every terminal; end is the input offset they would mirror up to.
  void Both(std::string_view bytes, size_t end) {
    // Mirroring goes on only if the bytes lie exactly at its end. For "ab" ESC[6n "cd", mirrored
    // is 2 when "cd" comes with end 8; 6 is not 2, so "ab" is copied and "cd" appended. A sequence
    // begun in an earlier chunk fails the length test too. Bytes in pending_ are a copy, hence the
    // memcmp.
    if (mirror && end >= mirrored && end - mirrored == bytes.size() &&
        (bytes.data() == in.data() + mirrored || std::memcmp(in.data() + mirrored, bytes.data(), bytes.size()) == 0)) {
      mirrored = end;
      return;
    }
    Materialize();
    broadcast.append(bytes);
    if (split) active.append(bytes);
  }
};

Routed QueryRouter::Route(const loop::Chunk& chunk) {
  waits_.clear();
  std::string_view in = chunk.view();
  if (state_ == kGround && in.find(kEsc) == std::string_view::npos) return {chunk, chunk};
  Out out;
  out.in = in;
  for (size_t i = 0; i < in.size();) {
    if (state_ == kGround) {
      // Text up to the next ESC goes to both at once.
      size_t esc = in.find(kEsc, i);
      if (esc == std::string_view::npos) esc = in.size();
      if (esc > i) {
        out.Both(in.substr(i, esc - i), esc);
        i = esc;
        continue;
      }
      if (size_t end = CsiEnd(in, i)) {
        // A whole control sequence in this chunk: routed without being
        // collected byte by byte.
        std::string_view seq = in.substr(i, end - i);
        auto route = static_cast<Target>(CsiRoute(seq.substr(2)));
        Emit(out, seq, route, end);
        if (route == Target::kActive) waits_.push_back(end);
        Reset();
        i = end;
        continue;
      }
    }
    Step(out, in, i);
    ++i;
  }
  Routed r;
  if (!out.mirror) {
    r.broadcast = loop::Chunk(std::move(out.broadcast));
  } else if (out.mirrored == in.size()) {
    r.broadcast = chunk;
  } else {
    // Here the tail was held or dropped: "ab" followed by ESC[6 gives "ab" now, and the rest waits
    // in pending_.
    r.broadcast = loop::Chunk(std::string(in.substr(0, out.mirrored)));
  }
  r.active = out.split ? loop::Chunk(std::move(out.active)) : r.broadcast;
  return r;
}

// When kEscape or kCsi finds that the byte is not part of its sequence, it sends what was held,
// ending at i and not i + 1, and continues so that kGround handles the same byte.
void QueryRouter::Step(Out& out, std::string_view in, size_t i) {
  const char c = in[i];
  const size_t end = i + 1;
  for (;;) {  // once more for "again"
    switch (state_) {
      case kGround:
        if (c == kEsc) {
          pending_.assign(1, kEsc);
          state_ = kEscape;
        } else {
          out.Both(in.substr(i, 1), end);
        }
        return;
      case kEscape:
        if (c == '[') {
          pending_.push_back(c);
          state_ = kCsi;
        } else if (c == 'P' || c == ']' || c == '_') {
          pending_.push_back(c);
          query_ = false;
          state_ = kHeld;
        } else if (c == 'X' || c == '^') {
          pending_.push_back(c);
          Emit(out, pending_, Target::kBoth, end);
          pending_.clear();
          open_broadcast_ = open_active_ = false;
          state_ = kString;
        } else {
          Emit(out, pending_, Target::kBoth, i);
          Reset();
          continue;
        }
        return;
      case kCsi:
        if (c >= 0x40 && c <= 0x7e) {
          pending_.push_back(c);
          auto route = static_cast<Target>(CsiRoute(std::string_view(pending_).substr(2)));
          Emit(out, pending_, route, end);
          if (route == Target::kActive) waits_.push_back(end);
          Reset();
        } else if (c >= 0x20 && c <= 0x3f && pending_.size() < kMaxPending) {
          pending_.push_back(c);
        } else {
          Emit(out, pending_, Target::kBoth, i);
          Reset();
          continue;
        }
        return;
      case kString:
        if (c == kBel || c == kCan || c == kSub) {
          out.Both(in.substr(i, 1), end);
          state_ = kGround;
        } else if (c == kEsc) {
          pending_.assign(1, kEsc);
          state_ = kStringEsc;
        } else {
          out.Both(in.substr(i, 1), end);
        }
        return;
      case kStringEsc:
        if (c == kEsc) {
          out.Both(pending_, i);
          state_ = kEscape;  // this ESC is the pending one now
        } else if (c == '\\') {
          out.Both("\x1b\\", end);
          Reset();
        } else {
          // The string ended without its own terminator and relies on this ESC to close it. The
          // flags make Emit add ESC backslash wherever the next sequence is not sent.
          open_broadcast_ = open_active_ = true;
          state_ = kEscape;
          continue;
        }
        return;
      case kHeld:
        if (c == kBel) {
          pending_.push_back(c);
          auto route = static_cast<Target>(StringRoute(pending_));
          Emit(out, pending_, route, end);
          Wait(pending_, route, end);
          Reset();
        } else if (c == kCan || c == kSub) {
          // CAN and SUB cancel a sequence in the middle, so even a string that began like a query
          // goes to all unchanged, followed by that byte.
          Emit(out, pending_, Target::kBoth, i);
          out.Both(in.substr(i, 1), end);
          Reset();
        } else if (c == kEsc) {
          pending_.push_back(c);
          state_ = kHeldEsc;
        } else {
          pending_.push_back(c);
          if (!query_) {
            Prefix p = ClassifyPrefix(pending_);
            query_ = p == Prefix::kQuery;
            if (p == Prefix::kPass) state_ = kString;
          }
          if (state_ == kHeld && pending_.size() >= kMaxString) state_ = kString;
          if (state_ == kString) {
            Emit(out, pending_, Target::kBoth, end);
            pending_.clear();
          }
        }
        return;
      case kHeldEsc:
        if (c == '\\') {
          pending_.push_back(c);
          auto route = static_cast<Target>(StringRoute(pending_));
          Emit(out, pending_, route, end);
          Wait(pending_, route, end);
          Reset();
          return;
        } else {
          // A string ended by a bare ESC, which begins the next sequence.
          std::string seq = pending_.substr(0, pending_.size() - 1);
          auto route = static_cast<Target>(StringRoute(seq));
          // The ESC before c belongs to the next sequence, so seq ends at i - 1, or at 0 when that
          // ESC closed the previous chunk.
          Emit(out, seq, route, i > 0 ? i - 1 : 0);
          Wait(seq, route, i);
          // Only an output that received the string is left with it open: kActive leaves the
          // active one alone open, kSession neither.
          open_broadcast_ = route == Target::kBoth;
          open_active_ = route != Target::kSession;
          pending_.assign(1, kEsc);
          state_ = kEscape;
          continue;
        }
    }
    return;
  }
}

void QueryRouter::Emit(Out& out, std::string_view seq, Target route, size_t end) {
  // After an unterminated title string, ESC[6n is dropped from both outputs, so each gets ESC
  // backslash; ESC[18t is dropped from broadcast alone, and its own ESC closes the string for the
  // active terminal.
  if (open_broadcast_ && route != Target::kBoth) {
    out.Split();
    out.broadcast.append("\x1b\\");
  }
  if (open_active_ && route == Target::kSession) {
    out.Split();
    out.active.append("\x1b\\");
  }
  open_broadcast_ = open_active_ = false;
  switch (route) {
    case Target::kBoth:
      out.Both(seq, end);
      break;
    case Target::kActive:
      out.Split();
      out.active.append(seq);
      break;
    case Target::kSession:
      break;
  }
}

void QueryRouter::Wait(std::string_view seq, Target route, size_t at) {
  // A clipboard read goes to the active terminal, but nothing waits for it.
  if (route == Target::kActive && !(seq.size() >= 5 && seq.starts_with("\x1b]52;"))) waits_.push_back(at);
}

void QueryRouter::Reset() {
  pending_.clear();
  state_ = kGround;
  query_ = false;
  open_broadcast_ = open_active_ = false;
}

std::string QueryRouter::Flush() {
  std::string rest = std::move(pending_);
  Reset();
  return rest;
}

// Looks no further than the number, so ESC]11;? and ESC]11;red both give 11, while 52 or a missing
// ";" gives nothing.
std::optional<int> ColorQuery(std::string_view seq) {
  if (!seq.starts_with("\x1b]")) return std::nullopt;
  std::string_view body = seq.substr(2);
  size_t semi = body.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string_view num = body.substr(0, semi);
  for (int n : {4, 10, 11, 12, 21}) {
    if (num == std::to_string(n)) return n;
  }
  return std::nullopt;
}

}  // namespace corvane::session::stream

/*
 * Finds answers and colour reports in terminal input, and keeps the virtual terminal's replies
 * behind the answers still owed. OweAnswer raises owed_ and starts one timer, Answered lowers it
 * by what AttachAnswers counts, and Reply holds text while it is above zero. ReleaseReplies,
 * reached by the last answer or the timer, pushes what was held in order and clears the debt.
 */
#include "core/internal/session/host/queries.h"

#include <functional>

#include "core/internal/session/host/host.h"
#include "core/internal/session/stream/filter.h"

namespace corvane::session::host {

namespace {

constexpr char kBel = 7;

// Calls f with every OSC sequence in bytes that has its terminator: the
// whole sequence and whether BEL ended it. An ESC not followed by "\" ends
// nothing; the search goes on from it.
void ForEachOsc(std::string_view bytes, const std::function<void(std::string_view, bool)>& f) {
  size_t from = 0;
  for (;;) {
    size_t start = bytes.find("\x1b]", from);
    if (start == std::string_view::npos) return;
    size_t at = start + 2;
    for (;;) {
      at = bytes.find_first_of("\x07\x1b", at);
      if (at == std::string_view::npos) return;
      if (bytes[at] == kBel) {
        f(bytes.substr(start, at + 1 - start), true);
        break;
      }
      if (at + 1 < bytes.size() && bytes[at + 1] == '\\') {
        f(bytes.substr(start, at + 2 - start), false);
        // Steps onto the backslash, so that the next search starts after this two-byte terminator
        // just as it does after BEL.
        ++at;
        break;
      }
      ++at;
    }
    from = at + 1;
  }
}

// The text after the first ";" of an OSC sequence, without terminator.
std::string_view OscValue(std::string_view seq, bool bel) {
  seq.remove_suffix(bel ? 1 : 2);
  size_t semi = seq.find(';');
  // Without a ";" find gives npos, and npos + 1 wraps to 0: the whole remaining text is returned
  // and nothing is thrown.
  return seq.substr(semi + 1);
}

}  // namespace

int AttachAnswers(std::string_view input) {
  int n = 0;
  ForEachOsc(input, [&](std::string_view seq, bool bel) {
    if (!stream::ColorQuery(seq)) return;
    std::string_view value = OscValue(seq, bel);
    if (!value.empty() && value != "?") ++n;
  });
  for (size_t at = input.find("\x1b["); at != std::string_view::npos; at = input.find("\x1b[", at)) {
    size_t end = at + 2;
    while (end < input.size() && input[end] >= 0x30 && input[end] <= 0x3f) ++end;
    if (end == input.size()) break;
    std::string_view params = input.substr(at + 2, end - at - 2);
    char final = input[end];
    if (final == 'R') ++n;
    // ESC[8;24;80t has the parameters "8;24;80": the first character is in "4689" and the second
    // is ";", so it counts. "18;1" fails on its second character.
    if (final == 't' && params.size() >= 2 && params[1] == ';' && std::string_view("4689").find(params[0]) != std::string_view::npos) {
      ++n;
    }
    at = end + 1;
  }
  return n;
}

void ColorCache::Learn(std::string_view input) {
  ForEachOsc(input, [&](std::string_view seq, bool bel) {
    auto num = stream::ColorQuery(seq);
    if (!num || *num < 10 || *num > 12) return;
    std::string_view value = OscValue(seq, bel);
    if (!value.empty() && value != "?") values_[*num] = std::string(value);
  });
}

std::string ColorCache::Replies(std::string_view output) const {
  std::string out;
  if (values_.empty()) return out;
  ForEachOsc(output, [&](std::string_view seq, bool bel) {
    auto num = stream::ColorQuery(seq);
    // Only a lone "?" is answered; ESC]11;?;? has the value "?;?" and gets nothing.
    if (!num || OscValue(seq, bel) != "?") return;
    auto it = values_.find(*num);
    if (it == values_.end()) return;
    out += "\x1b]" + std::to_string(*num) + ";" + it->second + (bel ? "\x07" : "\x1b\\");
  });
  return out;
}

// The virtual terminal's replies, in the order the program asked.

void Host::Reply(std::string_view reply) {
  // Colours are the terminals' or the cache's to answer.
  if (reply.empty() || stream::ColorQuery(reply)) return;
  if (owed_ > 0) {
    // Held replies are not yet in input_, so their bytes are added to the check.
    if (exited_ || !input_.TryReserveReply(held_bytes_ + reply.size())) {
      log_.Warn("pty input queue full, dropping reply", {{"bytes", static_cast<int64_t>(reply.size())}});
      return;
    }
    held_.emplace_back(reply);
    held_bytes_ += reply.size();
    return;
  }
  SendReply(reply);
}

void Host::SendReply(std::string_view reply) {
  if (exited_ || reply.empty()) return;
  if (!input_.TryReserveReply(held_bytes_ + reply.size())) {
    log_.Warn("pty input queue full, dropping reply", {{"bytes", static_cast<int64_t>(reply.size())}});
    return;
  }
  input_.Push(reply);
}

void Host::OweAnswer() {
  ++owed_;
  // The wait runs from the first owed answer; later queries raise the count without extending it.
  if (reply_timer_ != 0) return;
  reply_timer_ = loop_->After(kAttachAnswerWait, [this] {
    reply_timer_ = 0;
    ReleaseReplies();
  });
}

void Host::Answered(std::string_view input) {
  if (owed_ <= 0) return;
  int n = AttachAnswers(input);
  if (n <= 0) return;
  // Surplus answers take this below zero, as 1 - 3 = -2; ReleaseReplies resets it to 0, so they do
  // not pay for later queries.
  owed_ -= n;
  if (owed_ <= 0) ReleaseReplies();
}

void Host::ReleaseReplies() {
  if (reply_timer_ != 0) loop_->Cancel(reply_timer_);
  reply_timer_ = 0;
  for (const std::string& r : held_) input_.Push(r);
  held_.clear();
  held_bytes_ = 0;
  owed_ = 0;
}

}  // namespace corvane::session::host

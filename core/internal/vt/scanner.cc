#include "core/internal/vt/scanner.h"

#include <cstring>
#include <utility>

namespace corvane::vt {
namespace {

constexpr uint8_t kEscByte = 0x1b;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1a;
constexpr uint8_t kDel = 0x7f;

bool IsStringIntroducer(uint8_t b) { return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X'; }

// The length of a UTF-8 character cut short at the end of text, and the
// length it needs; (0, 0) when text ends on a whole character.
std::pair<size_t, size_t> Utf8Tail(std::string_view text) {
  size_t n = text.size();
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    uint8_t b = static_cast<uint8_t>(text[n - k]);
    if ((b & 0xC0) == 0x80) continue;
    size_t need = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > k) return {k, need};
    return {0, 0};
  }
  return {0, 0};
}

}  // namespace

void Scanner::Reset() {
  state_ = kGround;
  dropping_ = false;
  pending_.clear();
  start_ = 0;
  utf8_length_ = 0;
}

std::string_view Scanner::Collected(std::string_view input, size_t end) {
  if (pending_.empty()) return input.substr(start_, end - start_);
  pending_.append(input.data() + start_, end - start_);
  owned_.push_back(std::move(pending_));
  pending_.clear();
  return owned_.back();
}

void Scanner::Scan(std::string_view in, std::vector<Token>* out) {
  owned_.clear();
  const size_t n = in.size();
  size_t i = 0;
  start_ = 0;

  // Finish a UTF-8 character held from the last input.
  if (state_ == kGround && !pending_.empty()) {
    while (i < n && pending_.size() < utf8_length_ && (static_cast<uint8_t>(in[i]) & 0xC0) == 0x80) {
      pending_.push_back(in[i++]);
    }
    if (pending_.size() < utf8_length_ && i == n) return;
    owned_.push_back(std::move(pending_));
    pending_.clear();
    out->push_back(Token{Token::kText, owned_.back()});
  }

  // Bytes of the current sequence up to i move to pending_, so that a
  // control byte at i can be given out on its own.
  auto set_aside = [&] {
    if (!dropping_) pending_.append(in.data() + start_, i - start_);
    start_ = i + 1;
  };
  auto drop = [&] {
    pending_.clear();
    dropping_ = false;
  };
  // A byte that breaks into an escape or control sequence: ESC begins a new
  // one, CAN and SUB abandon it, another C0 control acts at once and the
  // sequence goes on, anything else ends it unfinished.
  auto interrupt = [&](uint8_t c) {
    if (c == kEscByte) {
      drop();
      state_ = kEsc;
      start_ = i++;
    } else if (c == kCan || c == kSub) {
      drop();
      state_ = kGround;
      ++i;
    } else if (c < 0x20 || c == kDel) {
      set_aside();
      if (c != kDel) out->push_back(Token{Token::kText, in.substr(i, 1)});
      ++i;
    } else {
      drop();
      state_ = kGround;
    }
  };
  // The sequence ends at i: given out whole, or forgotten when it was too
  // long to keep.
  auto finish = [&](Token::Kind kind) {
    if (dropping_) {
      drop();
    } else {
      out->push_back(Token{kind, Collected(in, i)});
    }
    state_ = kGround;
  };

  while (i < n) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    switch (state_) {
      case kGround: {
        const void* esc = std::memchr(in.data() + i, kEscByte, n - i);
        size_t e = esc == nullptr ? n : static_cast<const char*>(esc) - in.data();
        if (esc == nullptr) {
          auto [tail, need] = Utf8Tail(in.substr(i));
          if (n - tail > i) out->push_back(Token{Token::kText, in.substr(i, n - tail - i)});
          if (tail > 0) {
            pending_.assign(in.substr(n - tail));
            utf8_length_ = need;
          }
          return;
        }
        if (e > i) out->push_back(Token{Token::kText, in.substr(i, e - i)});
        state_ = kEsc;
        start_ = e;
        i = e + 1;
        break;
      }

      case kEsc:
        if (b == '[') {
          state_ = kCsi;
          ++i;
        } else if (IsStringIntroducer(b)) {
          state_ = kStr;
          string_kind_ = static_cast<char>(b);
          ++i;
        } else if (b >= 0x20 && b <= 0x2f) {
          ++i;
          if (CollectedSize(i) > kMaxSequence) {
            drop();
            state_ = kGround;
          }
        } else if (b >= 0x30 && b <= 0x7e) {
          ++i;
          out->push_back(Token{Token::kEscape, Collected(in, i)});
          state_ = kGround;
        } else {
          interrupt(b);
        }
        break;

      case kCsi:
        if (b >= 0x40 && b <= 0x7e) {
          ++i;
          finish(Token::kControl);
        } else if (b >= 0x20 && b <= 0x3f) {
          ++i;
          if (dropping_) {
            start_ = i;
          } else if (CollectedSize(i) > kMaxSequence) {
            pending_.clear();
            dropping_ = true;
            start_ = i;
          }
        } else {
          interrupt(b);
        }
        break;

      case kStr: {
        size_t j = i;
        while (j < n) {
          uint8_t c = static_cast<uint8_t>(in[j]);
          if (c == kEscByte || c == kCan || c == kSub || (c == kBel && string_kind_ == ']')) break;
          ++j;
        }
        if (dropping_) {
          start_ = j;
        } else if (CollectedSize(j) > kMaxString) {
          pending_.clear();
          dropping_ = true;
          start_ = j;
        }
        i = j;
        if (j == n) break;
        b = static_cast<uint8_t>(in[j]);
        ++i;
        if (b == kEscByte) {
          state_ = kStrEsc;
        } else if (b == kBel) {
          finish(Token::kString);
        } else {
          drop();
          state_ = kGround;
        }
        break;
      }

      case kStrEsc:
        if (b == '\\') {
          ++i;
          finish(Token::kString);
        } else {
          // The ESC ends the string and begins the next sequence.
          if (dropping_) {
            drop();
          } else {
            std::string_view s = Collected(in, i);
            out->push_back(Token{Token::kString, s.substr(0, s.size() - 1)});
          }
          pending_.assign(1, static_cast<char>(kEscByte));
          start_ = i;
          state_ = kEsc;
        }
        break;
    }
  }
  if (state_ != kGround && !dropping_) pending_.append(in.data() + start_, n - start_);
  if (state_ != kGround && dropping_ && state_ == kStrEsc) pending_.assign(1, static_cast<char>(kEscByte));
  start_ = 0;
}

}  // namespace corvane::vt

// Scanner: cuts a program's output into the pieces the virtual terminal
// handles one by one, and holds back whatever is unfinished at the end of a
// write until the rest arrives.
//
//   vt::Scanner scanner;
//   std::vector<vt::Token> tokens;
//   scanner.Scan(chunk, &tokens);
//   for (const vt::Token& t : tokens) ...
//
// Tokens are text (printable characters and C0 controls), escape sequences
// (ESC, intermediates, final byte), control sequences (ESC [ ... final byte)
// and whole strings (OSC, DCS, APC, PM, SOS: introducer, body, terminator).
// A string is given out only once its terminator has arrived: ESC \, BEL
// for OSC, or an ESC that starts the next sequence (the string then has no
// terminator). CAN and SUB cancel a sequence. C0 controls inside a
// sequence are given out as text where they occur, as terminals execute
// them there. A UTF-8 character cut at the end of a write is held back too.
//
// Held bytes are bounded: a control sequence longer than kMaxSequence is
// dropped up to its final byte, a string longer than kMaxString is dropped
// up to its terminator.
//
// Token views point into the input or into the scanner, and stay valid
// until the next Scan. Plain bytes in, tokens out: no other dependency.
#ifndef CORVANE_VT_SCANNER_H_
#define CORVANE_VT_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::vt {

struct Token {
  enum Kind : uint8_t { kText, kEscape, kControl, kString };
  Kind kind;
  std::string_view bytes;
};

class Scanner {
 public:
  static constexpr size_t kMaxSequence = 256;
  static constexpr size_t kMaxString = 1 << 20;

  // Appends the tokens completed by input to *out.
  void Scan(std::string_view input, std::vector<Token>* out);

  // The bytes held back: an unfinished sequence or UTF-8 character.
  std::string_view Pending() const { return pending_; }
  // False while an over-long sequence or string is being dropped: its
  // beginning is gone, so the pending bytes cannot be replayed.
  bool Replayable() const { return !dropping_; }

  // Forgets everything held back.
  void Reset();

 private:
  enum State : uint8_t { kGround, kEsc, kCsi, kStr, kStrEsc };

  // The sequence from its start through input[end - 1].
  std::string_view Collected(std::string_view input, size_t end);
  size_t CollectedSize(size_t end) const { return pending_.size() + (end - start_); }

  State state_ = kGround;
  // Kind of string being collected: ']', 'P', '_', '^' or 'X'.
  char string_kind_ = 0;
  bool dropping_ = false;
  // Where the current sequence began in this input; 0 when it began in an
  // earlier one (its earlier bytes are then in pending_).
  size_t start_ = 0;
  // Expected length of a held UTF-8 character (state kGround only).
  size_t utf8_length_ = 0;
  std::string pending_;
  // Storage of tokens made of bytes from more than one input.
  std::deque<std::string> owned_;
};

}  // namespace corvane::vt

#endif  // CORVANE_VT_SCANNER_H_

/*
 * Asks a yes/no question on a stream and reads the reply from a descriptor. AskYes flushes the
 * prompt before it blocks, takes one raw line from ReadLine and compares it after Normalize.
 */
#include "core/internal/cli/ask.h"

#include "core/internal/sys/io.h"

namespace corvane::cli {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Normalize(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  std::string out(s);
  // Only ASCII letters change, whatever the locale; other bytes stay as they were.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

errs::Result<AnswerLine> ReadLine(int fd) {
  AnswerLine line{.text = {}, .ended = false};
  for (;;) {
    char c;
    auto n = sys::ReadSome(fd, &c, 1);
    if (!n.ok()) return errs::Wrap(n.error(), "read standard input");
    if (*n == 0) {
      line.ended = true;
      return line;
    }
    line.text += c;
    if (c == '\n') return line;
  }
}

errs::Error AskYes(int in, std::ostream& err, std::string_view question) {
  err << question << " [y/N] ";
  err.flush();
  auto line = ReadLine(in);
  if (!line.ok()) return errs::Wrap(line.error(), "read answer");
  std::string answer = Normalize(line->text);
  // Tested before ended, so a "y" cut off by the end of input still counts as consent.
  if (answer == "y" || answer == "yes") return {};
  if (line->ended) {
    err << '\n';
    err.flush();
  }
  return ErrAborted;
}

errs::Error AskYes(const Invocation& inv, std::string_view question) { return AskYes(inv.in, *inv.err, question); }

}  // namespace corvane::cli

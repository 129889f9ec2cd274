// For tests: a real virtual terminal fed real bytes, and its lines as text.
#ifndef CORVANE_VITREL_CORE_TERMINAL_FIXTURE_H_
#define CORVANE_VITREL_CORE_TERMINAL_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/Vitrel/Core/lines.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

inline vt::Terminal MakeTerminal(uint16_t cols, uint16_t rows, bool direct_text = true,
                                 int64_t scrollback_bytes = 0, bool keep_history_text = false) {
  vt::Options opts;
  opts.cols = cols;
  opts.rows = rows;
  opts.direct_text = direct_text;
  opts.scrollback_bytes = scrollback_bytes;
  opts.keep_history_text = keep_history_text;
  auto term = vt::Terminal::New(std::move(opts));
  EXPECT_TRUE(term.ok()) << term.error();
  return std::move(*term);
}

// Feeds input piece bytes at a time.
inline void Feed(vt::Terminal& term, std::string_view input, size_t piece = 0) {
  if (piece == 0) piece = input.size() + 1;
  for (size_t i = 0; i < input.size(); i += piece) term.Write(input.substr(i, piece));
}

// Every line, history and screen, each as its text up to TextEnd and a
// "+" when it wraps, joined by "|"; blank lines at the end left out.
inline std::string LinesText(const vt::Terminal& term) {
  Lines lines(term);
  std::string out;
  std::string pending;
  for (int64_t n = lines.First(); n < lines.End(); ++n) {
    std::string line;
    AppendCells(lines.Row(n), 0, lines.TextEnd(n), &line);
    if (lines.Row(n).wrapped) line += "+";
    if (n > lines.First()) pending += "|";
    pending += line;
    if (!line.empty()) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TERMINAL_FIXTURE_H_

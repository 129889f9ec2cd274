// For the core's tests only: a terminal's screen as text.
#ifndef CORVANE_VITREL_CORE_TEST_SCREEN_H_
#define CORVANE_VITREL_CORE_TEST_SCREEN_H_

#include <string>
#include <vector>

#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// Every row of the primary screen, trailing blanks cut; a character beyond
// ASCII shows as '?'.
inline std::vector<std::string> ScreenRows(const vt::Terminal& t) {
  std::vector<std::string> out;
  const vt::Screen& s = t.Primary();
  for (int r = 0; r < s.rows(); ++r) {
    std::string row;
    for (int c = 0; c < s.cols(); ++c) {
      uint32_t ch = s.At(r, c).ch;
      if (ch == vt::kWideTail) continue;
      row.push_back(ch == vt::kBlank ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(row);
  }
  return out;
}

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TEST_SCREEN_H_

/*
 * Builds a unified diff of two texts. The texts are split into lines, DiffLines turns them into a
 * list of kept, removed and added lines through a longest common subsequence, and Diff groups the
 * changes into hunks with context. Lines stay views into the caller's texts throughout, and only
 * the output is copied.
 */
#include "core/internal/hooks/diff.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

namespace corvane::hooks {
namespace {

// At 4 bytes a cell the table stays within 16 MiB. Two texts of 2047 lines just fit, as 2048 *
// 2048 is the limit; beyond it the diff removes all old lines and adds all new ones.
constexpr size_t kMaxDiffCells = 4194304;
constexpr size_t kContext = 3;

// Each line keeps its newline, so a last line "b" differs from "b\n". Empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

struct Op {
  char kind;  // ' ', '-' or '+'
  std::string_view line;
};

std::vector<Op> DiffLines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<Op> ops;
  size_t n = a.size(), m = b.size();
  if ((n + 1) * (m + 1) > kMaxDiffCells) {
    for (auto line : a) ops.push_back({'-', line});
    for (auto line : b) ops.push_back({'+', line});
    return ops;
  }
  // lcs[i][j]: the common subsequence of a[i:] and b[j:].
  std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
  // Filled from the end, as each cell needs its right and lower neighbours; the extra row and
  // column stay 0.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      ops.push_back({' ', a[i]});
      i++;
      j++;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      // On a tie the removal goes first, so replacing x by y gives -x, then +y.
      ops.push_back({'+', b[j++]});
    } else {
      ops.push_back({'-', a[i++]});
    }
  }
  for (; i < n; i++) ops.push_back({'-', a[i]});
  for (; j < m; j++) ops.push_back({'+', b[j]});
  return ops;
}

// start counts the lines before the hunk: 4 and 3 give "5,3". An empty range names the line before
// it, so 0 and 0 give "0,0".
std::string HunkRange(size_t start, size_t count) {
  if (count == 0) return fmt::format("{},0", start);
  return fmt::format("{},{}", start + 1, count);
}

}  // namespace

std::string Diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                 std::string_view new_name) {
  if (old_text == new_text) return "";
  std::vector<Op> ops = DiffLines(SplitLines(old_text), SplitLines(new_text));
  std::string out = fmt::format("--- {}\n+++ {}\n", old_name, new_name);
  // Lines of each text before op k.
  std::vector<size_t> old_before(ops.size() + 1, 0), new_before(ops.size() + 1, 0);
  for (size_t k = 0; k < ops.size(); k++) {
    old_before[k + 1] = old_before[k] + (ops[k].kind != '+');
    new_before[k + 1] = new_before[k] + (ops[k].kind != '-');
  }
  size_t k = 0;
  while (k < ops.size()) {
    if (ops[k].kind == ' ') {
      k++;
      continue;
    }
    size_t first = k, last = k;
    for (size_t next = k + 1; next < ops.size(); next++) {
      if (ops[next].kind == ' ') continue;
      // Up to 6 unchanged lines keep two changes in one hunk, since their contexts would touch;
      // with 7 a new hunk starts, so hunks never overlap.
      if (next - last - 1 > 2 * kContext) break;
      last = next;
    }
    size_t from = first >= kContext ? first - kContext : 0;
    size_t to = std::min(ops.size(), last + 1 + kContext);
    out += fmt::format("@@ -{} +{} @@\n", HunkRange(old_before[from], old_before[to] - old_before[from]),
                       HunkRange(new_before[from], new_before[to] - new_before[from]));
    for (size_t h = from; h < to; h++) {
      out += ops[h].kind;
      out += ops[h].line;
      if (!ops[h].line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
    }
    // Only unchanged context lies between last and to, so no change is skipped.
    k = to;
  }
  return out;
}

}  // namespace corvane::hooks

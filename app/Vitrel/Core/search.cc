#include "app/Vitrel/Core/search.h"

#include <string.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/internal/strfmt/utf8.h"

namespace corvane::vitrel {
namespace {

uint32_t FoldChar(uint32_t ch) {
  if (ch < 0x80) return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch;
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(ch), U_FOLD_CASE_DEFAULT));
}

void AppendFoldedChar(uint32_t ch, std::string* out) {
  ch = FoldChar(ch);
  if (ch < 0x80) {
    out->push_back(static_cast<char>(ch));
  } else {
    strfmt::AppendRune(*out, static_cast<char32_t>(ch));
  }
}

// The folded byte of each ASCII cell character that folds to itself or
// its lower case alone, and the blank as a space; 0 for the rest.
constexpr std::array<char, 128> kAsciiFold = [] {
  std::array<char, 128> t{};
  t[vt::kBlank] = ' ';
  for (int c = 0x20; c < 0x7f; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return t;
}();

// text.find(needle, from), by memmem: a needle's first byte is common in
// text, and find stops at each one of them.
size_t Find(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

bool HasZeroByte(uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; }

// Eight bytes of printable ASCII with the capitals made small: no byte
// reaches 0x80, so the sums below carry into no neighbour.
uint64_t LowerAscii(uint64_t x) {
  uint64_t from_a = x + kOnes * (0x80 - 'A');
  uint64_t past_z = x + kOnes * (0x80 - 'Z' - 1);
  return x | (((from_a & ~past_z) & kHighs) >> 2);
}

// The high bit of each byte that is not a space.
uint64_t NotSpaces(uint64_t x) {
  uint64_t y = x ^ (kOnes * ' ');
  return (((y & ~kHighs) + ~kHighs) | y) & kHighs;
}

// Appends the folded text of cells [0, end) of row and, to text_end, the
// size of *out just after the last cell that is neither blank nor a space
// (its size before when there is none).
void FoldCells(vt::RowView row, int end, std::string* out, uint32_t* start, size_t* text_end) {
  auto kept = std::min(static_cast<int>(row.cells.size()), end);
  const vt::Cell* cells = row.cells.data();
  // A history's kept text stands for the cells it can: their characters
  // without reading the cells themselves.
  const char* bytes = row.text.size() == row.cells.size() ? row.text.data() : nullptr;
  // Room for one byte per cell, written in place; the rare cell that needs
  // more goes through the string and the room is made again.
  size_t n = out->size();
  size_t text = n;
  out->resize(n + static_cast<size_t>(std::max(end, 0)));
  char* p = out->data();
  for (int c = 0; c < kept; ++c) {
    if (bytes != nullptr && start == nullptr) {
      // Eight cells at a time while each is plain ASCII.
      while (c + 8 <= kept) {
        uint64_t x;
        std::memcpy(&x, bytes + c, sizeof x);
        if (HasZeroByte(x)) break;
        x = LowerAscii(x);
        std::memcpy(p + n, &x, sizeof x);
        if (uint64_t kept_text = NotSpaces(x)) text = n + static_cast<size_t>(63 - std::countl_zero(kept_text)) / 8 + 1;
        n += 8;
        c += 8;
      }
      if (c >= kept) break;
    }
    if (start != nullptr) start[c] = static_cast<uint32_t>(n);
    if (bytes != nullptr && bytes[c] != 0) {
      char b = kAsciiFold[static_cast<unsigned char>(bytes[c])];
      p[n++] = b;
      if (b != ' ') text = n;
      continue;
    }
    const vt::Cell& cell = cells[c];
    uint32_t ch = cell.ch;
    if (ch < 0x80 && kAsciiFold[ch] != 0 && !cell.combining()) {
      p[n++] = kAsciiFold[ch];
      if (ch != ' ' && ch != vt::kBlank) text = n;
      continue;
    }
    if (ch == vt::kWideTail) {
      text = n;
      continue;
    }
    out->resize(n);
    AppendFoldedChar(ch, out);
    if (cell.combining()) {
      for (char32_t mark : row.MarksAt(c)) AppendFoldedChar(static_cast<uint32_t>(mark), out);
    }
    n = out->size();
    if (ch != ' ' && ch != vt::kBlank) text = n;
    out->resize(n + static_cast<size_t>(end - c - 1));
    p = out->data();
  }
  for (int c = std::max(kept, 0); c < end; ++c) {
    if (start != nullptr) start[c] = static_cast<uint32_t>(n);
    p[n++] = ' ';
  }
  out->resize(n);
  *text_end = text;
}

// Appends the folded text of a line's row up to its text's end
// (Lines::TextEnd), reading the cells once, front to back.
void AppendFoldedText(const Lines& lines, vt::RowView row, std::string* out) {
  size_t text_end;
  if (row.wrapped) {
    FoldCells(row, lines.TextEnd(row), out, nullptr, &text_end);
    return;
  }
  FoldCells(row, static_cast<int>(row.cells.size()), out, nullptr, &text_end);
  out->resize(text_end);
}

}  // namespace

void AppendFolded(vt::RowView row, int end, std::string* out, std::vector<uint32_t>* starts) {
  uint32_t* start = nullptr;
  if (starts != nullptr) {
    size_t first = starts->size();
    starts->resize(first + static_cast<size_t>(std::max(end, 0)));
    start = starts->data() + first;
  }
  size_t text_end;
  FoldCells(row, end, out, start, &text_end);
}

std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    strfmt::DecodedRune r = strfmt::DecodeRune(text);
    AppendFoldedChar(static_cast<uint32_t>(r.rune), &out);
    text.remove_prefix(r.width);
  }
  return out;
}

void Search::Report(SearchReport::Kind kind, int64_t value) {
  if (report_) report_(SearchReport{kind, {}, value});
}

std::optional<size_t> Search::Selected() const {
  if (!selected_) return std::nullopt;
  auto before = [](const SearchMatch& m, const SearchMatch& s) { return m.first < s.first; };
  auto s = std::lower_bound(settled_.begin(), settled_.end(), *selected_, before);
  size_t i;
  if (s != settled_.end() && *s == *selected_) {
    i = static_cast<size_t>(s - settled_.begin());
  } else {
    auto l = std::lower_bound(live_.begin(), live_.end(), *selected_, before);
    if (l == live_.end() || !(*l == *selected_)) return std::nullopt;
    i = settled_.size() + static_cast<size_t>(l - live_.begin());
  }
  return Total() - 1 - i;
}

void Search::ReportCounts() {
  int64_t total = folded_.empty() ? -1 : static_cast<int64_t>(Total());
  if (total != reported_total_) {
    reported_total_ = total;
    Report(SearchReport::kTotal, total);
  }
  std::optional<size_t> selected = Selected();
  if (!selected) selected_.reset();
  int64_t index = selected ? static_cast<int64_t>(*selected) : -1;
  if (index != reported_selected_) {
    reported_selected_ = index;
    Report(SearchReport::kSelected, index);
  }
}

void Search::Start(const vt::Terminal& term, std::string_view needle) {
  active_ = true;
  needle_.assign(needle);
  folded_ = Fold(needle);
  selected_.reset();
  reported_total_ = -1;
  reported_selected_ = -1;
  if (report_) report_(SearchReport{SearchReport::kStarted, needle_, 0});
  Lines lines(term);
  Reset(lines);
  // A byte for about every cell of history: no copies as the text grows.
  if (!lines.Alternate()) cache_.reserve(term.History().bytes() / sizeof(vt::Cell));
  Refresh(lines);
  ReportCounts();
}

void Search::End() {
  if (!active_) return;
  active_ = false;
  needle_.clear();
  folded_.clear();
  std::string().swap(cache_);
  cache_base_ = 0;
  cached_.clear();
  settled_.clear();
  live_.clear();
  selected_.reset();
  Report(SearchReport::kEnded, 0);
}

void Search::SetNeedle(const vt::Terminal& term, std::string_view needle) {
  if (!active_) return;
  needle_.assign(needle);
  folded_ = Fold(needle);
  selected_.reset();
  Lines lines(term);
  Prepare(lines);
  settled_.clear();
  FindInCache(lines, 0);
  Refresh(lines);
  ReportCounts();
}

bool Search::Navigate(const vt::Terminal& term, bool forward) {
  if (!active_) return false;
  Update(term);
  size_t n = Total();
  if (n == 0) return false;
  std::optional<size_t> now = Selected();
  size_t k = forward ? (now ? (*now + 1) % n : 0) : (now ? (*now + n - 1) % n : n - 1);
  selected_ = At(n - 1 - k);
  ReportCounts();
  return true;
}

void Search::Update(const vt::Terminal& term) {
  if (!active_) return;
  Refresh(Lines(term));
  ReportCounts();
}

std::vector<SearchMatch> Search::MatchesIn(int64_t first, int64_t end) const {
  std::vector<SearchMatch> out;
  size_t n = Total();
  // The first match that starts on a line from `first` on, and those
  // before it that reach into it.
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (At(mid).first.line < first) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  size_t from = lo;
  while (from > 0 && At(from - 1).last.line >= first) --from;
  for (size_t i = from; i < n && At(i).first.line < end; ++i) out.push_back(At(i));
  return out;
}

void Search::Reset(const Lines& lines) {
  alternate_ = lines.Alternate();
  cols_ = lines.Cols();
  cache_.clear();
  cache_base_ = 0;
  cached_.clear();
  settled_.clear();
  live_.clear();
  settled_end_ = lines.First();
}

void Search::ScanLine(const Lines& lines, int64_t first, int64_t end, std::vector<SearchMatch>* out) {
  text_.clear();
  for (int64_t line = first; line < end; ++line) AppendFolded(lines.Row(line), lines.TextEnd(line), &text_, nullptr);
  // A needle holding a line break never matches: lines are searched alone.
  if (out == nullptr || folded_.empty() || folded_.find('\n') != std::string::npos) return;
  if (text_.find(folded_) == std::string::npos) return;
  // A hit: the text again, with where each cell's text starts.
  text_.clear();
  starts_.clear();
  row_starts_.clear();
  for (int64_t line = first; line < end; ++line) {
    row_starts_.push_back(starts_.size());
    AppendFolded(lines.Row(line), lines.TextEnd(line), &text_, &starts_);
  }
  auto point = [&](size_t byte) {
    auto cell = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), byte) - starts_.begin()) - 1;
    auto row = static_cast<size_t>(std::upper_bound(row_starts_.begin(), row_starts_.end(), cell) -
                                   row_starts_.begin()) - 1;
    return Point{first + static_cast<int64_t>(row), static_cast<int>(cell - row_starts_[row])};
  };
  for (size_t at = text_.find(folded_); at != std::string::npos; at = text_.find(folded_, at + folded_.size())) {
    Point last = point(at + folded_.size() - 1);
    if (last.col + 1 < lines.Cols() && lines.Char({last.line, last.col + 1}) == vt::kWideTail) ++last.col;
    out->push_back(SearchMatch{point(at), last});
  }
}

void Search::FindInCache(const Lines& lines, size_t from) {
  if (folded_.empty() || folded_.find('\n') != std::string::npos || cached_.empty()) return;
  std::string_view cache(cache_);
  // Bytes before the oldest kept line are of lines that left history.
  from = std::max(from, cached_.front().offset - cache_base_);
  std::vector<SearchMatch> found;
  for (size_t at = Find(cache, folded_, from); at != std::string_view::npos;) {
    // The cached line the hit is on, searched again with its cells.
    size_t offset = cache_base_ + at;
    auto it = std::upper_bound(cached_.begin(), cached_.end(), offset,
                               [](size_t o, const CachedLine& l) { return o < l.offset; });
    --it;
    auto next = it + 1;
    int64_t end = next == cached_.end() ? settled_end_ : next->line;
    found.clear();
    ScanLine(lines, it->line, end, &found);
    settled_.insert(settled_.end(), found.begin(), found.end());
    size_t line_end = next == cached_.end() ? cache.size() : next->offset - cache_base_;
    at = Find(cache, folded_, line_end);
  }
}

void Search::Prepare(const Lines& lines) {
  if (lines.Alternate() != alternate_ || lines.Cols() != cols_) Reset(lines);
  // What has left history.
  while (!cached_.empty() && cached_.front().line < lines.First()) cached_.pop_front();
  int64_t kept_from = cached_.empty() ? std::max(settled_end_, lines.First()) : cached_.front().line;
  while (!settled_.empty() && settled_.front().first.line < kept_from) settled_.pop_front();
  if (cached_.empty()) {
    cache_.clear();
    cache_base_ = 0;
  } else if (size_t gone = cached_.front().offset - cache_base_; gone > cache_.size() / 2) {
    cache_.erase(0, gone);
    cache_base_ += gone;
  }
  settled_end_ = std::max(settled_end_, lines.First());
}

void Search::Refresh(const Lines& lines) {
  Prepare(lines);

  // Lines finished in history since: kept, and searched in one pass.
  size_t fresh = cache_.size();
  int64_t top = lines.ScreenTop();
  int64_t line = settled_end_;
  while (line < top) {
    int64_t last = line;
    while (last < top && lines.Row(last).wrapped) ++last;
    if (last == top) break;  // it goes on onto the screen
    cached_.push_back(CachedLine{line, cache_base_ + cache_.size()});
    for (; line <= last; ++line) AppendFoldedText(lines, lines.Row(line), &cache_);
    cache_.push_back('\n');
  }
  settled_end_ = line;
  FindInCache(lines, fresh);

  // The rest, the screen's rows with it, is searched anew each time.
  live_.clear();
  for (line = settled_end_; line < lines.End();) {
    int64_t end = lines.LogicalEnd(line);
    ScanLine(lines, line, end, &live_);
    line = end;
  }
}

}  // namespace corvane::vitrel

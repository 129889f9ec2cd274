// Search: find-in-terminal over a terminal's history and screen. Literal
// and case-insensitive (Unicode simple case folding, one code point to
// one, so "STRASSE" finds "straße" not; combining characters are compared
// as written, without normalisation); a soft-wrapped line is searched as
// one line, so matches may run across its rows.
//
//   Search search([&](const SearchReport& r) { state.Apply(r); });
//   search.Start(term, "");         // reports kStarted
//   search.SetNeedle(term, "error");  // reports kTotal
//   search.Navigate(term, true);     // reports kSelected
//   term.Write(output); search.Update(term);  // after new output
//
// Matches are numbered from the newest (the bottom) up: Navigate forward
// goes to older matches and wraps around from the oldest to the newest.
//
// While a search is open, the folded text of every finished line in
// history is kept, so that a new needle costs one pass over that text;
// Update reads only the rows added to history since, and the screen, so
// an open search costs each write no more than those. The text is
// dropped at End.
//
// Reports go to the callback, synchronously, from the call that caused
// them; a report is made only when what it reports changed.
//
// One thread; the terminal must be the same one on every call.
#ifndef CORVANE_VITREL_CORE_SEARCH_H_
#define CORVANE_VITREL_CORE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vitrel/Core/lines.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// What a search tells its holder.
struct SearchReport {
  enum Kind { kStarted, kEnded, kTotal, kSelected };
  Kind kind = kStarted;
  std::string needle;  // kStarted: the needle it started with (may be empty)
  // kTotal: the number of matches, -1 while there is no needle; kSelected:
  // the selected match's index, -1 for none.
  int64_t value = 0;
  bool operator==(const SearchReport&) const = default;
};

// A match's first and last cells, both included.
struct SearchMatch {
  Point first;
  Point last;
  bool operator==(const SearchMatch&) const = default;
};

class Search {
 public:
  using Reporter = std::function<void(const SearchReport&)>;
  explicit Search(Reporter report) : report_(std::move(report)) {}

  bool Active() const { return active_; }
  const std::string& Needle() const { return needle_; }

  // Opens a search (or starts the open one over) with a needle, which may
  // be empty: reports kStarted, then the count when the needle is not empty.
  void Start(const vt::Terminal& term, std::string_view needle);
  // Closes it: reports kEnded. Nothing when none is open.
  void End();
  // Searches for needle from scratch; nothing when no search is open.
  // Reports the count, and the selection's end when one was selected.
  void SetNeedle(const vt::Terminal& term, std::string_view needle);
  // Selects the next (older) or previous (newer) match, wrapping; from no
  // selection, forward selects the newest and backward the oldest.
  // Returns false when there is no match or no open search.
  bool Navigate(const vt::Terminal& term, bool forward);
  // Brings the matches up to date after output or a resize. Reports the
  // count and the selected index when they changed.
  void Update(const vt::Terminal& term);

  size_t Total() const { return settled_.size() + live_.size(); }
  std::optional<size_t> Selected() const;
  std::optional<SearchMatch> SelectedMatch() const { return selected_; }
  // The matches that touch lines [first, end), oldest first, for highlights.
  std::vector<SearchMatch> MatchesIn(int64_t first, int64_t end) const;

 private:
  struct CachedLine {
    int64_t line;   // its first row
    size_t offset;  // in cache_, from cache_base_
  };

  void Reset(const Lines& lines);
  // Starts over for the other screen or a new width, and forgets the lines
  // that have left history.
  void Prepare(const Lines& lines);
  void Refresh(const Lines& lines);
  // Appends the matches of the soft-wrapped line [first, end) to out.
  void ScanLine(const Lines& lines, int64_t first, int64_t end, std::vector<SearchMatch>* out);
  // Appends the matches in the cached lines from byte `from` of cache_ on.
  void FindInCache(const Lines& lines, size_t from);
  // The match at index i, oldest first.
  const SearchMatch& At(size_t i) const { return i < settled_.size() ? settled_[i] : live_[i - settled_.size()]; }
  void Report(SearchReport::Kind kind, int64_t value);
  // Reports the count and the selected index where they changed.
  void ReportCounts();

  Reporter report_;
  bool active_ = false;
  std::string needle_;
  std::string folded_;  // the needle, folded
  bool alternate_ = false;
  int cols_ = 0;

  // Finished lines of history up to settled_end_: their folded text, each
  // followed by a line break, and their matches.
  std::string cache_;
  size_t cache_base_ = 0;
  std::deque<CachedLine> cached_;
  std::deque<SearchMatch> settled_;
  int64_t settled_end_ = 0;
  // Matches from settled_end_ to the screen's end, found anew by Update.
  std::vector<SearchMatch> live_;
  std::optional<SearchMatch> selected_;
  int64_t reported_total_ = -1;
  int64_t reported_selected_ = -1;

  // Scratch for ScanLine.
  std::string text_;
  std::vector<uint32_t> starts_;      // of each cell's text
  std::vector<size_t> row_starts_;    // each row's first cell
};

// Appends the folded text of cells [0, end) of row, as AppendCells does;
// starts may be null.
void AppendFolded(vt::RowView row, int end, std::string* out, std::vector<uint32_t>* starts);

// The folded form of text, for comparing without case.
std::string Fold(std::string_view text);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SEARCH_H_

// SidebarRow: how one sidebar row is drawn and spoken, as data the list's
// delegate paints: the dot with its halo, the colours of the pull-request
// marks, the trailing element of the title line, the detail line's text,
// the folded-sessions text and the accessibility labels.
//
//   if (auto dot = SidebarRow::Dot(row.severity, row.status, state.connected())) PaintDot(*dot);
//   item->setData(QString::fromStdString(SidebarRow::SpokenLabel(row, connected, now)), Qt::AccessibleTextRole);
//
// Colours are roles the delegate maps to its palette. Titles, branches and
// detail parts are made visible with VisibleText here, so every text
// returned is ready to show. Pure functions over values.
#ifndef CORVANE_SIDEBAR_SIDEBAR_ROW_H_
#define CORVANE_SIDEBAR_SIDEBAR_ROW_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_model.h"
#include "app/Corvane/State/status_dot_style.h"

namespace corvane::sidebar {

enum class MarkColor { kSecondary, kTertiary, kGreen, kPurple, kRed, kOrange, kAccent };

class SidebarRow {
 public:
  struct RowDot {
    corvane::state::DotStyle style;
    bool halo = false;  // a faint ring around a filled dot

    bool operator==(const RowDot&) const = default;
  };

  // What ends the title line of a workspace row.
  struct Trailing {
    enum class Kind { kNothing, kSlot, kDot, kCount, kPill };
    Kind kind = Kind::kNothing;
    std::string text;                      // kSlot, kCount, kPill
    std::optional<RowDot> dot;             // kDot
    MarkColor color = MarkColor::kAccent;  // kCount (the capsule), kPill

    bool operator==(const Trailing&) const = default;
  };

  // One piece of the detail line's trailing marks.
  struct Mark {
    std::string text;
    MarkColor color = MarkColor::kSecondary;
    int gap = 4;  // points before it; 0 for the first

    bool operator==(const Mark&) const = default;
  };

  SidebarRow() = delete;

  // A status that counts as a live session: starting, working, waiting,
  // idle.
  static bool IsLive(corvane::v1::SessionStatus status);

  // The dot of a workspace row; none for severity none without a live
  // status. Working and waiting dots get a halo; an idle ring is tertiary.
  static std::optional<RowDot> Dot(corvane::v1::Severity severity, corvane::v1::SessionStatus status,
                                   bool connected);

  // The branch symbol's colour: the pull request's state (open green,
  // merged purple, closed red), else secondary.
  static MarkColor BranchColor(const std::optional<PRMark>& pr);
  // The CI dot's colour; none for no CI.
  static std::optional<MarkColor> CiColor(corvane::v1::CIState ci);

  // "3 sessions" (some still live) or "3 ended" for a folded workspace
  // row; none when nothing is folded.
  static std::optional<std::string> FoldedText(const Row& row);
  // Whether a workspace row has a detail line.
  static bool HasDetail(const Row& row);
  // The detail line's text before its marks: lead, " · ", status, branch,
  // then " · " and the folded text.
  static std::string DetailText(const Row& row);

  // The detail line's trailing marks, in order: the pull request's number
  // (and "stale") when with_number, the git marks when with_git, the
  // restack mark, the line counts. The list shows the first of (number,
  // git), (number), () that fits.
  static std::vector<Mark> Marks(const Row& row, bool with_number, bool with_git);
  // The marks' tooltips, one per line: the git operation, the branch not
  // on origin, the upstream, the base, what the line counts compare.
  static std::string MarksTooltip(const Row& row);

  // The slot chord when shown, else the badge, else the dot.
  static Trailing TrailingOf(const Row& row, std::optional<int> slot, bool show_slot, bool connected, TimePoint now);

  // "pull request 12 open, checks failing, out of date".
  static std::string PullRequestSpoken(const PRMark& pr);
  // A workspace row as one accessibility label.
  static std::string SpokenLabel(const Row& row, bool connected, TimePoint now);
  // A session row as one accessibility label.
  static std::string SessionSpokenLabel(const Row& row, bool connected);
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_ROW_H_

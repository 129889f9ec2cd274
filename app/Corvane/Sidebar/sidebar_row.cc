/*
 * Turns one sidebar Row into what is drawn and what is spoken for it, from the status dot to the
 * tooltip, without keeping state. Dot feeds both TrailingOf and SpokenLabel, and FoldedText feeds
 * HasDetail, DetailText and SpokenLabel, which keeps the shown and spoken forms in step. Titles,
 * leads and branch names pass through VisibleText::Escape before they are joined into a text.
 * Parts are added in the order in which they appear or are read out.
 */
#include "app/Corvane/Sidebar/sidebar_row.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Sidebar/sidebar_summary.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;
using corvane::state::DotColor;
using corvane::state::DotStyle;
using corvane::vitrel::VisibleText;

// Any status not listed, including one this code does not know, counts as not live.
bool SidebarRow::IsLive(v1::SessionStatus status) {
  return status == v1::SESSION_STATUS_STARTING || status == v1::SESSION_STATUS_WORKING ||
         status == v1::SESSION_STATUS_WAITING || status == v1::SESSION_STATUS_IDLE;
}

std::optional<SidebarRow::RowDot> SidebarRow::Dot(v1::Severity severity, v1::SessionStatus status, bool connected) {
  // Both conditions are needed to drop the dot: an idle session without a severity keeps one, and
  // so does an exited session with an error.
  if (severity == v1::SEVERITY_NONE && !IsLive(status)) return std::nullopt;
  DotStyle style = corvane::state::StatusDotStyle(severity, status, connected);
  if (!style.filled) {
    // Beside filled dots an idle ring reads quieter in the tertiary colour.
    if (connected && status == v1::SESSION_STATUS_IDLE) style.color = DotColor::kTertiary;
    return RowDot{style, false};
  }
  // The second value is the halo. Only a filled dot that is working or waiting gets it; a ring
  // returned above never does.
  return RowDot{style, status == v1::SESSION_STATUS_WORKING || status == v1::SESSION_STATUS_WAITING};
}

MarkColor SidebarRow::BranchColor(const std::optional<PRMark>& pr) {
  if (!pr) return MarkColor::kSecondary;
  switch (pr->state) {
    case v1::CHANGE_STATE_OPEN:
      return MarkColor::kGreen;
    case v1::CHANGE_STATE_MERGED:
      return MarkColor::kPurple;
    case v1::CHANGE_STATE_CLOSED:
      return MarkColor::kRed;
    // Drafts and unknown states take the same colour as a branch without a pull request.
    default:
      return MarkColor::kSecondary;
  }
}

std::optional<MarkColor> SidebarRow::CiColor(v1::CIState ci) {
  switch (ci) {
    case v1::CI_STATE_PENDING:
      return MarkColor::kOrange;
    case v1::CI_STATE_PASSING:
      return MarkColor::kGreen;
    case v1::CI_STATE_FAILING:
      return MarkColor::kRed;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> SidebarRow::FoldedText(const Row& row) {
  if (row.folded_sessions < 1) return std::nullopt;
  // A child without session data counts as live, so two folded sessions read "2 ended" only when
  // no child is live, and "2 sessions" otherwise. The number comes from folded_sessions, not from
  // counting children.
  bool live = std::any_of(row.children.begin(), row.children.end(), [](const Row& child) {
    return !child.session || !child.session->ended();
  });
  return std::to_string(row.folded_sessions) + (live ? " sessions" : " ended");
}

// Has to cover whatever DetailText and Marks can produce, because SidebarPaintKey writes neither
// when this is false. A new kind of mark needs its condition here too.
bool SidebarRow::HasDetail(const Row& row) {
  return row.detail_lead || row.detail_branch || row.detail_status || FoldedText(row) || row.added >= 1 ||
         row.removed >= 1 || row.pr || !row.git.IsEmpty() || row.needs_restack;
}

std::string SidebarRow::DetailText(const Row& row) {
  std::string out;
  if (row.detail_lead) {
    out += VisibleText::Escape(*row.detail_lead);
    // Added only when a status or branch follows. Folded text brings its own separator below, so a
    // lead followed directly by folded sessions gets one dot and not two.
    if (row.detail_status || row.detail_branch) out += " \u00b7 ";
  }
  if (row.detail_status) out += *row.detail_status;
  if (row.detail_branch) out += VisibleText::Escape(*row.detail_branch);
  if (auto folded = FoldedText(row)) {
    if (row.detail_lead || row.detail_status || row.detail_branch) out += " \u00b7 ";
    out += *folded;
  }
  return out;
}

SidebarRow::Trailing SidebarRow::TrailingOf(const Row& row, std::optional<int> slot, bool show_slot, bool connected,
                                            TimePoint now) {
  // A shown slot number takes the place of badge and dot alike. The range check also guards the
  // array index, where slot 1 reads entry 0.
  if (show_slot && slot && *slot >= 1 && *slot <= 9) {
    auto chord = corvane::shortcuts::NativeChord(corvane::shortcuts::WorkspaceSlots()[*slot - 1]);
    return Trailing{Trailing::Kind::kSlot, chord.toStdString(), std::nullopt, MarkColor::kSecondary};
  }
  if (!row.badge) {
    std::optional<RowDot> dot = Dot(row.severity, row.status, connected);
    if (!dot) return Trailing{};
    // The dot carries its own colour in its style, apart from the accent given here for the
    // trailing element.
    return Trailing{Trailing::Kind::kDot, "", dot, MarkColor::kAccent};
  }
  switch (row.badge->kind) {
    case Badge::Case::kUnread:
      return Trailing{Trailing::Kind::kCount, row.badge->Text(now), std::nullopt, MarkColor::kAccent};
    case Badge::Case::kWaiting:
      return Trailing{Trailing::Kind::kPill, row.badge->Text(now), std::nullopt, MarkColor::kOrange};
    case Badge::Case::kExited:
    case Badge::Case::kLost:
      break;
  }
  // Exited and lost leave the switch to reach this line. Having no default there lets the compiler
  // warn about a new badge kind, which would be drawn as a red pill.
  return Trailing{Trailing::Kind::kPill, row.badge->Text(now), std::nullopt, MarkColor::kRed};
}

// The two flags leave out the pull request number and the git marks for narrower variants. The
// restack sign and the line counts stay in each variant.
std::vector<SidebarRow::Mark> SidebarRow::Marks(const Row& row, bool with_number, bool with_git) {
  std::vector<Mark> out;
  // The gap is the space before a mark, and whichever mark comes first gets 0, so a list that
  // starts without the number still begins flush.
  auto add = [&out](std::string text, MarkColor color, int gap = 4) {
    out.push_back(Mark{std::move(text), color, out.empty() ? 0 : gap});
  };
  if (with_number && row.pr) {
    add("#" + std::to_string(row.pr->number), MarkColor::kSecondary);
    if (row.pr->stale) add("stale", MarkColor::kTertiary);
  }
  const GitMarks& git = row.git;
  if (with_git && !git.IsEmpty()) {
    if (auto op = git.OperationText()) {
      const bool conflicts = git.operation()->conflicts;
      if (conflicts) add("⚠", MarkColor::kOrange);
      // With conflicts the text follows its warning sign at the closer gap 2 and shares its
      // orange, so the two read as one mark.
      add(*op, conflicts ? MarkColor::kOrange : MarkColor::kSecondary, conflicts ? 2 : 4);
    }
    if (git.unpublished()) add("☁", MarkColor::kTertiary);
    if (auto arrows = GitMarks::Arrows(git.ahead_upstream(), git.behind_upstream())) add(*arrows, MarkColor::kSecondary);
    // The branch sign appears once for either direction, and a count of zero is left out: 2 ahead
    // and 0 behind gives the sign and ↑2.
    if (git.ahead_base() > 0 || git.behind_base() > 0) {
      add("⎇", MarkColor::kSecondary);
      if (git.ahead_base() >= 1) add("↑" + std::to_string(git.ahead_base()), MarkColor::kSecondary, 2);
      if (git.behind_base() >= 1) add("↓" + std::to_string(git.behind_base()), MarkColor::kOrange, 2);
    }
  }
  if (row.needs_restack) add("↻", MarkColor::kOrange);
  // One nonzero count brings both marks, so 5 added and none removed shows +5 and −0.
  if (row.added >= 1 || row.removed >= 1) {
    add("+" + std::to_string(row.added), MarkColor::kGreen);
    add("−" + std::to_string(row.removed), MarkColor::kRed, 3);
  }
  return out;
}

std::string SidebarRow::MarksTooltip(const Row& row) {
  std::vector<std::string> lines;
  const GitMarks& git = row.git;
  if (git.operation()) lines.push_back(git.OperationTooltip());
  if (git.unpublished()) lines.push_back(GitMarks::kUnpublishedTooltip);
  // Empty tooltips are left out so that the joined text has no blank lines.
  if (std::string sync = git.SyncTooltip(); !sync.empty()) lines.push_back(sync);
  if (std::string base = git.BaseTooltip(); !base.empty()) lines.push_back(base);
  // Reads the diff through row.workspace, so a row with line counts must have its workspace set.
  if (row.added >= 1 || row.removed >= 1) lines.push_back(GitMarks::DiffTooltip(row.workspace->diff()));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Unknown states add no words. Number 12, open, failing and stale gives "pull request 12 open,
// checks failing, out of date".
std::string SidebarRow::PullRequestSpoken(const PRMark& pr) {
  std::string out = "pull request " + std::to_string(pr.number);
  switch (pr.state) {
    case v1::CHANGE_STATE_OPEN:
      out += " open";
      break;
    case v1::CHANGE_STATE_DRAFT:
      out += " draft";
      break;
    case v1::CHANGE_STATE_MERGED:
      out += " merged";
      break;
    case v1::CHANGE_STATE_CLOSED:
      out += " closed";
      break;
    default:
      break;
  }
  switch (pr.ci) {
    case v1::CI_STATE_PENDING:
      out += ", checks pending";
      break;
    case v1::CI_STATE_PASSING:
      out += ", checks passing";
      break;
    case v1::CI_STATE_FAILING:
      out += ", checks failing";
      break;
    default:
      break;
  }
  if (pr.stale) out += ", out of date";
  return out;
}

std::string SidebarRow::SpokenLabel(const Row& row, bool connected, TimePoint now) {
  std::vector<std::string> parts = {VisibleText::Escape(row.title)};
  if (row.detail_lead) parts.push_back(VisibleText::Escape(*row.detail_lead));
  if (row.detail_branch) parts.push_back(VisibleText::Escape(*row.detail_branch));
  if (row.detail_status) parts.push_back(*row.detail_status);
  if (auto folded = FoldedText(row)) parts.push_back(*folded);
  // Follows the precedence of TrailingOf, where a badge replaces the dot. The slot number is not
  // spoken, so the label stays the same while slots are shown.
  if (!row.badge) {
    if (auto dot = Dot(row.severity, row.status, connected)) parts.push_back(dot->style.label);
  } else if (row.badge->kind == Badge::Case::kUnread) {
    // Spoken with its unit, since the bare count of the drawn badge would say nothing on its own.
    parts.push_back(std::to_string(row.badge->unread) + " unread");
  } else {
    parts.push_back(row.badge->Text(now));
  }
  if (row.added >= 1 || row.removed >= 1) {
    parts.push_back(std::to_string(row.added) + " added, " + std::to_string(row.removed) + " removed");
  }
  if (row.pr) parts.push_back(PullRequestSpoken(*row.pr));
  if (auto git = row.git.Spoken()) parts.push_back(*git);
  if (row.needs_restack) parts.push_back("needs restack");
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string SidebarRow::SessionSpokenLabel(const Row& row, bool connected) {
  std::vector<std::string> parts = {VisibleText::Escape(row.title)};
  std::optional<std::string> note = row.session ? SessionNote(*row.session) : std::nullopt;
  // The note wins over the status label. This asks StatusDotStyle directly and not Dot, so the
  // label is added even for a status that draws no dot.
  parts.push_back(note ? *note : corvane::state::StatusDotStyle(row.severity, row.status, connected).label);
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace corvane::sidebar

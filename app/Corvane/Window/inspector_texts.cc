/*
 * Turns the enumerations, numbers and names in a workspace's messages into the short strings,
 * tints and dates the inspector shows. A value without wording gives nothing; Joined skips such
 * gaps, and a line left with no words becomes nothing too, so the view can leave out its row.
 * Branch, ref and host names go through VisibleText::Escape as the strings are built, while
 * InspectorModel decides which links may open and how checks are summed up. No state is kept, so
 * the order of calls does not matter.
 */
#include "app/Corvane/Window/inspector_texts.h"

#include <vector>

#include "app/Corvane/Usage/relative_time.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using vitrel::VisibleText;

namespace {

// The range of google.protobuf.Timestamp: 0001-01-01 to 9999-12-31.
constexpr int64_t kMinSeconds = -62135596800;
constexpr int64_t kMaxSeconds = 253402300799;

// The separator is added when some text is already there, so a missing part leaves no stray dot:
// {"Open", nothing, "Mergeable"} gives "Open · Mergeable".
std::optional<std::string> Joined(const std::vector<std::optional<std::string>>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += *part;
  }
  // No words gives nothing instead of an empty string, which would make the view add a blank line.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> InspectorTexts::StateText(v1::ChangeState state) {
  switch (state) {
    case v1::CHANGE_STATE_OPEN: return "Open";
    case v1::CHANGE_STATE_DRAFT: return "Draft";
    case v1::CHANGE_STATE_MERGED: return "Merged";
    case v1::CHANGE_STATE_CLOSED: return "Closed";
    default: return std::nullopt;
  }
}

// A draft has a word in StateText but no colour of its own: it takes the default, as an unknown
// state does.
Tint InspectorTexts::StateTint(v1::ChangeState state) {
  switch (state) {
    case v1::CHANGE_STATE_OPEN: return Tint::kGreen;
    case v1::CHANGE_STATE_MERGED: return Tint::kPurple;
    case v1::CHANGE_STATE_CLOSED: return Tint::kRed;
    default: return Tint::kSecondary;
  }
}

std::optional<std::string> InspectorTexts::ReviewText(v1::ReviewState review) {
  switch (review) {
    case v1::REVIEW_STATE_REQUIRED: return "Review required";
    case v1::REVIEW_STATE_APPROVED: return "Approved";
    case v1::REVIEW_STATE_CHANGES_REQUESTED: return "Changes requested";
    default: return std::nullopt;
  }
}

std::optional<std::string> InspectorTexts::MergeableText(v1::Mergeable mergeable) {
  switch (mergeable) {
    case v1::MERGEABLE_YES: return "Mergeable";
    case v1::MERGEABLE_CONFLICTS: return "Has conflicts";
    case v1::MERGEABLE_BLOCKED: return "Blocked";
    default: return std::nullopt;
  }
}

// Without a glyph the callers differ: a check row draws an en dash, a stack layer leaves the mark
// out.
std::optional<Glyph> InspectorTexts::CiGlyph(v1::CIState state) {
  switch (state) {
    case v1::CI_STATE_PENDING: return Glyph{"\u25cf", Tint::kOrange};
    case v1::CI_STATE_PASSING: return Glyph{"\u2713", Tint::kGreen};
    case v1::CI_STATE_FAILING: return Glyph{"\u2717", Tint::kRed};
    default: return std::nullopt;
  }
}

std::string InspectorTexts::LayerNumber(const v1::StackLayer& layer) {
  if (layer.number() == 0) return "not pushed";
  return "#" + std::to_string(layer.number());
}

std::optional<std::string> InspectorTexts::LayerDetail(const v1::StackLayer& layer) {
  return Joined({StateText(layer.state()), ReviewText(layer.review())});
}

std::string InspectorTexts::PullRequestHeader(const v1::ChangeRequest& pr) {
  if (pr.number() == 0) return "Pull Request";
  return "Pull Request #" + std::to_string(pr.number());
}

std::string InspectorTexts::Branches(const v1::ChangeRequest& pr) {
  return VisibleText::Escape(pr.base_branch()) + " \u2190 " + VisibleText::Escape(pr.head_branch());
}

std::optional<std::string> InspectorTexts::PullRequestFacts(const v1::ChangeRequest& pr) {
  return Joined({StateText(pr.state()), ReviewText(pr.review()), MergeableText(pr.mergeable())});
}

std::optional<std::string> InspectorTexts::LastUpdated(const v1::ChangeRequest& pr, const QDateTime& now,
                                                       const QLocale& locale) {
  if (!pr.stale() || !pr.has_fetched_at()) return std::nullopt;
  QDateTime fetched = ToDateTime(pr.fetched_at());
  // ToDateTime answers a time out of range with an invalid date, which must not reach
  // RelativeTime.
  if (!fetched.isValid()) return std::nullopt;
  std::string when = usage::RelativeTime(fetched, now, locale, usage::RelativeStyle::kNamed);
  if (when.empty()) return std::nullopt;
  return "Last updated " + when;
}

std::string InspectorTexts::ChecksHeader(const v1::CISummary& ci) {
  std::string out = "Checks";
  if (std::optional<std::string> summary = InspectorModel::ChecksSummary(ci)) out += " \u00b7 " + *summary;
  return out;
}

std::string InspectorTexts::CheckHelp(const v1::CICheck& check, const std::string& host) {
  // The same test decides whether the check's row is enabled, so the help and the click agree.
  if (InspectorModel::OpenableUrl(check.url(), host)) return "Open the check's page";
  return "No page on " + VisibleText::Escape(host);
}

bool InspectorTexts::ShowsBaseRow(const v1::GitStatus& git, const std::string& branch) {
  if (git.base().empty() || git.base() == git.upstream()) return false;
  // With branch "main", base "origin/main" is hidden; with branch "feature" and upstream
  // "origin/feature" it is shown. An empty branch skips this test.
  if (!branch.empty() && (git.base() == branch || git.base() == "origin/" + branch)) return false;
  return true;
}

std::string InspectorTexts::Counts(uint32_t ahead, uint32_t behind) {
  return "\u2191" + std::to_string(ahead) + " \u2193" + std::to_string(behind);
}

std::string InspectorTexts::CountsSpoken(const std::string& ref, uint32_t ahead, uint32_t behind) {
  return VisibleText::Escape(ref) + ": " + std::to_string(ahead) + " ahead, " + std::to_string(behind) + " behind";
}

QDateTime InspectorTexts::ToDateTime(const google::protobuf::Timestamp& at) {
  // Checked before the multiplication below, which could overflow for seconds near the limits of
  // int64_t.
  if (at.seconds() < kMinSeconds || at.seconds() > kMaxSeconds) return {};
  if (at.nanos() < 0 || at.nanos() > 999999999) return {};
  // Nanoseconds count forward even before 1970 and are cut to milliseconds: -1 s and 500000000 ns
  // give -1000 + 500 = -500 ms.
  return QDateTime::fromMSecsSinceEpoch(at.seconds() * 1000 + at.nanos() / 1000000, Qt::UTC);
}

}  // namespace corvane::window

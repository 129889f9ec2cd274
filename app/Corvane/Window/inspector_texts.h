// The inspector's texts: the words for a pull request's state, review and
// mergeability, the CI glyphs, and the lines the panel builds from a stack
// layer, a pull request, its checks and a branch's counts. Every text that
// comes from the daemon, a repository or a forge is made visible here
// (VisibleText::Escape); what these functions give is ready to show as
// plain text.
//
//   InspectorTexts::StateText(v1::CHANGE_STATE_MERGED)   == "Merged"
//   InspectorTexts::LayerNumber(layer)                   == "#12" or "not pushed"
//
// Wire enumerations the application does not know count as UNSPECIFIED.
// Pure functions; nothing here fails.
#ifndef CORVANE_WINDOW_INSPECTOR_TEXTS_H_
#define CORVANE_WINDOW_INSPECTOR_TEXTS_H_

#include <QDateTime>
#include <QLocale>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/v1/workspace.pb.h"

namespace corvane::window {

// The colours of the inspector's marks, resolved by the view.
enum class Tint { kPrimary, kSecondary, kGreen, kOrange, kRed, kPurple };

struct Glyph {
  std::string text;
  Tint tint = Tint::kPrimary;
  bool operator==(const Glyph&) const = default;
};

class InspectorTexts {
 public:
  InspectorTexts() = delete;

  // "Open", "Draft", "Merged", "Closed"; none for UNSPECIFIED.
  static std::optional<std::string> StateText(corvane::v1::ChangeState state);
  // The colour of a layer's state dot.
  static Tint StateTint(corvane::v1::ChangeState state);
  // "Review required", "Approved", "Changes requested"; none otherwise.
  static std::optional<std::string> ReviewText(corvane::v1::ReviewState review);
  // "Mergeable", "Has conflicts", "Blocked"; none otherwise.
  static std::optional<std::string> MergeableText(corvane::v1::Mergeable mergeable);
  // "●" orange, "✓" green, "✗" red; none for UNSPECIFIED and NONE.
  static std::optional<Glyph> CiGlyph(corvane::v1::CIState state);

  // "#12", or "not pushed" for a layer without a pull request.
  static std::string LayerNumber(const corvane::v1::StackLayer& layer);
  // The layer's state and review words joined by " · "; none when neither.
  static std::optional<std::string> LayerDetail(const corvane::v1::StackLayer& layer);

  // "Pull Request #12", or "Pull Request" for number 0.
  static std::string PullRequestHeader(const corvane::v1::ChangeRequest& pr);
  // "main ← feature", each side made visible.
  static std::string Branches(const corvane::v1::ChangeRequest& pr);
  // State, review and mergeable words joined by " · "; none when none.
  static std::optional<std::string> PullRequestFacts(const corvane::v1::ChangeRequest& pr);
  // "Last updated yesterday" for stale data with a fetch time; none
  // otherwise, and for a fetch time outside the timestamp range.
  static std::optional<std::string> LastUpdated(const corvane::v1::ChangeRequest& pr, const QDateTime& now,
                                                const QLocale& locale);

  // "Checks", then " · " and the summary when there is one.
  static std::string ChecksHeader(const corvane::v1::CISummary& ci);
  // The hover help of a check row: "Open the check's page", or "No page on "
  // and the host made visible when its link may not be opened.
  static std::string CheckHelp(const corvane::v1::CICheck& check, const std::string& host);

  // Whether the branch section shows a base row: a base that is not the
  // upstream, the branch itself or "origin/" and the branch.
  static bool ShowsBaseRow(const corvane::v1::GitStatus& git, const std::string& branch);
  // "↑1 ↓2"; zeros shown.
  static std::string Counts(uint32_t ahead, uint32_t behind);
  // "origin/main: 1 ahead, 2 behind", the ref made visible.
  static std::string CountsSpoken(const std::string& ref, uint32_t ahead, uint32_t behind);

  // A wire time as a date; invalid outside the timestamp range (years 1 to
  // 9999) or with nanoseconds out of range.
  static QDateTime ToDateTime(const google::protobuf::Timestamp& at);
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_INSPECTOR_TEXTS_H_

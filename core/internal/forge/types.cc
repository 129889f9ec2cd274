/*
 * Converts the forge enumerations to and from their fixed lower-case words and tells which change
 * states are live. Name and the Parse functions share one word table per enumeration, so both
 * directions agree as long as a table keeps its enumeration's order.
 */
#include "core/internal/forge/types.h"

#include <array>
#include <utility>

namespace corvane::forge {
namespace {

template <typename E, size_t N>
std::string_view NameIn(const std::array<std::string_view, N>& names, E e) {
  // A value outside the enumeration gives an empty view; a negative one becomes a huge index here
  // and fails the same bound.
  auto i = static_cast<size_t>(e);
  return i < N ? names[i] : std::string_view();
}

template <typename E, size_t N>
std::optional<E> ParseIn(const std::array<std::string_view, N>& names, std::string_view s) {
  // The match is exact and case-sensitive: "draft" is found at index 1 and gives kDraft, while
  // "Draft" gives nullopt.
  for (size_t i = 0; i < N; i++) {
    if (names[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

// In each table the position is the enumerator's value, so a new enumerator needs its word at the
// same place.
constexpr std::array<std::string_view, 2> kKinds = {"github", "gitlab"};
constexpr std::array<std::string_view, 4> kChangeStates = {"open", "draft", "closed", "merged"};
constexpr std::array<std::string_view, 4> kReviewStates = {"none", "required", "changes_requested", "approved"};
constexpr std::array<std::string_view, 4> kMergeables = {"yes", "conflicts", "blocked", "unknown"};
constexpr std::array<std::string_view, 4> kCIStates = {"none", "pending", "passing", "failing"};

}  // namespace

std::string_view Name(Kind k) { return NameIn(kKinds, k); }
std::string_view Name(ChangeState s) { return NameIn(kChangeStates, s); }
std::string_view Name(ReviewState s) { return NameIn(kReviewStates, s); }
std::string_view Name(Mergeable m) { return NameIn(kMergeables, m); }
std::string_view Name(CIState s) { return NameIn(kCIStates, s); }
std::optional<Kind> ParseKind(std::string_view s) { return ParseIn<Kind>(kKinds, s); }
std::optional<ChangeState> ParseChangeState(std::string_view s) { return ParseIn<ChangeState>(kChangeStates, s); }
std::optional<ReviewState> ParseReviewState(std::string_view s) { return ParseIn<ReviewState>(kReviewStates, s); }
std::optional<Mergeable> ParseMergeable(std::string_view s) { return ParseIn<Mergeable>(kMergeables, s); }
std::optional<CIState> ParseCIState(std::string_view s) { return ParseIn<CIState>(kCIStates, s); }

bool Live(ChangeState s) { return s == ChangeState::kOpen || s == ChangeState::kDraft; }

}  // namespace corvane::forge

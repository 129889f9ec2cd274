// The forge-neutral vocabulary of the daemon's pull-request features: the
// pull request as the daemon tracks it (ChangeRequest) with its CI summary
// and stack, and the queries and answers of the Forge interface through
// which the poller, the pull-request lists and the clean-up reach a forge.
//
//   forge::Query q{.repo = {"github.com", "octo", "tool"}, .head_owner = "octo",
//                  .branches = {"feature"}};
//   auto answer = client.Fetch(ctx, q);
//   if (answer.ok() && answer->by_branch.contains("feature")) ...
//
// Everything here is a plain value, copied freely and safe to share
// between threads once built. GitHub is the only implementation of Forge
// (core/internal/github); "gitlab" exists as a host kind only.
#ifndef CORVANE_FORGE_TYPES_H_
#define CORVANE_FORGE_TYPES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"

namespace corvane::forge {

// Each enumeration has exactly the lower-case words of its Name; Parse*
// gives nothing for any other text.
enum class Kind { kGitHub, kGitLab };                                 // "github", "gitlab"
enum class ChangeState { kOpen, kDraft, kClosed, kMerged };           // "open", "draft", "closed", "merged"
enum class ReviewState { kNone, kRequired, kChangesRequested, kApproved };  // "none", "required", "changes_requested", "approved"
enum class Mergeable { kYes, kConflicts, kBlocked, kUnknown };        // "yes", "conflicts", "blocked", "unknown"
enum class CIState { kNone, kPending, kPassing, kFailing };           // "none", "pending", "passing", "failing"

std::string_view Name(Kind k);
std::string_view Name(ChangeState s);
std::string_view Name(ReviewState s);
std::string_view Name(Mergeable m);
std::string_view Name(CIState s);
std::optional<Kind> ParseKind(std::string_view s);
std::optional<ChangeState> ParseChangeState(std::string_view s);
std::optional<ReviewState> ParseReviewState(std::string_view s);
std::optional<Mergeable> ParseMergeable(std::string_view s);
std::optional<CIState> ParseCIState(std::string_view s);

// Open and draft pull requests are live.
bool Live(ChangeState s);

// The number of items asked for in each list of ListOpen.
inline constexpr int kListLimit = 30;

// A forge repository.
struct Repo {
  std::string host;   // lower case, with ":port" when the remote kept one
  std::string owner;  // user or organisation
  std::string name;   // without ".git"

  // "owner/name": the repository key stored with each pull request.
  std::string String() const { return owner + "/" + name; }
  friend bool operator==(const Repo&, const Repo&) = default;
};

struct RemoteInfo {
  Repo base;               // where the checkout's pull requests are opened
  std::string head_owner;  // owner of the repository the checkout pushes to
  friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

// What Fetch looks up in one request.
struct Query {
  Repo repo;
  std::string head_owner;             // whose branches are meant
  std::vector<std::string> branches;  // each yields at most one pull request
  std::vector<int64_t> numbers;
};

struct RateLimit {
  int64_t remaining = 0;  // 0 when the forge gave none
  clock::Time reset_at;   // zero when the forge gave none
};

struct Check {
  std::string name;
  CIState state = CIState::kPending;  // pending, passing or failing
  std::string url;                    // an https URL, or empty
  friend bool operator==(const Check&, const Check&) = default;
};

struct CISummary {
  CIState state = CIState::kNone;
  int total = 0;  // every recognised check
  int passed = 0;
  int failed = 0;
  int pending = 0;
  std::vector<Check> checks;  // at most 50, failing first
};

// One pull request.
struct ChangeRequest {
  int64_t number = 0;  // > 0 for a real pull request
  std::string url;     // only when it begins with "https://" (any case)
  std::string title;
  ChangeState state = ChangeState::kOpen;
  bool draft = false;  // exactly when state is kDraft
  ReviewState review = ReviewState::kNone;
  Mergeable mergeable = Mergeable::kUnknown;
  CISummary ci;
  std::string base_branch;  // without "refs/heads/"
  std::string head_branch;
  std::string head_owner;   // empty when the forge does not say
  std::string head_commit;  // 40 or 64 lower-case hex digits, else empty
  std::string author;       // empty when the forge gives none
  bool cross_repository = false;  // the head lives in a fork
  int64_t additions = 0;
  int64_t deletions = 0;
  clock::Time opened_at;
  std::optional<clock::Time> merged_at;
  std::optional<clock::Time> closed_at;
};

// The answer to a Query.
struct Result {
  std::map<std::string, ChangeRequest> by_branch;  // no entry: no pull request
  std::map<int64_t, ChangeRequest> by_number;      // no entry: unknown number
  std::string default_branch;
  std::string default_head;  // tip of the default branch; may be empty
  RateLimit rate;
};

struct OpenList {
  int64_t total = 0;  // matches the forge reports; may exceed items
  std::vector<ChangeRequest> items;  // at most kListLimit
};

struct OpenLists {
  OpenList review_requested;
  OpenList mine;
  OpenList all;
  RateLimit rate;
  std::string default_branch;
};

struct StackLayer {
  int64_t number = 0;
  std::string branch;       // head branch
  std::string head_commit;  // as in ChangeRequest
  ChangeState state = ChangeState::kOpen;  // never draft once merged or closed
  friend bool operator==(const StackLayer&, const StackLayer&) = default;
};

// The open stack a pull request belongs to.
struct Stack {
  int64_t number = 0;
  std::string base;                // the stack's base branch
  std::vector<StackLayer> layers;  // bottom first
};

// A forge as the poller, the lists and the clean-up see it. Errors wrap the
// sentinels of errors.h or carry a RateLimitedError.
class Forge {
 public:
  virtual ~Forge() = default;
  // The pull requests of the queried branches and numbers, the default
  // branch and its head, and the rate limit, in one request.
  virtual errs::Result<Result> Fetch(const ctx::Context& ctx, const Query& q) = 0;
  // Open pull requests: review requested from login, authored by login,
  // and all, newest first.
  virtual errs::Result<OpenLists> ListOpen(const ctx::Context& ctx, const Repo& repo, const std::string& login) = 0;
  // The open stack the pull request belongs to; nullopt when none.
  virtual errs::Result<std::optional<Stack>> Stacks(const ctx::Context& ctx, const Repo& repo, int64_t number) = 0;
};

}  // namespace corvane::forge

#endif  // CORVANE_FORGE_TYPES_H_

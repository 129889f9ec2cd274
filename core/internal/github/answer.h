// Reading GitHub's answers into the forge types: the GraphQL envelope of
// the lookup and list documents (errors, rate limit, default branch and one
// raw value per alias), pull-request nodes with their state, review,
// mergeability and CI summary, the three searches, and the REST answer of
// the stacks endpoint.
//
//   auto parsed = ParseResponse(body, clock::Now());
//   if (const MissingFields* m = MissingFieldsOf(parsed.error())) retry without m->names;
//   auto prs = PullRequestList(parsed->aliases.at("b0"));
//
// Decoding failures carry "github: decode <what>: <cause>". Pure functions,
// safe from any thread.
#ifndef CORVANE_GITHUB_ANSWER_H_
#define CORVANE_GITHUB_ANSWER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"
#include "core/internal/forge/types.h"
#include "core/internal/jsonx/value.h"

namespace corvane::github {

using Json = jsonx::Value;

// text as a JSON value; "invalid JSON" when it is not exactly one valid
// JSON value or nests deeper than jsonx::kMaxDepth, so that no answer can
// exhaust the stack.
errs::Result<Json> DecodeJSON(std::string_view text);

// The fields a host said it does not know, in first-seen order without
// repeats; attached to the error MissingFieldsError makes.
struct MissingFields {
  std::vector<std::string> names;
};
// "github: fields not supported: reviewDecision, mergeStateStatus".
errs::Error MissingFieldsError(std::vector<std::string> names);
const MissingFields* MissingFieldsOf(const errs::Error& err);

// A GraphQL answer, less the aliases that errors voided.
struct Parsed {
  forge::RateLimit rate;
  std::string default_branch;
  std::string default_head;            // as the answer gives it
  std::map<std::string, Json> aliases;  // members of data.repository but defaultBranchRef
  std::map<std::string, Json> top;      // members of data but rateLimit and repository
};

// The envelope. Errors, first match: a FORBIDDEN error (ErrOrgNotApproved
// when its message mentions SAML, else ErrMissingPermission, "%w: <message>");
// a RATE_LIMITED one (forge::RateLimited until data.rateLimit.resetAt, else
// now + 60 s); missing optional fields (MissingFieldsError); an error at
// "repository", "<alias>" voids the alias; any other error is
// "github: graphql error: <message>". Without data, an empty result.
errs::Result<Parsed> ParseResponse(std::string_view body, clock::Time now);

// The pull-request node of the fragment PR.
errs::Result<forge::ChangeRequest> ChangeRequestOf(const Json& node);
// A lookup alias ({"nodes": [...]}); null nodes and number 0 drop out.
errs::Result<std::vector<forge::ChangeRequest>> PullRequestList(const Json& value);
// A search alias ({"issueCount": n, "nodes": [...]}).
errs::Result<forge::OpenList> SearchList(const Json& value);
// A number alias; nothing for null.
errs::Result<std::optional<forge::ChangeRequest>> PullRequestOne(const Json& value);

// One node of a status-check rollup; nothing for a node that is no check.
std::optional<forge::Check> CheckState(const Json& node);
// Counts every check; keeps 50, failing, then pending, then passing, each
// by name.
forge::CISummary Summarize(const std::vector<Json>& nodes);

// The first open stack of the stacks answer; nothing when none is open.
errs::Result<std::optional<forge::Stack>> ParseStacks(std::string_view body);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_ANSWER_H_

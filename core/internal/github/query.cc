/*
 * Builds the text and variables of two GraphQL queries: one looks up pull requests by branch and
 * number, the other lists open ones through three searches. Both end with the same PR fragment,
 * from which a DropSet can leave out certain fields. Each looked-up branch or number gets an alias
 * made of a letter and its position in the request, and ParseAlias turns such an alias back into
 * those two parts. Text supplied by the caller travels in variables rather than in the query
 * itself.
 */
#include "core/internal/github/query.h"

#include <algorithm>

#include "core/internal/forge/errors.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::github {
namespace {

// Compares ASCII ranges directly, so the result does not depend on the process locale as
// std::isalnum does.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr std::string_view kRateLimit = "  rateLimit { remaining resetAt }\n";

}  // namespace

// One to 39 bytes, starting with a letter or digit. The set has no space or colon, which
// BuildListQuery relies on when it puts a login into a search string.
bool ValidLogin(std::string_view s) {
  if (s.empty() || s.size() > 39 || !IsAlnum(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsAlnum(c) || c == '_' || c == '-'; });
}

bool ValidRepoName(std::string_view s) {
  if (s.empty() || s.size() > 100) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Returns the text unchanged when it is 40 or 64 lower-case hex digits and "" otherwise, so
// upper-case digits also give "".
std::string CommitID(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return "";
  bool hex = std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex ? std::string(s) : "";
}

void WritePRFragment(std::string& out, const DropSet& drop) {
  out += "fragment PR on PullRequest {\n";
  out += "  number url title state isDraft mergeable baseRefName headRefName headRefOid\n";
  out += "  headRepositoryOwner { login }\n";
  out += "  author { login }\n";
  out += "  isCrossRepository additions deletions createdAt mergedAt closedAt\n";
  // Only the three names tested here can be dropped; any other name in the set has no effect.
  if (!drop.contains("reviewDecision")) out += "  reviewDecision\n";
  if (!drop.contains("mergeStateStatus")) out += "  mergeStateStatus\n";
  // The whole commits selection goes, not just the rollup, because GraphQL does not allow the
  // empty braces that would remain.
  if (!drop.contains("statusCheckRollup")) {
    out +=
        "  commits(last: 1) { nodes { commit { statusCheckRollup { state contexts(first: 100) { nodes { __typename"
        " ... on CheckRun { name status conclusion detailsUrl }"
        " ... on StatusContext { context state targetUrl } } } } } } }\n";
  }
  out += "}\n";
}

Document BuildQuery(const DropSet& drop, const forge::Query& q) {
  Document doc;
  doc.variables["owner"] = q.repo.owner;
  doc.variables["name"] = q.repo.name;
  std::string decls = "$owner: String!, $name: String!";
  std::string selections;
  for (size_t i = 0; i < q.branches.size(); i++) {
    // The alias is also the variable's name. For branches "main" and "dev" the query declares $b0
    // and $b1, and the answer comes back under b0 and b1.
    std::string alias = "b" + std::to_string(i);
    doc.variables[alias] = q.branches[i];
    decls += ", $" + alias + ": String!";
    selections += "    " + alias + ": pullRequests(headRefName: $" + alias +
                  ", first: 5, states: [OPEN, MERGED, CLOSED], orderBy: {field: CREATED_AT, direction: DESC})"
                  " { nodes { ...PR } }\n";
  }
  for (size_t i = 0; i < q.numbers.size(); i++) {
    // The number after n is the position in q.numbers, not the pull request's: numbers {7} gives
    // "n0: pullRequest(number: 7)". The number itself is written into the text, as variables are
    // sent as JSON strings.
    selections += "    n" + std::to_string(i) + ": pullRequest(number: " + std::to_string(q.numbers[i]) +
                  ") { ...PR }\n";
  }
  // The text is put together only now because the declarations at its head must name every branch
  // variable the loop added.
  doc.text = "query(" + decls + ") {\n";
  doc.text += kRateLimit;
  doc.text += "  repository(owner: $owner, name: $name) {\n";
  doc.text += "    defaultBranchRef { name target { oid } }\n";
  doc.text += selections;
  doc.text += "  }\n}\n";
  WritePRFragment(doc.text, drop);
  return doc;
}

errs::Result<Document> BuildListQuery(const forge::Repo& repo, const std::string& login, const DropSet& drop) {
  // The values go inside search strings, where a space would start a new search term. Passing them
  // as variables does not prevent that, so they are checked before use.
  if (!ValidLogin(repo.owner)) {
    return errs::Errorf("{}: repository owner {}", forge::ErrInvalidQuery, strfmt::Quote(repo.owner));
  }
  if (!ValidRepoName(repo.name)) {
    return errs::Errorf("{}: repository name {}", forge::ErrInvalidQuery, strfmt::Quote(repo.name));
  }
  if (!ValidLogin(login)) return errs::Errorf("{}: login {}", forge::ErrInvalidQuery, strfmt::Quote(login));
  // For repository o/r and login u the first search reads "repo:o/r is:pr is:open
  // review-requested:u".
  std::string base = "repo:" + repo.owner + "/" + repo.name + " is:pr is:open";
  Document doc;
  doc.variables = {{"owner", repo.owner},
                   {"name", repo.name},
                   {"qr", base + " review-requested:" + login},
                   {"qm", base + " author:" + login},
                   {"qa", base + " sort:created-desc"}};
  doc.text = "query($owner: String!, $name: String!, $qr: String!, $qm: String!, $qa: String!) {\n";
  doc.text += kRateLimit;
  doc.text += "  repository(owner: $owner, name: $name) { defaultBranchRef { name } }\n";
  // Pairs each answer alias with its variable: rr takes qr, mine takes qm and all takes qa. These
  // aliases are fixed and are not meant for ParseAlias.
  for (const auto& [alias, var] : {std::pair{"rr", "qr"}, std::pair{"mine", "qm"}, std::pair{"all", "qa"}}) {
    doc.text += std::string("  ") + alias + ": search(query: $" + var + ", type: ISSUE, first: " +
                std::to_string(forge::kListLimit) + ") { issueCount nodes { ... on PullRequest { ...PR } } }\n";
  }
  doc.text += "}\n";
  WritePRFragment(doc.text, drop);
  return doc;
}

std::optional<AliasIndex> ParseAlias(std::string_view alias) {
  if (alias.size() < 2 || (alias[0] != 'b' && alias[0] != 'n')) return std::nullopt;
  std::string_view digits = alias.substr(1);
  bool negative = false;
  // There is at least one byte here, since the alias has two or more. After a sign the rest may be
  // empty, as in "b+", which the next check refuses.
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Eighteen digits fit in int64_t, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // "b-0" is accepted as 0 while "b-1" is refused. The index is not compared with any list, so the
  // caller has to check its upper bound.
  if (negative && value != 0) return std::nullopt;
  return AliasIndex{alias[0], value};
}

}  // namespace corvane::github

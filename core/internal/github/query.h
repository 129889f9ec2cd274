// The two GraphQL documents the GitHub client sends, as text plus string
// variables: the lookup of many head branches and pull-request numbers of
// one repository in one request, and the three searches of a project's open
// pull requests. Both select the pull-request fields through the fragment
// PR, from which the optional fields a host lacks are left out.
//
//   Document doc = BuildQuery(dropped, query);
//   transport.GraphQL(ctx, doc.text, doc.variables);
//
// Branch names only ever travel as variables. Pure functions, safe from any
// thread.
#ifndef CORVANE_GITHUB_QUERY_H_
#define CORVANE_GITHUB_QUERY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/forge/types.h"

namespace corvane::github {

// Variable name to value; each is sent as a GraphQL string.
using Variables = std::map<std::string, std::string>;

// Field names left out of the fragment; only "reviewDecision",
// "mergeStateStatus" and "statusCheckRollup" have an effect.
using DropSet = std::set<std::string>;

struct Document {
  std::string text;
  Variables variables;
};

// Logins: 1 to 39 of [A-Za-z0-9_-], beginning with a letter or digit.
bool ValidLogin(std::string_view s);
// Repository names: 1 to 100 of [A-Za-z0-9._-].
bool ValidRepoName(std::string_view s);
// s when it is a full lower-case SHA-1 or SHA-256 object name, else "".
std::string CommitID(std::string_view s);

// Appends the fragment PR for the drop set.
void WritePRFragment(std::string& out, const DropSet& drop);

// The lookup document: the rate limit, the default branch with its head,
// "b<i>" for the i-th branch (up to five pull requests of that head branch
// in every state, newest first) and "n<i>" for the i-th number. The query's
// host and head owner are not part of it.
Document BuildQuery(const DropSet& drop, const forge::Query& q);

// The list document: "rr" (review requested from login), "mine" (authored
// by login) and "all" (newest first), kListLimit each. Errors wrap
// forge::ErrInvalidQuery: "forge: invalid query: repository owner %q",
// "...: repository name %q", "...: login %q".
errs::Result<Document> BuildListQuery(const forge::Repo& repo, const std::string& login, const DropSet& drop);

struct AliasIndex {
  char kind;  // 'b' or 'n'
  int64_t position;
};
// The kind and position of "b12" or "n0"; nothing for any other alias.
std::optional<AliasIndex> ParseAlias(std::string_view alias);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_QUERY_H_

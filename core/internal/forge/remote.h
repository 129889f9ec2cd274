// Tying a local git checkout to a forge repository: the kind of a host, the
// repository a git remote URL names, the base repository and head owner of
// a checkout, the pull request of a branch among several, and the local
// branch a pull request is checked out under.
//
//   auto repo = forge::ParseRemoteURL("git@github.com:octo/tool.git");
//   // repo->host == "github.com", repo->owner == "octo", repo->name == "tool"
//   auto info = forge::Resolve(ctx, git, checkout, "feature");
//
// Parsing and choosing never fail: they report that nothing was found. All
// functions hold no state and may be called from any thread; Resolve runs
// git and blocks meanwhile.
#ifndef CORVANE_FORGE_REMOTE_H_
#define CORVANE_FORGE_REMOTE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/forge/types.h"
#include "core/internal/gitx/git.h"

namespace corvane::forge {

// The public hosts recognised without configuration.
inline constexpr std::string_view kGitHubHost = "github.com";
inline constexpr std::string_view kGitLabHost = "gitlab.com";

// The kind of host (any letter case): the public GitHub and GitLab hosts
// always; else a configured host whose name equals it ignoring case (of two
// such, the one first in byte order); else nothing.
std::optional<Kind> KindForHost(std::string_view host, const std::map<std::string, Kind>& configured);

// An owner or repository name: [A-Za-z0-9._-]+, not beginning with "-",
// neither "." nor "..".
bool ValidSegment(std::string_view s);

// The repository a git remote URL names, for three forms:
//   [user@]host:owner/name[.git]                 (scp-like, no port)
//   ssh://[user@]host[:port]/owner/name[.git]    (port dropped)
//   https://host[:port]/owner/name[.git][/]      (port kept but 443)
// The host is lower-cased, without one trailing "."; owner and name keep
// their case. Everything else (other schemes, queries, fragments, white
// space, three path segments) names nothing.
std::optional<Repo> ParseRemoteURL(std::string_view url);

// The base repository and head owner of the checkout at dir for branch
// (empty: the checkout's default push). The base comes from gh's
// "remote.<name>.gh-resolved" marks, else "upstream", else "origin"; the
// head owner from the push remote ("branch.<b>.pushRemote",
// "remote.pushDefault", "branch.<b>.remote", else "origin"). Nothing found
// is no error. Errors of git only: "list remotes: ...",
// "read gh-resolved of <name>: ...", "read <key>: ...".
errs::Result<std::optional<RemoteInfo>> Resolve(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                                                const std::string& branch);

// The pull request of one head branch: among those whose head owner equals
// head_owner ignoring case, live ones first, then the latest opened, else
// the forge's order. Nothing for an empty head owner or no match.
std::optional<ChangeRequest> PickForBranch(const std::vector<ChangeRequest>& prs, std::string_view head_owner);

// The local branch a pull request is checked out under: "<owner>/<branch>"
// for a fork's pull request from the default branch, else its head branch.
std::string LocalBranch(const ChangeRequest& pr, std::string_view default_branch);

}  // namespace corvane::forge

#endif  // CORVANE_FORGE_REMOTE_H_

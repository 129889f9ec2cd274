// Workspace and project names.
//
// Every worktree workspace has a slug: a short lower-case name that is its
// stored name, the last element of its folder and the suffix of the branch
// made for it. Free text (a name the user typed, a pull request's branch)
// becomes one through NormalizeName; RandomSlug draws a free one.
//
//   std::string slug = workspace::NormalizeName("Fix: Login Bug!");  // "fix-login-bug"
//   if (slug.empty()) slug = workspace::RandomSlug(taken);
//
// Everything here is pure computation on tables built before first use and
// read-only afterwards: safe from any thread. (The project-name uniqueness
// check reads the store and is State::NameInUse.)
#ifndef CORVANE_WORKSPACE_NAMES_H_
#define CORVANE_WORKSPACE_NAMES_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/workspace/pull_request.h"

namespace corvane::workspace {

// The slug rule, printed when a slug is refused: 1 to 64 characters of
// a-z, 0-9 and '-', beginning and ending with a letter or digit.
inline constexpr std::string_view kSlugPattern = "^[a-z0-9]([a-z0-9-]{0,62}[a-z0-9])?$";

// Whether s matches kSlugPattern.
bool IsSlug(std::string_view s);

// Whether s is a full commit name: 40 (SHA-1) or 64 (SHA-256) lower-case
// hexadecimal digits.
bool IsObjectName(std::string_view s);

// A slug candidate for any text: empty, or a text that IsSlug. The text is
// lower-cased (Unicode simple mapping), accented Latin letters fold to
// ASCII ("ß" to "ss", "æ" to "ae"), every run of other characters becomes
// one '-' between pieces, and the result is cut to 64 bytes without a
// trailing '-'. Invalid UTF-8 counts as other characters. An empty result
// means the text has no letter or digit the rule keeps.
std::string NormalizeName(std::string_view text);

// Answers whether a name is already in use.
using TakenFunc = std::function<bool(const std::string& name)>;

// A random "<adjective>-<animal>" name that taken does not call taken (an
// empty taken counts every name as free). After 32 taken draws, one more
// draw is the base and "<base>-2", "<base>-3" ... are tried; "<base>-10001"
// is returned even when taken, so it always ends. Not for secrets: the
// source is a seeded pseudo-random generator. taken runs on the caller's
// thread.
std::string RandomSlug(const TakenFunc& taken);

// The default slug of a workspace for pr: "pr-<number>", then '-' and the
// normalised last element of its head branch when that is not empty, cut
// to 64 bytes without a trailing '-'.
std::string PullRequestSlug(const PullRequest& pr);

// Checks a project's display name, returning the first rule it breaks as
// ErrInvalid wrapped with one of:
//   "name must not be empty" (empty or only white space)
//   "name %q is not a valid directory name" ("." or "..")
//   "name is longer than 255 bytes"
//   "name %q is not valid UTF-8"
//   "name %q must not contain a slash"
//   "name %q must not contain control characters" (U+0000-U+001F, U+007F-U+009F)
// The name is not trimmed: surrounding spaces are allowed.
errs::Error ValidName(std::string_view name);

// How a new worktree gets its branch.
enum class BranchMode : int {
  kNewBranch = 0,        // "new": a new branch from a base commit
  kExistingBranch = 1,   // "existing": a local branch that exists
  kTrackBranch = 2,      // "track": a local branch made from origin/<branch>, tracking it
  kForkPullRequest = 3,  // "pull-request": a fork's pull-request branch under a local name
};

// The word above, or "branchMode(<n>)" for a value outside the table.
std::string BranchModeString(BranchMode mode);

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_NAMES_H_

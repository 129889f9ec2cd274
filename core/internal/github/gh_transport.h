// GHTransport: the GitHub client's requests through the GitHub command-line
// program's `api` command, so that a user signed in with gh needs no token
// here; with it the two checks the forge hosts run on a gh-backed host.
//
//   GHTransport gh({.host = "github.com", .env = login_env, .bin = "/usr/bin/gh"});
//   github::Client client(std::make_shared<GHTransport>(gh), "github.com");
//
// Each call is one gh process (proc) with the base environment followed by
// kGHEnv, at most kGHLimit long (then killed at once, its output abandoned
// one second later) and at most 8 MiB on each stream. gh failures map to the
// same sentinels as the HTTPS transport (ClassifyGHError); a GraphQL answer
// is accepted even when gh exits with a failure. The header is always
// empty. Holds no mutable state: any number of threads may use one.
#ifndef CORVANE_GITHUB_GH_TRANSPORT_H_
#define CORVANE_GITHUB_GH_TRANSPORT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/github/client.h"

namespace corvane::github {

inline constexpr clock::Duration kGHLimit = std::chrono::seconds(20);
inline constexpr size_t kGHMaxOutput = 8388608;

// Entries after the base environment, taking precedence over it.
inline constexpr std::string_view kGHEnv[] = {
    "GH_PROMPT_DISABLED=1", "GH_NO_UPDATE_NOTIFIER=1", "GH_NO_EXTENSION_UPDATE_NOTIFIER=1", "GH_DEBUG=",
    "GH_PAGER=cat",         "GH_FORCE_TTY=",           "CLICOLOR_FORCE=0",                  "NO_COLOR=1",
};

class GHTransport : public Transport {
 public:
  struct Options {
    std::string host{};  // passed as --hostname
    // NAME=value entries; this process's environment when absent.
    std::optional<std::vector<std::string>> env{};
    // The program: a path, or a name on this process's PATH; "gh" when
    // empty.
    std::string bin{};
  };

  explicit GHTransport(Options options) : options_(std::move(options)) {}

  // gh api graphql --hostname <host> -f query=<document> -f <name>=<value>...
  // with the variables in ascending order of name.
  errs::Result<Reply> GraphQL(const ctx::Context& ctx, const std::string& document,
                              const Variables& variables) override;
  // gh api --hostname <host> <path>
  errs::Result<Reply> REST(const ctx::Context& ctx, const std::string& path) override;

 private:
  errs::Result<Reply> Run(const ctx::Context& ctx, std::vector<std::string> args, bool graphql,
                          const std::string& rest_path);

  Options options_;
};

// Whether gh reports a signed-in account for host (gh auth status).
bool GHAuthOK(const ctx::Context& ctx, const std::string& bin, const std::string& host,
              const std::optional<std::vector<std::string>>& env);

// The first line of gh --version, trimmed. "forge: required tool is not
// installed: ..." when gh cannot be found; "gh --version: ..." otherwise.
errs::Result<std::string> GHVersion(const ctx::Context& ctx, const std::string& bin,
                                    const std::optional<std::vector<std::string>>& env);

// The error of a failed gh run from its error output, first match: "HTTP
// 401" or "gh auth login" ErrUnauthorized; "HTTP 404" for a stacks path
// ErrStacksDisabled; "rate limit" (any case) RateLimited a minute ahead;
// "SAML" ErrOrgNotApproved; "HTTP 403" ErrMissingPermission; an offline
// marker (any case) ErrOffline; else "gh failed: <run error>: <snippet>".
// The sentinels read "<sentinel>: gh: <snippet>".
errs::Error ClassifyGHError(const errs::Error& run_error, std::string_view stderr_text, std::string_view rest_path,
                            clock::Time now);

// The error output for a message: trimmed, cut to 300 bytes, invalid UTF-8
// as "?", escaped as inside a quoted string.
std::string EscapeSnippet(std::string_view text);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_GH_TRANSPORT_H_

#include "core/internal/github/gh_transport.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>

#include "core/internal/forge/errors.h"
#include "core/internal/github/answer.h"
#include "core/internal/github/http_transport.h"
#include "core/internal/proc/child.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"

extern char** environ;

namespace corvane::github {
namespace {

constexpr std::string_view kOfflineMarkers[] = {
    "dial tcp",           "no such host",           "i/o timeout",           "connection refused",
    "could not resolve host", "network is unreachable", "tls handshake timeout", "error connecting to",
};

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> GHEnviron(const std::optional<std::vector<std::string>>& base) {
  std::vector<std::string> env;
  if (base) {
    env = *base;
  } else {
    for (char** e = environ; *e != nullptr; e++) env.emplace_back(*e);
  }
  std::erase_if(env, [](const std::string& entry) {
    for (std::string_view fixed : kGHEnv) {
      if (NameOf(entry) == NameOf(fixed)) return true;
    }
    return false;
  });
  for (std::string_view fixed : kGHEnv) env.emplace_back(fixed);
  return env;
}

proc::Outcome RunGH(const ctx::Context& ctx, const std::string& bin, std::vector<std::string> args,
                    const std::optional<std::vector<std::string>>& env) {
  auto [limited, cancel] = ctx::WithTimeout(ctx, kGHLimit);
  proc::Command cmd;
  cmd.args.push_back(bin.empty() ? "gh" : bin);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = GHEnviron(env);
  cmd.stop_signal = SIGKILL;
  cmd.wait_delay = std::chrono::seconds(1);
  cmd.max_output = kGHMaxOutput;
  proc::Outcome out = proc::Run(limited, cmd);
  cancel();
  return out;
}

bool NotFound(const proc::Outcome& out) { return out.exit_code < 0 && out.signal == 0 && sys::ErrnoOf(out.error) == ENOENT; }

bool IsGraphQLBody(std::string_view body) {
  auto doc = DecodeJSON(body);
  return doc.ok() && doc->IsObject() && (doc->Find("data") != nullptr || doc->Find("errors") != nullptr);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto r = strfmt::DecodeRune(s);
    if (!(r.rune == ' ' || (r.rune >= '\t' && r.rune <= '\r') || r.rune == 0x85 || r.rune == 0xA0)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string EscapeSnippet(std::string_view text) {
  text = TrimSpace(text);
  text = text.substr(0, 300);
  std::string valid;
  bool in_invalid = false;
  while (!text.empty()) {
    auto r = strfmt::DecodeRune(text);
    if (r.rune == strfmt::kRuneError && r.width == 1) {
      if (!in_invalid) valid += '?';
      in_invalid = true;
    } else {
      valid.append(text.substr(0, r.width));
      in_invalid = false;
    }
    text.remove_prefix(r.width);
  }
  std::string quoted = strfmt::Quote(valid);
  return quoted.substr(1, quoted.size() - 2);
}

errs::Error ClassifyGHError(const errs::Error& run_error, std::string_view stderr_text, std::string_view rest_path,
                            clock::Time now) {
  std::string snippet = EscapeSnippet(stderr_text);
  std::string lower = strfmt::Lower(stderr_text);
  auto has = [&](std::string_view s) { return stderr_text.find(s) != std::string_view::npos; };
  if (has("HTTP 401") || has("gh auth login")) return errs::Errorf("{}: gh: {}", forge::ErrUnauthorized, snippet);
  if (has("HTTP 404") && rest_path.find("/stacks") != std::string_view::npos) {
    return errs::Errorf("{}: gh: {}", forge::ErrStacksDisabled, snippet);
  }
  if (lower.find("rate limit") != std::string::npos) return forge::RateLimited(now.Add(std::chrono::seconds(60)));
  if (has("SAML")) return errs::Errorf("{}: gh: {}", forge::ErrOrgNotApproved, snippet);
  if (has("HTTP 403")) return errs::Errorf("{}: gh: {}", forge::ErrMissingPermission, snippet);
  for (std::string_view marker : kOfflineMarkers) {
    if (lower.find(marker) != std::string::npos) return errs::Errorf("{}: gh: {}", forge::ErrOffline, snippet);
  }
  return errs::Errorf("gh failed: {}: {}", run_error, snippet);
}

errs::Result<Reply> GHTransport::GraphQL(const ctx::Context& ctx, const std::string& document,
                                         const Variables& variables) {
  std::vector<std::string> args = {"api", "graphql", "--hostname", options_.host, "-f", "query=" + document};
  for (const auto& [name, value] : variables) {  // a std::map: ascending by name
    args.push_back("-f");
    args.push_back(name + "=" + value);
  }
  return Run(ctx, std::move(args), true, "");
}

errs::Result<Reply> GHTransport::REST(const ctx::Context& ctx, const std::string& path) {
  return Run(ctx, {"api", "--hostname", options_.host, path}, false, path);
}

errs::Result<Reply> GHTransport::Run(const ctx::Context& ctx, std::vector<std::string> args, bool graphql,
                                     const std::string& rest_path) {
  if (!ValidHost(options_.host)) return errs::Errorf("github: invalid host {}", strfmt::Quote(options_.host));
  proc::Outcome out = RunGH(ctx, options_.bin, std::move(args), options_.env);
  if (out.error.ok()) return Reply{std::move(out.out), Header{}};
  if (NotFound(out)) return errs::Errorf("{}: {}", forge::ErrToolMissing, out.error);
  if (ctx.Done()) return errs::Errorf("gh: {}", ctx.Err());
  if (graphql && IsGraphQLBody(out.out)) return Reply{std::move(out.out), Header{}};
  return ClassifyGHError(out.error, out.err, rest_path, clock::Now());
}

bool GHAuthOK(const ctx::Context& ctx, const std::string& bin, const std::string& host,
              const std::optional<std::vector<std::string>>& env) {
  if (!ValidHost(host)) return false;
  return RunGH(ctx, bin, {"auth", "status", "--hostname", host}, env).error.ok();
}

errs::Result<std::string> GHVersion(const ctx::Context& ctx, const std::string& bin,
                                    const std::optional<std::vector<std::string>>& env) {
  proc::Outcome out = RunGH(ctx, bin, {"--version"}, env);
  if (NotFound(out)) return errs::Errorf("{}: {}", forge::ErrToolMissing, out.error);
  if (!out.error.ok()) return errs::Wrap(out.error, "gh --version");
  std::string_view first = out.out;
  first = first.substr(0, first.find('\n'));
  return std::string(TrimSpace(first));
}

}  // namespace corvane::github

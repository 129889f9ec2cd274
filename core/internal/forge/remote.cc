/*
 * Reads git remote URLs and git configuration to tell which forge repository a checkout belongs
 * to. ParseRemoteURL refuses white space, splits the text with ScpLike or SchemeURL, then applies
 * one shared set of host and path checks. Resolve lists the remotes, lets BaseRepo choose the base
 * and PushRemote name the remote pushed to, and joins the two results. PickForBranch and
 * LocalBranch work on the change requests passed in and do not touch git.
 */
#include "core/internal/forge/remote.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::forge {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$
bool ValidHostName(std::string_view h) {
  if (h.empty()) return false;
  auto edge = [](char c) { return (c >= 'a' && c <= 'z') || IsDigit(c); };
  if (!edge(h.front()) || !edge(h.back())) return false;
  return std::all_of(h.begin(), h.end(), [&](char c) { return edge(c) || c == '.' || c == '-'; });
}

// Decodes whole code points, so white space outside ASCII, such as U+00A0, is found as well.
bool HasSpace(std::string_view s) {
  while (!s.empty()) {
    strfmt::DecodedRune r = strfmt::DecodeRune(s);
    if (u_isUWhiteSpace(static_cast<UChar32>(r.rune))) return true;
    s.remove_prefix(r.width);
  }
  return false;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nothing for a malformed escape.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two more characters must follow: in "%6F" the test is 2 >= 3 and passes on, in "%6" it is 2
    // >= 2 and the text is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%6F" this is 6 * 16 + 15 = 111, the letter "o".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool ValidUserinfo(std::string_view s) {
  static constexpr std::string_view kExtra = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) { return IsAlnum(c) || kExtra.find(c) != std::string_view::npos; });
}

// What both URL readers hand to ParseRemoteURL, which does the trimming and the checks of host and
// path.
struct Parts {
  std::string host;  // as written, before lower-casing
  std::string port;  // kept port, or empty
  std::string path;
};

// Splits at the first colon and drops a user part up to "@". A plain local path such as
// "/srv/tool.git" has no colon and gives nothing.
std::optional<Parts> ScpLike(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(0, colon);
  if (size_t at = host.find('@'); at != std::string_view::npos) host = host.substr(at + 1);
  return Parts{std::string(host), "", std::string(url.substr(colon + 1))};
}

// A URL with a scheme, read the way Go's net/url reads one.
std::optional<Parts> SchemeURL(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  if (size_t hash = url.find('#'); hash != std::string_view::npos) {
    if (hash + 1 < url.size()) return std::nullopt;  // a fragment
    // A bare "#" at the end carries no fragment, so it is cut off and the URL still counts.
    url = url.substr(0, hash);
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme_text = url.substr(0, colon);
  if (!((scheme_text[0] >= 'a' && scheme_text[0] <= 'z') || (scheme_text[0] >= 'A' && scheme_text[0] <= 'Z'))) {
    return std::nullopt;
  }
  for (char c : scheme_text) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme = strfmt::Lower(scheme_text);
  if (scheme != "ssh" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (rest.find('?') != std::string_view::npos) return std::nullopt;  // a query, even an empty one
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  // Without a slash the whole rest is the authority and the path stays empty, which ParseRemoteURL
  // then refuses for want of an owner.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // The last "@" ends the user part, since ValidUserinfo lets a password contain "@" itself. The
  // user part is checked, then dropped.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!ValidUserinfo(authority.substr(0, at))) return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (authority.find('[') != std::string_view::npos) return std::nullopt;  // no forge host is an IPv6 literal
  std::string_view port;
  if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    port = authority.substr(c + 1);
    if (!std::all_of(port.begin(), port.end(), IsDigit)) return std::nullopt;
    authority = authority.substr(0, c);
  }
  // Decoded after the cuts above, so an escaped "@" or ":" cannot shift where user, host and port
  // end.
  auto host = Unescape(authority);
  auto decoded = Unescape(path);
  if (!host || !decoded) return std::nullopt;
  Parts parts{*host, "", *decoded};
  if (scheme == "https" && port != "443") parts.port = std::string(port);
  return parts;
}

// Nothing both for a remote that does not exist and for a URL that names no repository; the
// callers treat the two alike.
std::optional<Repo> RepoOfRemote(const std::map<std::string, std::string>& remotes, const std::string& name) {
  auto it = remotes.find(name);
  if (it == remotes.end()) return std::nullopt;
  return ParseRemoteURL(it->second);
}

// Chooses in three passes, the first hit winning: a remote marked "base", a mark of the form
// owner/name, then the two fixed names. A pass covers the whole of names before the next begins,
// so a "base" mark on a late remote beats an owner/name mark on an early one. Among equal marks
// the order of names decides.
errs::Result<std::optional<Repo>> BaseRepo(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                                           const std::map<std::string, std::string>& remotes,
                                           const std::vector<std::string>& names) {
  std::map<std::string, std::string> resolved;
  for (const std::string& name : names) {
    auto value = git.Queries().ConfigGet(ctx, dir, "remote." + name + ".gh-resolved");
    // A failed read ends the search, since going on without the mark could yield a different base.
    if (!value.ok()) return errs::Errorf("read gh-resolved of {}: {}", name, value.error());
    if (value->has_value()) resolved[name] = std::string(strfmt::TrimSpace(**value));
  }
  for (const std::string& name : names) {
    auto it = resolved.find(name);
    if (it == resolved.end() || it->second != "base") continue;
    // A marked remote whose URL does not parse is passed over and the search goes on.
    if (auto repo = RepoOfRemote(remotes, name)) return std::optional<Repo>(*repo);
  }
  for (const std::string& name : names) {
    auto it = resolved.find(name);
    if (it == resolved.end()) continue;
    size_t slash = it->second.find('/');
    if (slash == std::string::npos) continue;
    // Cut at the first slash; with "a/b/c" the name becomes "b/c", which ValidSegment refuses.
    std::string owner = it->second.substr(0, slash), repo_name = it->second.substr(slash + 1);
    if (!ValidSegment(owner) || !ValidSegment(repo_name)) continue;
    // The mark gives no host, so the host comes from the remote's own URL, whose owner and name
    // are ignored.
    if (auto own = RepoOfRemote(remotes, name)) return std::optional<Repo>(Repo{own->host, owner, repo_name});
  }
  for (const char* name : {"upstream", "origin"}) {
    if (auto repo = RepoOfRemote(remotes, name)) return std::optional<Repo>(*repo);
  }
  return std::optional<Repo>();
}

// Returns the first non-blank value in git's own order of precedence. The result is just a name:
// whether such a remote exists shows when Resolve looks it up.
errs::Result<std::string> PushRemote(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                                     const std::string& branch) {
  std::vector<std::string> keys;
  if (branch.empty()) {
    keys = {"remote.pushDefault"};
  } else {
    keys = {"branch." + branch + ".pushRemote", "remote.pushDefault", "branch." + branch + ".remote"};
  }
  for (const std::string& key : keys) {
    auto value = git.Queries().ConfigGet(ctx, dir, key);
    if (!value.ok()) return errs::Errorf("read {}: {}", key, value.error());
    if (value->has_value()) {
      std::string name = std::string(strfmt::TrimSpace(**value));
      // A value of white space alone counts as unset, and the next key is tried.
      if (!name.empty()) return name;
    }
  }
  return std::string("origin");
}

// Full Unicode case folding, so "ß" equals "SS", which a comparison of lower-cased letters would
// miss.
bool EqualFold(std::string_view a, std::string_view b) {
  icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

std::optional<Kind> KindForHost(std::string_view host, const std::map<std::string, Kind>& configured) {
  std::string lower = strfmt::Lower(host);
  // The public hosts are compared before configured is read, so an entry for one of them cannot
  // change its kind.
  if (lower == kGitHubHost) return Kind::kGitHub;
  if (lower == kGitLabHost) return Kind::kGitLab;
  for (const auto& [name, kind] : configured) {
    if (strfmt::Lower(name) == lower) return kind;
  }
  return std::nullopt;
}

// A slash is not among the allowed characters, which is how a third path segment gets refused by
// the callers that split at the first slash.
bool ValidSegment(std::string_view s) {
  if (s.empty() || s.front() == '-' || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::optional<Repo> ParseRemoteURL(std::string_view url) {
  if (url.empty() || HasSpace(url)) return std::nullopt;
  std::optional<Parts> parts = url.find("://") == std::string_view::npos ? ScpLike(url) : SchemeURL(url);
  if (!parts) return std::nullopt;
  std::string host = strfmt::Lower(parts->host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (!ValidHostName(host)) return std::nullopt;
  // Added after ValidHostName, which accepts no colon.
  if (!parts->port.empty()) host += ":" + parts->port;
  std::string_view path = parts->path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The trailing slash must go first, or "repo.git/" would keep its suffix. One ".git" is removed,
  // so "repo.git.git" becomes "repo.git".
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".git") path.remove_suffix(4);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash), name = path.substr(slash + 1);
  if (!ValidSegment(owner) || !ValidSegment(name)) return std::nullopt;
  return Repo{host, std::string(owner), std::string(name)};
}

errs::Result<std::optional<RemoteInfo>> Resolve(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                                                const std::string& branch) {
  auto remotes = git.Queries().Remotes(ctx, dir);
  if (!remotes.ok()) return errs::Wrap(remotes.error(), "list remotes");
  std::vector<std::string> names;
  for (const auto& [name, url] : *remotes) names.push_back(name);
  // This order decides which of several marked remotes BaseRepo takes.
  std::sort(names.begin(), names.end());
  auto base = BaseRepo(ctx, git, dir, *remotes, names);
  if (!base.ok()) return base.error();
  if (!base->has_value()) return std::optional<RemoteInfo>();
  auto push = PushRemote(ctx, git, dir, branch);
  if (!push.ok()) return push.error();
  auto head = RepoOfRemote(*remotes, *push);
  // A push remote that is missing or names no repository voids the whole result, even though a
  // base was found.
  if (!head) return std::optional<RemoteInfo>();
  return std::optional<RemoteInfo>(RemoteInfo{**base, head->owner});
}

std::optional<ChangeRequest> PickForBranch(const std::vector<ChangeRequest>& prs, std::string_view head_owner) {
  // Without this, an empty owner would match change requests whose own head owner is empty.
  if (head_owner.empty()) return std::nullopt;
  // Pointers into prs, so that sorting moves no change requests and just the chosen one is copied.
  std::vector<const ChangeRequest*> kept;
  for (const ChangeRequest& pr : prs) {
    if (EqualFold(pr.head_owner, head_owner)) kept.push_back(&pr);
  }
  if (kept.empty()) return std::nullopt;
  // Liveness outranks time: an open request opened at 1 comes before a closed one opened at 9. The
  // sort must be stable to keep the given order for requests equal in both.
  std::stable_sort(kept.begin(), kept.end(), [](const ChangeRequest* a, const ChangeRequest* b) {
    bool la = Live(a->state), lb = Live(b->state);
    if (la != lb) return la;
    return a->opened_at > b->opened_at;
  });
  return *kept.front();
}

std::string LocalBranch(const ChangeRequest& pr, std::string_view default_branch) {
  // Without the prefix a fork's "main" would take the local name of the repository's own "main".
  // An empty owner gets no prefix, as the result would begin with a slash.
  if (pr.cross_repository && !pr.head_owner.empty() && pr.head_branch == default_branch) {
    return pr.head_owner + "/" + pr.head_branch;
  }
  return pr.head_branch;
}

}  // namespace corvane::forge

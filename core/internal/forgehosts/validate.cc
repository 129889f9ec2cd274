/*
 * Turns a request to configure a forge host into the row to store, or into the first reason to
 * refuse it. ValidateHost lower-cases and checks the host, maps kind and method to their stored
 * words, checks how the two combine with the credentials, and only then walks the credentials one
 * by one. An empty word is the signal for an unknown enumeration value. The token and verification
 * address checks stand apart and work on plain strings, and nothing here keeps state between
 * calls.
 */
#include "core/internal/forgehosts/validate.h"

#include <cctype>
#include <set>

#include "core/internal/forgehosts/errors.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::forgehosts {
namespace {

bool DNSChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Splits at the first colon, so a second one lands in the port and fails its digit check. For
// "x.example:80a" the name is "x.example" and the port "80a", refused at the a. Upper case fails
// too, so the caller must lower-case first.
bool ValidName(std::string_view h) {
  if (h.empty() || h[0] == '-' || h[0] == '.') return false;
  size_t colon = h.find(':');
  std::string_view name = h.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    if (!DNSChar(c)) return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = h.substr(colon + 1);
  if (port.empty()) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ^[A-Za-z0-9][A-Za-z0-9._-]*$
bool ValidOwner(std::string_view o) {
  // isalnum is undefined for a negative value other than EOF, which a plain char can hold for
  // bytes above 127, hence the cast.
  if (o.empty() || !std::isalnum(static_cast<unsigned char>(o[0]))) return false;
  for (char c : o) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// ^op://\S+$, with \S as Go's RE2 reads it: not one of the ASCII blanks.
bool ValidRef(std::string_view r) {
  if (r.size() <= 5 || r.substr(0, 5) != "op://") return false;
  for (char c : r) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
  }
  return true;
}

}  // namespace

std::string_view KindWord(v1::ForgeKind kind) {
  switch (kind) {
    case v1::FORGE_KIND_GITHUB: return "github";
    case v1::FORGE_KIND_GITLAB: return "gitlab";
    default: return "";
  }
}

std::string_view MethodWord(v1::ForgeMethod method) {
  switch (method) {
    case v1::FORGE_METHOD_GH: return "gh";
    case v1::FORGE_METHOD_TOKENS: return "tokens";
    case v1::FORGE_METHOD_APP: return "app";
    default: return "";
  }
}

v1::ForgeKind KindProto(std::string_view word) {
  if (word == "github") return v1::FORGE_KIND_GITHUB;
  if (word == "gitlab") return v1::FORGE_KIND_GITLAB;
  return v1::FORGE_KIND_UNSPECIFIED;
}

v1::ForgeMethod MethodProto(std::string_view word) {
  if (word == "gh") return v1::FORGE_METHOD_GH;
  if (word == "tokens") return v1::FORGE_METHOD_TOKENS;
  if (word == "app") return v1::FORGE_METHOD_APP;
  return v1::FORGE_METHOD_UNSPECIFIED;
}

errs::Result<std::string> NormalizeHost(std::string_view host) {
  std::string h = strfmt::Lower(host);
  if (!ValidName(h)) return errs::Errorf("{}: host {} is not a DNS name", ErrInvalid, strfmt::Quote(h));
  return h;
}

errs::Result<store::ForgeHost> ValidateHost(const v1::SetForgeHostRequest& req) {
  auto host = NormalizeHost(req.host());
  if (!host.ok()) return host.error();
  std::string_view kind = KindWord(req.kind());
  if (kind.empty()) return errs::Errorf("{}: unknown forge kind", ErrInvalid);
  std::string_view method = MethodWord(req.method());
  if (method.empty()) return errs::Errorf("{}: unknown method", ErrInvalid);
  if (method != "tokens" && kind != "github") {
    return errs::Errorf("{}: the {} method works with GitHub only", ErrInvalid, method);
  }
  if (method != "tokens" && req.credentials_size() > 0) {
    return errs::Errorf("{}: the {} method takes no credentials", ErrInvalid, method);
  }
  if (method == "tokens" && req.credentials_size() == 0) {
    return errs::Errorf("{}: the tokens method needs at least one credential", ErrInvalid);
  }
  store::ForgeHost row;
  row.Host = *host;
  row.Kind = std::string(kind);
  row.Method = std::string(method);
  // Keyed in lower case, so "Acme" then "acme" fails at the second insert. The empty owner is a
  // key like the rest, so it too can appear only once.
  std::set<std::string> seen;
  for (const v1::ForgeCredential& c : req.credentials()) {
    if (!c.owner().empty() && !ValidOwner(c.owner())) {
      return errs::Errorf("{}: owner {} is not an account or organization name", ErrInvalid, strfmt::Quote(c.owner()));
    }
    if (!seen.insert(strfmt::Lower(c.owner())).second) {
      return errs::Errorf("{}: more than one credential for owner {}", ErrInvalid, strfmt::Quote(c.owner()));
    }
    if (!c.op_ref().empty() && !ValidRef(c.op_ref())) {
      return errs::Errorf("{}: the 1Password reference for owner {} must be op://… without spaces", ErrInvalid,
                          strfmt::Quote(c.owner()));
    }
    // The owner keeps the case it was sent in; lower case served only the comparison.
    row.Credentials.push_back({.Owner = c.owner(), .Ref = c.op_ref()});
  }
  return row;
}

bool WellFormedToken(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    // Where char is signed, bytes from 128 up would be negative and fall under the limit of 32;
    // the cast lets UTF-8 text through.
    auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b == 127) return false;
  }
  return true;
}

std::string VerificationURI(const std::string& address, const std::string& host) {
  size_t colon = address.find("://");
  if (colon == std::string::npos || strfmt::Lower(address.substr(0, colon)) != "https") return "";
  std::string rest = address.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (authority.find('@') != std::string::npos || authority.empty()) return "";
  // Compared as text, port included, so "github.com:443" does not match the host "github.com".
  if (strfmt::Lower(authority) != strfmt::Lower(host)) return "";
  for (char c : address) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b == 127) return "";
  }
  return "https://" + rest;
}

std::string OwnerLabel(const std::string& owner) { return owner.empty() ? "any-owner" : owner; }

}  // namespace corvane::forgehosts

/*
 * Pins down the configuration checks through tables of inputs and expected results. Refusals are
 * compared by their full message, which fixes the order of the checks as well as their wording,
 * while an accepted request is compared field by field with the row it yields. The token and
 * verification address tests call their functions directly, with no request in between.
 */
#include "core/internal/forgehosts/validate.h"

#include <gtest/gtest.h>

#include "core/internal/forgehosts/errors.h"

namespace corvane::forgehosts {
namespace {

// Builds a request from plain values; creds holds pairs of owner and reference. It checks nothing,
// so a case can carry a kind such as 9 that lies outside the known ones.
v1::SetForgeHostRequest Request(std::string host, v1::ForgeKind kind, v1::ForgeMethod method,
                                std::vector<std::pair<std::string, std::string>> creds = {}) {
  v1::SetForgeHostRequest req;
  req.set_host(host);
  req.set_kind(kind);
  req.set_method(method);
  for (auto& [owner, ref] : creds) {
    v1::ForgeCredential* c = req.add_credentials();
    c->set_owner(owner);
    c->set_op_ref(ref);
  }
  return req;
}

// Some rows break more than one rule, and the expected text shows which check comes first. With an
// unspecified kind and the gh method, the GitHub-only check would fail as well, yet the answer
// must be "unknown forge kind".
TEST(ValidateHost, RefusesWithTheFirstFailure) {
  constexpr auto kGH = v1::FORGE_KIND_GITHUB;
  constexpr auto kGL = v1::FORGE_KIND_GITLAB;
  struct Case {
    v1::SetForgeHostRequest req;
    std::string want;
  } cases[] = {
      {Request("", kGH, v1::FORGE_METHOD_GH), "host \"\" is not a DNS name"},
      {Request("-x.example", kGH, v1::FORGE_METHOD_GH), "host \"-x.example\" is not a DNS name"},
      {Request(".x.example", kGH, v1::FORGE_METHOD_GH), "host \".x.example\" is not a DNS name"},
      {Request("Bad Host", kGH, v1::FORGE_METHOD_GH), "host \"bad host\" is not a DNS name"},
      {Request("x.example:", kGH, v1::FORGE_METHOD_GH), "host \"x.example:\" is not a DNS name"},
      {Request("x.example:80a", kGH, v1::FORGE_METHOD_GH), "host \"x.example:80a\" is not a DNS name"},
      {Request("x_y.example", kGH, v1::FORGE_METHOD_GH), "host \"x_y.example\" is not a DNS name"},
      {Request("x.example", v1::FORGE_KIND_UNSPECIFIED, v1::FORGE_METHOD_GH), "unknown forge kind"},
      {Request("x.example", static_cast<v1::ForgeKind>(9), v1::FORGE_METHOD_GH), "unknown forge kind"},
      {Request("x.example", kGH, v1::FORGE_METHOD_UNSPECIFIED), "unknown method"},
      {Request("x.example", kGL, v1::FORGE_METHOD_GH), "the gh method works with GitHub only"},
      {Request("x.example", kGL, v1::FORGE_METHOD_APP), "the app method works with GitHub only"},
      {Request("x.example", kGH, v1::FORGE_METHOD_GH, {{"a", ""}}), "the gh method takes no credentials"},
      {Request("x.example", kGH, v1::FORGE_METHOD_APP, {{"", ""}}), "the app method takes no credentials"},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS), "the tokens method needs at least one credential"},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"-acme", ""}}),
       "owner \"-acme\" is not an account or organization name"},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"ac me", ""}}),
       "owner \"ac me\" is not an account or organization name"},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"Acme", ""}, {"acme", ""}}),
       "more than one credential for owner \"acme\""},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"", ""}, {"", "op://v/i/f"}}),
       "more than one credential for owner \"\""},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"a", "op:// v/i/f"}}),
       "the 1Password reference for owner \"a\" must be op://… without spaces"},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"a", "op://v/i f"}}),
       "the 1Password reference for owner \"a\" must be op://… without spaces"},
      {Request("x.example", kGH, v1::FORGE_METHOD_TOKENS, {{"a", "vault/item"}}),
       "the 1Password reference for owner \"a\" must be op://… without spaces"},
  };
  for (const Case& c : cases) {
    auto row = ValidateHost(c.req);
    // An ASSERT rather than an EXPECT, since the lines below read row.error(), which needs a
    // refusal.
    ASSERT_FALSE(row.ok()) << c.req.ShortDebugString();
    EXPECT_TRUE(errs::Is(row.error(), ErrInvalid));
    EXPECT_EQ(row.error().message(), "invalid forge configuration: " + c.want);
  }
}

// GitLab passes here because the method is tokens. The host comes back in lower case with its
// port, but the owner "Zed" keeps its capital, and a credential with neither owner nor reference
// is kept as the second entry.
TEST(ValidateHost, KeepsWhatItAccepts) {
  auto row = ValidateHost(Request("Forge.Example:8443", v1::FORGE_KIND_GITLAB, v1::FORGE_METHOD_TOKENS,
                                  {{"Zed", "op://v/i/f"}, {"", ""}}));
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Host, "forge.example:8443");
  EXPECT_EQ(row->Kind, "gitlab");
  EXPECT_EQ(row->Method, "tokens");
  ASSERT_EQ(row->Credentials.size(), 2u);
  EXPECT_EQ(row->Credentials[0].Owner, "Zed");
  EXPECT_EQ(row->Credentials[0].Ref, "op://v/i/f");
  EXPECT_EQ(row->Credentials[1].Owner, "");
}

TEST(WellFormedToken, RefusesBlanksAndControlBytes) {
  EXPECT_TRUE(WellFormedToken("ghp_abc"));
  // Ends in two bytes above 127, which must not be taken for control bytes where char is signed.
  EXPECT_TRUE(WellFormedToken("t\xc3\xa9"));
  // The last string gives its length, 2, because a constructor that stops at the NUL would yield
  // an empty string and repeat the first case.
  for (std::string bad : {std::string(), std::string("t "), std::string("t\n"), std::string("t\x7f"),
                          std::string("a\tb"), std::string("\0x", 2)}) {
    EXPECT_FALSE(WellFormedToken(bad)) << bad;
  }
}

TEST(VerificationURI, AcceptsOnlyHttpsOnTheHost) {
  struct Case {
    std::string address;
    std::string want;
  } cases[] = {
      {"https://github.com/login/device", "https://github.com/login/device"},
      {"HTTPS://GitHub.com/login/device", "https://GitHub.com/login/device"},
      {"https://ghe.example:8443/login/device", ""},  // another port than the host's
      {"http://github.com/login/device", ""},
      {"https://evil.example/login/device", ""},
      {"https://user@github.com/login/device", ""},
      {"https://github.com.evil.example/", ""},
      {"github.com/login/device", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VerificationURI(c.address, "github.com"), c.want) << c.address;
  // A host configured with a port matches an address that carries the same one.
  EXPECT_EQ(VerificationURI("https://ghe.example:8443/x", "ghe.example:8443"), "https://ghe.example:8443/x");
}

}  // namespace
}  // namespace corvane::forgehosts

#include "core/internal/github/gh_transport.h"

#include <gtest/gtest.h>

#include "core/internal/forge/errors.h"
#include "core/internal/github/test_github.h"
#include "core/internal/testsupport/file.h"

namespace corvane::github {
namespace {

const clock::Time kNow = clock::Time::FromUnix(1773144000, 0);

class GHTransportTest : public FakeGitHubTest {
 protected:
  void SetUp() override {
    bin_ = WriteFakeGh(dir_.Mkdir("bin"));
    log_ = dir_ / "gh.log";
  }

  // The base environment: the fake's settings, a probe that must pass
  // through, and values the fixed entries must override.
  std::vector<std::string> Env(const std::string& mode = "") const {
    return {"PATH=/usr/bin:/bin",       "HOME=" + dir_.path(),        "FAKE_GH_URL=" + fake_.url(),
            "FAKE_GH_CA=" + fake_.ca_file(), "FAKE_GH_LOG=" + log_,      "FAKE_GH_MODE=" + mode,
            "FAKE_GH_PROBE=1",          "GH_DEBUG=api",               "NO_COLOR=0",
            "GH_PAGER=less"};
  }

  std::shared_ptr<GHTransport> Gh(const std::string& mode = "", const std::string& host = "ghe.example") {
    return std::make_shared<GHTransport>(GHTransport::Options{.host = host, .env = Env(mode), .bin = bin_});
  }

  std::string bin_;
  std::string log_;
};

TEST_F(GHTransportTest, ArgumentsAndEnvironment) {
  fake_.SetHandler([](const FakeRequest&) { return FakeReply{200, {}, R"({"data":{"viewer":{"login":"octo"}}})"}; });
  auto got = Gh()->GraphQL(ctx::Background(), "query { x }", {{"zeta", "a b"}, {"b0", "feat=ure"}, {"alpha", ""}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->body, R"({"data":{"viewer":{"login":"octo"}}})");
  EXPECT_FALSE(got->header.has_scopes);
  auto calls = ReadGhLog(log_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"api", "graphql", "--hostname", "ghe.example", "-f",
                                                     "query=query { x }", "-f", "alpha=", "-f", "b0=feat=ure", "-f",
                                                     "zeta=a b"}));
  EXPECT_EQ(calls[0].env, (std::vector<std::string>{"CLICOLOR_FORCE=0", "FAKE_GH_PROBE=1", "GH_DEBUG=",
                                                    "GH_FORCE_TTY=", "GH_NO_EXTENSION_UPDATE_NOTIFIER=1",
                                                    "GH_NO_UPDATE_NOTIFIER=1", "GH_PAGER=cat", "GH_PROMPT_DISABLED=1",
                                                    "NO_COLOR=1"}));
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/graphql");
}

TEST_F(GHTransportTest, ClientThroughGh) {
  fake_.SetHandler([](const FakeRequest& r) {
    if (r.target == "/user") return FakeReply{200, {}, R"({"login":"octo","name":"","avatar_url":"https://a/1"})"};
    return FakeReply{200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
  });
  Client client(Gh(), "ghe.example");
  auto account = client.FetchAccount(ctx::Background());
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(account->login, "octo");
  EXPECT_EQ(account->avatar_url, "https://a/1");
  EXPECT_FALSE(account->classic_token);
  EXPECT_TRUE(account->scopes.empty());
  EXPECT_TRUE(client.TokenExpires().IsZero());
  EXPECT_EQ(ReadGhLog(log_)[0].args, (std::vector<std::string>{"api", "--hostname", "ghe.example", "user"}));
}

TEST_F(GHTransportTest, GraphQLAnswerAcceptedDespiteFailingExit) {
  fake_.SetHandler([](const FakeRequest&) {
    return FakeReply{200, {}, R"({"data":null,"errors":[{"type":"FORBIDDEN","message":"nope"}]})"};
  });
  auto got = Gh()->GraphQL(ctx::Background(), "query { viewer { login } }", {});
  ASSERT_TRUE(got.ok()) << got.error();
  Client client(Gh(), "ghe.example");
  EXPECT_TRUE(errs::Is(client.Viewer(ctx::Background()).error(), forge::ErrMissingPermission));
}

TEST_F(GHTransportTest, FailuresMapToSentinels) {
  struct Case {
    FakeReply reply;
    std::string path;
    errs::Error sentinel;
    std::string text;
  };
  const Case cases[] = {
      {{401, {}, "{}"}, "user", forge::ErrUnauthorized, "forge: unauthorized: gh: gh: Unauthorized (HTTP 401)"},
      {{404, {}, "{}"}, "repos/o/r/stacks?pull_request=1", forge::ErrStacksDisabled, ""},
      {{404, {}, "{}"}, "user", errs::Error(), "gh failed: exit status 1: gh: Not Found (HTTP 404)"},
      {{403, {}, "{}"}, "user", forge::ErrMissingPermission, ""},
  };
  for (const Case& c : cases) {
    fake_.SetHandler([&](const FakeRequest&) { return c.reply; });
    auto got = Gh()->REST(ctx::Background(), c.path);
    ASSERT_FALSE(got.ok());
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(errs::Is(got.error(), c.sentinel)) << got.error();
    }
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().message(), c.text);
    }
  }
}

TEST_F(GHTransportTest, MissingHangingAndFlooding) {
  auto missing = std::make_shared<GHTransport>(
      GHTransport::Options{.host = "ghe.example", .env = Env(), .bin = dir_ / "bin/no-such-gh"});
  auto got = missing->REST(ctx::Background(), "user");
  EXPECT_TRUE(errs::Is(got.error(), forge::ErrToolMissing)) << got.error();
  EXPECT_TRUE(errs::Is(GHVersion(ctx::Background(), dir_ / "bin/no-such-gh", Env()).error(), forge::ErrToolMissing));

  auto [limited, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(500));
  auto start = std::chrono::steady_clock::now();
  got = Gh("hang")->REST(limited, "user");
  cancel();
  EXPECT_EQ(got.error().message(), "gh: context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

  got = Gh("big")->REST(ctx::Background(), "user");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "gh failed: proc: output too large: ");
}

TEST_F(GHTransportTest, InvalidHostRunsNothing) {
  auto got = Gh("", "-ghe.example")->REST(ctx::Background(), "user");
  EXPECT_EQ(got.error().message(), "github: invalid host \"-ghe.example\"");
  EXPECT_FALSE(GHAuthOK(ctx::Background(), bin_, "ghe/example", Env()));
  EXPECT_TRUE(ReadGhLog(log_).empty());
}

TEST_F(GHTransportTest, AuthStatusAndVersion) {
  fake_.SetHandler([](const FakeRequest& r) {
    if (r.gh_args[0] == "--version") return FakeReply{200, {}, "  gh version 2.40.0 (2023-12-01)  \nhttps://x\n"};
    if (r.gh_args == std::vector<std::string>{"auth", "status", "--hostname", "ghe.example"}) return FakeReply{200, {}, ""};
    return FakeReply{401, {}, ""};
  });
  EXPECT_TRUE(GHAuthOK(ctx::Background(), bin_, "ghe.example", Env()));
  EXPECT_FALSE(GHAuthOK(ctx::Background(), bin_, "other.example", Env()));
  auto version = GHVersion(ctx::Background(), bin_, Env());
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, "gh version 2.40.0 (2023-12-01)");
}

TEST(ClassifyGHError, Table) {
  errs::Error run = errs::New("exit status 1");
  struct Case {
    std::string stderr_text;
    std::string path;
    errs::Error sentinel;
    std::string text;
  };
  const Case cases[] = {
      {"gh: Bad credentials (HTTP 401)", "", forge::ErrUnauthorized, "forge: unauthorized: gh: gh: Bad credentials (HTTP 401)"},
      {"To get started with GitHub CLI, please run:  gh auth login", "", forge::ErrUnauthorized, ""},
      {"gh: Not Found (HTTP 404)", "repos/o/r/stacks?pull_request=1", forge::ErrStacksDisabled, ""},
      {"gh: Not Found (HTTP 404)", "repos/o/r/pulls", errs::Error(), "gh failed: exit status 1: gh: Not Found (HTTP 404)"},
      {"SAML enforcement (HTTP 403)", "", forge::ErrOrgNotApproved, ""},
      {"gh: Resource not accessible (HTTP 403)", "", forge::ErrMissingPermission, ""},
      {"error connecting to api.github.com", "", forge::ErrOffline, ""},
      {"dial tcp: lookup x: No Such Host", "", forge::ErrOffline, ""},
      {"line one\nline \"two\"\t\xff", "", errs::Error(), "gh failed: exit status 1: line one\\nline \\\"two\\\"\\t?"},
  };
  for (const Case& c : cases) {
    errs::Error err = ClassifyGHError(run, c.stderr_text, c.path, kNow);
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(errs::Is(err, c.sentinel)) << c.stderr_text << ": " << err;
    }
    if (!c.text.empty()) {
      EXPECT_EQ(err.message(), c.text);
    }
  }
  errs::Error rate = ClassifyGHError(run, "API Rate Limit exceeded (HTTP 403)", "", kNow);
  ASSERT_NE(forge::RateLimitOf(rate), nullptr);
  EXPECT_EQ(forge::RateLimitOf(rate)->until, kNow.Add(std::chrono::seconds(60)));
}

TEST(EscapeSnippet, CutsAndEscapes) {
  EXPECT_EQ(EscapeSnippet("  \n" + std::string(400, 'x') + "\n"), std::string(300, 'x'));
  EXPECT_EQ(EscapeSnippet("a\nb"), "a\\nb");
  EXPECT_EQ(EscapeSnippet(std::string(299, 'x') + "\xc3\xa9"), std::string(299, 'x') + "?");
  EXPECT_EQ(EscapeSnippet("caf\xc3\xa9 \x01"), "caf\xc3\xa9 \\x01");
}

}  // namespace
}  // namespace corvane::github

/*
 * Runs Hosts against a real store and event bus, a local fake GitHub server and a fake op program,
 * which one fixture sets up afresh for each of its tests. The tests configure a host with Set,
 * hand over tokens with Tokens, call Forge and Report, and read the results from List, the
 * published events, the server's requests or the op log. Verifications run on a task loop, so a
 * test calls Wait before it looks at their outcome. The last test checks LookPathIn alone, without
 * the fixture.
 */
#include "core/internal/forgehosts/hosts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/internal/forge/errors.h"
#include "core/internal/forgehosts/fake_op.h"
#include "core/internal/forgehosts/programs.h"
#include "core/internal/github/fake_github.h"
#include "core/internal/store/errors.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/event.pb.h"

namespace corvane::forgehosts {
namespace {

// Answers GET user by the bearer token: "good" is a classic token with
// every scope, "narrow" lacks read:org, "fine" lists no scopes, anything
// else is refused.
github::FakeReply UserByToken(const github::FakeRequest& r) {
  const std::string auth = r.Header("authorization");
  const std::string body = R"({"login":"octo","name":"Octo Cat","avatar_url":"https://avatars.example/octo"})";
  // /api/v3 is the API path of a GitHub host other than github.com. Another path gets 404, so a
  // wrongly derived API root fails the tests.
  if (r.target != "/api/v3/user") return {404, {}, "{}"};
  // GitHub's admin:org scope includes read:org, so this token lacks nothing although read:org is
  // not listed.
  if (auth == "Bearer good") return {200, {{"X-OAuth-Scopes", "repo, admin:org"}}, body};
  if (auth == "Bearer narrow") return {200, {{"X-OAuth-Scopes", "repo"}}, body};
  if (auth == "Bearer fine") return {200, {}, body};
  return {401, {}, R"({"message":"Bad credentials"})"};
}

// Owns what Hosts points at. hosts_ is declared after the store, bus and task loop, so it is also
// destroyed before them. tasks_ is filled by its own initialiser and is therefore ready when the
// constructor body passes it on.
class HostsTest : public ::testing::Test {
 protected:
  HostsTest() : fake_(tmp_.path(), UserByToken) {
    tmp_.Mkdir("bin");
    auto st = store::Store::Open(ctx::Background(), tmp_ / "corvane.db", log::Logger());
    EXPECT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    bus_ = std::make_unique<events::Bus>(nullptr, events::kRingSize, log::Logger());
    // Subscribed before Hosts exists, so that no event of the test is missed; Published reads from
    // this subscription.
    auto sub = bus_->Subscribe(ctx::Background(), "", 0, nullptr);
    EXPECT_TRUE(sub.ok());
    sub_ = *sub;
    WriteFakeOp(tmp_ / "bin", tmp_ / "op.map", tmp_ / "op.log");
    // An empty map makes the fake op fail with status 1 until a test writes a reference into it.
    testsupport::WriteFile(tmp_ / "op.map", "");
    hosts_ = std::make_unique<Hosts>(Config{
        .Context = ctx::Background(),
        .Log = log::Logger(),
        .Store = &*store_,
        .Bus = bus_.get(),
        .Env = [this] { return shellenv::Env{"PATH=" + (tmp_ / "bin")}; },
        .Version = "1.0.0",
        .HTTPClient = std::make_shared<github::HttpClient>(github::HttpClient::Options{.ca_file = fake_.ca_file()}),
        .Tasks = tasks_.get(),
    });
    EXPECT_TRUE(hosts_->Load(ctx::Background()).ok());
    host_ = "127.0.0.1:" + std::to_string(fake_.port());
  }

  // Ends the verifications and waits for them while the server, store, bus and task loop still
  // exist.
  ~HostsTest() override { hosts_.reset(); }

  // An empty host means the fake server. A refused request is recorded as a test failure and gives
  // an empty message, so the test goes on without dereferencing an error.
  v1::ForgeHost Set(v1::ForgeMethod method, std::vector<std::pair<std::string, std::string>> creds = {},
                    std::string host = "") {
    v1::SetForgeHostRequest req;
    req.set_host(host.empty() ? host_ : host);
    req.set_kind(v1::FORGE_KIND_GITHUB);
    req.set_method(method);
    for (auto& [owner, ref] : creds) {
      v1::ForgeCredential* c = req.add_credentials();
      c->set_owner(owner);
      c->set_op_ref(ref);
    }
    auto h = hosts_->Set(ctx::Background(), req);
    EXPECT_TRUE(h.ok()) << h.error();
    return h.ok() ? *h : v1::ForgeHost();
  }

  errs::Error Tokens(std::vector<std::pair<std::string, std::string>> tokens, std::string host = "") {
    std::vector<v1::ForgeToken> list;
    for (auto& [owner, token] : tokens) {
      v1::ForgeToken t;
      t.set_owner(owner);
      t.set_token(token);
      list.push_back(t);
    }
    return hosts_->SetTokens(host.empty() ? host_ : host, list);
  }

  v1::ForgeHost Listed(const std::string& host) {
    for (const v1::ForgeHost& h : hosts_->List()) {
      if (h.host() == host) return h;
    }
    ADD_FAILURE() << host << " is not listed";
    return {};
  }

  // The host lists published since the last call.
  std::vector<v1::ForgeHostsChanged> Published() {
    std::vector<v1::ForgeHostsChanged> out;
    // TryNext ends the loop when nothing is queued, so an empty result covers only what was
    // published so far; tests call Wait first where a verification runs.
    while (events::EventRef ev = sub_->TryNext()) {
      if (ev->has_forge_hosts_changed()) out.push_back(ev->forge_hosts_changed());
    }
    return out;
  }

  testsupport::TempDir tmp_;
  github::FakeGitHub fake_;
  std::optional<store::Store> store_;
  std::unique_ptr<events::Bus> bus_;
  std::shared_ptr<events::Subscription> sub_;
  std::unique_ptr<loop::TaskLoop> tasks_ = *loop::TaskLoop::Start(2);
  std::unique_ptr<Hosts> hosts_;
  std::string host_;
};

TEST_F(HostsTest, EmptyConfigurationListsThePublicPlaceholder) {
  std::vector<v1::ForgeHost> list = hosts_->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].host(), "github.com");
  EXPECT_EQ(list[0].kind(), v1::FORGE_KIND_GITHUB);
  EXPECT_EQ(list[0].state(), v1::FORGE_HOST_STATE_NOT_SET_UP);
  EXPECT_EQ(list[0].method(), v1::FORGE_METHOD_UNSPECIFIED);
}

TEST_F(HostsTest, SetStoresTheNormalisedHostAndRemoveForgetsIt) {
  v1::ForgeHost h = Set(v1::FORGE_METHOD_GH, {}, "Forge.Example:8443");
  EXPECT_EQ(h.host(), "forge.example:8443");
  auto rows = store_->Forge().ForgeHosts(ctx::Background());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Method, "gh");
  EXPECT_EQ(hosts_->List().size(), 2u);

  // A new object loads what the store keeps.
  Hosts again(Config{.Store = &*store_, .Bus = bus_.get(), .Env = [] { return shellenv::Env{}; }});
  ASSERT_TRUE(again.Load(ctx::Background()).ok());
  // Index 0 because the list is sorted and forge.example:8443 comes before github.com.
  EXPECT_EQ(again.List()[0].host(), "forge.example:8443");

  EXPECT_TRUE(hosts_->Remove(ctx::Background(), "FORGE.example:8443").ok());
  EXPECT_EQ(hosts_->List().size(), 1u);
  // The first removal deleted the row, so this one gets the store's not-found error back through
  // Commit.
  errs::Error err = hosts_->Remove(ctx::Background(), "forge.example:8443");
  EXPECT_TRUE(errs::Is(err, store::ErrNotFound)) << err;
}

TEST_F(HostsTest, PublishesOnlyRealChanges) {
  // Drains what is already queued, so that the counts below start from zero.
  Published();
  Set(v1::FORGE_METHOD_TOKENS, {{"octo", ""}});
  auto events = Published();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].hosts_size(), 2);

  // The same configuration again changes nothing listed.
  Set(v1::FORGE_METHOD_TOKENS, {{"octo", ""}});
  // Set still writes the row with a new UpdatedAt, but the listed message does not carry that
  // time, so SameHosts finds no difference.
  EXPECT_TRUE(Published().empty());

  // A verified token: state OK and the login.
  ASSERT_TRUE(Tokens({{"octo", "good"}}).ok());
  hosts_->Wait();
  // The hand-over publishes by itself, as loaded becomes true, and the verification can add
  // another event, so no exact count is expected.
  EXPECT_FALSE(Published().empty());
  EXPECT_EQ(Listed(host_).state(), v1::FORGE_HOST_STATE_OK);

  forge::Repo repo{host_, "octo", "tool"};
  hosts_->Report(repo, forge::RateLimited(clock::Now().Add(std::chrono::minutes(1))), "");
  EXPECT_EQ(Published().size(), 1u);
  EXPECT_TRUE(Listed(host_).has_rate_limited_until());
  hosts_->Report(repo, {}, "octo");  // state OK again, limit cleared: published
  EXPECT_EQ(Published().size(), 1u);
  EXPECT_FALSE(Listed(host_).has_rate_limited_until());
  hosts_->Report(repo, {}, "octo");  // only the check time moves
  EXPECT_TRUE(Published().empty());
  // Failures that say nothing about access are ignored.
  hosts_->Report(repo, forge::ErrNoCredential, "");
  hosts_->Report(repo, ctx::ErrCanceled, "");
  EXPECT_TRUE(Published().empty());
  hosts_->Report(repo, errs::Wrap(forge::ErrOffline, "dial"), "");
  events = Published();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Listed(host_).detail(), host_ + " is unreachable.");
}

TEST_F(HostsTest, SetTokensRefusesBadInputAndChangesNothing) {
  Set(v1::FORGE_METHOD_TOKENS, {{"acme", ""}, {"op", "op://v/i/f"}});
  struct Case {
    std::string host;
    std::vector<std::pair<std::string, std::string>> tokens;
    std::string want;
  } cases[] = {
      {"other.example", {{"acme", "t"}}, "host \"other.example\" is not set up"},
      {"", {{"nobody", "t"}}, "has no keyring credential for owner \"nobody\""},
      {"", {{"op", "t"}}, "has no keyring credential for owner \"op\""},
      {"", {{"acme", "zq9"}, {"ACME", "zq8"}}, "more than one token for owner \"ACME\""},
      {"", {{"acme", ""}}, "the token for owner \"acme\" is empty or contains spaces or control characters"},
      {"", {{"acme", "zq9\n"}}, "the token for owner \"acme\" is empty or contains spaces or control characters"},
      {"", {{"acme", "zq 9"}}, "the token for owner \"acme\" is empty or contains spaces or control characters"},
      {"", {{"acme", "zq\x019"}}, "the token for owner \"acme\" is empty or contains spaces or control characters"},
  };
  for (const Case& c : cases) {
    errs::Error err = Tokens(c.tokens, c.host);
    EXPECT_TRUE(errs::Is(err, ErrInvalid)) << err;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err;
    // The refused tokens longer than one letter begin with zq, which appears in none of the
    // expected texts, so finding it would show that the error repeats a token.
    EXPECT_EQ(err.message().find("zq"), std::string::npos) << "a token in " << err;
  }
  // Nothing was handed over: the application has still not synced.
  EXPECT_EQ(Listed(host_).state(), v1::FORGE_HOST_STATE_NEEDS_APP);
  // A partly applied call would have set app_synced and shown the signed-out sentence instead.
  EXPECT_EQ(Listed(host_).detail(), "Open Corvane to hand over the tokens kept in the keyring.");
}

TEST_F(HostsTest, VerificationRecordsTheAccountOrTheRefusal) {
  Set(v1::FORGE_METHOD_TOKENS, {{"Acme", ""}});
  struct Case {
    std::string token;
    v1::ForgeHostState state;
    std::string detail;
    std::string login;
  } cases[] = {
      {"good", v1::FORGE_HOST_STATE_OK, "", "octo"},
      {"revoked", v1::FORGE_HOST_STATE_TOKEN_EXPIRED,
       "The Acme token was refused; it may have expired or been revoked.", ""},
      {"narrow", v1::FORGE_HOST_STATE_MISSING_PERMISSION, "The token needs these scopes: read:org", "octo"},
      {"fine", v1::FORGE_HOST_STATE_OK, "", "octo"},
  };
  // The cases run in turn on one host, each with a token unlike the one before, so each starts a
  // verification and must replace the previous result. In the second, the login octo left by the
  // first has to vanish, which SetTokens sees to before it verifies.
  for (const Case& c : cases) {
    // The owner matches ignoring case and keeps the credential's spelling.
    ASSERT_TRUE(Tokens({{"ACME", c.token}}).ok());
    hosts_->Wait();
    v1::ForgeHost h = Listed(host_);
    EXPECT_EQ(h.state(), c.state) << c.token;
    EXPECT_EQ(h.detail(), c.detail) << c.token;
    EXPECT_EQ(h.login(), c.login) << c.token;
    EXPECT_TRUE(h.has_checked_at());
    ASSERT_EQ(h.credentials_size(), 1);
    EXPECT_EQ(h.credentials(0).owner(), "Acme");
    // Holds for the refused token too: a refusal changes the state but does not drop a keyring
    // token.
    EXPECT_TRUE(h.credentials(0).loaded());
  }
  std::vector<github::FakeRequest> requests = fake_.Requests();
  // One request per case: a verification asks for the user once and does not repeat a refused
  // request.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("user-agent"), "Corvane/1.0.0");

  // The same token again starts no verification.
  ASSERT_TRUE(Tokens({{"acme", "fine"}}).ok());
  hosts_->Wait();
  // Owner acme maps to Acme, whose held token is already fine, so SetTokens finds no difference
  // and skips it.
  EXPECT_EQ(fake_.Requests().size(), 4u);
}

TEST_F(HostsTest, AppHostWithoutTokensListsWhatTheUserMustDo) {
  Set(v1::FORGE_METHOD_APP);
  EXPECT_EQ(Listed(host_).state(), v1::FORGE_HOST_STATE_NEEDS_APP);
  auto client = hosts_->Forge(ctx::Background(), {host_, "octo", "tool"}, true);
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(errs::Is(client.error(), forge::ErrNoCredential));
  EXPECT_NE(client.error().message().find("the any-owner credential on " + host_ + " is not loaded"),
            std::string::npos);

  // An empty hand-over still counts as one: the application has nothing to give, so the user must
  // sign in rather than open it.
  ASSERT_TRUE(Tokens({}).ok());
  EXPECT_EQ(Listed(host_).state(), v1::FORGE_HOST_STATE_SIGNED_OUT);
  EXPECT_EQ(Listed(host_).detail(),
            "No token in the keyring for this host; sign in or paste a token in Settings → Accounts.");

  // The app method's token is not verified when handed over.
  ASSERT_TRUE(Tokens({{"", "good"}}).ok());
  hosts_->Wait();
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_EQ(Listed(host_).state(), v1::FORGE_HOST_STATE_UNSPECIFIED);
  // The any-owner credential serves an owner that the configuration names nowhere.
  EXPECT_TRUE(hosts_->Forge(ctx::Background(), {host_, "anyone", "tool"}, true).ok());
}

TEST_F(HostsTest, CredentialChangesKeepTokensOfOwnersThatRemain) {
  Set(v1::FORGE_METHOD_TOKENS, {{"a", ""}, {"b", ""}});
  // The fake refuses both ta and tb, but only a, the first changed owner, is verified.
  ASSERT_TRUE(Tokens({{"a", "ta"}, {"b", "tb"}}).ok());
  hosts_->Wait();
  // Kind and method are the same, so Set prunes instead of forgetting: a keeps ta, b goes and c
  // starts without a token.
  Set(v1::FORGE_METHOD_TOKENS, {{"a", ""}, {"c", ""}});
  v1::ForgeHost h = Listed(host_);
  ASSERT_EQ(h.credentials_size(), 2);
  EXPECT_TRUE(h.credentials(0).loaded());   // a
  EXPECT_FALSE(h.credentials(1).loaded());  // c
  EXPECT_EQ(h.state(), v1::FORGE_HOST_STATE_SIGNED_OUT);  // c has no token

  // Owner matching ignores case; an owner with no credential of its own
  // uses none when no any-owner credential exists.
  EXPECT_TRUE(hosts_->Forge(ctx::Background(), {host_, "A", "tool"}, true).ok());
  auto none = hosts_->Forge(ctx::Background(), {host_, "zed", "tool"}, true);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "forge: no credential for host: no credential on " + host_ + " for zed");

  // Another method drops every token and the runtime record.
  Set(v1::FORGE_METHOD_GH);
  Set(v1::FORGE_METHOD_TOKENS, {{"a", ""}});
  // Switching to gh went through ForgetLocked, so returning to tokens with the same owner does not
  // bring ta back.
  EXPECT_FALSE(Listed(host_).credentials(0).loaded());
}

TEST_F(HostsTest, FailedOpReadSignsOutAndWaitsBeforeTheNextRead) {
  // The map is still empty, so op does not know this reference and the first read fails.
  Set(v1::FORGE_METHOD_TOKENS, {{"", "op://vault/github/token"}});
  forge::Repo repo{host_, "octo", "tool"};
  auto client = hosts_->Forge(ctx::Background(), repo, true);
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(errs::Is(client.error(), forge::ErrNoCredential));
  v1::ForgeHost h = Listed(host_);
  EXPECT_EQ(h.state(), v1::FORGE_HOST_STATE_SIGNED_OUT);
  EXPECT_EQ(h.detail(), "1Password could not read the reference for the any-owner credential.");

  // Within the back-off op does not run again.
  client = hosts_->Forge(ctx::Background(), repo, true);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().message().find("failed recently; refresh to read it from 1Password again"),
            std::string::npos);
  // One logged line after two requests shows that the second was answered without running op.
  EXPECT_EQ(ReadOpLog(tmp_ / "op.log"), std::vector<std::string>{"read --no-newline -- op://vault/github/token"});

  // Not interactive: never read.
  hosts_->ForgetRefusals(host_);
  // The refusal was cleared just before, so this error comes from the request not being
  // interactive, not from the back-off.
  client = hosts_->Forge(ctx::Background(), repo, false);
  EXPECT_NE(client.error().message().find("is read from 1Password on the next refresh"), std::string::npos);

  // An explicit refresh reads again; the value is then held.
  testsupport::WriteFile(tmp_ / "op.map", "op://vault/github/token=good\n");
  ASSERT_TRUE(hosts_->Forge(ctx::Background(), repo, true).ok());
  ASSERT_TRUE(hosts_->Forge(ctx::Background(), repo, true).ok());
  // One failed and one successful read: the second of the two calls above used the held value.
  EXPECT_EQ(ReadOpLog(tmp_ / "op.log").size(), 2u);
  h = Listed(host_);
  EXPECT_EQ(h.state(), v1::FORGE_HOST_STATE_UNSPECIFIED);
  EXPECT_TRUE(h.credentials(0).loaded());

  // A refused 1Password token is dropped and blocked like a failed read.
  hosts_->Report(repo, forge::ErrUnauthorized, "");
  h = Listed(host_);
  EXPECT_EQ(h.state(), v1::FORGE_HOST_STATE_TOKEN_EXPIRED);
  EXPECT_FALSE(h.credentials(0).loaded());
  EXPECT_FALSE(hosts_->Forge(ctx::Background(), repo, true).ok());
  // The map still gives a readable value, so the unchanged count shows that the block, not op,
  // made the request fail.
  EXPECT_EQ(ReadOpLog(tmp_ / "op.log").size(), 2u);
}

TEST_F(HostsTest, OpValuesWithANewlineAreRefused) {
  Set(v1::FORGE_METHOD_TOKENS, {{"", "op://vault/github/token"}});
  testsupport::WriteFile(tmp_ / "op.map", "op://vault/github/token=good\n");
  // The fake prints exactly the value: make it end in a newline.
  testsupport::WriteFile(tmp_ / "bin/op", "#!/bin/sh\nprintf 'good\\n'\n");
  auto value = OpRead(ctx::Background(), "op://vault/github/token", {"PATH=" + (tmp_ / "bin")});
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "op returned an empty or malformed value");
  // The environment is empty here, yet the message is about the reference, so its form is checked
  // before op is looked for.
  EXPECT_EQ(OpRead(ctx::Background(), "vault/x", {}).error().message(), "not an op:// reference");
  EXPECT_EQ(OpRead(ctx::Background(), "op://v/x", {"PATH=" + (tmp_ / "nothing")}).error().message(),
            "op is not installed");
}

TEST_F(HostsTest, GhHostWithoutGhIsMissing) {
  Set(v1::FORGE_METHOD_GH);
  // PATH names only the temporary bin folder, which holds op but no gh.
  auto client = hosts_->Forge(ctx::Background(), {host_, "octo", "tool"}, true);
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(errs::Is(client.error(), forge::ErrToolMissing)) << client.error();
  EXPECT_EQ(Listed(host_).state(), v1::FORGE_HOST_STATE_GH_MISSING);
  EXPECT_EQ(Listed(host_).detail(), "The GitHub CLI (gh) is not installed.");
}

TEST(LookPathIn, TakesTheFirstExecutableRegularFile) {
  testsupport::TempDir tmp;
  tmp.Mkdir("a");
  tmp.Mkdir("b");
  tmp.Mkdir("c");
  tmp.Mkdir("a/gh");  // a folder
  tmp.Write("b/gh", "#!/bin/sh\n");  // not executable
  tmp.Write("c/gh", "#!/bin/sh\n");
  chmod((tmp / "c/gh").c_str(), 0755);
  // The second PATH entry has to count, since the first does not lead to c/gh. Within it, the
  // empty elements, the folder a/gh and the file b/gh without execute permission must be passed
  // over before c/gh is taken.
  shellenv::Env env = {"PATH=/nowhere", "PATH=:" + (tmp / "a") + ":" + (tmp / "b") + "::" + (tmp / "c")};
  EXPECT_EQ(LookPathIn("gh", env), tmp / "c/gh");
  // Without a match the bare name comes back rather than an empty string; the same holds below,
  // where there is no PATH at all.
  EXPECT_EQ(LookPathIn("gh", {"PATH=" + (tmp / "a")}), "gh");
  EXPECT_EQ(LookPathIn("gh", {}), "gh");
}

}  // namespace
}  // namespace corvane::forgehosts

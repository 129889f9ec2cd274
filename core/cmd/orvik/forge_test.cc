// The forge hosts through the real daemon and command-line program, in a
// home folder of their own, against the fake GitHub on 127.0.0.1.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/github/fake_github.h"
#include "core/internal/proc/child.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/forge.grpc.pb.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace v1 = corvane::v1;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;
namespace github = corvane::github;
using orvik_test::Home;

// Tokens distinct enough to be looked for in every file of the home.
constexpr char kGood[] = "ghp_e2eGoodSecret";
constexpr char kRevoked[] = "ghp_e2eRevokedSecret";
constexpr char kNarrow[] = "ghp_e2eNarrowSecret";

// The path is checked before the token, so a request for another path gets 404 whatever it
// carries. kRevoked has no branch of its own: like a token nobody issued, it falls through to the
// 401 at the end.
github::FakeReply UserByToken(const github::FakeRequest& r) {
  const std::string body = R"({"login":"octo","name":"Octo Cat","avatar_url":"https://avatars.example/octo"})";
  const std::string auth = r.Header("authorization");
  if (r.target != "/api/v3/user") return {404, {}, "{}"};
  if (auth == std::string("Bearer ") + kGood) return {200, {{"X-OAuth-Scopes", "repo, read:org"}}, body};
  if (auth == std::string("Bearer ") + kNarrow) return {200, {{"X-OAuth-Scopes", "repo"}}, body};
  return {401, {}, R"({"message":"Bad credentials"})"};
}

class ForgeDaemonTest : public ::testing::Test {
 protected:
  ForgeDaemonTest() : fake_(home_.dir.string(), UserByToken) {
    host_ = "127.0.0.1:" + std::to_string(fake_.port());
    // Only the daemon gets this variable: it points the daemon's TLS at the fake's own certificate
    // authority, which no system store knows.
    proc::Command cmd = home_.Command({"daemon"}, {"SSL_CERT_FILE=" + fake_.ca_file()});
    cmd.capture_stdout = false;
    auto child = proc::Child::Start(cmd);
    EXPECT_TRUE(child.ok()) << child.error();
    // EXPECT is used throughout because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. A failed start therefore leaves daemon_ empty and the body runs
    // on.
    if (child.ok()) daemon_.emplace(std::move(*child));
    EXPECT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return home_.Answers(); },
                                       orvik_test::kDaemonStartLimit));
    grpc::ChannelArguments args;
    // gRPC normally shares connections between channels of one process. A local pool gives this
    // channel its own, so no connection state from another channel reaches it.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    channel_ = grpc::CreateCustomChannel("unix://" + home_.Socket().string(), grpc::InsecureChannelCredentials(), args);
  }

  ~ForgeDaemonTest() override {
    channel_.reset();
    home_.KillDaemon();
    daemon_.reset();
  }

  // A ClientContext serves one call only and can be neither copied nor moved, hence a new one on
  // the heap each time. In Call().get() the temporary lives until the full expression ends, which
  // covers a blocking call.
  std::unique_ptr<grpc::ClientContext> Call() {
    auto c = std::make_unique<grpc::ClientContext>();
    c->set_deadline(std::chrono::system_clock::now() + 10s);
    return c;
  }

  v1::ForgeHost Listed() {
    v1::ListForgeHostsResponse resp;
    grpc::Status status = v1::ForgeService::NewStub(channel_)->ListForgeHosts(Call().get(), {}, &resp);
    EXPECT_TRUE(status.ok()) << status.error_message();
    for (const v1::ForgeHost& h : resp.hosts()) {
      if (h.host() == host_) return h;
    }
    return {};
  }

  grpc::Status HandOver(const std::string& token) {
    v1::SetForgeTokensRequest req;
    req.set_host(host_);
    v1::ForgeToken* t = req.add_tokens();
    t->set_owner("octo");
    t->set_token(token);
    v1::SetForgeTokensResponse resp;
    return v1::ForgeService::NewStub(channel_)->SetForgeTokens(Call().get(), req, &resp);
  }

  // The order matters: fake_ is built from home_.dir and so must come after home_, and it is
  // destroyed before the folder's owner.
  Home home_;
  github::FakeGitHub fake_;
  std::string host_;
  std::optional<proc::Child> daemon_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ForgeDaemonTest, HandedOverTokensAreVerifiedAndNeverWritten) {
  auto ls = home_.Orvik({"forge", "ls"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  EXPECT_EQ(ls.out,
            "HOST        KIND    METHOD  STATE       DETAIL\n"
            "github.com  github          not set up  \n");

  // The owner is registered without a token, so the host starts out as NEEDS_APP. HandOver later
  // uses the same owner, octo.
  v1::SetForgeHostRequest set;
  set.set_host(host_);
  set.set_kind(v1::FORGE_KIND_GITHUB);
  set.set_method(v1::FORGE_METHOD_TOKENS);
  set.add_credentials()->set_owner("octo");
  v1::SetForgeHostResponse set_resp;
  ASSERT_TRUE(v1::ForgeService::NewStub(channel_)->SetForgeHost(Call().get(), set, &set_resp).ok());
  EXPECT_EQ(set_resp.host().state(), v1::FORGE_HOST_STATE_NEEDS_APP);

  struct Case {
    const char* token;
    v1::ForgeHostState state;
    std::string detail;
  } cases[] = {
      {kGood, v1::FORGE_HOST_STATE_OK, ""},
      {kRevoked, v1::FORGE_HOST_STATE_TOKEN_EXPIRED, "The octo token was refused; it may have expired or been revoked."},
      {kNarrow, v1::FORGE_HOST_STATE_MISSING_PERMISSION, "The token needs these scopes: read:org"},
  };
  // Each case replaces octo's previous token, and each expected state differs from the one before
  // it (NEEDS_APP, OK, TOKEN_EXPIRED, MISSING_PERMISSION), so the wait cannot succeed on a stale
  // state. The narrow token stays last because the forge ls check further down expects its state.
  for (const Case& c : cases) {
    ASSERT_TRUE(HandOver(c.token).ok());
    EXPECT_TRUE(testsupport::WaitUntil("the token is verified", [&] { return Listed().state() == c.state; }));
    EXPECT_EQ(Listed().detail(), c.detail);
  }
  EXPECT_EQ(Listed().login(), "octo");

  // A bad token is refused without being echoed.
  grpc::Status bad = HandOver(std::string(kGood) + "\n");
  // The message names the owner and the kind of mistake, not the token. The refused token also
  // leaves the stored state alone: forge ls still shows the narrow token's result.
  EXPECT_EQ(bad.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(bad.error_message(),
            "invalid forge configuration: the token for owner \"octo\" is empty or contains spaces or control "
            "characters");

  ls = home_.Orvik({"forge", "ls"});
  EXPECT_NE(ls.out.find(host_ + "  github  tokens  missing permission  The token needs these scopes: read:org"),
            std::string::npos)
      << ls.out;

  // Stop the daemon so that everything it wrote is on disk, then look in
  // every file of the home.
  channel_.reset();
  home_.KillDaemon();
  for (const auto& entry : fs::recursive_directory_iterator(home_.dir)) {
    if (!entry.is_regular_file()) continue;
    std::string content = testsupport::ReadFile(entry.path());
    for (const char* token : {kGood, kRevoked, kNarrow}) {
      EXPECT_EQ(content.find(token), std::string::npos) << token << " in " << entry.path();
    }
  }
  // An empty log would let the search above pass without having looked at anything the daemon
  // logged.
  EXPECT_FALSE(testsupport::ReadFile(home_.Log()).empty());
}

// The daemon is stopped first because orvik starts one on demand when it needs it. One --owner
// with no --ref must be refused before that point, so at the end there is still nothing answering
// on the socket.
TEST_F(ForgeDaemonTest, SetRefusalsComeBeforeAnyConnection) {
  channel_.reset();
  home_.KillDaemon();
  auto r = home_.Orvik({"forge", "set", "github.com", "--method", "op", "--owner", "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvik: --owner and --ref come in pairs: give the same number of each\n");
  EXPECT_FALSE(home_.Answers());
}

}  // namespace

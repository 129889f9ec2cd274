/*
 * Drives a Client through the fixture's transport into fake_, a fake GitHub whose handler each
 * test sets, then checks the results and often the requests that arrived. The request count
 * matters as much as the answer, because it shows when Send tried again, when it did not, and when
 * nothing was sent. Client state carries over between calls, so a test that needs a clean drop set
 * makes a new Client.
 */
#include "core/internal/github/client.h"

#include <gtest/gtest.h>

#include "core/internal/forge/errors.h"
#include "core/internal/github/test_github.h"

namespace corvane::github {
namespace {

using ClientTest = FakeGitHubTest;

// A complaint whose field name, statusCheckRollup, appears only in the message text, so the parser
// has to read it from there.
constexpr char kMissingRollup[] =
    R"({"errors":[{"message":"Field 'statusCheckRollup' doesn't exist on type 'Commit'","locations":[]}]})";

// One answer with more aliases than the queries ask for. b9 lies past the end of every branch list
// used here and zz is no b or n alias, so both must be passed over; n1 is a null pull request.
AnswerJson LookupAnswer() {
  AnswerJson repo = {{"defaultBranchRef", {{"name", "main"}, {"target", {{"oid", std::string(40, 'd')}}}}},
               {"b0", {{"nodes", {PRNode(1, "octo", "MERGED", "2026-03-01T00:00:00Z"),
                                  PRNode(2, "Octo", "OPEN", "2026-02-01T00:00:00Z"),
                                  PRNode(3, "other", "OPEN", "2026-03-05T00:00:00Z")}}}},
               {"b1", {{"nodes", {PRNode(4, "other", "OPEN", "2026-03-05T00:00:00Z")}}}},
               {"n0", PRNode(42, "octo", "OPEN", "2026-01-01T00:00:00Z")},
               {"n1", nullptr},
               {"n2", PRNode(9, "octo", "OPEN", "2026-01-01T00:00:00Z")},
               {"b9", {{"nodes", AnswerJson::array()}}},
               {"zz", nullptr}};
  return {{"data", {{"rateLimit", {{"remaining", 4990}, {"resetAt", "2026-03-10T13:00:00Z"}}}, {"repository", repo}}},
          {"errors", {{{"type", "NOT_FOUND"}, {"message", "gone"}, {"path", {"repository", "n2"}}}}}};
}

TEST_F(ClientTest, FetchSendsTheExactDocumentAndHeaders) {
  fake_.SetHandler([](const FakeRequest&) { return Ok(LookupAnswer()); });
  Client client(Transport(), "ghe.example");
  forge::Query q{{"ghe.example", "octo", "tool"}, "octo", {"feature", "other"}, {42, 7, 8}};
  auto got = client.Fetch(ctx::Background(), q);
  ASSERT_TRUE(got.ok()) << got.error();

  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/graphql");
  EXPECT_EQ(r.Header("Authorization"), "Bearer ghp_s3cretT0ken");
  EXPECT_EQ(r.Header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(r.Header("X-GitHub-Api-Version"), "2026-03-10");
  EXPECT_EQ(r.Header("User-Agent"), "Corvane/test");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // A new client has dropped nothing, so an empty drop set gives the document it sent. The body is
  // compared as text, which also fixes the order of the variables: b0, b1, name, owner.
  Document doc = BuildQuery({}, q);
  std::string want = R"({"query":)" + AnswerJson(doc.text).dump() +
                     R"(,"variables":{"b0":"feature","b1":"other","name":"tool","owner":"octo"}})";
  EXPECT_EQ(r.body, want);

  EXPECT_EQ(got->default_branch, "main");
  EXPECT_EQ(got->default_head, std::string(40, 'd'));
  EXPECT_EQ(got->rate.remaining, 4990);
  // For feature, #3 is the newest but comes from another owner, and "Octo" matches octo despite
  // its case, which leaves #1 and #2. The branch other has only a foreign pull request and so no
  // entry.
  ASSERT_EQ(got->by_branch.size(), 1u);
  EXPECT_EQ(got->by_branch.at("feature").number, 2);  // open before the later merged one
  ASSERT_EQ(got->by_number.size(), 1u);
  EXPECT_EQ(got->by_number.at(42).number, 42);  // 7 unknown, 8 voided by its error
}

// Without an owner to compare with, none of the three pull requests under b0 may be picked, so the
// branch gets no entry and the call still succeeds.
TEST_F(ClientTest, EmptyHeadOwnerFindsNoBranches) {
  fake_.SetHandler([](const FakeRequest&) { return Ok(LookupAnswer()); });
  Client client(Transport(), "ghe.example");
  auto got = client.Fetch(ctx::Background(), forge::Query{{"ghe.example", "octo", "tool"}, "", {"feature"}, {}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->by_branch.empty());
}

TEST_F(ClientTest, HostWithoutRollupCostsOneFailedRequestPerClient) {
  // Complains as long as the document still names the field, so a proper answer can come only
  // after the client has dropped it.
  fake_.SetHandler([](const FakeRequest& r) {
    if (Body(r)["query"].get<std::string>().find("statusCheckRollup") != std::string::npos) {
      return FakeReply{200, {}, kMissingRollup};
    }
    return Ok(LookupAnswer());
  });
  forge::Query q{{"ghe.example", "octo", "tool"}, "octo", {"feature"}, {}};
  Client client(Transport(), "ghe.example");
  for (int i = 0; i < 3; i++) {
    auto got = client.Fetch(ctx::Background(), q);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->by_branch.at("feature").ci.state, forge::CIState::kNone);
  }
  // The first Fetch takes two requests, the refused one and its retry, and the next two take one
  // each: 2 + 1 + 1 = 4. ListOpen then shares the same drop set and adds just one.
  EXPECT_EQ(fake_.Requests().size(), 4u);
  EXPECT_EQ(client.Dropped(), (DropSet{"statusCheckRollup"}));
  auto lists = client.ListOpen(ctx::Background(), {"ghe.example", "octo", "tool"}, "octo");
  ASSERT_TRUE(lists.ok()) << lists.error();
  EXPECT_EQ(fake_.Requests().size(), 5u);

  fake_.ClearRequests();
  Client fresh(Transport(), "ghe.example");
  ASSERT_TRUE(fresh.Fetch(ctx::Background(), q).ok());
  EXPECT_EQ(fake_.Requests().size(), 2u);
}

// The host complains even after the field is gone, so the retry fails too and there is no third
// request.
TEST_F(ClientTest, SecondComplaintFails) {
  fake_.SetHandler([](const FakeRequest&) { return FakeReply{200, {}, kMissingRollup}; });
  Client client(Transport(), "ghe.example");
  auto got = client.Fetch(ctx::Background(), forge::Query{{"ghe.example", "octo", "tool"}, "octo", {"x"}, {}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "github: fields not supported: statusCheckRollup");
  EXPECT_EQ(fake_.Requests().size(), 2u);
}

TEST_F(ClientTest, MalformedAnswer) {
  fake_.SetHandler([](const FakeRequest&) { return FakeReply{200, {}, "{\"data\": "}; });
  Client client(Transport(), "ghe.example");
  auto got = client.Fetch(ctx::Background(), forge::Query{{"ghe.example", "octo", "tool"}, "octo", {}, {}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "github: decode response: invalid JSON");
}

TEST_F(ClientTest, ListOpen) {
  // The answer has no mine alias, which ListOpen takes as an empty list. Under all, the count of
  // 99 is the host's own and the empty object is left out of the items, so the total and the
  // number of items differ.
  fake_.SetHandler([](const FakeRequest&) {
    return Ok({{"data",
                {{"rateLimit", {{"remaining", 10}, {"resetAt", "2026-03-10T13:00:00Z"}}},
                 {"repository", {{"defaultBranchRef", {{"name", "trunk"}}}}},
                 {"rr", {{"issueCount", 1}, {"nodes", {PRNode(5, "a", "OPEN", "2026-01-01T00:00:00Z")}}}},
                 {"all", {{"issueCount", 99}, {"nodes", {AnswerJson::object(), PRNode(6, "b", "OPEN", "2026-01-01T00:00:00Z")}}}}}}});
  });
  Client client(Transport(), "ghe.example");
  auto bad = client.ListOpen(ctx::Background(), {"ghe.example", "octo", "tool"}, "");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(errs::Is(bad.error(), forge::ErrInvalidQuery));
  EXPECT_TRUE(fake_.Requests().empty());

  auto got = client.ListOpen(ctx::Background(), {"ghe.example", "octo", "tool"}, "mona");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->default_branch, "trunk");
  EXPECT_EQ(got->rate.remaining, 10);
  EXPECT_EQ(got->review_requested.total, 1);
  EXPECT_EQ(got->mine.total, 0);
  EXPECT_EQ(got->all.total, 99);
  ASSERT_EQ(got->all.items.size(), 1u);
  EXPECT_EQ(got->all.items[0].number, 6);
  EXPECT_EQ(Body(fake_.Requests()[0])["variables"]["qm"], "repo:octo/tool is:pr is:open author:mona");
}

// The blank in "my org" has to be encoded in the path, and a 404 has to become ErrStacksDisabled
// rather than a plain failure.
TEST_F(ClientTest, StacksPathAndAnswers) {
  fake_.SetHandler([](const FakeRequest& r) {
    if (r.target.find("/gone/") != std::string::npos) return FakeReply{404, {}, "{}"};
    return FakeReply{200, {}, R"([{"number":3,"open":true,"base":{"ref":"main"},"pull_requests":[]}])"};
  });
  Client client(Transport(), "ghe.example");
  auto got = client.Stacks(ctx::Background(), {"ghe.example", "my org", "tool"}, 5);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)->number, 3);
  EXPECT_EQ(fake_.Requests()[0].method, "GET");
  EXPECT_EQ(fake_.Requests()[0].target, "/api/v3/repos/my%20org/tool/stacks?pull_request=5");
  EXPECT_FALSE(fake_.Requests()[0].HasHeader("Content-Type"));
  auto gone = client.Stacks(ctx::Background(), {"ghe.example", "gone", "tool"}, 5);
  EXPECT_TRUE(errs::Is(gone.error(), forge::ErrStacksDisabled)) << gone.error();
}

// Three calls on one client: the first answer carries both headers, the second neither, and the
// third is a 401.
TEST_F(ClientTest, AccountScopesAndTokenExpiry) {
  int call = 0;
  fake_.SetHandler([&](const FakeRequest&) {
    call++;
    FakeReply reply{200, {}, R"({"login":"octo","name":"Octo Cat","avatar_url":"http://avatars/1"})"};
    if (call == 1) {
      reply.headers = {{"X-OAuth-Scopes", "repo, read:org"},
                       {"GitHub-Authentication-Token-Expiration", "2026-03-10 12:00:00 UTC"}};
    }
    if (call == 3) reply.status = 401;
    return reply;
  });
  Client client(Transport(), "ghe.example");
  auto first = client.FetchAccount(ctx::Background());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->login, "octo");
  EXPECT_EQ(first->name, "Octo Cat");
  EXPECT_EQ(first->avatar_url, "");
  EXPECT_EQ(first->scopes, (std::vector<std::string>{"repo", "read:org"}));
  EXPECT_TRUE(first->classic_token);
  // 1773144000 is 2026-03-10 12:00:00 UTC, the time in the header.
  EXPECT_EQ(client.TokenExpires(), clock::Time::FromUnix(1773144000, 0));
  auto second = client.FetchAccount(ctx::Background());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->classic_token);
  EXPECT_TRUE(second->scopes.empty());
  // Scopes follow the latest answer, but the expiry stays, since an answer without one does not
  // reset it.
  EXPECT_EQ(client.TokenExpires(), clock::Time::FromUnix(1773144000, 0));
  auto third = client.FetchAccount(ctx::Background());
  EXPECT_TRUE(errs::Is(third.error(), forge::ErrUnauthorized));
  EXPECT_EQ(fake_.Requests()[0].target, "/api/v3/user");
}

TEST_F(ClientTest, Viewer) {
  fake_.SetHandler([](const FakeRequest& r) {
    // Only the exact query with no variables member gets a login, so an empty variable map has to
    // be left out of the body.
    if (Body(r)["query"] == "query { viewer { login } }" && !Body(r).contains("variables")) {
      return FakeReply{200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
    }
    return FakeReply{200, {}, R"({"data":{"viewer":null}})"};
  });
  auto t = Transport();
  auto login = Viewer(ctx::Background(), *t);
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(*login, "octo");
  fake_.SetHandler([](const FakeRequest&) { return FakeReply{200, {}, R"({"data":{"viewer":null}})"}; });
  Client client(t, "ghe.example");
  EXPECT_EQ(client.Viewer(ctx::Background()).error().message(), "github: response has no viewer login");
  fake_.SetHandler([](const FakeRequest&) {
    return FakeReply{200, {}, R"({"errors":[{"type":"FORBIDDEN","message":"Resource not accessible"}]})"};
  });
  // A FORBIDDEN entry inside a 200 answer must reach the caller as the permission error.
  EXPECT_TRUE(errs::Is(client.Viewer(ctx::Background()).error(), forge::ErrMissingPermission));
}

}  // namespace
}  // namespace corvane::github

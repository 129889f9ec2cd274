// 100 lookups of 50 aliases each through the GitHub client over HTTPS,
// against the fake GitHub, beside the curl program sending the same 100
// requests from one process over one kept-alive connection. Prints both
// times (best of five rounds) and their ratio; the goal is at most 1.5.
//
//   build/bench/bench/forge_http_bench
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/internal/github/client.h"
#include "core/internal/github/fake_github.h"
#include "core/internal/github/http_transport.h"
#include "core/internal/proc/child.h"
#include "core/internal/testsupport/temp_dir.h"

namespace {

using namespace corvane;
using Json = nlohmann::json;

constexpr int kRequests = 100;
// One count for both sides: Answer puts this many aliases in the reply, main asks for this many
// branches, and a lookup with any other number of results ends the run.
constexpr int kAliases = 50;
constexpr int kRounds = 5;

// One pull request with two checks, one of each kind. The branch name comes from n, so Node(1) has
// headRefName "branch-1".
Json Node(int n) {
  Json checks = Json::array();
  checks.push_back({{"__typename", "CheckRun"},
                    {"name", "build"},
                    {"status", "COMPLETED"},
                    {"conclusion", "SUCCESS"},
                    {"detailsUrl", "https://ci.example/1"}});
  checks.push_back({{"__typename", "StatusContext"},
                    {"context", "deploy"},
                    {"state", "SUCCESS"},
                    {"targetUrl", "https://deploy.example/1"}});
  Json rollup = {{"state", "SUCCESS"}, {"contexts", {{"nodes", checks}}}};
  Json commit = {{"commit", {{"statusCheckRollup", rollup}}}};
  return Json{{"number", n},
              {"url", fmt::format("https://github.com/octo/tool/pull/{}", n)},
              {"title", fmt::format("Pull request {}", n)},
              {"state", "OPEN"},
              {"isDraft", false},
              {"mergeable", "MERGEABLE"},
              {"mergeStateStatus", "CLEAN"},
              {"reviewDecision", "APPROVED"},
              {"baseRefName", "main"},
              {"headRefName", fmt::format("branch-{}", n)},
              {"headRefOid", std::string(40, 'c')},
              {"headRepositoryOwner", {{"login", "octo"}}},
              {"author", {{"login", "octo"}}},
              {"isCrossRepository", false},
              {"additions", 10},
              {"deletions", 3},
              {"createdAt", "2026-03-01T00:00:00Z"},
              {"mergedAt", nullptr},
              {"closedAt", nullptr},
              {"commits", {{"nodes", Json::array({commit})}}}};
}

// Makes the reply once, as text, so that no JSON is assembled while the clock runs. Alias b0 holds
// Node(1), whose "branch-1" is the first branch main puts in the query, and b49 holds "branch-50";
// the numbering here and in main must change together.
std::string Answer() {
  Json repo = {{"defaultBranchRef", {{"name", "main"}, {"target", {{"oid", std::string(40, 'd')}}}}}};
  for (int i = 0; i < kAliases; i++) repo[fmt::format("b{}", i)] = {{"nodes", {Node(i + 1)}}};
  return Json{{"data", {{"rateLimit", {{"remaining", 4990}, {"resetAt", "2026-03-10T13:00:00Z"}}}, {"repository", repo}}}}
      .dump();
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  testsupport::TempDir temp;
  const std::string dir = temp.path();
  const std::string answer = Answer();
  // Each request gets the same answer whatever it asks, so both programs receive the same body.
  // The lambda holds answer by reference, so answer must be declared before fake and outlive it.
  github::FakeGitHub fake(dir, [&](const github::FakeRequest&) { return github::FakeReply{200, {}, answer}; });

  forge::Query q{{"ghe.example", "octo", "tool"}, "octo", {}, {}};
  for (int i = 0; i < kAliases; i++) q.branches.push_back(fmt::format("branch-{}", i + 1));
  std::string token = "ghp_benchmarktoken";

  auto http = std::make_shared<github::HttpClient>(github::HttpClient::Options{.ca_file = fake.ca_file()});
  // base_url points the transport at the fake, while host keeps the name used in the query and the
  // client. The token lambda refers to the local variable, which must outlive the transport.
  auto transport = std::make_shared<github::HTTPTransport>(github::HTTPTransport::Options{
      .host = "ghe.example",
      .token = [&] { return std::pair(token, true); },
      .client = http,
      .user_agent = "Corvane/bench",
      .base_url = fake.url()});
  github::Client client(transport, "ghe.example");

  // The request the client sends, for curl to send too.
  fake.ClearRequests();
  // This untimed lookup supplies the body curl will send. The requests were cleared just before
  // it, so index 0 below is this one. A connection opened here is not counted in round 1.
  if (auto r = client.Fetch(ctx::Background(), q); !r.ok() || r->by_branch.size() != kAliases) {
    fprintf(stderr, "lookup failed\n");
    return 1;
  }
  const std::string body = fake.Requests().at(0).body;
  {
    // This stream is a temporary and closes at the end of its statement; config closes at the end
    // of the block. Both files are therefore flushed before curl reads them.
    std::ofstream(dir + "/body.json") << body;
    std::ofstream config(dir + "/curl.cfg");
    for (int i = 0; i < kRequests; i++) {
      // In a curl configuration, next begins a request with its own options, so the URL, body and
      // headers are written again for each. The first needs none: 100 requests have 99 separators.
      if (i > 0) config << "next\n";
      config << "url = \"" << fake.url() << "/api/graphql\"\n"
             << "data-binary = \"@" << dir << "/body.json\"\n"
             << "header = \"Authorization: Bearer " << token << "\"\n"
             << "header = \"Accept: application/vnd.github+json\"\n"
             << "header = \"X-GitHub-Api-Version: 2026-03-10\"\n"
             << "header = \"Content-Type: application/json\"\n"
             << "user-agent = \"Corvane/bench\"\n"
             << "cacert = \"" << fake.ca_file() << "\"\n"
             << "silent\nshow-error\nfail\n"
             << "output = \"/dev/null\"\n";
    }
  }

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; round++) {
    int before = fake.Connections();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; i++) {
      auto r = client.Fetch(ctx::Background(), q);
      if (!r.ok() || r->by_branch.size() != kAliases) {
        fprintf(stderr, "lookup failed: %s\n", r.ok() ? "aliases missing" : r.error().message().c_str());
        return 1;
      }
    }
    ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
    int client_connections = fake.Connections() - before;

    before = fake.Connections();
    proc::Command cmd;
    cmd.args = {"curl", "-K", dir + "/curl.cfg"};
    start = std::chrono::steady_clock::now();
    // The time covers curl's whole life: starting, reading its configuration, connecting and 100
    // requests. The client's time has no process start in it, but does include turning each answer
    // into by_branch.
    proc::Outcome out = proc::Run(ctx::Background(), cmd);
    theirs.push_back(Seconds(std::chrono::steady_clock::now() - start));
    if (!out.error.ok()) {
      fprintf(stderr, "curl failed: %s %s\n", out.error.message().c_str(), out.err.c_str());
      return 1;
    }
    printf("round %d: client %.1f ms (%d new connection), curl %.1f ms (%d new connection)\n", round + 1,
           ours.back() * 1e3, client_connections, theirs.back() * 1e3, fake.Connections() - before);
  }
  // The fastest round is the one least disturbed by other work on the machine. kRounds must be at
  // least 1, since min_element of an empty range cannot be dereferenced.
  double best_ours = *std::min_element(ours.begin(), ours.end());
  double best_curl = *std::min_element(theirs.begin(), theirs.end());
  // The goal is printed, not enforced: 45 ms against 25 ms prints a ratio of 1.80 and main still
  // returns 0.
  printf("%d lookups of %d aliases (answer %zu bytes): client %.1f ms, curl %.1f ms, ratio %.2f (goal <= 1.5)\n",
         kRequests, kAliases, answer.size(), best_ours * 1e3, best_curl * 1e3, best_ours / best_curl);
  return 0;
}

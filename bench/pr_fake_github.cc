// A fake GitHub for bench/pr_ls_bench.sh: the repository octo/tool with 30
// open pull requests (10 by the viewer "octo", 5 asking for its review),
// reached through the fake gh.
//
//   pr_fake_github <dir>
//
// Makes the test CA and the fake gh in <dir>, then writes the server's URL
// to <dir>/url and serves until SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/internal/github/fake_github.h"

namespace {

using Json = nlohmann::json;
using corvane::github::FakeReply;
using corvane::github::FakeRequest;

constexpr int kOpen = 30;

std::string Created(int n) {
  char text[32];
  snprintf(text, sizeof text, "2026-01-%02dT00:00:00Z", n % 28 + 1);
  return text;
}

Json Node(int n) {
  const std::string author = n % 3 == 0 ? "octo" : "mona";
  return Json{{"number", n},
              {"url", "https://github.com/octo/tool/pull/" + std::to_string(n)},
              {"title", "Change number " + std::to_string(n)},
              {"state", "OPEN"},
              {"isDraft", n % 7 == 0},
              {"mergeable", "MERGEABLE"},
              {"baseRefName", "main"},
              {"headRefName", "topic-" + std::to_string(n)},
              {"headRefOid", std::string(40, 'c')},
              {"headRepositoryOwner", {{"login", "octo"}}},
              {"author", {{"login", author}}},
              {"isCrossRepository", false},
              {"additions", n * 3},
              {"deletions", n},
              {"createdAt", Created(n)},
              {"mergedAt", nullptr},
              {"closedAt", nullptr}};
}

Json Lists() {
  Json all = Json::array(), mine = Json::array(), review = Json::array();
  for (int n = 1; n <= kOpen; n++) {
    all.push_back(Node(n));
    if (n % 3 == 0) mine.push_back(Node(n));
    if (n % 6 == 1) review.push_back(Node(n));
  }
  auto list = [](const Json& nodes) { return Json{{"issueCount", nodes.size()}, {"nodes", nodes}}; };
  return Json{{"data",
               {{"rateLimit", {{"remaining", 4900}, {"resetAt", "2099-01-01T00:00:00Z"}}},
                {"repository", {{"defaultBranchRef", {{"name", "main"}}}}},
                {"rr", list(review)},
                {"mine", list(mine)},
                {"all", list(all)}}}};
}

FakeReply Answer(const FakeRequest& r) {
  if (!r.gh_args.empty() && r.gh_args[0] == "--version") return FakeReply{200, {}, "gh version 2.40.1 (2023-12-13)\n"};
  if (r.target != "/graphql") return FakeReply{200, {}, ""};  // gh auth status
  Json body = Json::parse(r.body, nullptr, false);
  const std::string query = body.value("query", "");
  if (query.find("viewer") != std::string::npos) return FakeReply{200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
  if (body.contains("variables") && body["variables"].contains("qa")) return FakeReply{200, {}, Lists().dump()};
  return FakeReply{200, {}, R"({"data":{}})"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pr_fake_github <dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts

  corvane::github::FakeGitHub github(dir, Answer);
  corvane::github::WriteFakeGh(dir);
  {
    std::ofstream f(dir + "/url.tmp");
    f << github.url() << "\n";
  }
  std::filesystem::rename(dir + "/url.tmp", dir + "/url");
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

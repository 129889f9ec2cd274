// A fake GitHub for bench/pr_ls_bench.sh and bench/pr_list_bench.sh: the
// repository octo/tool with <open> open pull requests (30 unless given; a
// third by the viewer "octo", a sixth asking for its review), reached
// through the fake gh. Like GitHub's search, each list holds at most the
// first: the query asks for, with the full count beside it.
//
//   pr_fake_github <dir> [open]
//
// Makes the test CA and the fake gh in <dir>, then writes the server's URL
// to <dir>/url and serves until SIGTERM or SIGINT. Each answer to the lists'
// query adds a line to <dir>/lists.log.
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "core/internal/github/fake_github.h"

namespace {

using Json = nlohmann::json;
using corvane::github::FakeReply;
using corvane::github::FakeRequest;

int open_count = 30;
std::string lists_log;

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

// The lists as the search answers them: at most first nodes of each.
Json Lists(size_t first) {
  Json all = Json::array(), mine = Json::array(), review = Json::array();
  size_t all_count = 0, mine_count = 0, review_count = 0;
  auto add = [first](Json& nodes, size_t& count, int n) {
    if (count++ < first) nodes.push_back(Node(n));
  };
  for (int n = 1; n <= open_count; n++) {
    add(all, all_count, n);
    if (n % 3 == 0) add(mine, mine_count, n);
    if (n % 6 == 1) add(review, review_count, n);
  }
  auto list = [](const Json& nodes, size_t count) { return Json{{"issueCount", count}, {"nodes", nodes}}; };
  return Json{{"data",
               {{"rateLimit", {{"remaining", 4900}, {"resetAt", "2099-01-01T00:00:00Z"}}},
                {"repository", {{"defaultBranchRef", {{"name", "main"}}}}},
                {"rr", list(review, review_count)},
                {"mine", list(mine, mine_count)},
                {"all", list(all, all_count)}}}};
}

FakeReply Answer(const FakeRequest& r) {
  if (!r.gh_args.empty() && r.gh_args[0] == "--version") return FakeReply{200, {}, "gh version 2.40.1 (2023-12-13)\n"};
  if (r.target != "/graphql") return FakeReply{200, {}, ""};  // gh auth status
  Json body = Json::parse(r.body, nullptr, false);
  const std::string query = body.value("query", "");
  if (query.find("viewer") != std::string::npos) return FakeReply{200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
  if (body.contains("variables") && body["variables"].contains("qa")) {
    static const std::regex first_of_search(R"(type: ISSUE, first: (\d+))");
    std::smatch m;
    const size_t first = std::regex_search(query, m, first_of_search) ? std::stoul(m[1].str()) : 100;
    std::ofstream(lists_log, std::ios::app) << "lists\n";
    return FakeReply{200, {}, Lists(first).dump()};
  }
  return FakeReply{200, {}, R"({"data":{}})"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: pr_fake_github <dir> [open]\n");
    return 2;
  }
  const std::string dir = argv[1];
  lists_log = dir + "/lists.log";
  if (argc == 3) {
    open_count = atoi(argv[2]);
    if (open_count < 0) {
      fprintf(stderr, "pr_fake_github: open must be 0 or more\n");
      return 2;
    }
  }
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

// For this package's tests: a fake GitHub with an HTTPS client that trusts
// it, and answers in GitHub's shapes.
#ifndef CORVANE_GITHUB_TEST_GITHUB_H_
#define CORVANE_GITHUB_TEST_GITHUB_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/internal/github/answer.h"
#include "core/internal/github/fake_github.h"
#include "core/internal/github/http_transport.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::github {

// The answers the fake sends, built as trees.
using AnswerJson = nlohmann::json;

class FakeGitHubTest : public ::testing::Test {
 protected:
  // A transport to the fake for host, with token_ as its token.
  std::shared_ptr<HTTPTransport> Transport(const std::string& host = "ghe.example") {
    return std::make_shared<HTTPTransport>(HTTPTransport::Options{
        .host = host,
        .token = [this] { return std::pair(token_, !token_.empty()); },
        .client = http_,
        .user_agent = "Corvane/test",
        .base_url = fake_.url()});
  }

  // The request's body as JSON.
  static AnswerJson Body(const FakeRequest& r) { return AnswerJson::parse(r.body); }

  static FakeReply Ok(const AnswerJson& body) { return FakeReply{200, {}, body.dump()}; }

  testsupport::TempDir dir_;
  FakeGitHub fake_{dir_.path(), nullptr};
  std::shared_ptr<HttpClient> http_ = std::make_shared<HttpClient>(HttpClient::Options{.ca_file = fake_.ca_file()});
  std::string token_ = "ghp_s3cretT0ken";
};

// A pull-request node as GitHub answers the fragment.
inline AnswerJson PRNode(int64_t number, const std::string& owner, const std::string& state, const std::string& created) {
  return AnswerJson{{"number", number},
              {"url", "https://github.com/octo/tool/pull/" + std::to_string(number)},
              {"title", "PR " + std::to_string(number)},
              {"state", state},
              {"isDraft", false},
              {"mergeable", "MERGEABLE"},
              {"baseRefName", "main"},
              {"headRefName", "feature"},
              {"headRefOid", std::string(40, 'c')},
              {"headRepositoryOwner", {{"login", owner}}},
              {"author", {{"login", owner}}},
              {"isCrossRepository", false},
              {"additions", 1},
              {"deletions", 1},
              {"createdAt", created},
              {"mergedAt", nullptr},
              {"closedAt", nullptr}};
}

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_TEST_GITHUB_H_

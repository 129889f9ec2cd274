/*
 * Runs Prices against a local HTTP server whose status and body the tests choose, with a clock
 * that moves only when a test moves it. One test follows a download through a not-modified answer,
 * a refusal and a restart on the same folder; others cover rejected bodies, a corrupt stored file,
 * a cancelled context and the timing of checks. The server's handler and the test body share the
 * answer and the recorded entity tags under one mutex. The last test needs no server and checks
 * the error text and the status file format.
 */
#include "core/internal/daemon/prices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "core/internal/pricing/price_file.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/http_server.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

// Three models for each provider, and the tests expect all six to survive the filter, "gpt-c" with
// its mode "responses" included. A body with 1 Anthropic and 0 OpenAI models is refused as
// incomplete, so cutting entries here can turn good downloads into failures.
constexpr char kFile[] = R"({
  "claude-a": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05},
  "claude-b": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06},
  "claude-c": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06},
  "gpt-a": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 2e-06},
  "gpt-b": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 2e-06},
  "gpt-c": {"litellm_provider": "openai", "mode": "responses", "input_cost_per_token": 1e-06, "output_cost_per_token": 2e-06}
})";

class PricesTest : public ::testing::Test {
 protected:
  PricesTest()
      : server_([this](const HttpRequest& r) {
          std::lock_guard lock(mu_);
          // A request without the header is recorded as an empty string, so the list has one entry
          // per request and shows which ones were conditional.
          etags_.push_back(r.Headers.count("if-none-match") ? r.Headers.at("if-none-match") : "");
          // The 304 carries no entity tag, so a tag still present in the status afterwards must
          // come from the earlier 200.
          if (status_ == 304) return HttpResponse{.Status = 304, .Headers = {}, .Body = ""};
          return HttpResponse{.Status = status_, .Headers = {{"ETag", "\"e1\""}}, .Body = body_};
        }) {}

  // Each call opens the same folder, so a second call in one test stands for a restart of the
  // daemon. Auto stays empty, which counts as on, and Now reads now_ at each call, so assigning
  // now_ moves the time for existing objects too.
  std::unique_ptr<Prices> New() {
    PricesOptions o;
    o.Log = log::Logger();
    o.Dir = dir_ / "prices";
    o.Fetcher = pricing::Fetcher{.URL = server_.URL("/p.json"), .UserAgent = "Corvane/test", .TimeLimit = {}};
    o.Now = [this] { return now_; };
    auto p = Prices::New(std::move(o));
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? std::move(*p) : nullptr;
  }

  void Serve(int status, std::string body = kFile) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  testsupport::TempDir dir_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = kFile;
  std::vector<std::string> etags_;
  clock::Time now_ = clock::Time::FromUnix(1767225600, 0);
  // Declared last so that it is built after the fields its handler uses and destroyed before them.
  testsupport::HttpServer server_;
};

TEST_F(PricesTest, DownloadThenNotModifiedThenRestart) {
  auto p = New();
  EXPECT_EQ(p->Current().Source, "builtin");
  EXPECT_EQ(p->Proto().models(), static_cast<int32_t>(pricing::Builtin().Models.size()));

  ASSERT_TRUE(p->Update(ctx::Background()).ok());
  EXPECT_EQ(p->Current().Source, "downloaded");
  EXPECT_EQ(p->Proto().models(), 6);
  EXPECT_EQ(p->Status().ETag, "\"e1\"");
  EXPECT_EQ(testsupport::FileMode(dir_ / "prices/litellm.json"), 0600);
  EXPECT_EQ(testsupport::FileMode(dir_ / "prices/status.json"), 0600);
  EXPECT_EQ(testsupport::FileMode(dir_ / "prices"), 0700);

  // Not modified: the table stays, the times move on, the file is not
  // written again.
  testsupport::WriteFile(dir_ / "prices/litellm.json", *pricing::Filter(kFile) + " ");
  Serve(304);
  // The clock moves so that the times checked below can't be those of the first download.
  now_ = now_.Add(2h);
  ASSERT_TRUE(p->Update(ctx::Background()).ok());
  EXPECT_EQ(p->Status().UpdatedAt, now_);
  EXPECT_EQ(p->Status().LastAttempt, now_);
  // The extra space is harmless JSON that Filter would not write, so its survival shows that the
  // file was left alone.
  EXPECT_EQ(testsupport::ReadFile(dir_ / "prices/litellm.json"), *pricing::Filter(kFile) + " ");
  {
    std::lock_guard lock(mu_);
    // The first request had no tag to send; the second sent back the one stored from the first
    // answer, quotes included.
    EXPECT_EQ(etags_, (std::vector<std::string>{"", "\"e1\""}));
  }

  // A refused answer keeps the table and records why.
  Serve(404);
  errs::Error err = p->Update(ctx::Background());
  EXPECT_EQ(err.message(), "price download: HTTP 404 Not Found");
  EXPECT_EQ(p->Proto().models(), 6);
  EXPECT_EQ(p->Status().LastError, "price download: HTTP 404 Not Found");

  // The next start goes on with the stored table and status.
  auto again = New();
  EXPECT_EQ(again->Current().Source, "downloaded");
  EXPECT_EQ(again->Current().UpdatedAt, p->Status().UpdatedAt);
  EXPECT_EQ(again->Status().ETag, "\"e1\"");
  // The error outlives the restart because a failed update saves the status as well.
  EXPECT_EQ(again->Status().LastError, "price download: HTTP 404 Not Found");
}

TEST_F(PricesTest, BadAnswersAndStoredFiles) {
  auto p = New();
  Serve(200, R"({"claude-a": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06,
                 "output_cost_per_token": 1e-06}})");
  EXPECT_EQ(p->Update(ctx::Background()).message(), "price file looks incomplete: 1 Anthropic and 0 OpenAI models");
  Serve(200, "[1, 2]");
  EXPECT_EQ(p->Update(ctx::Background()).message(), "price file is not a JSON object of models");
  // Nothing was downloaded yet, so no tag was sent and a 304 has no table to confirm; it counts as
  // a failure.
  Serve(304);
  EXPECT_EQ(p->Update(ctx::Background()).message(), "price download: not modified, but nothing was asked for");
  EXPECT_EQ(p->Current().Source, "builtin");

  // A corrupt stored file: the built-in table, and no pause before the
  // next check.
  testsupport::WriteFile(dir_ / "prices/litellm.json", "{");
  auto restarted = New();
  EXPECT_EQ(restarted->Current().Source, "builtin");
  // The failed updates above had stored an attempt time, so zero means that it was dropped along
  // with the unreadable table.
  EXPECT_TRUE(restarted->Status().LastAttempt.IsZero());

  auto [done, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  clock::Time attempt = p->Status().LastAttempt;
  EXPECT_TRUE(errs::Is(p->Update(done), ctx::ErrCanceled));
  EXPECT_EQ(p->Status().LastAttempt, attempt);
}

TEST_F(PricesTest, CheckDueRetriesHourly) {
  Serve(500);
  auto p = New();
  p->CheckDue(ctx::Background());
  EXPECT_EQ(server_.Requests(), 1);
  now_ = now_.Add(59min);
  p->CheckDue(ctx::Background());
  EXPECT_EQ(server_.Requests(), 1);
  // 59 + 1 minutes after the failure the hour is full, and the check downloads again.
  now_ = now_.Add(1min);
  Serve(200);
  p->CheckDue(ctx::Background());
  EXPECT_EQ(server_.Requests(), 2);
  EXPECT_EQ(p->Current().Source, "downloaded");
  // The table is now 23 hours old, short of a day, so its age holds the download back although the
  // last attempt is far more than an hour ago.
  now_ = now_.Add(23h);
  p->CheckDue(ctx::Background());
  EXPECT_EQ(server_.Requests(), 2);
}

TEST(PriceStatusText, ErrorsAndFile) {
  // The newline becomes a backslash and an n, a backslash is doubled, and quotes stay as they are.
  EXPECT_EQ(ErrorText(errs::New("a\nb \"c\" \\")), "a\\nb \"c\" \\\\");
  std::string text = ErrorText(errs::New(std::string(300, 'x')));
  // 199 letters and the ellipsis make 200 characters; the ellipsis takes three bytes in UTF-8, so
  // the limit counts characters, not bytes.
  EXPECT_EQ(text, std::string(199, 'x') + "\u2026");

  pricing::Status s;
  // Fields that are not set are left out of the file, and reading it back gives them as zero or
  // empty.
  EXPECT_EQ(pricing::FormatStatus(s), "{\n  \"source\": \"builtin\"\n}\n");
  s.Source = "downloaded";
  s.ETag = "\"e\"";
  s.UpdatedAt = clock::Time::FromUnix(1767225600, 0);
  s.LastError = "boom";
  auto back = pricing::ParseStatus(pricing::FormatStatus(s));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->Source, "downloaded");
  EXPECT_EQ(back->ETag, "\"e\"");
  EXPECT_EQ(back->UpdatedAt, s.UpdatedAt);
  EXPECT_TRUE(back->LastAttempt.IsZero());
  EXPECT_EQ(back->LastError, "boom");
  // Valid JSON is not enough: null is no object, and a source must be one of the known words.
  EXPECT_FALSE(pricing::ParseStatus("null").ok());
  EXPECT_FALSE(pricing::ParseStatus(R"({"source": "elsewhere"})").ok());
}

}  // namespace
}  // namespace corvane::daemon

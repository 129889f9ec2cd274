// orvik usage against a daemon started through Run in this process, in a
// home folder of its own: transcripts written the way the agents write
// them, a price file served on 127.0.0.1, also through ORVIK_PRICES_URL to
// a daemon started on demand.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/daemon/run.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/http_server.h"
#include "core/internal/testsupport/time_zone.h"
#include "core/internal/testsupport/wait.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ctx = corvane::ctx;
namespace clock = corvane::clock;
namespace store = corvane::store;
namespace testsupport = corvane::testsupport;
using orvik_test::Home;

// Six models, so that the file counts as complete; the report prices the
// first. Dollars per token.
constexpr char kPriceFile[] = R"({
  "claude-sonnet-4-5": {"litellm_provider": "anthropic", "mode": "chat",
                        "input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05},
  "claude-opus-4-1": {"litellm_provider": "anthropic", "mode": "chat",
                      "input_cost_per_token": 1.5e-05, "output_cost_per_token": 7.5e-05},
  "claude-haiku-4-5": {"litellm_provider": "anthropic", "mode": "chat",
                       "input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06},
  "gpt-5": {"litellm_provider": "openai", "mode": "chat",
            "input_cost_per_token": 1.25e-06, "output_cost_per_token": 1e-05, "cache_read_input_token_cost": 1.25e-07},
  "gpt-5-mini": {"litellm_provider": "openai", "mode": "chat",
                 "input_cost_per_token": 2.5e-07, "output_cost_per_token": 2e-06},
  "gpt-4.1": {"litellm_provider": "openai", "mode": "responses",
              "input_cost_per_token": 2e-06, "output_cost_per_token": 8e-06},
  "gemini-pro": {"litellm_provider": "vertex_ai", "mode": "chat",
                 "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06}
})";

// Makes one response of a Claude transcript as a single JSON line without its newline, so callers
// add "\n" themselves. The id goes into both the request id and the message id: lines with
// different ids count as separate responses.
std::string ClaudeLine(const std::string& id, const std::string& at, int64_t input, int64_t output,
                       int64_t cache_read, int64_t cache_write) {
  // Doubled braces are fmt's escape for literal ones, so the six that follow the last placeholder
  // close three objects: usage, message and the line itself. id is passed twice because the
  // pattern uses it twice; the arguments have to stay in the order of the placeholders.
  return fmt::format(
      R"({{"type":"assistant","timestamp":"{}","requestId":"req_{}","version":"2.1.3","message":{{"id":"msg_{}",)"
      R"("model":"claude-sonnet-4-5","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},)"
      R"("cache_creation_input_tokens":{}}}}}}})",
      at, id, id, input, output, cache_read, cache_write);
}

// Runs the daemon on a thread of the test process while the orvik commands run as processes of
// their own and reach it through the socket in home_. A test that needs rows calls Seed first,
// then StartDaemon, then runs commands; TearDown ends the thread before the members, and with them
// the home folder, are destroyed.
class UsageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to describe the same places as Home::Env: the dev channel, HOME, and the data and config
    // folders. Were they to differ, the daemon would listen on a socket that neither Home::Answers
    // nor the commands look at.
    paths_ = corvane::paths::For(home_.dir.string(), *corvane::channel::Parse("dev"),
                                 {.xdg_data_home = (home_.dir / "data").string(),
                                  .xdg_config_home = (home_.dir / "config").string()});
    ASSERT_TRUE(paths_.Ensure().ok());
  }

  void TearDown() override {
    // Cancelling comes before joining, since the join waits for daemon::Run to return and this is
    // what tells it to.
    cancel_();
    // A std::thread destroyed while still joinable ends the whole process, so the thread is joined
    // here; the check covers a test that stopped before starting it.
    if (daemon_.joinable()) daemon_.join();
  }

  // The fixture's project, workspace and agent session, with one session of
  // it, before the daemon opens the store.
  void Seed(clock::Time at) {
    // The same database file the daemon opens later, as both take it from paths_.
    auto st = store::Store::Open(ctx::Background(), paths_.Database());
    ASSERT_TRUE(st.ok()) << st.error();
    // The rows go in from the outside inwards, since each names the one before: workspace w1
    // refers to project p1, and session s1 to w1.
    store::Project p;
    p.ID = "p1";
    p.Name = "Shop";
    p.Path = "/src/shop";
    p.BaseBranch = "main";
    p.WorkspaceDefault = "worktree";
    p.ConfigSource = "local";
    p.CreatedAt = at;
    ASSERT_TRUE(st->Projects().CreateProject(ctx::Background(), p).ok());
    store::Workspace w;
    w.ID = "w1";
    w.ProjectID = "p1";
    w.Kind = "worktree";
    w.Name = "fix";
    // The transcript's folder in ImportAndReport, "-src-shop-fix", is this path with dashes for
    // slashes. The session's Cwd is the same path, so all three change together.
    w.Path = "/src/shop-fix";
    w.Branch = "fix";
    w.Status = "ready";
    w.CreatedAt = at;
    ASSERT_TRUE(st->Workspaces().CreateWorkspace(ctx::Background(), w).ok());
    store::Session s;
    s.ID = "s1";
    s.WorkspaceID = "w1";
    s.Role = "agent";
    s.AgentKind = "claude";
    s.Command = {"claude"};
    s.Cwd = "/src/shop-fix";
    s.Status = "working";
    s.CreatedAt = at;
    ASSERT_TRUE(st->Sessions().CreateSession(ctx::Background(), s).ok());
    // Records the conversation "conv" twice, an hour apart. With at = 12:00, the transcript's
    // responses at 12:00:05 and 12:30 lie between the two times and the one at 11:00 lies before
    // the first.
    ASSERT_TRUE(st->Usage().RecordUsageAgentSession(ctx::Background(), "s1", "claude", "conv", at).ok());
    ASSERT_TRUE(st->Usage().RecordUsageAgentSession(ctx::Background(), "s1", "claude", "conv", at.Add(1h)).ok());
    ASSERT_TRUE(st->AgentSessions().RecordAgentSession(ctx::Background(), "w1", "claude", "conv", at.Add(1h)).ok());
    // Closed explicitly, and checked, so that the daemon finds the store complete and not held
    // open here.
    ASSERT_TRUE(st->Close().ok());
  }

  void StartDaemon(const std::string& prices_url) {
    corvane::daemon::Options opts;
    opts.Paths = paths_;
    opts.Version = "9.9.9";
    opts.IdleTimeout = clock::Duration(0);
    opts.PricesURL = prices_url;
    // The price report does not reflect this option: PricesUpdateAndRefusal still expects "Daily
    // updates  on".
    opts.NoDailyPrices = true;
    opts.Log = corvane::log::Logger();
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    // Kept in the fixture because the local cancel goes away when this function returns, while the
    // daemon runs on until TearDown.
    cancel_ = cancel;
    // The thread outlives this function, so it owns its options and its context instead of
    // referring to locals. The lambda is mutable because Run takes the options by move.
    daemon_ = std::thread([opts = std::move(opts), c = c]() mutable {
      corvane::errs::Error err = corvane::daemon::Run(c, std::move(opts));
      // Cancellation is the normal end of the daemon here, so Run is expected to return without an
      // error after it.
      EXPECT_TRUE(err.ok()) << err;
    });
    // A command run too early could find no daemon and start one on demand, with other options
    // than those set above.
    ASSERT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return home_.Answers(); }, 60s));
  }

  // Only supplies the folder, the environment and the commands here. Home's own daemon_ stays
  // empty, so ending the daemon thread is up to the fixture.
  Home home_;
  corvane::paths::Paths paths_;
  ctx::CancelFunc cancel_;
  std::thread daemon_;
};

TEST_F(UsageCommands, ImportAndReport) {
  // In place before the daemon thread starts, because that thread shares this process. Period
  // dates and the day range in the report depend on the time zone; Home::Env passes no TZ on to
  // the commands.
  testsupport::ScopedTimeZone utc("UTC");
  // Noon UTC on 10 March 2025.
  const clock::Time day1 = *clock::ParseRFC3339("2025-03-10T12:00:00Z");
  // Has to precede StartDaemon: the daemon imports the seeded session on its first start, which
  // the import counts below rely on.
  Seed(day1);
  std::string transcript =
      ClaudeLine("a", "2025-03-10T12:00:05Z", 1000, 2000, 10000, 500) + "\n" +
      ClaudeLine("b", "2025-03-10T12:30:00Z", 3000, 1000, 0, 0) + "\n" +
      ClaudeLine("c", "2025-03-10T11:00:00Z", 100, 100, 0, 0) + "\n";  // before every window: imported
  // The file is named after the conversation id that Seed recorded, and lies under the HOME the
  // daemon's paths were made for.
  testsupport::WriteFile(home_.dir / ".claude" / "projects" / "-src-shop-fix" / "conv.jsonl", transcript);
  StartDaemon("");

  // The first start imported the session by itself; importing again finds
  // the file and nothing new.
  for (int i = 0; i < 2; ++i) {
    auto ran = home_.Orvik({"usage", "import"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "Imported 1 file, 0 responses\n");
  }

  // The built-in prices of claude-sonnet-4-5: 3 and 15 per million, cache
  // reads at 0.3, 5-minute writes at 3.75.
  const double cost = (1000 * 3 + 2000 * 15 + 10000 * 0.3 + 500 * 3.75 + 3000 * 3 + 1000 * 15) / 1e6 +
                      (100 * 3 + 100 * 15) / 1e6;
  // The expected cost is 0.061875 dollars for a and b plus 0.0018 for c, 0.063675 in all.
  auto json = home_.Orvik({"usage", "--period", "2025-03-10..2025-03-11", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // All three responses count, c included: 1000 + 3000 + 100 input tokens, and 2000 + 1000 + 100
  // output tokens.
  EXPECT_NE(json.out.find("\"input\": \"4100\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"output\": \"3100\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"cacheRead\": \"10000\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"cacheWrite5m\": \"500\""), std::string::npos) << json.out;
  size_t usd = json.out.find("\"usd\": ");
  ASSERT_NE(usd, std::string::npos) << json.out;
  // The key with its quotes, colon and space is 7 characters long, so the number starts at usd +
  // 7; stod stops at the first character after it. The tolerance allows for sums added up in
  // another order.
  EXPECT_NEAR(std::stod(json.out.substr(usd + 7)), cost, 1e-12) << json.out;
  EXPECT_NE(json.out.find("\"priceSource\": \"builtin\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"importedSessions\": 1"), std::string::npos) << json.out;

  auto text = home_.Orvik({"usage", "--period", "2025-03-10..2025-03-11", "--by", "agent"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("10 Mar \u2013 11 Mar 2025 \u00b7 costs are API-equivalent, list price\n"), std::string::npos)
      << text.out;
  // Input, output, cache reads and cache writes together: 4100 + 3100 + 10000 + 500 = 17700, shown
  // rounded as 18K.
  EXPECT_NE(text.out.find("Tokens                18K\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(fmt::format("Cost                  ${:.2f} API-equivalent\n", cost)), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Includes 1 session imported from before analytics (approximate)\n"), std::string::npos)
      << text.out;
  // The 68% matches cache reads as a share of everything sent in: 10000 / (4100 + 10000 + 500) is
  // about 0.685. The cost shows as $0.06.
  EXPECT_NE(text.out.find(fmt::format("Claude  18K     68%    ${:.2f}  -    -           -\n", cost)),
            std::string::npos)
      << text.out;

  auto bad_by = home_.Orvik({"usage", "--by", "week"});
  EXPECT_EQ(bad_by.exit_code, 1);
  EXPECT_NE(bad_by.err.find("--by \"week\": want project, workspace, agent, model or day"), std::string::npos)
      << bad_by.err;
}

TEST_F(UsageCommands, PricesUpdateAndRefusal) {
  // Atomic because the test changes it while the server may be answering, and declared before the
  // server so that it outlives the handler that refers to it.
  std::atomic<bool> refuse{false};
  testsupport::HttpServer server([&](const testsupport::HttpRequest&) {
    if (refuse) return testsupport::HttpResponse{.Status = 503, .Headers = {}, .Body = "busy"};
    return testsupport::HttpResponse{.Status = 200, .Headers = {{"ETag", "\"e1\""}}, .Body = kPriceFile};
  });
  StartDaemon(server.URL("/prices.json"));

  auto update = home_.Orvik({"usage", "prices", "update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  // The 6 is the number of entries in kPriceFile, so a model added there changes this text and the
  // checks below.
  EXPECT_EQ(update.out,
            "Prices         Downloaded from LiteLLM just now\n"
            "Models         6\n"
            "Daily updates  on\n"
            "Last error     none\n");

  // A refused download keeps the table and says why.
  refuse = true;
  auto refused = home_.Orvik({"usage", "prices", "update"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("price download: HTTP 503 Service Unavailable"), std::string::npos) << refused.err;
  // Table and error are reported side by side: the 6 models of the first download remain, with the
  // refusal noted beneath them.
  auto after = home_.Orvik({"usage", "prices"});
  EXPECT_NE(after.out.find("Prices         Downloaded from LiteLLM just now\nModels         6\n"), std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("Last error     price download: HTTP 503 Service Unavailable (just now)\n"),
            std::string::npos)
      << after.out;

  auto plans = home_.Orvik({"usage", "plans"});
  EXPECT_EQ(plans.exit_code, 0) << plans.err;
  EXPECT_EQ(plans.out,
            "AGENT   PLAN  PRICE  SOURCE\n"
            "Claude  -     -      default\n"
            "Codex   -     -      default\n"
            "\n"
            "Set with: orvik config set plans.claude.price 200\n");

  auto bad_period = home_.Orvik({"usage", "--period", "fortnight"});
  EXPECT_EQ(bad_period.exit_code, 1);
  EXPECT_NE(bad_period.err.find("invalid period"), std::string::npos) << bad_period.err;
}

// ORVIK_PRICES_URL in a command's environment reaches the daemon that the
// command starts and replaces the price file's location; the download's
// rules still hold: plain http only to a loopback host, every redirect
// checked like the URL.
TEST(PricesURL, ReplacesTheDownloadLocation) {
  testsupport::HttpServer server([](const testsupport::HttpRequest& r) {
    using testsupport::HttpResponse;
    // A relative Location stays on the server's own loopback host, so plain http remains allowed
    // after the redirect.
    if (r.Path == "/mirror") return HttpResponse{.Status = 302, .Headers = {{"Location", "/prices.json"}}, .Body = ""};
    if (r.Path == "/away") {
      // Leaves the loopback host over plain http, so the daemon has to refuse it after the first
      // answer, without asking the new host.
      return HttpResponse{.Status = 302, .Headers = {{"Location", "http://example.com/prices.json"}}, .Body = ""};
    }
    return HttpResponse{.Status = 200, .Headers = {}, .Body = kPriceFile};
  });
  struct Case {
    std::string url;
    int exit_code;
    std::string out, err;
  };
  // One text for both refusals: a URL given directly and one reached by a redirect fail the same
  // check.
  const std::string refused = "orvik: price download: the URL must be https\n";
  for (const Case& c : std::vector<Case>{
           {server.URL("/mirror"), 0, "Prices         Downloaded from LiteLLM just now\nModels         6\n", ""},
           {server.URL("/away"), 1, "", refused},
           {"http://example.com/prices.json", 1, "", refused},
       }) {
    SCOPED_TRACE(c.url);
    // A new home for each case, so that the command has to start a new daemon. One left from the
    // case before would still have that case's URL in its environment.
    Home home;
    auto ran = testsupport::RunProgram(home.Command({"usage", "prices", "update"}, {"ORVIK_PRICES_URL=" + c.url}));
    EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
    EXPECT_TRUE(ran.out.starts_with(c.out)) << ran.out;
    EXPECT_EQ(ran.err, c.err);
  }
  // The first case makes two requests, /mirror and /prices.json, the second makes one, /away, and
  // the third never reaches this server. A download the daemon made unasked would show here as
  // well.
  EXPECT_EQ(server.Requests(), 3);
}

}  // namespace

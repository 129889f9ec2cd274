// The parts of orvik doctor that need no daemon and no login shell: the
// search for programs, git's version, the forge and usage verdicts and the
// printed report. The whole command runs as a real process in
// core/cmd/orvik/doctor_test.cc.
#include "core/internal/cli/doctor.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/test_dev_paths.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/service_unit.h"
#include "core/internal/clock/time.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"
#include "google/rpc/status.pb.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

// Two folders hold the same name with different modes, so the returned path tells which rule chose
// it: a/plain comes first in the search but has no execute bit, and b/plain must win.
TEST(LookPathInTest, FindsOnlyExecutableRegularFiles) {
  testsupport::TempDir tmp;
  tmp.Mkdir("a");
  tmp.Mkdir("b");
  tmp.Mkdir("b/dir");
  tmp.Write("a/plain", "");
  tmp.Write("b/plain", "#!/bin/sh\n");
  tmp.Write("b/tool", "#!/bin/sh\n");
  chmod((tmp / "b/plain").c_str(), 0755);
  chmod((tmp / "b/tool").c_str(), 0700);
  // The folder gets the same mode as b/plain, so the "dir" case can come out empty only because of
  // its type, not for want of an execute bit.
  chmod((tmp / "b/dir").c_str(), 0755);
  std::string a = tmp / "a", b = tmp / "b";

  struct Case {
    std::string command, path;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", a + ":" + b, b + "/plain"},        // the first executable wins, not the first file
      {"plain", "::" + a + "::" + b + ":", b + "/plain"},  // empty entries are skipped
      {"tool", b, b + "/tool"},                    // one execute bit is enough
      {"dir", b, std::nullopt},                    // a folder is no program
      {"missing", a + ":" + b, std::nullopt},
      {"tool", "", std::nullopt},                  // an empty search path finds no bare name
      {b + "/tool", "", b + "/tool"},              // a path is checked as itself
      {a + "/plain", b, std::nullopt},             // ... and must be executable
      {"b/tool", "", std::nullopt},                // relative to the working folder, which is elsewhere
  };
  for (const Case& c : cases) EXPECT_EQ(LookPathIn(c.command, c.path), c.want) << c.command << " on " << c.path;
}

// Versions compare number by number, not as text or decimals: 2.3 fails because 3 is below 30,
// 1.99.99 fails on its major number although 99 is above 30, and 3.0.0 passes although its minor
// number is 0. The 20-digit major number is more than 64 bits hold and must still count as newer,
// not as unreadable.
TEST(GitVersionCheckTest, ComparesWithTheMinimum) {
  // Expected where a version was read and is too old. Output without a version fails too, but with
  // an empty fix.
  const std::string fix = "install git 2.30 or newer";
  struct Case {
    std::string output;
    Check want;
  } cases[] = {
      {"git version 2.30\n", {"git", "ok", "git version 2.30", ""}},
      {"git version 2.30.0\n", {"git", "ok", "git version 2.30.0", ""}},
      {"git version 2.39.5\n", {"git", "ok", "git version 2.39.5", ""}},
      {"git version 3.0.0\n", {"git", "ok", "git version 3.0.0", ""}},
      {"git version 2.29.9\n", {"git", "fail", "git version 2.29.9", fix}},
      {"git version 1.99.99", {"git", "fail", "git version 1.99.99", fix}},
      {"git version 2.39.2.windows.1", {"git", "ok", "git version 2.39.2.windows.1", ""}},
      {"  no version here \n", {"git", "fail", "cannot read the version from no version here", ""}},
      {"", {"git", "fail", "cannot read the version from ", ""}},
      {"git 99999999999999999999.0", {"git", "ok", "git 99999999999999999999.0", ""}},
      // The first match counts: a number with no dot, or a dot with no digit
      // after it, starts none.
      {"git 2 version 1.9.0", {"git", "fail", "git 2 version 1.9.0", fix}},
      {"v1.x 2.30.1", {"git", "ok", "v1.x 2.30.1", ""}},
      {"git 2..31 1.2", {"git", "fail", "git 2..31 1.2", fix}},
      {"build42.30 git 1.0", {"git", "ok", "build42.30 git 1.0", ""}},
      {"git version 2.29.", {"git", "fail", "git version 2.29.", fix}},
      {"git version 2.30.x", {"git", "ok", "git version 2.30.x", ""}},
      {"2.30.0.1", {"git", "ok", "2.30.0.1", ""}},
      {"git version 2.3", {"git", "fail", "git version 2.3", fix}},
      {"1.2.3", {"git", "fail", "1.2.3", fix}},
      {"...", {"git", "fail", "cannot read the version from ...", ""}},
  };
  // In "git 2..31 1.2" the 2 has no digit after its dot and the 31 has no dot, so the version read
  // is 1.2, which fails. In "build42.30 git 1.0" the match may start inside a word: 42.30 is read
  // and passes, and the later 1.0 is never considered.
  for (const Case& c : cases) EXPECT_EQ(GitVersionCheck(c.output), c.want) << c.output;
}

// The entry the daemon installed, and without it whether anything could be
// installed: on this platform only a tree shipped in the programs'
// Resources folder could, so without one the check names what sessions use
// and offers no fix.
TEST(CheckTerminfoTest, InstalledShippedOrNone) {
  const std::string none = "no xterm-ghostty to install; sessions use xterm-256color";
  const std::string missing = "xterm-ghostty not installed; sessions use xterm-256color";
  const std::string fix = "start orvikd from the app, which installs it";
  // Terminfo trees file an entry under its first letter or under that letter's hex code, and x is
  // 0x78, so both x/ and 78/ must be found. The xterm-256color row shows that another entry in the
  // folder does not count as installed.
  struct Case {
    const char* entry;  // file under the terminfo folder, or nullptr
    bool shipped;       // Resources/terminfo beside bin/
    std::string status, detail, fix;
  } cases[] = {
      {"78/xterm-ghostty", false, "ok", "xterm-ghostty in ", ""},
      {"x/xterm-ghostty", true, "ok", "xterm-ghostty in ", ""},
      {"x/xterm-256color", false, "ok", none, ""},
      {nullptr, false, "ok", none, ""},
      {nullptr, true, "warn", missing, fix},
  };
  for (const Case& c : cases) {
    testsupport::TempDir tmp;
    paths::Paths p;
    p.Terminfo = tmp / "terminfo";
    // The entry is an empty file: the check goes by its presence and does not need a compiled
    // entry in it.
    if (c.entry != nullptr) tmp.Write(std::string("terminfo/") + c.entry, "");
    const std::string exe = tmp.Write("bin/orvik", "");
    if (c.shipped) tmp.Mkdir("Resources/terminfo");
    Check got = CheckTerminfo(p, BundleResource(exe, "terminfo"));
    // The folder differs for each case and is not known when the table is built, so a detail
    // ending in "in " is completed here with its path.
    std::string detail = c.detail == "xterm-ghostty in " ? c.detail + p.Terminfo : c.detail;
    EXPECT_EQ(got, (Check{"terminfo", c.status, detail, c.fix})) << (c.entry ? c.entry : "no entry") << c.shipped;
  }
}

// The method defaults to gh, so a row names it only where it matters. The host set here shows up
// twice in the results: in the check's name and in the gh commands offered as a fix.
v1::ForgeHost Host(v1::ForgeHostState state, v1::ForgeMethod method = v1::FORGE_METHOD_GH) {
  v1::ForgeHost h;
  h.set_host("github.com");
  h.set_state(state);
  h.set_method(method);
  return h;
}

TEST(ForgeCheckTest, EveryState) {
  const std::string accounts = "Open Corvane \u2192 Settings \u2192 Accounts";
  v1::ForgeHost ok_gh = Host(v1::FORGE_HOST_STATE_OK);
  ok_gh.set_gh_version("2.46.0");
  ok_gh.set_login("octo");
  // Carries a gh version although the method is tokens: the detail must stay "signed in" and not
  // mention gh.
  v1::ForgeHost ok_tokens = Host(v1::FORGE_HOST_STATE_OK, v1::FORGE_METHOD_TOKENS);
  ok_tokens.set_gh_version("2.46.0");
  v1::ForgeHost offline_detail = Host(v1::FORGE_HOST_STATE_OFFLINE);
  offline_detail.set_detail("dial tcp: no route");
  v1::ForgeHost limited_at = Host(v1::FORGE_HOST_STATE_RATE_LIMITED);
  // The local time of the instant, as the check prints it.
  time_t at = 1700000000;
  struct tm local;
  localtime_r(&at, &local);
  // The text is five characters and a terminator, six bytes of the eight. The expected value goes
  // through localtime_r like this because it depends on the machine's time zone; in UTC this
  // instant gives 22:13.
  char hhmm[8];
  strftime(hhmm, sizeof hhmm, "%H:%M", &local);
  limited_at.mutable_rate_limited_until()->set_seconds(at);

  // The method picks the fix for one and the same state: signed out offers a gh command with gh
  // and the app's settings with the app method. A detail sent by the daemon replaces the stock
  // word, as "dial tcp: no route" does for "offline", while the fix stays.
  struct Case {
    v1::ForgeHost host;
    std::string status, detail, fix;
  } cases[] = {
      {ok_gh, "ok", "gh 2.46.0, signed in as octo", ""},
      {ok_tokens, "ok", "signed in", ""},
      {Host(v1::FORGE_HOST_STATE_NOT_SET_UP), "ok", "not set up", ""},
      {Host(v1::FORGE_HOST_STATE_GH_MISSING), "warn", "gh is not installed",
       "sudo apt install gh, then gh auth login --hostname github.com"},
      {Host(v1::FORGE_HOST_STATE_SIGNED_OUT), "warn", "gh is not signed in", "gh auth login --hostname github.com"},
      {Host(v1::FORGE_HOST_STATE_SIGNED_OUT, v1::FORGE_METHOD_APP), "warn", "not signed in", accounts},
      {Host(v1::FORGE_HOST_STATE_TOKEN_EXPIRED), "warn", "token expired", accounts},
      {Host(v1::FORGE_HOST_STATE_MISSING_PERMISSION), "warn", "token lacks a permission", accounts},
      {Host(v1::FORGE_HOST_STATE_ORG_NOT_APPROVED), "warn", "organization has not approved access",
       "ask an organization owner to approve access, then run orvik pr refresh"},
      {Host(v1::FORGE_HOST_STATE_OFFLINE), "warn", "offline", "check the network connection"},
      {offline_detail, "warn", "dial tcp: no route", "check the network connection"},
      {Host(v1::FORGE_HOST_STATE_RATE_LIMITED), "warn", "rate limited", "wait a few minutes"},
      {limited_at, "warn", "rate limited", std::string("wait until ") + hhmm},
      {Host(v1::FORGE_HOST_STATE_NEEDS_APP), "warn", "tokens not handed to orvikd yet", accounts},
      {Host(v1::FORGE_HOST_STATE_UNSPECIFIED), "warn", "unknown state", "orvik forge ls"},
      {Host(static_cast<v1::ForgeHostState>(77)), "warn", "unknown state", "orvik forge ls"},
  };
  // The row with 77 is a number the enum does not name. Proto3 enums are open, so such a value can
  // arrive from a daemon with more states, and it must read like the unspecified one.
  for (const Case& c : cases) {
    EXPECT_EQ(ForgeCheck(c.host), (Check{"forge github.com", c.status, c.detail, c.fix})) << c.host.ShortDebugString();
  }
}

// A price list whose age counts: downloaded and updated automatically. The manual and builtin
// cases each change one of these two and must then report nothing, even at 30 days.
v1::PriceStatus Downloaded(clock::Time updated) {
  v1::PriceStatus s;
  s.set_source("downloaded");
  s.set_auto_update(true);
  *s.mutable_updated_at() = rpc::Timestamp(updated);
  return s;
}

TEST(PriceProblemTest, StaleAfterSevenDays) {
  // One instant serves both to build the cases and to judge them. With a second reading of the
  // clock the case of exactly seven days would already be past the limit.
  clock::Time now = clock::Now();
  v1::PriceStatus failed = Downloaded(now);
  // The list itself is fresh, so the error alone makes the problem. The escape byte must come out
  // as the four visible characters \x1b, or the message could drive the terminal it is printed on.
  failed.set_last_error("fetch: 503\x1b[2J");
  v1::PriceStatus manual = Downloaded(now.Add(-(30 * 24h)));
  manual.set_auto_update(false);
  v1::PriceStatus builtin = Downloaded(now.Add(-(30 * 24h)));
  builtin.set_source("builtin");
  struct Case {
    v1::PriceStatus prices;
    std::string want;
  } cases[] = {
      {Downloaded(now.Add(-(7 * 24h))), ""},
      {Downloaded(now.Add(-(7 * 24h + 1s))), "prices last updated 7 days ago"},
      {Downloaded(now.Add(-(30 * 24h))), "prices last updated 30 days ago"},
      {failed, "price update failed: fetch: 503\\x1b[2J"},
      {manual, ""},
      {builtin, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PriceProblem(c.prices, now), c.want) << c.prices.ShortDebugString();
}

v1::UsageHealth Health(std::string agent, std::string version, int64_t read, int64_t skipped, std::string warning) {
  v1::UsageHealth h;
  h.set_agent(std::move(agent));
  h.set_version(std::move(version));
  h.set_lines_read(read);
  h.set_lines_skipped(skipped);
  h.set_warning(std::move(warning));
  return h;
}

TEST(CheckUsageWithTest, ReadingsWarningsAndPrices) {
  clock::Time now = clock::Now();
  v1::GetUsageHealthResponse none;
  // Without a price status there is no price problem, and an empty list of agents is a normal
  // state, not a warning.
  EXPECT_EQ(CheckUsageWith(none, std::nullopt, now), (Check{"usage", "ok", "no transcripts read yet", ""}));

  v1::GetUsageHealthResponse read;
  *read.add_agents() = Health("claude", "2.1.3", 1234567, 2, "");
  *read.add_agents() = Health("codex", "", 10, 0, "");
  *read.add_agents() = Health("my\tagent", "1", 0, 0, "");
  // Known agents get their display names, while an unknown one keeps its own with the tab escaped.
  // Codex has no version here, which leaves the space before its colon. Counts are grouped by
  // thousands, 1234567 as 1,234,567.
  EXPECT_EQ(CheckUsageWith(read, Downloaded(now), now),
            (Check{"usage", "ok",
                   "Claude Code 2.1.3: 1,234,567 lines, 2 skipped; Codex : 10 lines, 0 skipped; my\\tagent 1: 0 lines, "
                   "0 skipped",
                   ""}));

  // Two versions of one agent: both warnings count, only the first reads.
  v1::GetUsageHealthResponse warned;
  *warned.add_agents() = Health("claude", "2.1.3", 5, 0, "unknown line shape");
  *warned.add_agents() = Health("claude", "2.2.0", 7, 1, "new\nformat");
  // Any problem makes the check a warning and takes the place of the line counts. The two agent
  // warnings share one fix, so three problems end in two fixes, and the line break inside a
  // warning is escaped to keep the detail on one line.
  EXPECT_EQ(CheckUsageWith(warned, Downloaded(now.Add(-(8 * 24h))), now),
            (Check{"usage", "warn", "unknown line shape; new\\nformat; prices last updated 8 days ago",
                   "Run orvik usage import after updating Corvane, or report the agent version; Run orvik usage "
                   "prices update"}));
  // Stale prices are enough for a warning though the agents have none; then the fix for the agents
  // must be absent.
  EXPECT_EQ(CheckUsageWith(read, Downloaded(now.Add(-(9 * 24h))), now),
            (Check{"usage", "warn", "prices last updated 9 days ago", "Run orvik usage prices update"}));
}

TEST(PrintChecksTest, AlignsDetailsAndFixes) {
  std::vector<Check> checks = {
      {"channel", "ok", "dev", ""},
      {"orvikd", "warn", "not running: gone", "start it"},
      {"agent x\x1b", "fail", "line one\nline two\x07", ""},
  };
  std::ostringstream out;
  PrintChecks(out, checks);
  // The name column is as wide as the longest name after escaping: agent x\x1b prints as 11
  // characters, and with two spaces after it details start 13 columns past the names. The fix line
  // is indented to that same column. In a detail a line break stays as it is, while the bell byte
  // is escaped.
  EXPECT_EQ(out.str(),
            "ok    channel      dev\n"
            "warn  orvikd       not running: gone\n"
            "                   fix: start it\n"
            "fail  agent x\\x1b  line one\nline two\\x07\n");
}

TEST(DoctorReportTest, LeavesOutEmptyFixesAndEscapesMarkup) {
  std::ostringstream out;
  Printer p{.JSON = true, .Out = &out};
  ASSERT_FALSE(p.Value(DoctorReport({{"channel", "ok", "dev", ""}, {"claude hooks", "warn", "x", "a <orvik> & b"}})));
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"name\": \"channel\",\n"
            "      \"status\": \"ok\",\n"
            "      \"detail\": \"dev\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"claude hooks\",\n"
            "      \"status\": \"warn\",\n"
            "      \"detail\": \"x\",\n"
            "      \"fix\": \"a \\u003corvik\\u003e \\u0026 b\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Answers Hello with a chosen version, or refuses every client as a daemon
// of another protocol does.
class FakeDaemon : public v1::UnimplementedSystemServiceServer {
 public:
  // Set this and refuse before the server starts: Hello reads both on a gRPC thread, without a
  // lock.
  std::string version;
  bool refuse = false;

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* ctx, const v1::HelloRequest*,
                                  v1::HelloResponse* resp) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    if (refuse) {
      std::string msg = "client protocol 1 is older than daemon protocol 2; upgrade the client";
      // The machine-readable half of the refusal: an UpgradeRequired packed into a
      // google.rpc.Status, which travels as bytes in the details of the gRPC status. Code and
      // message are the same inside and outside, as that convention expects.
      google::rpc::Status rich;
      rich.set_code(grpc::StatusCode::FAILED_PRECONDITION);
      rich.set_message(msg);
      v1::UpgradeRequired upgrade;
      upgrade.set_side("client");
      rich.add_details()->PackFrom(upgrade);
      reactor->Finish(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, msg, rich.SerializeAsString()));
      return reactor;
    }
    resp->set_daemon_version(version);
    // These two numbers are the "protocol 1.7" of the expected details.
    resp->set_protocol_major(1);
    resp->set_protocol_minor(7);
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

// Serves service on the daemon's socket of p.
void Serve(rpc::Server& server, grpc::Service& service, const paths::Paths& p) {
  // The ASSERT macros return from this function alone, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; otherwise they would go on to dial a server that never started.
  auto l = unixsock::Listen(p.DaemonSocket());
  ASSERT_TRUE(l.ok()) << l.error();
  // gRPC wants services registered before the server starts. It keeps the pointer, so the service
  // must outlive the server; callers declare the fake first, which destroys it last.
  server.RegisterService(&service);
  ASSERT_FALSE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())));
}

TEST(DialDaemonTest, VersionsAndRefusal) {
  testsupport::TempDir home;
  auto p = testing::DevPaths(home);
  ASSERT_TRUE(p.ok()) << p.error();

  struct Case {
    std::string daemon_version;
    bool refuse;
    Check want;
    bool connected;
  } cases[] = {
      {"1.2.3", false, {"orvikd", "ok", "running 1.2.3, protocol 1.7, mode detached", ""}, true},
      {"1.2.4", false,
       {"orvikd", "warn", "running 1.2.4, protocol 1.7, mode detached; this orvik is 1.2.3",
        "restart orvikd to run this version; sessions keep running"},
       true},
      {"", true,
       {"orvikd", "fail", "protocol mismatch with daemon: upgrade the client",
        "install matching versions of the app and the orvik CLI"},
       false},
  };
  // Every case puts a new server on the same socket path, so each must be fully stopped before the
  // next one listens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.Detail);
    FakeDaemon fake;
    fake.version = c.daemon_version;
    fake.refuse = c.refuse;
    rpc::Server server{log::Logger()};
    ASSERT_NO_FATAL_FAILURE(Serve(server, fake, *p));
    DaemonDial d = DialDaemon(ctx::Background(), "1.2.3", *p);
    EXPECT_EQ(d.conn.has_value(), c.connected);
    // After a successful dial the verdict is still to be made from the greeting; after a failed
    // one it is already in d.check. The false says that no systemd unit is registered, hence "mode
    // detached".
    EXPECT_EQ(d.conn ? DaemonCheck(d.hello, "1.2.3", false) : d.check, c.want);
    // The client's connection goes first, then the server stops with no grace period, so nothing
    // is left for it to wait on.
    d.conn.reset();
    server.Stop(std::chrono::seconds(0));
  }

  // Nobody listening: a warning that points at the log.
  DaemonDial none = DialDaemon(ctx::Background(), "1.2.3", *p);
  EXPECT_EQ(none.check.Status, "warn");
  // What follows the prefix is the text of the connection error, which the test does not pin down.
  EXPECT_TRUE(none.check.Detail.starts_with("not running: ")) << none.check.Detail;
  EXPECT_EQ(none.check.Fix, "any command that needs it starts it, for example orvik ls; the log is " + p->DaemonLog());
  EXPECT_FALSE(none.conn);
}

// A daemon of which only the system service answers: its capture fails,
// and the doctor's other calls are unknown to it.
class HalfDaemon : public FakeDaemon {
 public:
  grpc::ServerUnaryReactor* RefreshEnv(grpc::CallbackServerContext* ctx, const v1::RefreshEnvRequest*,
                                       v1::RefreshEnvResponse*) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "capture failed"));
    return reactor;
  }
  grpc::ServerUnaryReactor* CheckPrivacy(grpc::CallbackServerContext* ctx, const v1::CheckPrivacyRequest*,
                                         v1::CheckPrivacyResponse* resp) override {
    // The response is filled in before Finish, after which gRPC may already be sending it.
    resp->set_full_disk_access(v1::CheckPrivacyResponse::ACCESS_GRANTED);
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

// One failed call must not spoil the others: the capture fails, the disk check succeeds, and the
// rest go to services this server never registered, which gRPC answers as unimplemented.
TEST(AskDaemonTest, EachCallKeepsItsOwnAnswer) {
  testsupport::TempDir home;
  auto p = testing::DevPaths(home);
  ASSERT_TRUE(p.ok()) << p.error();

  HalfDaemon fake;
  fake.version = "1.2.3";
  rpc::Server server{log::Logger()};
  ASSERT_NO_FATAL_FAILURE(Serve(server, fake, *p));
  DaemonDial d = DialDaemon(ctx::Background(), "1.2.3", *p);
  ASSERT_TRUE(d.conn);

  DaemonChecks got = AskDaemon(ctx::Background(), d.conn, "dev");
  ASSERT_TRUE(got.refreshed);
  // Two layers: the optional says whether the daemon was asked at all, and the result inside it
  // says how that went. Without a daemon the optional itself is empty, as the end of this test
  // checks.
  ASSERT_FALSE(got.refreshed->ok());
  EXPECT_EQ(ErrText(got.refreshed->error()), "capture failed");
  EXPECT_EQ(got.worktrees.Status, "warn");
  EXPECT_TRUE(got.worktrees.Detail.starts_with("reconcile: ")) << got.worktrees.Detail;
  // With no list of hosts to go through, the failure becomes a single check named plain "forge",
  // without a host after it.
  ASSERT_EQ(got.forges.size(), 1u);
  EXPECT_EQ(got.forges[0].Name, "forge");
  EXPECT_TRUE(got.forges[0].Detail.starts_with("list forge hosts: ")) << got.forges[0].Detail;
  EXPECT_EQ(got.usage.Status, "warn");
  EXPECT_TRUE(got.usage.Detail.starts_with("usage health: ")) << got.usage.Detail;
  // The app's name follows from the channel passed to AskDaemon: "dev" gives "Corvane Dev".
  EXPECT_EQ(got.disk, (Check{"full disk access", "ok", "granted to Corvane Dev", ""}));
  d.conn.reset();
  server.Stop(std::chrono::seconds(0));

  // No daemon: nothing is asked, and the checks say so.
  DaemonChecks none = AskDaemon(ctx::Background(), std::nullopt, "dev");
  EXPECT_FALSE(none.refreshed);
  EXPECT_FALSE(none.disk);
  EXPECT_EQ(none.worktrees, (Check{"worktrees", "warn", "not checked: orvikd is not running", ""}));
  EXPECT_EQ(none.forges, (std::vector<Check>{{"forge", "warn", "not checked: daemon not running", ""}}));
  EXPECT_EQ(none.usage, (Check{"usage", "warn", "not checked: orvikd is not running", ""}));
}

// The greeting and the versions are the same in both calls, so the flag alone decides between
// systemd and detached.
TEST(DaemonCheckTest, ModeFromTheSystemdUnit) {
  v1::HelloResponse hello;
  hello.set_daemon_version("1.2.3");
  hello.set_protocol_major(1);
  hello.set_protocol_minor(7);
  EXPECT_EQ(DaemonCheck(hello, "1.2.3", true), (Check{"orvikd", "ok", "running 1.2.3, protocol 1.7, mode systemd", ""}));
  EXPECT_EQ(DaemonCheck(hello, "1.2.3", false),
            (Check{"orvikd", "ok", "running 1.2.3, protocol 1.7, mode detached", ""}));
}

TEST(UnitQueryTest, RunsOnlyWhereSystemctlCanReachAUserManager) {
  // Copies the value into a string, because the pointer from getenv may not survive the setenv
  // calls below. An unset variable stays distinct from an empty one.
  auto kept = [](const char* name) -> std::optional<std::string> {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> runtime = kept("XDG_RUNTIME_DIR"), bus = kept("DBUS_SESSION_BUS_ADDRESS"),
                                   channel = kept("ORVIK_CHANNEL");
  // The channel is part of the unit's name, the "dev" in the arguments expected below, so it is
  // fixed here whatever the caller's environment says.
  setenv("ORVIK_CHANNEL", "dev", 1);
  struct Case {
    const char* runtime;
    const char* bus;
    bool runs;
  };
  // Either variable alone is enough for the query to run, and the last case shows that one set to
  // the empty string counts as set.
  for (const Case& c : {Case{nullptr, nullptr, false}, Case{"/run/user/1000", nullptr, true},
                        Case{nullptr, "unix:path=/run/user/1000/bus", true}, Case{"", nullptr, true}}) {
    SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(unset)") + " " + (c.bus ? c.bus : "(unset)"));
    c.runtime ? setenv("XDG_RUNTIME_DIR", c.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
    c.bus ? setenv("DBUS_SESSION_BUS_ADDRESS", c.bus, 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<proc::Command> query = UnitQuery();
    ASSERT_EQ(query.has_value(), c.runs);
    if (c.runs) {
      EXPECT_EQ(query->args, (std::vector<std::string>{"systemctl", "show", "--user", "--property=LoadState", "--value",
                                                       "io.mirelot.corvane.dev.orvikd.service"}));
    }
  }
  // Without a manager the daemon counts as started detached, as systemctl's
  // own failure says.
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_FALSE(IsUnitRegistered(ctx::Background()));
  // A variable that was unset is removed again, not set to an empty string, since UnitQuery treats
  // those two differently.
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    v ? setenv(name, v->c_str(), 1) : unsetenv(name);
  };
  restore("XDG_RUNTIME_DIR", runtime);
  restore("DBUS_SESSION_BUS_ADDRESS", bus);
  restore("ORVIK_CHANNEL", channel);
}

}  // namespace
}  // namespace corvane::cli

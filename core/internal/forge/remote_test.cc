/*
 * Exercises the forge helpers in two ways. URL parsing, host kinds, names, the rate-limit error
 * and the choice of a change request are checked on values built in memory. Resolve runs against a
 * real repository in a temporary directory, which SetUp creates afresh for a test and plain git
 * commands configure. Within one test those commands add up, so later expectations depend on
 * configuration written earlier.
 */
#include "core/internal/forge/remote.h"

#include <gtest/gtest.h>

#include "core/internal/forge/errors.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::forge {
namespace {

TEST(ParseRemoteURL, Table) {
  struct Case {
    std::string url;
    std::optional<Repo> want;
  };
  // Accepted URLs come first, refused ones after. "repo.GIT" keeps its ending because the suffix
  // test is case-sensitive. The last row contains "://" and so reaches SchemeURL, which refuses it
  // because its colon stands at position 0.
  const Case cases[] = {
      {"git@Example.COM:Owner/Repo.git", Repo{"example.com", "Owner", "Repo"}},
      {"https://example.com:443/owner/repo/", Repo{"example.com", "owner", "repo"}},
      {"https://example.com:8443/owner/repo.git", Repo{"example.com:8443", "owner", "repo"}},
      {"ssh://git@example.com:2222/owner/repo.git", Repo{"example.com", "owner", "repo"}},
      {"HTTPS://github.com/octo/tool", Repo{"github.com", "octo", "tool"}},
      {"https://user:pw@github.com/octo/tool", Repo{"github.com", "octo", "tool"}},
      {"https://github.com/octo/t%6Fol", Repo{"github.com", "octo", "tool"}},
      {"git@example.com.:owner/repo", Repo{"example.com", "owner", "repo"}},
      {"git@example.com:owner/repo.GIT", Repo{"example.com", "owner", "repo.GIT"}},
      {"git@example.com:owner/repo.git.git", Repo{"example.com", "owner", "repo.git"}},
      {"example.com:owner/repo", Repo{"example.com", "owner", "repo"}},
      {"https://example.com:/owner/repo", Repo{"example.com", "owner", "repo"}},
      {"https://example.com/owner/repo#", Repo{"example.com", "owner", "repo"}},
      {"http://example.com/owner/repo", std::nullopt},
      {"git://example.com/owner/repo", std::nullopt},
      {"file:///owner/repo", std::nullopt},
      {"https://example.com/owner/repo?x=1", std::nullopt},
      {"https://example.com/owner/repo?", std::nullopt},
      {"https://example.com/owner/repo#frag", std::nullopt},
      {"https://example.com/owner/re po", std::nullopt},
      {"git@example.com:owner/repo\xc2\xa0", std::nullopt},
      {"https://example.com/owner/repo/extra", std::nullopt},
      {"git@example.com:repo", std::nullopt},
      {"git@example.com", std::nullopt},
      {"https://example.com/-owner/repo", std::nullopt},
      {"https://example.com/owner/.", std::nullopt},
      {"https://example.com/owner/..", std::nullopt},
      {"https://example.com/owner/%zz", std::nullopt},
      {"https://-example.com/owner/repo", std::nullopt},
      {"https://example.com:x/owner/repo", std::nullopt},
      {"https:///owner/repo", std::nullopt},
      {"https://[::1]/owner/repo", std::nullopt},
      {"https://exa_mple.com/owner/repo", std::nullopt},
      {"", std::nullopt},
      {"://x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRemoteURL(c.url), c.want) << c.url;
  }
}

TEST(RepoTest, StringIsOwnerAndName) { EXPECT_EQ((Repo{"h", "octo", "tool"}).String(), "octo/tool"); }

TEST(KindForHost, PublicAndConfigured) {
  std::map<std::string, Kind> none;
  EXPECT_EQ(KindForHost("GitHub.COM", none), Kind::kGitHub);
  EXPECT_EQ(KindForHost("gitlab.com", none), Kind::kGitLab);
  EXPECT_EQ(KindForHost("ghe.example", none), std::nullopt);
  // The first key has capitals, so a match needs folding on both sides. The second contradicts the
  // built-in kind of github.com, and the last expectation shows the built-in one winning.
  std::map<std::string, Kind> configured{{"git.Example.org", Kind::kGitLab}, {"github.com", Kind::kGitLab}};
  EXPECT_EQ(KindForHost("GIT.example.ORG", configured), Kind::kGitLab);
  EXPECT_EQ(KindForHost("github.com", configured), Kind::kGitHub);
}

TEST(Names, RoundTrip) {
  EXPECT_EQ(Name(ReviewState::kChangesRequested), "changes_requested");
  EXPECT_EQ(ParseChangeState("merged"), ChangeState::kMerged);
  // A capital letter is enough for the text to be refused.
  EXPECT_EQ(ParseCIState("Failing"), std::nullopt);
  EXPECT_EQ(Name(Mergeable::kConflicts), "conflicts");
  EXPECT_EQ(ParseKind("gitlab"), Kind::kGitLab);
}

TEST(RateLimited, TextAndDetail) {
  // Wrapped once, so that the lookup has to search the chain and the text has to keep its prefix.
  errs::Error err = errs::Wrap(RateLimited(clock::Time::FromUnix(1773144000, 0)), "poll");
  EXPECT_EQ(err.message(), "poll: forge: rate limited until 2026-03-10T12:00:00Z");
  // Must hold before the next line dereferences the pointer.
  ASSERT_NE(RateLimitOf(err), nullptr);
  EXPECT_EQ(RateLimitOf(err)->until, clock::Time::FromUnix(1773144000, 0));
  EXPECT_EQ(RateLimitOf(ErrOffline), nullptr);
}

// Sets the three fields PickForBranch reads, plus a number that tells which request was picked.
// The opening time is in Unix seconds.
ChangeRequest PR(int64_t number, std::string owner, ChangeState state, int64_t opened) {
  ChangeRequest pr;
  pr.number = number;
  pr.head_owner = std::move(owner);
  pr.state = state;
  pr.opened_at = clock::Time::FromUnix(opened, 0);
  return pr;
}

TEST(PickForBranch, Table) {
  struct Case {
    std::string name;
    std::vector<ChangeRequest> prs;
    std::string owner;
    std::optional<int64_t> want;
  };
  // Two rows set liveness against time: open at 1 beats closed at 9, and a draft at 4 beats a
  // merged one at 5, so a draft counts as live. In the unicode row the literal is split because
  // the "e" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"empty owner", {PR(1, "octo", ChangeState::kOpen, 1)}, "", std::nullopt},
      {"case folded", {PR(1, "Octo", ChangeState::kOpen, 1)}, "octo", 1},
      {"unicode fold", {PR(1, "stra\xc3\x9f" "e", ChangeState::kOpen, 1)}, "STRASSE", 1},
      {"other owners", {PR(1, "other", ChangeState::kOpen, 1)}, "octo", std::nullopt},
      {"live beats later closed", {PR(1, "octo", ChangeState::kClosed, 9), PR(2, "octo", ChangeState::kOpen, 1)}, "octo", 2},
      {"open beats merged", {PR(1, "octo", ChangeState::kMerged, 5), PR(2, "octo", ChangeState::kDraft, 4)}, "octo", 2},
      {"later open wins", {PR(1, "octo", ChangeState::kOpen, 1), PR(2, "octo", ChangeState::kOpen, 2)}, "octo", 2},
      {"ties keep order", {PR(1, "octo", ChangeState::kOpen, 2), PR(2, "octo", ChangeState::kOpen, 2)}, "octo", 1},
  };
  for (const Case& c : cases) {
    auto got = PickForBranch(c.prs, c.owner);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      // Must hold before got is dereferenced.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->number, *c.want) << c.name;
    }
  }
}

// The prefix needs both a fork and a head branch equal to the default. The test breaks one
// condition at a time, and the plain branch name comes back in both cases.
TEST(LocalBranch, ForkFromDefaultBranch) {
  ChangeRequest pr;
  pr.head_owner = "octo";
  pr.head_branch = "main";
  pr.cross_repository = true;
  EXPECT_EQ(LocalBranch(pr, "main"), "octo/main");
  pr.head_branch = "feature";
  EXPECT_EQ(LocalBranch(pr, "main"), "feature");
  pr.head_branch = "main";
  pr.cross_repository = false;
  EXPECT_EQ(LocalBranch(pr, "main"), "main");
}

// A repository with remotes and configuration made with plain git.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both paths must be set before the first Git call, which reads home_ through Env and runs in
    // repo_.
    home_ = dir_.Mkdir("home");
    repo_ = dir_.Mkdir("repo");
    Git("init -q");
  }

  std::vector<std::string> Env() const {
    // Replaces the inherited environment: with an empty HOME and no system configuration, a
    // developer's own git settings, such as remote.pushDefault, cannot change the results.
    return {"PATH=/usr/bin:/bin", "HOME=" + home_, "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C"};
  }

  // Goes through a shell, so args may use quotes to keep blanks inside a value.
  void Git(const std::string& args) {
    proc::Command cmd;
    cmd.args = {"/bin/sh", "-c", "git " + args};
    cmd.dir = repo_;
    cmd.env = Env();
    auto out = testsupport::RunProgram(cmd);
    // A failed ASSERT leaves this helper alone; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(out.exit_code, 0) << args << ": " << out.err;
  }

  // Records an error from Resolve as a test failure and returns nothing for it, so the tests can
  // compare plain values.
  std::optional<RemoteInfo> Run(const std::string& branch) {
    auto got = Resolve(ctx::Background(), gitx::Git{Env()}, repo_, branch);
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? *got : std::nullopt;
  }

  testsupport::TempDir dir_;
  std::string home_;
  std::string repo_;
};

TEST_F(ResolveTest, MarkedBaseWinsOverUpstreamAndOrigin) {
  Git("remote add origin git@github.com:me/tool.git");
  Git("remote add upstream https://github.com/up/tool");
  Git("remote add zfork https://github.com/fork/tool");
  Git("remote add afork https://github.com/afork/tool");
  Git("config remote.zfork.gh-resolved base");
  // Sorted order puts afork before zfork, though zfork was marked first. The blanks test the
  // trimming: untrimmed, this value would not equal "base" and zfork would win.
  Git("config remote.afork.gh-resolved ' base '");
  // No push key is set, so the head owner comes from origin.
  EXPECT_EQ(Run("feature"), (RemoteInfo{{"github.com", "afork", "tool"}, "me"}));
}

TEST_F(ResolveTest, OwnerAndNameMarkTakesHostOfItsRemote) {
  Git("remote add origin git@ghe.example:me/tool.git");
  // The mark gives owner and name but no host; ghe.example has to come from origin's URL, whose
  // own owner "me" remains the head owner.
  Git("config remote.origin.gh-resolved Corp/Tool");
  EXPECT_EQ(Run(""), (RemoteInfo{{"ghe.example", "Corp", "Tool"}, "me"}));
}

TEST_F(ResolveTest, UpstreamBeforeOriginAndPushRemotes) {
  Git("remote add origin git@github.com:me/tool.git");
  Git("remote add upstream https://github.com/up/tool");
  EXPECT_EQ(Run("feature"), (RemoteInfo{{"github.com", "up", "tool"}, "me"}));
  // The last key PushRemote asks for a branch, so the settings added below override it one after
  // the other.
  Git("config branch.feature.remote upstream");
  EXPECT_EQ(Run("feature")->head_owner, "up");
  // Outranks branch.feature.remote, which still says upstream.
  Git("config remote.pushDefault origin");
  EXPECT_EQ(Run("feature")->head_owner, "me");
  // An empty branch looks only at remote.pushDefault.
  Git("config remote.pushDefault upstream");
  // Outranks remote.pushDefault for this branch, while the empty branch keeps following
  // pushDefault to "up".
  Git("config branch.feature.pushRemote origin");
  EXPECT_EQ(Run("")->head_owner, "up");
  EXPECT_EQ(Run("feature")->head_owner, "me");
}

TEST_F(ResolveTest, NothingFound) {
  EXPECT_EQ(Run("feature"), std::nullopt);  // no remotes
  Git("remote add fork https://github.com/fork/tool");
  EXPECT_EQ(Run("feature"), std::nullopt);  // neither upstream, origin nor a mark
  // From here on there is a base, so the remaining expectations get nothing because of the push
  // remote alone.
  Git("remote add origin https://github.com/me/tool");
  // A path without a colon, which ScpLike turns down.
  Git("remote add local /srv/tool.git");
  Git("config branch.feature.pushRemote local");
  EXPECT_EQ(Run("feature"), std::nullopt);  // push remote is no forge URL
  Git("config branch.feature.pushRemote gone");
  EXPECT_EQ(Run("feature"), std::nullopt);  // push remote does not exist
}

TEST_F(ResolveTest, GitFailureIsWrapped) {
  // The directory does not exist, so the first git query, the listing of remotes, is the one to
  // fail.
  auto got = Resolve(ctx::Background(), gitx::Git{Env()}, dir_ / "missing", "");
  ASSERT_FALSE(got.ok());
  // Searching backwards from position 0 tests for a prefix; the text after it is left open.
  EXPECT_EQ(got.error().message().rfind("list remotes: ", 0), 0u) << got.error();
}

}  // namespace
}  // namespace corvane::forge

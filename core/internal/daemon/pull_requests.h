// PullRequests: a project's open pull requests on demand, and one pull
// request looked up by number before a workspace or the project's checkout
// is made from it.
//
// List answers the three lists (review requested, mine, all open) from the
// project's last load unless a refresh is asked for; LookUp answers from
// those lists or from earlier lookups when cached is set, else asks the
// forge. Both work only for a project whose origin is on a set-up GitHub
// host, and share the pull-request poller's forge access and rate-limit
// holds.
//
//   auto target = prs.LookUp(ctx, project_id, 12, /*cached=*/false);
//   if (!target.ok()) return target.error();  // carries its RPC status
//   opts.PullRequest = ToWorkspacePullRequest(*target);
//
// Thread safety: every method may be called from any thread. The lock
// guards the cache maps only, never across git, the store or the forge.
#ifndef CORVANE_DAEMON_PULL_REQUESTS_H_
#define CORVANE_DAEMON_PULL_REQUESTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/daemon/repo_answers.h"
#include "core/internal/errs/result.h"
#include "core/internal/forge/types.h"
#include "core/internal/gitx/git.h"
#include "core/internal/log/logger.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/pull_request.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::daemon {

class PRPoller;

inline constexpr char kPullRequestsOff[] = "Pull requests are off for this project";
inline constexpr char kProjectNotOnForge[] = "This project's remote is not on a supported forge";
inline constexpr char kForksOff[] =
    "Pull requests from forks are off for this project. Turn them on in Project Settings.";

struct PullRequestsConfig {
  log::Logger Log = log::Default();
  store::Store* Store = nullptr;  // must be set
  // Holds rate-limited hosts and words the refresh errors; may be null.
  PRPoller* Prs = nullptr;
  // git with the daemon's current login environment.
  std::function<gitx::Git()> Git{};
  // The configured forge hosts as listed.
  std::function<std::vector<v1::ForgeHost>()> Hosts{};
  // The forge client for a repository, interactive.
  std::function<errs::Result<std::shared_ptr<forge::Forge>>(const ctx::Context&, const forge::Repo&)> ForgeFor{};
  // The login of the account a client acts as; may be empty (no login).
  std::function<errs::Result<std::string>(const ctx::Context&, forge::Forge&)> Viewer{};
  // Tells the forge hosts how a request went, with the login on success;
  // may be empty.
  std::function<void(const forge::Repo&, const errs::Error&, const std::string&)> Report{};
  // Forgets a host's refused secret references; may be empty.
  std::function<void(const std::string&)> ForgetRefusals{};
  // Wall time; clock::Now when empty.
  std::function<clock::Time()> Now{};
};

// One pull request resolved for a checkout.
struct ReviewTarget {
  forge::Repo Repo;
  forge::ChangeRequest CR;
  std::string Local;  // the local branch it is checked out under
};

class PullRequests {
 public:
  explicit PullRequests(PullRequestsConfig config);
  PullRequests(const PullRequests&) = delete;
  PullRequests& operator=(const PullRequests&) = delete;

  // The project's three lists, from the last load unless refresh is set or
  // there is none for its current repository. A refresh that fails after a
  // load answers the old lists with the failure in error. Errors carry
  // their RPC status: FAILED_PRECONDITION kPullRequestsOff,
  // kProjectNotOnForge, "No forge access is set up for %s", the poller's
  // refresh errors; store errors unchanged.
  errs::Result<v1::ListPullRequestsResponse> List(const ctx::Context& ctx, const std::string& project_id,
                                                  bool refresh);

  // The open or draft pull request number of the project. With cached set,
  // the lists and earlier lookups answer when they hold it. Errors besides
  // those of List: INVALID_ARGUMENT "Pull request number %d is out of
  // range", NOT_FOUND "Pull request #%d was not found in %s",
  // FAILED_PRECONDITION "Pull request #%d is %s", kForksOff, and the origin
  // reason when origin is not the forge repository.
  errs::Result<ReviewTarget> LookUp(const ctx::Context& ctx, const std::string& project_id, uint64_t number,
                                    bool cached);

  // Why the checkout at dir may not take a pull request now: uncommitted
  // changes, an agent running there, or a state that could not be read.
  // Empty when it is free. With kept, a clean or dirty answer kept from an
  // earlier call may answer (see RepoAnswers); otherwise git is asked.
  std::string CheckoutBlocked(const ctx::Context& ctx, const std::string& dir, const std::string& workspace_id,
                              bool kept = false);

 private:
  struct Load {
    forge::Repo repo;
    forge::OpenLists lists;
    clock::Time at;
    std::string err;
  };
  struct Looked {
    forge::Repo repo;
    std::string default_branch;
    std::map<int64_t, forge::ChangeRequest> by;
  };
  struct Fetched {
    std::optional<forge::ChangeRequest> cr;
    std::string default_branch;
  };

  clock::Time Now() const;
  errs::Result<store::Project> ProjectRepo(const ctx::Context& ctx, const gitx::Git& git,
                                           const std::string& project_id, forge::Repo* repo) const;
  errs::Error HostAccess(const std::string& host) const;
  // The login a client acts as, asked once per client.
  errs::Result<std::string> ViewerLogin(const ctx::Context& ctx, const std::shared_ptr<forge::Forge>& client);
  errs::Result<forge::OpenLists> LoadOpen(const ctx::Context& ctx, const forge::Repo& repo);
  errs::Result<Fetched> Fetch(const ctx::Context& ctx, const forge::Repo& repo, int64_t number);
  void HoldForRateLimit(const forge::Repo& repo, const errs::Error& err) const;
  errs::Error RefreshError(const std::string& host, const errs::Error& err) const;
  errs::Result<std::string> OriginBlocked(const ctx::Context& ctx, const gitx::Git& git,
                                          const store::Project& project, const forge::Repo& repo) const;
  errs::Result<v1::ListPullRequestsResponse> Response(const ctx::Context& ctx, const gitx::Git& git,
                                                      const store::Project& project, const Load& load);

  // Loads are shared, never changed once put: a list reads one without a
  // copy.
  std::shared_ptr<const Load> Get(const std::string& project_id) const;
  void Put(const std::string& project_id, std::shared_ptr<const Load> load);
  std::optional<Fetched> Find(const std::string& project_id, const forge::Repo& repo, int64_t number) const;
  void Remember(const std::string& project_id, const forge::Repo& repo, const forge::ChangeRequest& cr,
                const std::string& default_branch);

  PullRequestsConfig c_;
  // git's answers about the projects' folders between calls.
  mutable RepoAnswers answers_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Load>> by_;
  std::map<std::string, Looked> looked_;
  std::map<const forge::Forge*, std::pair<std::weak_ptr<forge::Forge>, std::string>> viewers_;
};

// Host, owner and name equal ignoring letter case.
bool SameRepo(const forge::Repo& a, const forge::Repo& b);

// The first prompt of a review session: the pull request's address, and
// its head and base branches when both are plain names.
std::string ReviewPrompt(const forge::Repo& repo, const forge::ChangeRequest& cr, const std::string& local);

// The workspace manager's form of a looked-up pull request.
workspace::PullRequest ToWorkspacePullRequest(const ReviewTarget& target);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_PULL_REQUESTS_H_

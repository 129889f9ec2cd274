// PRPoller: follows the pull request of every workspace branch of every git
// project, while at least one client follows the event stream.
//
// One object, built at daemon start, owns all pull-request state in memory:
// which workspace resolves to which forge repository, when each repository
// is due, the rate-limit hold of each host, the change requests seen and the
// current one of each workspace. Started on the daemon's task loop, it ticks
// there every kPRTick while a subscriber is connected (Arm starts the timer
// for the first one) and runs its steps on a worker, one at a time, never
// on the loop's thread. Kick brings a workspace's
// repository forward; Decorate fills a wire workspace's forge_host and
// change_request; Refresh polls at once for a request.
//
//   daemon::PRPoller prs(daemon::PRPollerConfig{.Store = &st, ...});
//   if (errs::Error err = prs.Load(ctx)) return errs::Errorf("load change requests: {}", err);
//   prs.Start(daemon_ctx, tasks);
//   ...
//   prs.Stop();  // before the task loop stops, or after
//
// Thread safety: every method may be called from any thread. Steps and
// refreshes exclude each other; a reader-writer lock guards the maps and is
// held only for in-memory work, never across git, the store, the forge or a
// call of Republish.
#ifndef CORVANE_DAEMON_PR_POLLER_H_
#define CORVANE_DAEMON_PR_POLLER_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/forge/types.h"
#include "core/internal/gitx/git.h"
#include "core/internal/log/logger.h"
#include "core/internal/store/store.h"
#include "core/internal/loop/loop.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::loop {
class TaskLoop;
}  // namespace corvane::loop

namespace corvane::daemon {

// FAILED_PRECONDITION of a workspace refresh whose remote is not polled.
inline constexpr char kRefreshUnsupported[] = "This workspace's remote is not on a supported forge";
inline constexpr char kRefreshNeedsApp[] = "Open Corvane to refresh: its tokens are in the Keychain";

struct PRPollerConfig {
  log::Logger Log = log::Default();
  store::Store* Store = nullptr;  // must be set
  // git with the daemon's current login environment.
  std::function<gitx::Git()> Git{};
  // Asks workspace activity to publish the workspace again; may be empty.
  std::function<void(const ctx::Context&, const std::string&)> Republish{};
  // The configured forge hosts as listed.
  std::function<std::vector<v1::ForgeHost>()> Hosts{};
  // The forge client for a repository.
  std::function<errs::Result<std::shared_ptr<forge::Forge>>(const ctx::Context&, const forge::Repo&)> ForgeFor{};
  // Tells the forge hosts how a request went; may be empty.
  std::function<void(const forge::Repo&, const errs::Error&)> Report{};
  // Forgets a host's refused secret references; may be empty.
  std::function<void(const std::string&)> ForgetRefusals{};
  // Open event subscriptions.
  std::function<int64_t()> Clients{};
  // The workspace the user is viewing, or empty; may be empty.
  std::function<std::string(const ctx::Context&)> Viewed{};
  // Wall time; clock::Now when empty.
  std::function<clock::Time()> Now{};
};

// The wire form of a pull request's state.
v1::ChangeState StateProto(forge::ChangeState s);

// The wire form of a GitHub pull request of repo, fetched at at.
v1::ChangeRequest ChangeRequestProto(const forge::Repo& repo, const forge::ChangeRequest& cr,
                                     const std::string& default_branch, clock::Time at);

class PRPoller {
 public:
  explicit PRPoller(PRPollerConfig config);
  // Stops.
  ~PRPoller();
  PRPoller(const PRPoller&) = delete;
  PRPoller& operator=(const PRPoller&) = delete;

  // Asks for an early poll of the workspace's repository: at the next
  // step with a subscriber, never sooner than kPRDebounce after its last
  // poll. Never blocks.
  void Kick(const std::string& workspace_id);
  // A subscription opened: start ticking. Never blocks.
  void Arm();
  // Follows on tasks until ctx ends: one Step per kick, and per kPRTick
  // while a client is subscribed, each on a worker. No step at start.
  // Start once; tasks must outlive Stop.
  void Start(const ctx::Context& ctx, loop::TaskLoop& tasks);
  // Takes the timer down and waits for a step in progress; no step starts
  // afterwards. Later calls do nothing.
  void Stop();
  // One pass: nothing without a subscriber (kicks wait); else discovery,
  // the kicks, and a poll of every due repository of a set-up GitHub host
  // outside its rate-limit hold, in key order.
  void Step(const ctx::Context& ctx);

  // Fills the state from the stored change requests, every one stale.
  // Store errors are returned.
  errs::Error Load(const ctx::Context& ctx);
  // Discovers and polls at once the repositories of the workspace, the
  // project, or all (empty ids), whatever their schedule. Errors are RPC
  // status errors: FAILED_PRECONDITION kRefreshUnsupported, "No forge
  // access is set up for %s", kRefreshNeedsApp; those of RefreshError.
  errs::Error Refresh(const ctx::Context& ctx, const std::string& workspace_id, const std::string& project_id);
  // The RPC error for a failed request to host: RESOURCE_EXHAUSTED "%s is
  // rate limited until %s", UNAVAILABLE "%s is unreachable",
  // FAILED_PRECONDITION for a missing credential or a host with a detail,
  // else UNAVAILABLE "Refreshing pull requests on %s failed".
  errs::Error RefreshError(const std::string& host, const errs::Error& err) const;
  // Holds every repository of host until until (the pull-request lists'
  // rate limits).
  void HoldHost(const std::string& host, clock::Time until);

  // Sets forge_host, change_request and stack of w as the poller sees it.
  void Decorate(v1::Workspace* w) const;
  // The change request the workspace shows on branch; null for none.
  std::shared_ptr<const v1::ChangeRequest> View(const std::string& workspace_id, const std::string& branch) const;

  // When the repository is due next; zero when unknown or due.
  clock::Time NextOf(const std::string& repo_key) const;

 private:
  struct Workspace {
    std::string id, project_id, project_path, name, project_name, branch, base;
    bool archived = false;
    bool polling = false;
    int64_t pr_number = 0;
    std::string repo;  // repository key; empty: not polled
    forge::RemoteInfo info;
  };
  struct Repo {
    forge::Repo repo;
    clock::Time next, last_poll;
    forge::RateLimit rate;
    std::string default_branch, default_head;
  };
  struct Resolved {
    std::optional<forge::RemoteInfo> info;
    clock::Time at;
  };
  using CR = std::shared_ptr<const v1::ChangeRequest>;
  using StackPtr = std::shared_ptr<const v1::Stack>;
  struct Shown {
    CR cr;
    StackPtr stack;
  };
  using Views = std::map<std::string, Shown>;
  // The local facts of one workspace's stack (pr_stacks.cc): the gh-stack
  // entry holding its branch, and the adjacent (parent, child) pairs whose
  // local branches need a restack, keyed by RestackPair.
  struct StackLocal {
    std::vector<std::string> order;
    std::set<std::string> restack;
  };
  // The stack work of one poll: the stack of each number (null: none),
  // the key asked for on behalf of each workspace, and the switch-off.
  struct StackLookup {
    std::map<int64_t, StackPtr> found;
    std::map<std::string, std::string> asked;
    clock::Time off;
    bool off_set = false;
  };

  clock::Time Now() const;
  void Wake();
  // On the loop: arms the timer when someone subscribes, steps for kicks.
  void OnWake();
  // Offloads a Step unless one runs; a kick during one asks for another.
  void StepSoon(bool kicked);
  errs::Error Discover(const ctx::Context& ctx);
  errs::Result<std::optional<forge::RemoteInfo>> Resolve(const ctx::Context& ctx, const std::string& dir,
                                                         const std::string& branch);
  errs::Error Poll(const ctx::Context& ctx, const std::string& key, bool all);
  void Stored(const ctx::Context& ctx, const std::string& key, const std::vector<Workspace>& members,
              const std::vector<store::ChangeRequest>& rows,
              const std::map<std::string, std::vector<store::WorkspaceBranch>>& history, const forge::Result& result,
              const std::set<std::string>& answered, const StackLookup& lookup, const errs::Error& err,
              clock::Time now);
  void Failed(const ctx::Context& ctx, const std::string& key, const std::vector<Workspace>& members,
              const errs::Error& err, clock::Time now);
  std::set<std::string> SetUpHosts() const;
  std::map<std::string, forge::Kind> ConfiguredKinds() const;
  bool PollableLocked(const std::string& key) const;
  void ScheduleLocked(const std::string& key, clock::Time at);
  void DegradeLocked(const std::string& key, const errs::Error& err, const std::set<std::string>& fresh);
  CR ViewLocked(const std::string& id, const std::string& branch) const;
  Views ViewsLocked(const std::vector<Workspace>& members) const;
  std::string NextCurrent(const Workspace& w, const std::string& key, const forge::Result& result,
                          const std::set<std::string>& answered, const std::string& previous) const;

  // Stacked pull requests (pr_stacks.cc).
  std::vector<int64_t> StackLayerNumbers(const std::string& key, const std::vector<Workspace>& members) const;
  StackLookup LookupStacks(const ctx::Context& ctx, forge::Forge& client, const std::string& key,
                           const forge::Repo& repo, const std::vector<Workspace>& members, const forge::Result& result,
                           const std::set<std::string>& answered, bool sync, clock::Time now);
  void DropRemovedLayers(const std::string& key, StackLookup& lookup) const;
  void FetchLayers(const ctx::Context& ctx, forge::Forge& client, const std::string& key, const forge::Repo& repo,
                   const StackLookup& lookup, forge::Result& result);
  std::map<std::string, StackPtr> MemberStacks(const std::string& key, const std::vector<Workspace>& members,
                                               const forge::Result& result, const std::set<std::string>& answered,
                                               const StackLookup& lookup) const;
  std::map<std::string, StackLocal> StackLocals(const ctx::Context& ctx, const std::vector<Workspace>& members,
                                                const std::map<std::string, StackPtr>& stacks);
  void StoreStacks(const ctx::Context& ctx, const std::string& key, const forge::Repo& repo,
                   const StackLookup& lookup);
  void ApplyStacksLocked(const std::string& key, const std::vector<Workspace>& members, const StackLookup& lookup,
                         const std::map<std::string, StackLocal>& locals);
  StackPtr StackViewLocked(const std::string& id, const std::string& branch, const std::string& current) const;

  void RepublishChanged(const ctx::Context& ctx, const std::vector<Workspace>& members, const Views& before,
                        const Views& after);

  PRPollerConfig c_;
  std::mutex run_mu_;                // guards the five below
  ctx::Context ctx_;
  loop::TaskLoop* tasks_ = nullptr;  // null before Start and after Stop
  bool stopped_ = false;
  bool stepping_ = false;  // a step is queued or running
  bool again_ = false;     // a kick came during it
  std::condition_variable stepped_;
  loop::TimerId tick_ = 0;  // on the loop's thread
  std::mutex sem_;  // one discovery and poll pass at a time
  std::map<std::pair<std::string, std::string>, Resolved> cache_;  // under sem_

  mutable std::shared_mutex mu_;
  std::map<std::string, Workspace> ws_;
  std::map<std::string, Repo> repos_;
  std::map<std::string, CR> prs_;
  std::map<std::string, std::string> current_;
  std::map<std::string, clock::Time> kicks_;
  std::map<std::string, clock::Time> rate_until_;
  std::map<std::string, StackPtr> stacks_;             // change-request key -> its stack
  std::map<std::string, std::string> stack_asked_;     // workspace id -> key last asked for
  std::map<std::string, clock::Time> stacks_off_;      // repository key -> lookups off until
  std::map<std::string, StackLocal> locals_;           // workspace id -> local facts
  std::string last_viewed_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_PR_POLLER_H_

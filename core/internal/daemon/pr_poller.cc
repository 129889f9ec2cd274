/*
 * Keeps the pull requests of workspaces current by polling the forge once per repository. Wakes on
 * the task loop arm a timer while clients are connected and run steps on a worker: Discover maps
 * workspaces to repositories, Poll asks about the due ones, and Stored or Failed updates the
 * tables and republishes workspaces whose view changed. Refresh polls on demand, whatever the
 * schedule. One pass at a time holds sem_; mu_ guards the shared tables and is not held across
 * fetches; run_mu_ guards starting and stopping.
 */
#include "core/internal/daemon/pr_poller.h"

#include <algorithm>
#include <cerrno>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/daemon/pr_stacks.h"
#include "core/internal/forge/errors.h"
#include "core/internal/forge/remote.h"
#include "core/internal/gitx/git.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/strfmt/ascii.h"
#include "google/protobuf/util/message_differencer.h"

namespace corvane::daemon {
namespace {

// The part before the first slash: "github.com/owner/name" gives "github.com". Without a slash the
// whole key comes back, since substr takes npos as the full length.
std::string HostOfKey(const std::string& key) { return key.substr(0, key.find('/')); }

// The switch has no default, so that a compiler can warn about an enumerator added later. The
// return after it serves a value outside the enum. The other conversions to proto enums are built
// the same way.
v1::CIState CIProto(forge::CIState s) {
  switch (s) {
    case forge::CIState::kNone: return v1::CI_STATE_NONE;
    case forge::CIState::kPending: return v1::CI_STATE_PENDING;
    case forge::CIState::kPassing: return v1::CI_STATE_PASSING;
    case forge::CIState::kFailing: return v1::CI_STATE_FAILING;
  }
  return v1::CI_STATE_UNSPECIFIED;
}

v1::ReviewState ReviewProto(forge::ReviewState s) {
  switch (s) {
    case forge::ReviewState::kNone: return v1::REVIEW_STATE_NONE;
    case forge::ReviewState::kRequired: return v1::REVIEW_STATE_REQUIRED;
    case forge::ReviewState::kApproved: return v1::REVIEW_STATE_APPROVED;
    case forge::ReviewState::kChangesRequested: return v1::REVIEW_STATE_CHANGES_REQUESTED;
  }
  return v1::REVIEW_STATE_UNSPECIFIED;
}

v1::Mergeable MergeableProto(forge::Mergeable m) {
  switch (m) {
    case forge::Mergeable::kUnknown: return v1::MERGEABLE_UNKNOWN;
    case forge::Mergeable::kYes: return v1::MERGEABLE_YES;
    case forge::Mergeable::kConflicts: return v1::MERGEABLE_CONFLICTS;
    case forge::Mergeable::kBlocked: return v1::MERGEABLE_BLOCKED;
  }
  return v1::MERGEABLE_UNSPECIFIED;
}

// The proto fields are unsigned. A negative count becomes 0, where a plain cast would turn -1 into
// 4294967295.
uint32_t Count(int64_t n) { return n < 0 ? 0 : static_cast<uint32_t>(n); }

}  // namespace

// A draft is a state of its own here, while the stored row keeps it as "open" with a separate
// Draft flag.
v1::ChangeState StateProto(forge::ChangeState s) {
  switch (s) {
    case forge::ChangeState::kOpen: return v1::CHANGE_STATE_OPEN;
    case forge::ChangeState::kDraft: return v1::CHANGE_STATE_DRAFT;
    case forge::ChangeState::kMerged: return v1::CHANGE_STATE_MERGED;
    case forge::ChangeState::kClosed: return v1::CHANGE_STATE_CLOSED;
  }
  return v1::CHANGE_STATE_UNSPECIFIED;
}

// Builds the message clients see from one answer of the forge. The time at becomes fetched_at;
// opening, merge and close times that are not known stay absent from the message.
v1::ChangeRequest ChangeRequestProto(const forge::Repo& repo, const forge::ChangeRequest& cr,
                                     const std::string& default_branch, clock::Time at) {
  v1::ChangeRequest m;
  m.set_forge(v1::FORGE_KIND_GITHUB);
  m.set_host(strfmt::Lower(repo.host));
  m.set_repo(repo.String());
  m.set_number(cr.number < 0 ? 0 : static_cast<uint64_t>(cr.number));
  m.set_url(cr.url);
  m.set_title(cr.title);
  m.set_state(StateProto(cr.state));
  m.set_review(ReviewProto(cr.review));
  m.set_mergeable(MergeableProto(cr.mergeable));
  v1::CISummary* ci = m.mutable_ci();
  ci->set_state(CIProto(cr.ci.state));
  ci->set_total(Count(cr.ci.total));
  ci->set_passed(Count(cr.ci.passed));
  ci->set_failed(Count(cr.ci.failed));
  ci->set_pending(Count(cr.ci.pending));
  for (const forge::Check& c : cr.ci.checks) {
    v1::CICheck* check = ci->add_checks();
    check->set_name(c.name);
    check->set_state(CIProto(c.state));
    check->set_url(c.url);
  }
  m.set_base_branch(cr.base_branch);
  m.set_head_branch(cr.head_branch);
  m.set_head_commit(cr.head_commit);
  // Worked out here, where the default branch of the repository is known. It is not part of the
  // stored row, so a request restored by ChangeRequestFromRow has no local branch.
  m.set_local_branch(forge::LocalBranch(cr, default_branch));
  m.set_additions(Count(cr.additions));
  m.set_deletions(Count(cr.deletions));
  // An unset opening time is a zero value, while the merge and close times are optionals, hence
  // the two kinds of test.
  if (!cr.opened_at.IsZero()) *m.mutable_opened_at() = rpc::Timestamp(cr.opened_at);
  if (cr.merged_at) *m.mutable_merged_at() = rpc::Timestamp(*cr.merged_at);
  if (cr.closed_at) *m.mutable_closed_at() = rpc::Timestamp(*cr.closed_at);
  *m.mutable_fetched_at() = rpc::Timestamp(at);
  return m;
}

namespace {

// Fills in what the forge knows. The workspace and project fields stay empty; Stored sets them
// when it sees the number for the first time.
store::ChangeRequest ChangeRequestRow(const forge::Repo& repo, const forge::ChangeRequest& cr, clock::Time at) {
  store::ChangeRequest row;
  row.Host = strfmt::Lower(repo.host);
  row.Repo = repo.String();
  row.Number = cr.number;
  row.Forge = "github";
  row.URL = cr.url;
  row.Title = cr.title;
  // Drafts are stored as "open", so the test for open rows in Poll takes them in as well.
  row.State = cr.state == forge::ChangeState::kClosed   ? "closed"
              : cr.state == forge::ChangeState::kMerged ? "merged"
                                                        : "open";
  row.Draft = cr.draft || cr.state == forge::ChangeState::kDraft;
  row.HeadBranch = cr.head_branch;
  row.HeadOwner = cr.head_owner;
  row.BaseBranch = cr.base_branch;
  row.HeadCommit = cr.head_commit;
  row.Additions = cr.additions;
  row.Deletions = cr.deletions;
  row.OpenedAt = cr.opened_at;
  row.MergedAt = cr.merged_at;
  row.ClosedAt = cr.closed_at;
  row.FetchedAt = at;
  return row;
}

// The reverse for a row read from the store. Review, mergeability, CI and local branch are not in
// the row and stay unset, so the message is incomplete until a poll replaces it.
v1::ChangeRequest ChangeRequestFromRow(const store::ChangeRequest& row) {
  v1::ChangeRequest m;
  m.set_forge(row.Forge == "github"   ? v1::FORGE_KIND_GITHUB
              : row.Forge == "gitlab" ? v1::FORGE_KIND_GITLAB
                                      : v1::FORGE_KIND_UNSPECIFIED);
  m.set_host(row.Host);
  m.set_repo(row.Repo);
  m.set_number(row.Number < 0 ? 0 : static_cast<uint64_t>(row.Number));
  m.set_url(row.URL);
  m.set_title(row.Title);
  // Merged and closed are tested before Draft, so a request closed while still a draft comes back
  // as closed.
  m.set_state(row.State == "merged"   ? v1::CHANGE_STATE_MERGED
              : row.State == "closed" ? v1::CHANGE_STATE_CLOSED
              : row.Draft             ? v1::CHANGE_STATE_DRAFT
                                      : v1::CHANGE_STATE_OPEN);
  m.set_base_branch(row.BaseBranch);
  m.set_head_branch(row.HeadBranch);
  m.set_head_commit(row.HeadCommit);
  m.set_additions(Count(row.Additions));
  m.set_deletions(Count(row.Deletions));
  *m.mutable_fetched_at() = rpc::Timestamp(row.FetchedAt);
  if (!row.OpenedAt.IsZero()) *m.mutable_opened_at() = rpc::Timestamp(row.OpenedAt);
  if (row.MergedAt) *m.mutable_merged_at() = rpc::Timestamp(*row.MergedAt);
  if (row.ClosedAt) *m.mutable_closed_at() = rpc::Timestamp(*row.ClosedAt);
  return m;
}

bool Live(const v1::ChangeRequest& cr) {
  return cr.state() == v1::CHANGE_STATE_OPEN || cr.state() == v1::CHANGE_STATE_DRAFT;
}

// Two absent messages are equal and an absent one differs from a present one; two present ones are
// compared by content, not by pointer.
template <typename M>
bool Same(const std::shared_ptr<const M>& a, const std::shared_ptr<const M>& b) {
  if (!a || !b) return !a && !b;
  return google::protobuf::util::MessageDifferencer::Equals(*a, *b);
}

}  // namespace

PRPoller::PRPoller(PRPollerConfig config) : c_(std::move(config)) {}

// A running step uses the members of this object, so it has to end before they are destroyed.
PRPoller::~PRPoller() { Stop(); }

clock::Time PRPoller::Now() const { return c_.Now ? c_.Now() : clock::Now(); }

void PRPoller::Kick(const std::string& workspace_id) {
  {
    std::unique_lock lock(mu_);
    // A second kick of the same workspace before the next step replaces the time of the first. The
    // lock is released before Wake takes run_mu_.
    kicks_[workspace_id] = Now();
  }
  Wake();
}

// A wake without a kick: it starts the timer if a client is connected, but asks for no step.
void PRPoller::Arm() { Wake(); }

void PRPoller::Wake() {
  // Held across the Post, so that Stop cannot clear tasks_ between the test and the use. Before
  // Start and after Stop the pointer is null and a wake does nothing.
  std::lock_guard lock(run_mu_);
  if (tasks_ != nullptr) tasks_->Post([this] { OnWake(); });
}

// Keeps a pointer to tasks, not a copy, so the loop has to live until Stop has returned.
void PRPoller::Start(const ctx::Context& ctx, loop::TaskLoop& tasks) {
  {
    std::lock_guard lock(run_mu_);
    ctx_ = ctx;
    tasks_ = &tasks;
  }
  // Kicks made before the start are served by the first wake.
  Wake();
}

// Stops in three moves: it clears tasks_ and sets stopped_, so that no new step begins; it cancels
// the timer; and it waits for the step under way. A later call finds tasks_ null and returns.
void PRPoller::Stop() {
  loop::TaskLoop* tasks;
  {
    std::lock_guard lock(run_mu_);
    tasks = tasks_;
    tasks_ = nullptr;
    stopped_ = true;
  }
  if (tasks == nullptr) return;
  // The timer id has no lock and is used on the loop, so it is cancelled there. The call is made
  // without run_mu_, which wakes already queued on the loop need to take.
  tasks->Call([this, tasks] {
    if (tick_ != 0) tasks->loop().Cancel(tick_);
    tick_ = 0;
  });
  std::unique_lock lock(run_mu_);
  // The worker clears stepping_ under the same lock before it notifies, so the wait cannot miss
  // it.
  stepped_.wait(lock, [this] { return !stepping_; });
}

// Runs on the task loop. It arms the timer when needed and asks for a step when a kick is pending.
void PRPoller::OnWake() {
  loop::TaskLoop* tasks;
  {
    std::lock_guard lock(run_mu_);
    if (stopped_ || ctx_.Done()) return;
    tasks = tasks_;
  }
  // The timer runs only while someone follows the event stream; a kick or
  // the first subscription arms it.
  if (tick_ == 0 && c_.Clients && c_.Clients() > 0) {
    tick_ = tasks->loop().Every(kPRTick, [this, tasks] {
      // Each tick looks again whether someone still listens. If not, it cancels itself and sets
      // tick_ back to 0, the mark for "no timer", so that a later wake can arm a new one.
      if (ctx_.Done() || !c_.Clients || c_.Clients() <= 0) {
        tasks->loop().Cancel(tick_);
        tick_ = 0;
        return;
      }
      StepSoon(/*kicked=*/false);
    });
  }
  bool kicked;
  {
    std::shared_lock lock(mu_);
    // Just a look: Step itself takes the kicks and clears them.
    kicked = !kicks_.empty();
  }
  if (kicked) StepSoon(/*kicked=*/true);
}

void PRPoller::StepSoon(bool kicked) {
  loop::TaskLoop* tasks;
  ctx::Context ctx;
  {
    std::lock_guard lock(run_mu_);
    if (stopped_) return;
    // At most one step is queued or running. A timer tick that arrives meanwhile is dropped, as
    // another will follow, while a kick is remembered in again_.
    if (stepping_) {
      // A kick during a step gets a step of its own right after it.
      again_ = again_ || kicked;
      return;
    }
    stepping_ = true;
    tasks = tasks_;
    ctx = ctx_;
  }
  // Steps reach the forge and git: on a worker, one at a time.
  bool queued = tasks->Offload([this, ctx] {
    // The decision to end and the clearing of stepping_ happen under one hold of run_mu_, the lock
    // StepSoon tests under. A kick therefore either sets again_ in time to be seen here or finds
    // stepping_ false and queues a step of its own.
    for (;;) {
      Step(ctx);
      std::lock_guard lock(run_mu_);
      if (!again_ || stopped_ || ctx.Done()) {
        again_ = false;
        stepping_ = false;
        stepped_.notify_all();
        return;
      }
      again_ = false;
    }
  });
  // A refused task will not clear the flag. Left set, it would block every later step and make
  // Stop wait without end.
  if (!queued) {
    std::lock_guard lock(run_mu_);
    stepping_ = false;
    stepped_.notify_all();
  }
}

// The hosts Step may poll: GitHub ones that are set up in some form. Without a Hosts callback the
// set is empty and no repository becomes due.
std::set<std::string> PRPoller::SetUpHosts() const {
  std::set<std::string> out;
  if (!c_.Hosts) return out;
  for (const v1::ForgeHost& h : c_.Hosts()) {
    if (h.state() != v1::FORGE_HOST_STATE_NOT_SET_UP && h.kind() == v1::FORGE_KIND_GITHUB) out.insert(h.host());
  }
  return out;
}

// Takes in GitLab hosts too, unlike SetUpHosts, so that Discover is told the configured kind of a
// host and does not have to go by its name alone.
std::map<std::string, forge::Kind> PRPoller::ConfiguredKinds() const {
  std::map<std::string, forge::Kind> out;
  if (!c_.Hosts) return out;
  for (const v1::ForgeHost& h : c_.Hosts()) {
    if (h.state() == v1::FORGE_HOST_STATE_NOT_SET_UP) continue;
    if (h.kind() == v1::FORGE_KIND_GITHUB) out[h.host()] = forge::Kind::kGitHub;
    if (h.kind() == v1::FORGE_KIND_GITLAB) out[h.host()] = forge::Kind::kGitLab;
  }
  return out;
}

void PRPoller::Step(const ctx::Context& ctx) {
  // Shared with Refresh, so that passes do not overlap. Resolve relies on this when it uses cache_
  // without mu_.
  std::lock_guard pass(sem_);
  if (ctx.Done()) return;
  // Ends before the kicks are read, so they stay pending for a step made once a client is there. A
  // failed Discover leaves them in place too.
  if (!c_.Clients || c_.Clients() <= 0) return;
  if (errs::Error err = Discover(ctx)) {
    if (!ctx.Done()) c_.Log.Warn("list workspaces for pull requests", {{"err", err}});
    return;
  }
  const std::string viewed = c_.Viewed ? c_.Viewed(ctx) : "";
  const clock::Time now = Now();
  const std::set<std::string> hosts = SetUpHosts();
  std::vector<std::string> due;
  {
    std::unique_lock lock(mu_);
    // Turning to another workspace counts as a kick. An empty value kicks nothing but is
    // remembered, so leaving a workspace and coming back to it kicks it again.
    if (viewed != last_viewed_) {
      last_viewed_ = viewed;
      if (!viewed.empty()) kicks_[viewed] = now;
    }
    for (const auto& [id, at] : kicks_) {
      auto w = ws_.find(id);
      if (w == ws_.end()) continue;
      auto r = repos_.find(w->second.repo);
      if (r == repos_.end()) continue;
      // The schedule belongs to the repository, so a kick of one workspace moves the poll of all
      // that share it. Kicks of unknown workspaces, or of those without a repository, are skipped
      // above and then cleared.
      r->second.next = KickedNext(r->second.next, r->second.last_poll, at);
    }
    kicks_.clear();
    for (const auto& [key, r] : repos_) {
      // A kick does not get past these gates: some workspace with polling on, a GitHub host that
      // is set up, and no rate limit hold still running.
      if (!PollableLocked(key) || !hosts.contains(strfmt::Lower(r.repo.host))) continue;
      auto hold = rate_until_.find(strfmt::Lower(r.repo.host));
      if (hold != rate_until_.end() && now < hold->second) continue;
      // A repository just discovered has a zero time and is due at once. A time equal to now is
      // due as well.
      if (r.next.IsZero() || !(r.next > now)) due.push_back(key);
    }
  }
  // The keys were copied out because Poll takes mu_ itself and changes the entries.
  for (const std::string& key : due) {
    if (ctx.Done()) return;
    (void)Poll(ctx, key, /*all=*/false);
  }
}

// One member with polling on is enough. Called with mu_ held.
bool PRPoller::PollableLocked(const std::string& key) const {
  for (const auto& [id, w] : ws_) {
    if (w.repo == key && w.polling) return true;
  }
  return false;
}

errs::Result<std::optional<forge::RemoteInfo>> PRPoller::Resolve(const ctx::Context& ctx, const std::string& dir,
                                                                 const std::string& branch) {
  const clock::Time now = Now();
  auto k = std::make_pair(dir, branch);
  // Answers are kept per project directory and branch for kPRResolveTTL, including the answer that
  // there is no forge remote. Failures are not kept, so the next pass tries again.
  if (auto it = cache_.find(k); it != cache_.end() && now.Sub(it->second.at) < kPRResolveTTL) return it->second.info;
  auto info = forge::Resolve(ctx, c_.Git ? c_.Git() : gitx::Git{}, dir, branch);
  if (!info.ok()) {
    if (!ctx.Done()) c_.Log.Debug("resolve forge remote", {{"err", info.error()}});
    return info.error();
  }
  cache_[k] = Resolved{.info = *info, .at = now};
  return *info;
}

// Builds the new workspace table from the store and the remotes without holding mu_, then puts it
// in place in one go. A store error returns before that point and leaves the tables as they were.
errs::Error PRPoller::Discover(const ctx::Context& ctx) {
  auto projects = c_.Store->Projects().Projects(ctx);
  if (!projects.ok()) return projects.error();
  const auto kinds = ConfiguredKinds();
  std::map<std::string, Workspace> old;
  std::set<std::string> known;
  {
    std::shared_lock lock(mu_);
    old = ws_;
    for (const auto& [key, r] : repos_) known.insert(key);
  }
  std::map<std::string, Workspace> table;
  std::map<std::string, forge::Repo> kept;
  for (const store::Project& p : *projects) {
    // Workspaces of a project without a base branch do not enter the table, so they are not
    // polled.
    if (p.BaseBranch.empty()) continue;
    auto rows = c_.Store->Workspaces().Workspaces(ctx, p.ID);
    if (!rows.ok()) return rows.error();
    for (const store::Workspace& row : *rows) {
      Workspace w{.id = row.ID,
                  .project_id = p.ID,
                  .project_path = p.Path,
                  .name = row.Title.empty() ? row.Name : row.Title,
                  .project_name = p.Name,
                  .branch = row.Branch,
                  .base = p.BaseBranch,
                  .archived = row.ArchivedAt.has_value(),
                  .polling = p.PRPolling,
                  .pr_number = row.PRNumber,
                  .repo = {},
                  .info = {}};
      auto info = Resolve(ctx, p.Path, row.Branch);
      if (!info.ok()) {
        // When the remote cannot be resolved, the workspace keeps the repository it had, so that a
        // passing failure does not take its pull request away. Entering it in kept also saves the
        // repository from the erase below.
        auto prev = old.find(row.ID);
        if (prev != old.end() && !prev->second.repo.empty() && known.contains(prev->second.repo)) {
          w.repo = prev->second.repo;
          w.info = prev->second.info;
          kept[w.repo] = w.info.base;
        }
      } else if (info->has_value() && forge::KindForHost((*info)->base.host, kinds) == forge::Kind::kGitHub) {
        // A branch without a forge remote, or one on a host that is not GitHub, does not get here:
        // its workspace is in the table with an empty repo.
        w.repo = RepoKey((*info)->base);
        w.info = **info;
        kept[w.repo] = w.info.base;
      }
      table[w.id] = std::move(w);
    }
  }
  std::vector<std::string> changed;
  {
    std::unique_lock lock(mu_);
    for (const auto& [id, w] : table) {
      auto prev = old.find(id);
      // A workspace not seen before counts as having had no repository, so a new one without a
      // remote is not reported as changed.
      if ((prev == old.end() ? std::string() : prev->second.repo) != w.repo) changed.push_back(id);
    }
    ws_ = std::move(table);
    for (const auto& [key, repo] : kept) {
      // Entries that exist already are left alone, as they carry the schedule, the rate and the
      // default branch of earlier polls.
      if (!repos_.contains(key)) repos_[key] = Repo{.repo = repo, .next = {}, .last_poll = {}, .rate = {},
                                                    .default_branch = {}, .default_head = {}};
    }
    std::erase_if(repos_, [&](const auto& e) { return !kept.contains(e.first); });
    // These erasures test against ws_, so the new table has to be in place first.
    std::erase_if(current_, [&](const auto& e) { return !ws_.contains(e.first); });
    std::erase_if(stack_asked_, [&](const auto& e) { return !ws_.contains(e.first); });
    std::erase_if(locals_, [&](const auto& e) { return !ws_.contains(e.first); });
  }
  if (c_.Republish) {
    // Called after mu_ is released, so the callback is free to use View or Decorate, which take
    // it.
    for (const std::string& id : changed) c_.Republish(ctx, id);
  }
  return {};
}

// Polls one repository: gathers the branches and numbers to ask about, fetches them in chunks, and
// hands over to Stored when at least one chunk was answered, else to Failed. With all set,
// workspaces of projects with polling off take part too. Returns the first fetch error even when
// other chunks succeeded. Called inside a pass, with mu_ free.
errs::Error PRPoller::Poll(const ctx::Context& ctx, const std::string& key, bool all) {
  std::vector<Workspace> members;
  forge::Repo repo;
  {
    std::shared_lock lock(mu_);
    auto r = repos_.find(key);
    if (r == repos_.end()) return {};
    repo = r->second.repo;
    for (const auto& [id, w] : ws_) {
      // Copied, so that the fetches and store calls below can work on the members without the
      // lock.
      if (w.repo == key && (all || w.polling)) members.push_back(w);
    }
  }
  std::set<std::string> member_projects;
  for (const Workspace& w : members) member_projects.insert(w.project_id);
  const clock::Time now = Now();
  auto rows = c_.Store->ChangeRequests().ChangeRequests(ctx, store::ChangeRequestFilter{.WorkspaceID = {}, .Host = strfmt::Lower(repo.host),
                                                                       .Repo = repo.String(), .OpenOnly = false});
  if (!rows.ok()) return rows.error();
  auto projects = c_.Store->Projects().Projects(ctx);
  if (!projects.ok()) return projects.error();
  std::set<std::string> existing;
  for (const store::Project& p : *projects) existing.insert(p.ID);

  std::set<std::string> stored_heads;
  std::set<int64_t> number_set;
  for (const store::ChangeRequest& row : *rows) {
    stored_heads.insert(row.HeadBranch);
    // Open requests are asked for by number even when no workspace is on their branch any more, so
    // that their merge or close is still noticed. Rows of a project that takes no part in this
    // poll are left out, unless that project no longer exists.
    if (row.State == "open" && (member_projects.contains(row.ProjectID) || !existing.contains(row.ProjectID))) {
      number_set.insert(row.Number);
    }
  }
  for (int64_t n : StackLayerNumbers(key, members)) number_set.insert(n);
  std::map<std::string, std::set<std::string>> table;
  for (const Workspace& w : members) {
    // An archived workspace adds neither its number nor its branch, but its branch history is
    // still looked at below.
    if (w.archived) continue;
    if (w.pr_number > 0) number_set.insert(w.pr_number);
    // Grouped by head owner, because one query names one owner: the same branch name can exist in
    // a fork and in the base repository.
    if (!w.branch.empty()) table[w.info.head_owner].insert(w.branch);
  }
  std::map<std::string, std::vector<store::WorkspaceBranch>> history;
  for (const Workspace& w : members) {
    auto seen = c_.Store->Branches().WorkspaceBranches(ctx, w.id);
    if (!seen.ok()) return seen.error();
    for (const store::WorkspaceBranch& h : *seen) {
      // Earlier branches are asked about in case a request was opened from them. Left out are the
      // current branch, which is in the table already unless archived, branches that have a stored
      // request, and those not seen within kPRHistoryWindow.
      if (h.Branch == w.branch || stored_heads.contains(h.Branch) || now.Sub(h.LastSeen) > kPRHistoryWindow) continue;
      auto info = Resolve(ctx, w.project_path, h.Branch);
      if (info.ok() && info->has_value() && RepoKey((*info)->base) == key) {
        table[(*info)->head_owner].insert(h.Branch);
      }
    }
    // Kept whole, with the entries skipped above, because Stored searches it for the owner of a
    // new request.
    history[w.id] = std::move(*seen);
  }
  std::vector<std::string> owners;
  std::map<std::string, std::vector<std::string>> branches;
  for (const auto& [owner, set] : table) {
    owners.push_back(owner);
    branches[owner] = std::vector<std::string>(set.begin(), set.end());
  }
  std::vector<PRChunk> chunks = PRChunks(owners, branches, std::vector<int64_t>(number_set.begin(), number_set.end()));
  // With nothing to ask the poll still counts as done. Without a new time the repository would be
  // due again at each step.
  if (chunks.empty()) {
    std::unique_lock lock(mu_);
    ScheduleLocked(key, now);
    return {};
  }

  forge::Result result;
  std::set<std::string> answered;
  bool fetched = false;
  errs::Error first;
  auto client = c_.ForgeFor ? c_.ForgeFor(ctx, repo) : errs::Result<std::shared_ptr<forge::Forge>>(
                                                            errs::Errorf("{}", forge::ErrNoCredential));
  if (!client.ok()) {
    first = client.error();
  } else {
    for (const PRChunk& chunk : chunks) {
      auto answer = (*client)->Fetch(ctx, forge::Query{.repo = repo, .head_owner = chunk.owner,
                                                       .branches = chunk.branches, .numbers = chunk.numbers});
      if (!answer.ok()) {
        if (!first) first = answer.error();
        // A rate limit or a cancelled context would stop the remaining chunks as well. After any
        // other error the loop goes on, so a failure costs no more than its own chunk.
        if (forge::RateLimitOf(answer.error()) != nullptr || ctx.Done()) break;
        continue;
      }
      // Records what was asked with success, found or not. This lets NextCurrent tell "no pull
      // request for this branch" from "not known this time".
      answered.insert(chunk.branches.begin(), chunk.branches.end());
      for (auto& [b, cr] : answer->by_branch) result.by_branch[b] = cr;
      for (auto& [n, cr] : answer->by_number) result.by_number[n] = cr;
      // These describe the repository rather than the chunk, so the last answer stands.
      result.default_branch = answer->default_branch;
      result.default_head = answer->default_head;
      result.rate = answer->rate;
      fetched = true;
    }
  }
  // A cancelled poll stores nothing, marks nothing stale and leaves the schedule alone.
  if (ctx.Done()) return ctx.Err();
  StackLookup lookup;
  if (fetched) {
    // Done after the chunks, because the stack lookup works from the requests they returned.
    lookup = LookupStacks(ctx, **client, key, repo, members, result, answered, /*sync=*/all, now);
    DropRemovedLayers(key, lookup);
    FetchLayers(ctx, **client, key, repo, lookup, result);
  }
  if (c_.Report) c_.Report(repo, fetched ? first : (first ? first : errs::Error{}));
  // A partly failed poll still stores what it got. The error goes along, so that requests without
  // an answer can be marked stale.
  if (fetched) {
    Stored(ctx, key, members, *rows, history, result, answered, lookup, first, now);
    return first;
  }
  Failed(ctx, key, members, first, now);
  return first;
}

// Writes the answers to the store, then updates the tables under one hold of mu_ and republishes
// the workspaces whose view changed. The slow work comes before the lock.
void PRPoller::Stored(const ctx::Context& ctx, const std::string& key, const std::vector<Workspace>& members,
                      const std::vector<store::ChangeRequest>& rows,
                      const std::map<std::string, std::vector<store::WorkspaceBranch>>& history,
                      const forge::Result& result, const std::set<std::string>& answered,
                      const StackLookup& lookup, const errs::Error& err, clock::Time now) {
  const std::map<std::string, StackPtr> member_stacks = MemberStacks(key, members, result, answered, lookup);
  forge::Repo repo;
  {
    std::shared_lock lock(mu_);
    auto r = repos_.find(key);
    if (r != repos_.end()) repo = r->second.repo;
  }
  std::map<int64_t, forge::ChangeRequest> by_number = result.by_number;
  // A request found both by number and by branch is handled once, with the answer by branch taking
  // the place of the other.
  for (const auto& [b, cr] : result.by_branch) by_number[cr.number] = cr;
  std::set<int64_t> known;
  for (const store::ChangeRequest& row : rows) known.insert(row.Number);
  std::map<std::string, CR> fresh;
  for (const auto& [n, cr] : by_number) {
    // Held as a shared pointer to const, so a reader can go on using a message after the lock is
    // released and the table has moved on.
    fresh[PRKey(key, n)] = std::make_shared<const v1::ChangeRequest>(
        ChangeRequestProto(repo, cr, result.default_branch, now));
    store::ChangeRequest row = ChangeRequestRow(repo, cr, now);
    if (!known.contains(n)) {
      // The first store decides the owner, which later polls keep.
      const Workspace* owner = nullptr;
      for (const Workspace& w : members) {
        // The owner of a new request is looked for from the strongest claim to the weakest: a
        // workspace made for this number, one now on the head branch, one that was on it earlier,
        // and last one whose stack holds the number.
        if (w.pr_number > 0 && w.pr_number == n) {
          owner = &w;
          break;
        }
      }
      if (owner == nullptr) {
        for (const Workspace& w : members) {
          // The branch name alone would confuse a fork with the base repository, so the head owner
          // has to match too. Owners are compared without regard to case, branches exactly.
          if (!w.archived && w.branch == cr.head_branch &&
              strfmt::Lower(w.info.head_owner) == strfmt::Lower(cr.head_owner)) {
            owner = &w;
            break;
          }
        }
      }
      if (owner == nullptr) {
        clock::Time best;
        for (const Workspace& w : members) {
          auto h = history.find(w.id);
          if (h == history.end()) continue;
          for (const store::WorkspaceBranch& b : h->second) {
            // Among all members the latest sighting of the branch wins. The null test lets the
            // first match in, before best has a meaning.
            if (b.Branch == cr.head_branch && (owner == nullptr || b.LastSeen > best)) {
              owner = &w;
              best = b.LastSeen;
            }
          }
        }
      }
      if (owner == nullptr) {
        // A layer fetched by number belongs with the member whose stack holds it.
        for (const Workspace& w : members) {
          auto st = member_stacks.find(w.id);
          if (st == member_stacks.end()) continue;
          const auto& layers = st->second->layers();
          if (std::any_of(layers.begin(), layers.end(),
                          [&](const v1::StackLayer& l) { return static_cast<int64_t>(l.number()) == n; })) {
            owner = &w;
            break;
          }
        }
      }
      // A request nobody owns is not written to the store, but it is in fresh already and so still
      // reaches the table in memory.
      if (owner == nullptr) continue;
      row.WorkspaceID = owner->id;
      row.WorkspaceName = owner->name;
      row.ProjectID = owner->project_id;
      row.ProjectName = owner->project_name;
    }
    // A failed write is logged and the poll goes on, so clients still get the new state from
    // memory.
    if (errs::Error e = c_.Store->ChangeRequests().UpsertChangeRequest(ctx, row)) {
      c_.Log.Warn("store change request", {{"repo", key}, {"number", n}, {"err", e}});
    }
  }
  for (const Workspace& w : members) {
    auto cr = by_number.find(w.pr_number);
    // The head is recorded only as a full object name; an empty or shortened commit is passed
    // over.
    if (w.pr_number <= 0 || cr == by_number.end() || !gitx::FullObjectName(cr->second.head_commit)) continue;
    if (errs::Error e = c_.Store->Forge().RecordPRHead(ctx, w.project_id, w.pr_number, cr->second.head_commit, now)) {
      c_.Log.Warn("record pull request head", {{"workspace", w.id}, {"number", w.pr_number}, {"err", e}});
    }
  }
  StoreStacks(ctx, key, repo, lookup);
  const std::map<std::string, StackLocal> locals = StackLocals(ctx, members, member_stacks);
  Views before, after;
  {
    std::unique_lock lock(mu_);
    // Taken under the same hold of the lock as the second view below, so the difference is what
    // this poll changed.
    before = ViewsLocked(members);
    for (const auto& [k, cr] : fresh) prs_[k] = cr;
    for (const Workspace& w : members) {
      auto prev = current_.find(w.id);
      // An empty result means the workspace has no current request, which is kept as a missing
      // entry and not as an empty string.
      const std::string next = NextCurrent(w, key, result, answered, prev == current_.end() ? "" : prev->second);
      if (next.empty()) {
        current_.erase(w.id);
      } else {
        current_[w.id] = next;
      }
    }
    ApplyStacksLocked(key, members, lookup, locals);
    // The new rate has to be in place before ScheduleLocked, which works out the next poll from it
    // and from the tables updated above.
    if (auto r = repos_.find(key); r != repos_.end()) {
      r->second.rate = result.rate;
      r->second.default_branch = result.default_branch;
      r->second.default_head = result.default_head;
    }
    ScheduleLocked(key, now);
    // Done after the scheduling, because a rate limit may push the next poll further out and
    // ScheduleLocked would overwrite that. The requests just fetched are excluded from going
    // stale.
    if (err) {
      std::set<std::string> keys;
      for (const auto& [k, cr] : fresh) keys.insert(k);
      DegradeLocked(key, err, keys);
    }
    after = ViewsLocked(members);
  }
  RepublishChanged(ctx, members, before, after);
}

// Decides which request a workspace shows after a poll, as a key into prs_, or an empty string for
// none.
std::string PRPoller::NextCurrent(const Workspace& w, const std::string& key, const forge::Result& result,
                                  const std::set<std::string>& answered, const std::string& previous) const {
  // Poll does not ask for the branch of an archived workspace, so it keeps what it last showed.
  if (w.archived) return previous;
  // The number the workspace was made for wins, but only while its local branch is the one checked
  // out. After a switch to another branch the lookup by branch below decides.
  if (auto n = result.by_number.find(w.pr_number); w.pr_number > 0 && !w.branch.empty() &&
                                                     n != result.by_number.end() &&
                                                     forge::LocalBranch(n->second, result.default_branch) == w.branch) {
    return PRKey(key, w.pr_number);
  }
  // No answer about this branch, for instance because its chunk failed, is no proof that the
  // request is gone, so the earlier choice stays.
  if (!w.branch.empty() && !answered.contains(w.branch)) return previous;
  if (auto b = result.by_branch.find(w.branch); !w.branch.empty() && b != result.by_branch.end()) {
    return PRKey(key, b->second.number);
  }
  return "";
}

void PRPoller::Failed(const ctx::Context& ctx, const std::string& key, const std::vector<Workspace>& members,
                      const errs::Error& err, clock::Time now) {
  // Lacking a credential is a lasting state and not an event, so it is not logged at each poll.
  if (!errs::Is(err, forge::ErrNoCredential)) c_.Log.Debug("poll pull requests", {{"repo", key}, {"err", err}});
  Views before, after;
  {
    std::unique_lock lock(mu_);
    before = ViewsLocked(members);
    ScheduleLocked(key, now);
    // Nothing was fetched, so no key is excluded and each stored request of the repository goes
    // stale. As in Stored, this follows the scheduling, which would undo a longer rate limit wait.
    DegradeLocked(key, err, {});
    after = ViewsLocked(members);
  }
  RepublishChanged(ctx, members, before, after);
}

// Sets the next poll from what the workspaces of the repository show now. Called with mu_ held,
// after the requests and the rate are up to date.
void PRPoller::ScheduleLocked(const std::string& key, clock::Time at) {
  auto r = repos_.find(key);
  if (r == repos_.end()) return;
  bool open = false, ci_pending = false;
  for (const auto& [id, w] : ws_) {
    if (w.repo != key) continue;
    auto cur = current_.find(id);
    if (cur == current_.end()) continue;
    auto cr = prs_.find(cur->second);
    if (cr == prs_.end() || !Live(*cr->second)) continue;
    open = true;
    // Any live request counts as open, but pending CI counts just for the workspace being viewed,
    // so checks nobody looks at do not change the pace.
    if (id == last_viewed_ && cr->second->ci().state() == v1::CI_STATE_PENDING) ci_pending = true;
  }
  r->second.last_poll = at;
  r->second.next = at.Add(PRCadence(ci_pending, open, r->second.rate, at));
}

void PRPoller::DegradeLocked(const std::string& key, const errs::Error& err, const std::set<std::string>& fresh) {
  // The "#" closes the repository name. Without it "github.com/o/app" would also match the
  // requests of "github.com/o/app2".
  const std::string prefix = key + "#";
  for (auto& [k, cr] : prs_) {
    if (!k.starts_with(prefix) || fresh.contains(k) || cr->stale()) continue;
    // The message may be in use by a reader that no longer holds the lock, so it is copied and the
    // pointer replaced, not changed in place.
    auto copy = std::make_shared<v1::ChangeRequest>(*cr);
    copy->set_stale(true);
    cr = std::move(copy);
  }
  const forge::RateLimitedError* limited = forge::RateLimitOf(err);
  auto r = repos_.find(key);
  if (limited == nullptr || r == repos_.end()) return;
  // The limit is kept per host, so Step also holds back other repositories there, while the next
  // time below moves for this repository alone and only to a later point.
  rate_until_[strfmt::Lower(r->second.repo.host)] = limited->until;
  if (limited->until > r->second.next) r->second.next = limited->until;
}

void PRPoller::HoldHost(const std::string& host, clock::Time until) {
  std::unique_lock lock(mu_);
  // Replaces an earlier hold even when the new time is sooner. Step obeys the hold; Refresh does
  // not look at it.
  rate_until_[strfmt::Lower(host)] = until;
}

PRPoller::CR PRPoller::ViewLocked(const std::string& id, const std::string& branch) const {
  auto cur = current_.find(id);
  if (cur == current_.end() || branch.empty()) return nullptr;
  auto cr = prs_.find(cur->second);
  if (cr == prs_.end()) return nullptr;
  // The caller passes the branch it knows, which can be newer than the last poll. A request of
  // another branch is hidden until a poll has caught up. A match on either the head or the local
  // name will do, as the two can differ.
  if (cr->second->head_branch() != branch && cr->second->local_branch() != branch) return nullptr;
  return cr->second;
}

PRPoller::Views PRPoller::ViewsLocked(const std::vector<Workspace>& members) const {
  Views out;
  for (const Workspace& w : members) {
    CR cr = ViewLocked(w.id, w.branch);
    if (!cr) continue;
    auto copy = std::make_shared<v1::ChangeRequest>(*cr);
    copy->clear_fetched_at();  // a mere re-fetch compares equal
    // ViewLocked returned a request, so current_ has an entry for this workspace and at cannot
    // throw.
    out[w.id] = Shown{.cr = std::move(copy), .stack = StackViewLocked(w.id, w.branch, current_.at(w.id))};
  }
  return out;
}

void PRPoller::RepublishChanged(const ctx::Context& ctx, const std::vector<Workspace>& members, const Views& before,
                                const Views& after) {
  if (!c_.Republish) return;
  for (const Workspace& w : members) {
    auto b = before.find(w.id);
    auto a = after.find(w.id);
    // Stands in for a workspace without a view, so that a request that appears or disappears
    // counts as a change.
    const Shown none;
    const Shown& was = b == before.end() ? none : b->second;
    const Shown& is = a == after.end() ? none : a->second;
    if (!Same(was.cr, is.cr) || !Same(was.stack, is.stack)) {
      c_.Republish(ctx, w.id);
    }
  }
}

std::shared_ptr<const v1::ChangeRequest> PRPoller::View(const std::string& workspace_id,
                                                        const std::string& branch) const {
  std::shared_lock lock(mu_);
  return ViewLocked(workspace_id, branch);
}

void PRPoller::Decorate(v1::Workspace* w) const {
  std::shared_lock lock(mu_);
  // The forge host is set from the repository alone, so a workspace without a pull request has it
  // too.
  if (auto it = ws_.find(w->id()); it != ws_.end() && !it->second.repo.empty()) {
    w->set_forge_host(strfmt::Lower(it->second.info.base.host));
  }
  if (CR cr = ViewLocked(w->id(), w->branch())) {
    *w->mutable_change_request() = *cr;
    if (StackPtr st = StackViewLocked(w->id(), w->branch(), current_.at(w->id()))) *w->mutable_stack() = *st;
  }
}

clock::Time PRPoller::NextOf(const std::string& repo_key) const {
  std::shared_lock lock(mu_);
  auto r = repos_.find(repo_key);
  // An unknown repository gives the zero time, the same value as one not scheduled yet.
  return r == repos_.end() ? clock::Time{} : r->second.next;
}

// Fills the tables from the store, so that requests can be shown before the first poll has
// answered. The store is read first and mu_ taken afterwards.
errs::Error PRPoller::Load(const ctx::Context& ctx) {
  auto rows = c_.Store->ChangeRequests().ChangeRequests(ctx, store::ChangeRequestFilter{});
  if (!rows.ok()) return rows.error();
  auto projects = c_.Store->Projects().Projects(ctx);
  if (!projects.ok()) return projects.error();
  std::map<std::string, std::string> branches;
  for (const store::Project& p : *projects) {
    auto ws = c_.Store->Workspaces().Workspaces(ctx, p.ID);
    if (!ws.ok()) return ws.error();
    for (const store::Workspace& w : *ws) branches[w.ID] = w.Branch;
  }
  std::unique_lock lock(mu_);
  std::set<std::string> open_pick;
  for (const store::ChangeRequest& row : *rows) {
    // Has to have the shape DegradeLocked looks for, repository key, "#" and number, as in
    // "github.com/o/app#12".
    const std::string key = strfmt::Lower(row.Host) + "/" + row.Repo + "#" + std::to_string(row.Number);
    auto cr = std::make_shared<v1::ChangeRequest>(ChangeRequestFromRow(row));
    // The row is as old as the last poll that wrote it and lacks CI and review state, so it is
    // stale until fetched again.
    cr->set_stale(true);
    prs_[key] = cr;
    if (!row.Stack.empty()) {
      // A stored stack that does not decode is dropped.
      auto st = std::make_shared<v1::Stack>();
      if (!protojson::Unmarshal(row.Stack, st.get())) stacks_[key] = std::move(st);
    }
    auto b = branches.find(row.WorkspaceID);
    // The request stays in prs_, but without a workspace on a branch there is nothing to make it
    // current for.
    if (b == branches.end() || b->second.empty()) continue;
    if (b->second != row.HeadBranch && b->second != cr->local_branch()) continue;
    auto cur = current_.find(row.WorkspaceID);
    // The first match is taken, and an open request replaces it once if it was not open itself.
    // Rows closed #3, open #5, open #7 end with #5.
    if (cur == current_.end()) {
      current_[row.WorkspaceID] = key;
      if (row.State == "open") open_pick.insert(row.WorkspaceID);
    } else if (row.State == "open" && !open_pick.contains(row.WorkspaceID)) {
      cur->second = key;
      open_pick.insert(row.WorkspaceID);
    }
  }
  return {};
}

errs::Error PRPoller::Refresh(const ctx::Context& ctx, const std::string& workspace_id,
                              const std::string& project_id) {
  // Waits here until a step or another refresh has finished, then runs in the caller's thread.
  std::lock_guard pass(sem_);
  if (ctx.Done()) return ctx.Err();
  if (errs::Error err = Discover(ctx)) return err;
  const bool specific = !workspace_id.empty() || !project_id.empty();
  std::set<std::string> keys;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, w] : ws_) {
      if (w.repo.empty()) continue;
      if (!workspace_id.empty() && id != workspace_id) continue;
      if (!project_id.empty() && w.project_id != project_id) continue;
      // A set, so that a repository shared by several workspaces is polled once.
      keys.insert(w.repo);
    }
  }
  std::map<std::string, v1::ForgeHost> hosts;
  if (c_.Hosts) {
    for (const v1::ForgeHost& h : c_.Hosts()) hosts[h.host()] = h;
  }
  // Covers an unknown workspace as well as one without a GitHub repository. For a project, or for
  // everything, having nothing to poll is a success.
  if (!workspace_id.empty() && keys.empty()) return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, kRefreshUnsupported);
  errs::Error first;
  // Remembers the first error while the loop goes on, so one failing host does not keep the others
  // from being refreshed.
  auto keep = [&](errs::Error err) {
    if (!first) first = std::move(err);
  };
  for (const std::string& key : keys) {
    const std::string host = HostOfKey(key);
    auto h = hosts.find(host);
    if (h == hosts.end() || h->second.state() == v1::FORGE_HOST_STATE_NOT_SET_UP) {
      // A host without access is an error when the caller named a workspace or project, but is
      // passed over when everything is refreshed.
      if (specific) {
        keep(rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, fmt::format("No forge access is set up for {}", host)));
      }
      continue;
    }
    if (h->second.state() == v1::FORGE_HOST_STATE_NEEDS_APP) {
      keep(rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, kRefreshNeedsApp));
      continue;
    }
    if (c_.ForgetRefusals) c_.ForgetRefusals(host);
    // Polls regardless of the schedule, and takes in projects with polling turned off.
    if (errs::Error err = Poll(ctx, key, /*all=*/true)) keep(RefreshError(host, err));
  }
  return first;
}

// Turns a poll error into a status with a message for the user, from the most specific cause to
// the most general. A cancelled or expired context is returned unchanged.
errs::Error PRPoller::RefreshError(const std::string& host, const errs::Error& err) const {
  if (errs::Is(err, ctx::ErrCanceled) || errs::Is(err, ctx::ErrDeadlineExceeded)) return err;
  if (errs::Is(err, forge::ErrNoCredential)) return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, err.message());
  if (errs::Is(err, forge::ErrOffline)) {
    return rpc::Error(grpc::StatusCode::UNAVAILABLE, fmt::format("{} is unreachable", host));
  }
  if (const forge::RateLimitedError* limited = forge::RateLimitOf(err)) {
    return rpc::Error(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      fmt::format("{} is rate limited until {}", host, clock::FormatRFC3339(limited->until)));
  }
  if (c_.Hosts) {
    // No known cause matched, so the detail reported for the host is used if there is one.
    for (const v1::ForgeHost& h : c_.Hosts()) {
      if (h.host() == host && !h.detail().empty()) {
        return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION,
                          fmt::format("Refreshing pull requests on {} failed: {}", host, h.detail()));
      }
    }
  }
  return rpc::Error(grpc::StatusCode::UNAVAILABLE, fmt::format("Refreshing pull requests on {} failed", host));
}

}  // namespace corvane::daemon

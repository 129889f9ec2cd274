/*
 * Answers which pull requests a project has open and resolves a single one by number, keeping both
 * kinds of answer in memory per project. List and LookUp both start with ProjectRepo, which turns
 * a project into a forge repository or a refusal. List then reuses or replaces the project's Load
 * and renders it through Response, while LookUp tries Find and falls back to Fetch and Remember.
 * Workspaces, origin and the checkout's state are looked at again on a call, so they can change
 * between two answers made from the same Load. Rate limits met here are passed to the poller, when
 * there is one, as a hold on the host.
 */
#include "core/internal/daemon/pull_requests.h"

#include <algorithm>
#include <set>

#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/forge/errors.h"
#include "core/internal/forge/remote.h"
#include "core/internal/github/client.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/workspace/kinds.h"
#include "core/internal/workspace/pull_request.h"

namespace corvane::daemon {
namespace {

// LookUp takes 1 up to this value, the largest signed 32-bit integer, so its later cast to int64_t
// cannot overflow.
constexpr int64_t kMaxNumber = 2147483647;
constexpr char kOrigin[] = "origin";
constexpr char kCheckoutDirty[] = "The checkout has uncommitted changes.";
constexpr char kCheckoutAgent[] = "An agent is running in the checkout.";
constexpr char kCheckoutUnread[] = "The checkout's state could not be read.";

// Asked after a failed call, so that a cancelled request is answered with the context's error and
// not logged or worded as a git or forge failure.
bool Ended(const ctx::Context& ctx) { return ctx.Done(); }

errs::Error Precondition(std::string text) {
  return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, std::move(text));
}

std::string_view StateWord(forge::ChangeState s) { return forge::Name(s); }

// Whether name is 1 to 100 of A-Z, a-z, 0-9, ".", "_", "/" and "-".
bool PromptBranch(const std::string& name) {
  if (name.empty() || name.size() > 100) return false;
  // The ranges are plain ASCII and do not depend on the locale. A letter such as é fails because
  // its UTF-8 bytes lie outside them, and a line feed fails too, so a name cannot add lines to the
  // prompt.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
  });
}

// The first workspace made from the pull request, or on its branch.
std::string MatchWorkspace(const std::vector<store::Workspace>& rows, const forge::ChangeRequest& cr,
                           const std::string& local, const std::function<std::string(const std::string&)>& merge) {
  // A recorded number beats a branch match, so it gets a full pass of its own: a workspace made
  // from #7 is picked even when an earlier row merely sits on the same branch. The check against
  // zero leaves out rows that carry no number.
  for (const store::Workspace& w : rows) {
    if (w.PRNumber > 0 && w.PRNumber == cr.number) return w.ID;
  }
  // A fork's branch is recognised by what it merges from, such as refs/pull/8/head, and not by its
  // name. The return below keeps a fork from reaching the name comparison, where an unrelated
  // local branch of the same name would match.
  if (cr.cross_repository) {
    const std::string ref = "refs/pull/" + std::to_string(cr.number) + "/head";
    for (const store::Workspace& w : rows) {
      if (!w.Branch.empty() && merge(w.Branch) == ref) return w.ID;
    }
    return "";
  }
  for (const store::Workspace& w : rows) {
    if (w.Branch == local) return w.ID;
  }
  return "";
}

}  // namespace

bool SameRepo(const forge::Repo& a, const forge::Repo& b) {
  return strfmt::Lower(a.host) == strfmt::Lower(b.host) && strfmt::Lower(a.owner) == strfmt::Lower(b.owner) &&
         strfmt::Lower(a.name) == strfmt::Lower(b.name);
}

std::string ReviewPrompt(const forge::Repo& repo, const forge::ChangeRequest& cr, const std::string& local) {
  std::string url = "https://" + repo.host + "/" + repo.owner + "/" + repo.name + "/pull/" + std::to_string(cr.number);
  // The forge's own address is used only when it differs from the built one in nothing but letter
  // case. An empty or different address is replaced by the built one.
  if (strfmt::Lower(cr.url) == strfmt::Lower(url)) url = cr.url;
  // A fork's head is often named like the base, so its local name is shown: "mona/main → main"
  // instead of "main → main".
  const std::string head = cr.cross_repository ? local : cr.head_branch;
  // One unsuitable name drops the whole branch line: with a head of "my fix" the prompt is the
  // address and a blank line.
  if (PromptBranch(head) && PromptBranch(cr.base_branch)) {
    return url + "\n" + head + " \u2192 " + cr.base_branch + "\n\n";
  }
  return url + "\n\n";
}

workspace::PullRequest ToWorkspacePullRequest(const ReviewTarget& target) {
  // For a fork the two branch names differ: HeadBranch is the name in the contributor's
  // repository, such as main, and LocalBranch the one used here, such as mona/main.
  return workspace::PullRequest{.Number = target.CR.number,
                                .HeadBranch = target.CR.head_branch,
                                .HeadCommit = target.CR.head_commit,
                                .Fork = target.CR.cross_repository,
                                .LocalBranch = target.Local};
}

// answers_ reads the time through Now, so its holds follow the configured clock. The captured this
// would point at the wrong object in a copy, which the deleted copy operations rule out.
PullRequests::PullRequests(PullRequestsConfig config)
    : c_(std::move(config)), answers_([this] { return Now(); }) {}

clock::Time PullRequests::Now() const { return c_.Now ? c_.Now() : clock::Now(); }

// Writes *repo only when every check has passed, so callers test the result before they read it.
// The repository is the resolved base, which need not be origin: with origin at mona/tool and an
// upstream at octo/tool it can be octo/tool, and OriginBlocked exists to tell the two apart.
errs::Result<store::Project> PullRequests::ProjectRepo(const ctx::Context& ctx, const gitx::Git& git,
                                                       const std::string& project_id, forge::Repo* repo) const {
  auto project = c_.Store->Projects().Project(ctx, project_id);
  if (!project.ok()) return project.error();
  if (!project->PRPolling) return Precondition(kPullRequestsOff);
  if (project->BaseBranch.empty()) return Precondition(kProjectNotOnForge);
  auto info = answers_.Resolve(ctx, git, project->Path);
  if (!info.ok()) return info.error();
  // Resolving can succeed and still hold no repository, which is a refusal and not a git error.
  if (!info->has_value()) return Precondition(kProjectNotOnForge);
  std::map<std::string, forge::Kind> kinds;
  // Without a host list the map stays empty, and HostAccess refuses the project further down in
  // any case.
  if (c_.Hosts) {
    for (const v1::ForgeHost& h : c_.Hosts()) {
      if (h.state() == v1::FORGE_HOST_STATE_NOT_SET_UP) continue;
      if (h.kind() == v1::FORGE_KIND_GITHUB) kinds[h.host()] = forge::Kind::kGitHub;
      if (h.kind() == v1::FORGE_KIND_GITLAB) kinds[h.host()] = forge::Kind::kGitLab;
    }
  }
  const forge::Repo& base = (*info)->base;
  // Configured GitLab hosts are in the map but end here, with the same answer as a host of no
  // known kind. Checking the kind before the access keeps such a project from being told to set up
  // access.
  if (forge::KindForHost(base.host, kinds) != forge::Kind::kGitHub) return Precondition(kProjectNotOnForge);
  if (errs::Error err = HostAccess(strfmt::Lower(base.host))) return err;
  *repo = base;
  return project;
}

// An empty error means the host may be used. The first entry for the host that is set up decides,
// and entries not set up are skipped so that a later one can still answer. The comparison is
// exact, so the caller passes the host in lower case.
errs::Error PullRequests::HostAccess(const std::string& host) const {
  if (c_.Hosts) {
    for (const v1::ForgeHost& h : c_.Hosts()) {
      if (h.host() != host || h.state() == v1::FORGE_HOST_STATE_NOT_SET_UP) continue;
      if (h.state() == v1::FORGE_HOST_STATE_NEEDS_APP) return Precondition(kRefreshNeedsApp);
      return {};
    }
  }
  return Precondition(fmt::format("No forge access is set up for {}", host));
}

// Errors that are not rate limits pass without effect, so a caller can hand over whatever failure
// it got. The hold goes on the host, not on the one repository.
void PullRequests::HoldForRateLimit(const forge::Repo& repo, const errs::Error& err) const {
  const forge::RateLimitedError* limited = forge::RateLimitOf(err);
  if (limited != nullptr && c_.Prs != nullptr) c_.Prs->HoldHost(strfmt::Lower(repo.host), limited->until);
}

// Without a poller the cause is dropped and the caller gets a general UNAVAILABLE text.
errs::Error PullRequests::RefreshError(const std::string& host, const errs::Error& err) const {
  if (c_.Prs != nullptr) return c_.Prs->RefreshError(host, err);
  return rpc::Error(grpc::StatusCode::UNAVAILABLE, fmt::format("Refreshing pull requests on {} failed", host));
}

errs::Result<std::string> PullRequests::ViewerLogin(const ctx::Context& ctx,
                                                     const std::shared_ptr<forge::Forge>& client) {
  {
    std::lock_guard lock(mu_);
    auto it = viewers_.find(client.get());
    // The key is a bare address, which a new client may get after an old one is destroyed. The
    // weak pointer tells them apart: while it has not expired, the address still belongs to the
    // client that was asked.
    if (it != viewers_.end() && !it->second.first.expired()) return it->second.second;
  }
  // Stays empty when there is no Viewer and the client is not a GitHub one; that empty login is
  // cached like a real one.
  errs::Result<std::string> login = std::string();
  if (c_.Viewer) {
    login = c_.Viewer(ctx, *client);
  } else if (auto* gh = dynamic_cast<github::Client*>(client.get())) {
    login = gh->Viewer(ctx);
  }
  if (!login.ok()) return login;
  // The lock was released for the request, so two callers may both have asked; the later write
  // stands. A failed request has already returned and is asked again next time.
  std::lock_guard lock(mu_);
  // Clearing out destroyed clients before the insert keeps the map from growing each time a client
  // is replaced.
  std::erase_if(viewers_, [](const auto& v) { return v.second.first.expired(); });
  viewers_[client.get()] = {client, *login};
  return login;
}

errs::Result<forge::OpenLists> PullRequests::LoadOpen(const ctx::Context& ctx, const forge::Repo& repo) {
  const std::string host = strfmt::Lower(repo.host);
  // Runs before the client is requested, so a refusal remembered from an earlier attempt is gone
  // by then.
  if (c_.ForgetRefusals) c_.ForgetRefusals(host);
  auto report = [&](const errs::Error& err, const std::string& login) {
    if (c_.Report) c_.Report(repo, err, login);
  };
  if (!c_.ForgeFor) return Precondition(fmt::format("No forge access is set up for {}", host));
  auto client = c_.ForgeFor(ctx, repo);
  if (!client.ok()) {
    report(client.error(), "");
    return client.error();
  }
  auto login = ViewerLogin(ctx, *client);
  if (!login.ok()) {
    report(login.error(), "");
    return login.error();
  }
  auto lists = (*client)->ListOpen(ctx, repo, *login);
  if (!lists.ok()) {
    HoldForRateLimit(repo, lists.error());
    report(lists.error(), "");
    return lists.error();
  }
  report({}, *login);
  return lists;
}

// A number the forge does not know is a success with an empty cr, which LookUp turns into
// NOT_FOUND. Failures are already worded for the caller here, whereas LoadOpen returns them raw
// and leaves the wording to List.
errs::Result<PullRequests::Fetched> PullRequests::Fetch(const ctx::Context& ctx, const forge::Repo& repo,
                                                        int64_t number) {
  const std::string host = strfmt::Lower(repo.host);
  if (c_.ForgetRefusals) c_.ForgetRefusals(host);
  errs::Error err;
  if (!c_.ForgeFor) return Precondition(fmt::format("No forge access is set up for {}", host));
  auto client = c_.ForgeFor(ctx, repo);
  if (client.ok()) {
    forge::Query q;
    q.repo = repo;
    q.numbers = {number};
    auto result = (*client)->Fetch(ctx, q);
    if (result.ok()) {
      if (c_.Report) c_.Report(repo, {}, "");
      Fetched out{.cr = std::nullopt, .default_branch = result->default_branch};
      if (auto it = result->by_number.find(number); it != result->by_number.end()) out.cr = it->second;
      return out;
    }
    HoldForRateLimit(repo, result.error());
    err = result.error();
  } else {
    err = client.error();
  }
  if (c_.Report) c_.Report(repo, err, "");
  if (Ended(ctx)) return ctx.Err();
  return RefreshError(host, err);
}

// Has three outcomes: an empty string when origin is the repository, a reason when it is not or
// cannot be read, and an error only when the context has ended. Giving a reason for unreadable
// remotes lets List still show its rows, with creation turned off.
errs::Result<std::string> PullRequests::OriginBlocked(const ctx::Context& ctx, const gitx::Git& git,
                                                      const store::Project& project,
                                                      const forge::Repo& repo) const {
  auto remotes = answers_.Remotes(ctx, git, project.Path);
  if (!remotes.ok()) {
    if (Ended(ctx)) return ctx.Err();
    c_.Log.Warn("list remotes for pull requests", {{"project", project.ID}, {"err", remotes.error()}});
    return std::string("The project's remotes could not be read.");
  }
  if (auto it = remotes->find(kOrigin); it != remotes->end()) {
    // A URL that does not parse counts as another repository and falls through to the reason.
    if (auto origin = forge::ParseRemoteURL(it->second); origin && SameRepo(*origin, repo)) return std::string();
  }
  return "Pull requests are checked out from origin, which is not " + repo.String();
}

std::string PullRequests::CheckoutBlocked(const ctx::Context& ctx, const std::string& dir,
                                          const std::string& workspace_id, bool kept) {
  gitx::Git git = c_.Git ? c_.Git() : gitx::Git{};
  auto dirty = kept ? answers_.Dirty(ctx, git, dir) : git.Queries().Dirty(ctx, dir);
  if (!dirty.ok()) {
    if (!Ended(ctx)) {
      c_.Log.Warn("read checkout status for pull requests", {{"workspace", workspace_id}, {"err", dirty.error()}});
    }
    // A state that cannot be read blocks just as a dirty one does. After a cancellation this text
    // is returned without a log line, and Response then discards it by checking the context.
    return kCheckoutUnread;
  }
  if (*dirty) return kCheckoutDirty;
  auto sessions = c_.Store->Sessions().Sessions(ctx, store::SessionFilter{.WorkspaceID = workspace_id, .Live = true});
  if (!sessions.ok()) {
    if (!Ended(ctx)) {
      c_.Log.Warn("read checkout sessions for pull requests",
                  {{"workspace", workspace_id}, {"err", sessions.error()}});
    }
    return kCheckoutUnread;
  }
  // Live sessions without an agent kind do not block the checkout.
  for (const store::Session& s : *sessions) {
    if (!s.AgentKind.empty()) return kCheckoutAgent;
  }
  return "";
}

errs::Result<v1::ListPullRequestsResponse> PullRequests::List(const ctx::Context& ctx,
                                                              const std::string& project_id, bool refresh) {
  gitx::Git git = c_.Git ? c_.Git() : gitx::Git{};
  forge::Repo repo;
  auto project = ProjectRepo(ctx, git, project_id, &repo);
  if (!project.ok()) return project.error();
  std::shared_ptr<const Load> load = Get(project_id);
  // A load made for another repository is dropped, for instance after the project's remotes
  // changed, so its pull requests are not shown under the new one.
  if (load && RepoKey(load->repo) != RepoKey(repo)) load.reset();
  if (refresh || !load) {
    auto lists = LoadOpen(ctx, repo);
    if (lists.ok()) {
      load = std::make_shared<const Load>(Load{.repo = repo, .lists = std::move(*lists), .at = Now(), .err = ""});
      Put(project_id, load);
    } else {
      // A cancelled refresh leaves the stored load as it was, without an error recorded on it.
      if (Ended(ctx)) return ctx.Err();
      errs::Error err = RefreshError(strfmt::Lower(repo.host), lists.error());
      // With no earlier lists to show, the error is the answer and nothing is stored, so the next
      // List asks the forge again.
      if (!load) return err;
      std::optional<rpc::Status> status = rpc::FindStatus(err);
      // Other callers may be reading the stored load, so the failure goes into a copy. The copy
      // keeps the old time, and loaded_at still tells the age of the lists.
      Load failed = *load;
      failed.err = status ? status->message : err.message();
      load = std::make_shared<const Load>(std::move(failed));
      Put(project_id, load);
    }
  }
  return Response(ctx, git, *project, *load);
}

errs::Result<v1::ListPullRequestsResponse> PullRequests::Response(const ctx::Context& ctx, const gitx::Git& git,
                                                                  const store::Project& project,
                                                                  const Load& load) {
  auto rows = c_.Store->Workspaces().Workspaces(ctx, project.ID);
  if (!rows.ok()) return rows.error();
  auto origin = OriginBlocked(ctx, git, project, load.repo);
  if (!origin.ok()) return origin.error();
  // Lets a pull request carry the flag in the other two lists as well.
  std::set<int64_t> requested;
  for (const forge::ChangeRequest& cr : load.lists.review_requested.items) requested.insert(cr.number);

  // Each fork row may ask for the same branches again, so answers are kept for this response: 3
  // fork rows and 5 workspaces need at most 5 reads instead of 15.
  std::map<std::string, std::string> merges;
  auto merge = [&](const std::string& branch) -> std::string {
    auto it = merges.find(branch);
    if (it != merges.end()) return it->second;
    std::string got = answers_.BranchMerge(ctx, git, project.Path, branch);
    merges[branch] = got;
    return got;
  };
  const std::string& default_branch = load.lists.default_branch;
  auto segment = [&](const forge::OpenList& list, v1::PullRequestSegment* out) {
    // The total can be negative, and -1 cast to uint32_t would show as 4294967295.
    out->set_total(list.total < 0 ? 0 : static_cast<uint32_t>(list.total));
    for (const forge::ChangeRequest& cr : list.items) {
      v1::ProjectPullRequest* item = out->add_items();
      const std::string local = forge::LocalBranch(cr, default_branch);
      *item->mutable_change_request() = ChangeRequestProto(load.repo, cr, default_branch, load.at);
      item->set_author(cr.author);
      item->set_fork(cr.cross_repository);
      item->set_local_branch(local);
      item->set_workspace_id(MatchWorkspace(*rows, cr, local, merge));
      item->set_review_requested(requested.contains(cr.number));
      item->set_review_prompt(ReviewPrompt(load.repo, cr, local));
      // The origin reason comes first because it holds for every row, and allowing forks would not
      // lift it.
      if (!origin->empty()) {
        item->set_can_create(false);
        item->set_blocked_reason(*origin);
      } else if (cr.cross_repository && !project.AllowForkPRs) {
        item->set_can_create(false);
        item->set_blocked_reason(kForksOff);
      } else {
        item->set_can_create(true);
      }
    }
  };
  v1::ListPullRequestsResponse resp;
  segment(load.lists.review_requested, resp.mutable_review_requested());
  segment(load.lists.mine, resp.mutable_mine());
  segment(load.lists.all, resp.mutable_all_open());
  *resp.mutable_loaded_at() = rpc::Timestamp(load.at);
  resp.set_error(load.err);
  // The first checkout row decides; without one the field stays empty.
  for (const store::Workspace& w : *rows) {
    if (w.Kind != workspace::kKindCheckout) continue;
    resp.set_checkout_blocked(CheckoutBlocked(ctx, w.Path, w.ID, /*kept=*/true));
    break;
  }
  // The merge lookups return no error and CheckoutBlocked turns its errors into text, so a
  // response filled after a cancellation could look valid. It is dropped here.
  if (Ended(ctx)) return ctx.Err();
  return resp;
}

errs::Result<ReviewTarget> PullRequests::LookUp(const ctx::Context& ctx, const std::string& project_id,
                                                uint64_t number, bool cached) {
  if (number == 0 || number > static_cast<uint64_t>(kMaxNumber)) {
    return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT,
                      fmt::format("Pull request number {} is out of range", number));
  }
  const auto n = static_cast<int64_t>(number);
  gitx::Git git = c_.Git ? c_.Git() : gitx::Git{};
  forge::Repo repo;
  auto project = ProjectRepo(ctx, git, project_id, &repo);
  if (!project.ok()) return project.error();
  auto origin = OriginBlocked(ctx, git, *project, repo);
  if (!origin.ok()) return origin.error();
  if (!origin->empty()) return Precondition(*origin);
  std::optional<Fetched> found;
  if (cached) found = Find(project_id, repo, n);
  // Find may know the repository but not the number, which gives a value with an empty cr; that
  // must go to the forge too.
  if (!found || !found->cr) {
    auto fetched = Fetch(ctx, repo, n);
    if (!fetched.ok()) return fetched.error();
    if (!fetched->cr) {
      return rpc::Error(grpc::StatusCode::NOT_FOUND,
                        fmt::format("Pull request #{} was not found in {}", n, repo.String()));
    }
    // Lookups that skipped the cache are stored as well, for later cached ones. This must come
    // before the move below, which empties fetched.
    Remember(project_id, repo, *fetched->cr, fetched->default_branch);
    found = std::move(*fetched);
  }
  const forge::ChangeRequest& cr = *found->cr;
  // Applies to cached answers as well, so a closed pull request that was remembered is refused
  // again.
  if (!forge::Live(cr.state)) return Precondition(fmt::format("Pull request #{} is {}", n, StateWord(cr.state)));
  if (cr.cross_repository && !project->AllowForkPRs) return Precondition(kForksOff);
  return ReviewTarget{.Repo = repo, .CR = cr, .Local = forge::LocalBranch(cr, found->default_branch)};
}

std::shared_ptr<const PullRequests::Load> PullRequests::Get(const std::string& project_id) const {
  std::lock_guard lock(mu_);
  auto it = by_.find(project_id);
  if (it == by_.end()) return nullptr;
  return it->second;
}

// Replaces the pointer and not the load behind it, so a caller still reading the old load keeps it
// alive.
void PullRequests::Put(const std::string& project_id, std::shared_ptr<const Load> load) {
  std::lock_guard lock(mu_);
  by_[project_id] = std::move(load);
}

std::optional<PullRequests::Fetched> PullRequests::Find(const std::string& project_id, const forge::Repo& repo,
                                                        int64_t number) const {
  const std::string key = RepoKey(repo);
  // Get takes and releases mu_ itself. The mutex is not recursive, so locking it before this call
  // would deadlock.
  if (std::shared_ptr<const Load> load = Get(project_id); load && RepoKey(load->repo) == key) {
    for (const forge::OpenList* list : {&load->lists.review_requested, &load->lists.mine, &load->lists.all}) {
      for (const forge::ChangeRequest& cr : list->items) {
        if (cr.number == number) return Fetched{.cr = cr, .default_branch = load->lists.default_branch};
      }
    }
  }
  std::lock_guard lock(mu_);
  auto it = looked_.find(project_id);
  if (it == looked_.end() || RepoKey(it->second.repo) != key) return std::nullopt;
  Fetched out{.cr = std::nullopt, .default_branch = it->second.default_branch};
  if (auto cr = it->second.by.find(number); cr != it->second.by.end()) out.cr = cr->second;
  return out;
}

void PullRequests::Remember(const std::string& project_id, const forge::Repo& repo, const forge::ChangeRequest& cr,
                            const std::string& default_branch) {
  std::lock_guard lock(mu_);
  Looked& looked = looked_[project_id];
  // A new entry has an empty repo and is filled in here. When the repository changed, the old
  // entries are dropped, since the same number would mean another pull request.
  if (RepoKey(looked.repo) != RepoKey(repo)) looked = Looked{.repo = repo, .default_branch = "", .by = {}};
  looked.default_branch = default_branch;
  looked.by[cr.number] = cr;
}

}  // namespace corvane::daemon

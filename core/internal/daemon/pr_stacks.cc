// Stacked pull requests: the poller's stack lookups, the layers fetched by
// number, the local order of the gh-stack file, the restack marks, and the
// stack view of a workspace.
#include "core/internal/daemon/pr_stacks.h"

#include <algorithm>

#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/forge/errors.h"
#include "core/internal/ghstack/ghstack.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::daemon {
namespace {

// A negative number becomes 0, which the code below treats as no number; a plain cast would turn
// it into a huge one.
uint64_t Number(int64_t n) { return n < 0 ? 0 : static_cast<uint64_t>(n); }

bool Finished(v1::ChangeState s) { return s == v1::CHANGE_STATE_MERGED || s == v1::CHANGE_STATE_CLOSED; }

}  // namespace

// Carries over what the forge says of each layer: branch, number and state. Links, review and CI
// are filled in by StackViewLocked from the pull requests themselves.
v1::Stack StackProto(const forge::Stack& stack) {
  v1::Stack m;
  m.set_number(Number(stack.number));
  m.set_base_branch(stack.base);
  for (const forge::StackLayer& l : stack.layers) {
    v1::StackLayer* layer = m.add_layers();
    layer->set_branch(l.branch);
    layer->set_number(Number(l.number));
    layer->set_state(StateProto(l.state));
  }
  return m;
}

// Copies just these four fields, so marks such as current and needs_restack start unset and are
// worked out anew for each view.
std::vector<v1::StackLayer> StackLayers(const v1::Stack& stack) {
  std::vector<v1::StackLayer> out;
  for (const v1::StackLayer& l : stack.layers()) {
    v1::StackLayer copy;
    copy.set_branch(l.branch());
    copy.set_number(l.number());
    copy.set_state(l.state());
    copy.set_url(l.url());
    out.push_back(std::move(copy));
  }
  return out;
}

// Adds the branches of order that layers lacks, each directly after its nearest earlier neighbour.
// Layers a and c with the order a, b, c become a, b, c. A branch with no earlier neighbour goes to
// the front. Layers already present are never moved, even when order disagrees.
std::vector<v1::StackLayer> WithLocalLayers(std::vector<v1::StackLayer> layers,
                                            const std::vector<std::string>& order) {
  // Searches afresh on each call, because an insert makes older iterators into layers invalid.
  auto at = [&](const std::string& branch) {
    return std::find_if(layers.begin(), layers.end(), [&](const v1::StackLayer& l) { return l.branch() == branch; });
  };
  for (size_t i = 0; i < order.size(); i++) {
    if (at(order[i]) != layers.end()) continue;
    auto pos = layers.begin();
    // Walks from i - 1 down to 0; the test comes before the decrement takes effect, so the
    // unsigned index is never used after wrapping.
    for (size_t j = i; j-- > 0;) {
      if (auto found = at(order[j]); found != layers.end()) {
        pos = found + 1;
        break;
      }
    }
    v1::StackLayer local;
    local.set_branch(order[i]);
    local.set_local_only(true);
    layers.insert(pos, std::move(local));
  }
  return layers;
}

// Git allows no control characters in branch names, so a zero byte between the two can't be
// confused with part of either.
std::string RestackPair(const std::string& parent, const std::string& child) {
  return parent + std::string(1, '\0') + child;
}

// Goes from the bottom up, so that a mark spreads: with a, b, c and only the pair a-b recorded, b
// is marked, and c as well because b below it is. A merged layer ends the spread, since nothing
// needs to be rebuilt on top of it. The bottom layer has no parent here and is left as it is.
void MarkRestacks(std::vector<v1::StackLayer>& layers, const std::set<std::string>& restack) {
  for (size_t i = 1; i < layers.size(); i++) {
    const v1::StackLayer& below = layers[i - 1];
    const bool need = restack.contains(RestackPair(below.branch(), layers[i].branch())) || below.needs_restack();
    layers[i].set_needs_restack(need && below.state() != v1::CHANGE_STATE_MERGED);
  }
}

// Collects the other layers of the stacks that the members show, so the next query can ask for
// them by number. Each number appears once, and a workspace's own pull request is skipped.
std::vector<int64_t> PRPoller::StackLayerNumbers(const std::string& key, const std::vector<Workspace>& members) const {
  std::shared_lock lock(mu_);
  std::vector<int64_t> out;
  for (const Workspace& w : members) {
    if (w.archived) continue;
    auto cur = current_.find(w.id);
    if (cur == current_.end()) continue;
    auto st = stacks_.find(cur->second);
    if (st == stacks_.end() || !st->second) continue;
    const int64_t own = PRNumberOfKey(cur->second);
    for (const v1::StackLayer& l : st->second->layers()) {
      const auto n = static_cast<int64_t>(l.number());
      if (n == 0 || n == own || std::find(out.begin(), out.end(), n) != out.end()) continue;
      v1::ChangeState state = l.state();
      // The state in the pull request table wins over the one saved in the stack, so a layer saved
      // as open but since merged or closed is no longer fetched.
      if (auto cr = prs_.find(PRKey(key, n)); cr != prs_.end()) state = cr->second->state();
      if (!Finished(state)) out.push_back(n);
    }
  }
  return out;
}

// Asks the forge which stack each member's pull request is in. It only reads shared state and
// returns its findings in a StackLookup, which ApplyStacksLocked writes back. Unless sync is set,
// a pull request already asked about for the workspace, or with a stack on hand, is not asked
// about again.
PRPoller::StackLookup PRPoller::LookupStacks(const ctx::Context& ctx, forge::Forge& client, const std::string& key,
                                             const forge::Repo& repo, const std::vector<Workspace>& members,
                                             const forge::Result& result, const std::set<std::string>& answered,
                                             bool sync, clock::Time now) {
  StackLookup out;
  clock::Time off;
  std::map<std::string, std::string> asked_before;
  std::set<std::string> known;
  {
    // Copies what the loop needs and lets go of the lock, so that mu_ is not held during calls to
    // the forge.
    std::shared_lock lock(mu_);
    if (auto it = stacks_off_.find(key); it != stacks_off_.end()) off = it->second;
    for (const Workspace& w : members) {
      if (auto it = stack_asked_.find(w.id); it != stack_asked_.end()) asked_before[w.id] = it->second;
      auto b = result.by_branch.find(w.branch);
      if (answered.contains(w.branch) && b != result.by_branch.end()) {
        const std::string k = PRKey(key, b->second.number);
        if (stacks_.contains(k)) known.insert(k);
      }
    }
  }
  if (sync) {
    // A refresh clears the switch-off or renews it.
    out.off_set = true;
    // out.off stays zero, which ApplyStacksLocked takes as an order to erase the entry, unless the
    // forge reports stacks as disabled again below.
    off = {};
  }
  for (const Workspace& w : members) {
    if (w.archived || w.branch.empty() || !answered.contains(w.branch)) continue;
    auto b = result.by_branch.find(w.branch);
    if (b == result.by_branch.end()) continue;
    const int64_t n = b->second.number;
    const std::string k = PRKey(key, n);
    // One answer serves every layer in it: if asking about 5 returned a stack of 5, 6 and 7,
    // members on 6 and 7 need no request.
    if (out.found.contains(n)) {
      out.asked[w.id] = k;
      continue;
    }
    if (!sync && (asked_before[w.id] == k || known.contains(k))) {
      out.asked[w.id] = k;
      continue;
    }
    // Not noted as asked, so the lookup takes place once the switch-off has run out.
    if (!off.IsZero() && now < off) continue;
    auto stack = client.Stacks(ctx, repo, n);
    // Checked before the answer is looked at, so a cancelled call is not recorded as asked.
    if (ctx.Done()) break;
    if (!stack.ok()) {
      const errs::Error& err = stack.error();
      if (errs::Is(err, forge::ErrStacksDisabled)) {
        out.off = now.Add(kPRStacksOff);
        out.off_set = true;
        // Makes the check above skip the members still to come in this loop.
        off = out.off;
        out.asked[w.id] = k;
        continue;
      }
      c_.Log.Debug("read stack", {{"repo", key}, {"number", n}, {"err", err}});
      if (errs::Is(err, forge::ErrOffline) || errs::Is(err, ctx::ErrCanceled) ||
          errs::Is(err, ctx::ErrDeadlineExceeded)) {
        continue;  // asked again at the next poll
      }
      // Other failures count as asked, so a pull request whose lookup keeps failing does not cost
      // a request at each poll. A rate limit also ends the loop.
      out.asked[w.id] = k;
      if (forge::RateLimitOf(err) != nullptr) break;
      continue;
    }
    out.asked[w.id] = k;
    if (!stack->has_value()) {
      // A null entry means known to be in no stack, unlike a missing one, which means not looked
      // up. ApplyStacksLocked removes the old stack for a null.
      out.found[n] = nullptr;
      continue;
    }
    auto proto = std::make_shared<const v1::Stack>(StackProto(**stack));
    bool holds = false;
    for (const v1::StackLayer& l : proto->layers()) {
      if (l.number() == 0) continue;
      out.found[static_cast<int64_t>(l.number())] = proto;
      holds = holds || static_cast<int64_t>(l.number()) == n;
    }
    // Files the stack under the number asked for even when its layers do not list it, so the
    // workspace still finds it.
    if (!holds) out.found[n] = proto;
  }
  return out;
}

// Finds pull requests that have left a stack. If stack 3 was held for 5, 6 and 7 and the new
// answer for stack 3 lists 5 and 6, then 7 gets a null entry, and its old stack is removed along
// with the other updates.
void PRPoller::DropRemovedLayers(const std::string& key, StackLookup& lookup) const {
  std::shared_lock lock(mu_);
  // The "#" keeps a repository named "t" from matching the keys of one named "tool".
  const std::string prefix = key + "#";
  std::vector<int64_t> left;
  for (const auto& [k, st] : stacks_) {
    if (!k.starts_with(prefix) || !st) continue;
    const int64_t n = PRNumberOfKey(k);
    if (lookup.found.contains(n)) continue;
    for (const auto& [m, fetched] : lookup.found) {
      // Zero means the stack has no number, so two such stacks are not taken for the same one.
      if (fetched && fetched->number() != 0 && fetched->number() == st->number()) {
        left.push_back(n);
        break;
      }
    }
  }
  for (int64_t n : left) lookup.found[n] = nullptr;
}

// Fetches the layers of newly found stacks that the main query did not return and adds them to
// result. Failure is tolerated: a cancelled call or a rate limit ends the work, any other error
// skips one chunk, and what was fetched before stays.
void PRPoller::FetchLayers(const ctx::Context& ctx, forge::Forge& client, const std::string& key,
                           const forge::Repo& repo, const StackLookup& lookup, forge::Result& result) {
  std::set<int64_t> by_branch;
  for (const auto& [b, cr] : result.by_branch) by_branch.insert(cr.number);
  std::vector<int64_t> wanted;  // ascending: the map's order
  for (const auto& [n, st] : lookup.found) {
    if (st && !result.by_number.contains(n) && !by_branch.contains(n)) wanted.push_back(n);
  }
  // With no branches there is no owner either; 60 wanted numbers go out as queries of 50 and 10.
  for (const PRChunk& chunk : PRChunks({}, {}, wanted)) {
    auto answer = client.Fetch(ctx, forge::Query{.repo = repo, .head_owner = chunk.owner, .branches = {},
                                                 .numbers = chunk.numbers});
    if (!answer.ok()) {
      if (ctx.Done()) return;
      c_.Log.Debug("read stack layers", {{"repo", key}, {"err", answer.error()}});
      if (forge::RateLimitOf(answer.error()) != nullptr) return;
      continue;
    }
    for (auto& [n, cr] : answer->by_number) result.by_number[n] = cr;
  }
}

// Works out the stack each member will show once this poll is applied, while the shared maps still
// hold the previous one. Members without a stack are left out of the map.
std::map<std::string, PRPoller::StackPtr> PRPoller::MemberStacks(const std::string& key,
                                                                 const std::vector<Workspace>& members,
                                                                 const forge::Result& result,
                                                                 const std::set<std::string>& answered,
                                                                 const StackLookup& lookup) const {
  std::shared_lock lock(mu_);
  std::map<std::string, StackPtr> out;
  for (const Workspace& w : members) {
    if (w.archived) continue;
    auto prev = current_.find(w.id);
    const std::string next = NextCurrent(w, key, result, answered, prev == current_.end() ? "" : prev->second);
    if (next.empty()) continue;
    StackPtr st;
    // A null found in this poll wins over an older stack in stacks_, so a pull request that left
    // its stack does not get it back.
    if (auto f = lookup.found.find(PRNumberOfKey(next)); f != lookup.found.end()) {
      st = f->second;
    } else if (auto s = stacks_.find(next); s != stacks_.end()) {
      st = s->second;
    }
    if (st) out[w.id] = st;
  }
  return out;
}

// Gathers what only the local checkout knows: the branch order in the gh-stack file and the
// neighbours that have drifted apart. It runs git several times per workspace, so it takes its
// stacks as an argument and does not touch mu_.
std::map<std::string, PRPoller::StackLocal> PRPoller::StackLocals(const ctx::Context& ctx,
                                                                  const std::vector<Workspace>& members,
                                                                  const std::map<std::string, StackPtr>& stacks) {
  const gitx::Git git = c_.Git ? c_.Git() : gitx::Git{};
  std::map<std::string, std::optional<std::string>> common;  // project folder -> git common dir
  std::map<std::string, StackLocal> out;
  for (const Workspace& w : members) {
    auto st = stacks.find(w.id);
    if (st == stacks.end()) continue;
    if (!common.contains(w.project_path)) {
      auto dir = git.Queries().CommonDir(ctx, w.project_path);
      if (!dir.ok()) c_.Log.Debug("find git common dir", {{"err", dir.error()}});
      // A failure is stored as well, so that git is not asked again for each workspace of the same
      // project.
      common[w.project_path] = dir.ok() ? std::optional<std::string>(*dir) : std::nullopt;
    }
    StackLocal local;
    if (const auto& dir = common[w.project_path]) {
      ghstack::Loaded file = ghstack::Load(*dir);
      for (const ghstack::Stack& s : file.stacks) {
        // The first stack in the file that contains the workspace's branch gives the order.
        if (std::find(s.branches.begin(), s.branches.end(), w.branch) != s.branches.end()) {
          local.order = s.branches;
          break;
        }
      }
    }
    const std::vector<v1::StackLayer> layers = WithLocalLayers(StackLayers(*st->second), local.order);
    std::vector<bool> exists;
    for (const v1::StackLayer& l : layers) {
      auto yes = git.Queries().BranchExists(ctx, w.project_path, l.branch());
      // A failed check counts as a missing branch, so its neighbours are not compared and no
      // restack is claimed on a guess.
      exists.push_back(yes.ok() && *yes);
    }
    for (size_t i = 1; i < layers.size(); i++) {
      if (!exists[i - 1] || !exists[i]) continue;
      const std::string& parent = layers[i - 1].branch();
      const std::string& child = layers[i].branch();
      // A child that is up to date contains its parent's tip. If the parent gained a commit after
      // the child was cut, the tip is no ancestor and the pair is recorded. The full ref names
      // keep a tag of the same name from being picked.
      auto ancestor = git.Queries().IsAncestor(ctx, w.project_path, "refs/heads/" + parent, "refs/heads/" + child);
      if (!ancestor.ok()) {
        c_.Log.Debug("check stack ancestry", {{"err", ancestor.error()}});
      } else if (!*ancestor) {
        local.restack.insert(RestackPair(parent, child));
      }
    }
    out[w.id] = std::move(local);
  }
  return out;
}

// Writes the findings to the store, with empty text for a pull request in no stack. A stack that
// can't be encoded is skipped and leaves the stored one alone; a failed write is only logged.
void PRPoller::StoreStacks(const ctx::Context& ctx, const std::string& key, const forge::Repo& repo,
                           const StackLookup& lookup) {
  for (const auto& [n, st] : lookup.found) {
    std::string json;
    if (st) {
      auto encoded = protojson::Marshal(*st);
      if (!encoded.ok()) continue;
      json = std::move(*encoded);
    }
    if (errs::Error err = c_.Store->ChangeRequests().SetChangeRequestStack(ctx, strfmt::Lower(repo.host), repo.String(), n, json)) {
      c_.Log.Warn("store change request stack", {{"repo", key}, {"number", n}, {"err", err}});
    }
  }
}

// Writes one poll's findings into the shared maps. It takes no lock itself, so the caller must
// hold mu_ for writing.
void PRPoller::ApplyStacksLocked(const std::string& key, const std::vector<Workspace>& members,
                                 const StackLookup& lookup, const std::map<std::string, StackLocal>& locals) {
  for (const auto& [n, st] : lookup.found) {
    if (st) {
      stacks_[PRKey(key, n)] = st;
    } else {
      stacks_.erase(PRKey(key, n));
    }
  }
  for (const auto& [id, k] : lookup.asked) stack_asked_[id] = k;
  // With off_set false the switch-off stays as it was; with it true, a zero time clears it and any
  // other replaces it.
  if (lookup.off_set) {
    if (lookup.off.IsZero()) {
      stacks_off_.erase(key);
    } else {
      stacks_off_[key] = lookup.off;
    }
  }
  for (const Workspace& w : members) {
    if (auto l = locals.find(w.id); l != locals.end()) {
      locals_[w.id] = l->second;
    } else {
      // A member with no local facts this time loses its old ones, so an outdated order or restack
      // mark can't linger.
      locals_.erase(w.id);
    }
  }
}

// Builds a workspace's stack from the shared maps, so the caller must hold mu_. Returns null when
// its current pull request has no stack. The layers are copies; the cached stack is shared and
// stays unchanged.
PRPoller::StackPtr PRPoller::StackViewLocked(const std::string& id, const std::string& branch,
                                             const std::string& current) const {
  auto st = stacks_.find(current);
  if (st == stacks_.end() || !st->second) return nullptr;
  // Cuts "github.com/o/t#42" down to "github.com/o/t", from which the keys of the other layers are
  // built.
  const std::string repo_key = current.substr(0, current.rfind('#'));
  auto l = locals_.find(id);
  const StackLocal* local = l == locals_.end() ? nullptr : &l->second;
  std::vector<v1::StackLayer> layers =
      WithLocalLayers(StackLayers(*st->second), local ? local->order : std::vector<std::string>{});
  for (v1::StackLayer& layer : layers) {
    if (layer.number() != 0) {
      // A pull request on hand replaces the state saved with the stack; a layer without one keeps
      // the saved state.
      if (auto cr = prs_.find(PRKey(repo_key, static_cast<int64_t>(layer.number()))); cr != prs_.end()) {
        layer.set_state(cr->second->state());
        layer.set_review(cr->second->review());
        layer.set_ci(cr->second->ci().state());
        layer.set_url(cr->second->url());
      }
    }
    layer.set_current(layer.branch() == branch);
  }
  // Has to follow the loop above, since a layer now known to be merged keeps the one on top of it
  // from being marked.
  MarkRestacks(layers, local ? local->restack : std::set<std::string>{});
  auto view = std::make_shared<v1::Stack>();
  view->set_number(st->second->number());
  view->set_base_branch(st->second->base_branch());
  for (v1::StackLayer& layer : layers) *view->add_layers() = std::move(layer);
  return view;
}

}  // namespace corvane::daemon

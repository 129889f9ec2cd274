// The stack view of a workspace's pull request: the forge's stack made
// into wire layers, the local-only branches of the gh-stack file put in
// between, and the restack marks carried up the stack. Pure functions;
// PRPoller keeps the stacks and calls them (pr_stacks.cc).
//
//   auto layers = WithLocalLayers(StackLayers(stack), {"a", "x", "b"});
//   MarkRestacks(layers, {RestackPair("a", "x")});
#ifndef CORVANE_DAEMON_PR_STACKS_H_
#define CORVANE_DAEMON_PR_STACKS_H_

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/forge/types.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {

// How long a repository's stack lookups stay off after the forge said it
// has no stacks.
inline constexpr clock::Duration kPRStacksOff = std::chrono::hours(24);

// The wire stack of a forge stack: number, base branch and the layers'
// branch, number and state, in the forge's order; negative numbers are 0.
v1::Stack StackProto(const forge::Stack& stack);

// New copies of the stack's layers with their branch, number, state and url.
std::vector<v1::StackLayer> StackLayers(const v1::Stack& stack);

// layers with a local-only layer for each branch of order that no layer
// has, right after the nearest earlier branch of order that a layer has,
// or first when there is none.
std::vector<v1::StackLayer> WithLocalLayers(std::vector<v1::StackLayer> layers,
                                            const std::vector<std::string>& order);

// The key of an adjacent (parent, child) pair of local branches.
std::string RestackPair(const std::string& parent, const std::string& child);

// Sets needs_restack of every layer above the first whose pair with the
// layer below is in restack, or whose layer below needs a restack, unless
// the layer below is merged.
void MarkRestacks(std::vector<v1::StackLayer>& layers, const std::set<std::string>& restack);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_PR_STACKS_H_

// hook_seed <database> <session id> <folder>: writes one project, workspace
// and live agent session into a new store, for bench/hook_bench.sh to send
// hook events to before the daemon opens it.
#include <cstdio>

#include "bench/seed_workspace.h"
#include "core/internal/clock/time.h"
#include "core/internal/store/store.h"

namespace store = corvane::store;
namespace ctx = corvane::ctx;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hook_seed <database> <session id> <folder>\n");
    return 2;
  }
  auto st = store::Store::Open(ctx::Background(), argv[1]);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  const corvane::clock::Time at = corvane::clock::Now();
  store::Session s;
  s.ID = argv[2];
  s.WorkspaceID = corvane::bench::kSeedWorkspaceID;
  s.Role = "agent";
  s.AgentKind = "claude";
  s.Command = {"claude"};
  s.Cwd = argv[3];
  s.Status = "idle";
  s.CreatedAt = at;
  for (auto err : {corvane::bench::SeedWorkspace(*st, argv[3], "worktree", "bench", "bench", at),
                   st->Sessions().CreateSession(ctx::Background(), s), st->Close()}) {
    if (!err.ok()) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 1;
    }
  }
  return 0;
}

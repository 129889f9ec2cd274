// usage_seed <database> <folder> <session id>...: writes one project and
// workspace at folder, each id as an earlier Claude Code session of it (a
// Codex thread when written "codex:<id>"), and an import record so the
// daemon's start imports nothing by itself; for
// bench/usage_ccusage_bench.sh, before the daemon opens the store.
#include <cstdio>
#include <string>
#include <string_view>

#include "bench/seed_workspace.h"
#include "core/internal/clock/time.h"
#include "core/internal/store/store.h"

namespace store = corvane::store;
namespace ctx = corvane::ctx;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: usage_seed <database> <folder> <session id | codex:<thread id>>...\n");
    return 2;
  }
  auto st = store::Store::Open(ctx::Background(), argv[1]);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  const corvane::clock::Time at = corvane::clock::Now();
  auto check = [](const corvane::errs::Error& err) {
    if (err.ok()) return true;
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return false;
  };
  if (!check(corvane::bench::SeedWorkspace(*st, argv[2], "checkout", "checkout", "main", at))) return 1;
  for (int i = 3; i < argc; ++i) {
    std::string_view id = argv[i];
    const char* agent = "claude";
    if (id.substr(0, 6) == "codex:") {
      agent = "codex";
      id.remove_prefix(6);
    }
    if (!check(st->AgentSessions().RecordAgentSession(ctx::Background(), corvane::bench::kSeedWorkspaceID, agent, std::string(id), at))) return 1;
  }
  if (!check(st->Plans().RecordUsageImport(ctx::Background(), at, 0, 0)) || !check(st->Close())) return 1;
  return 0;
}

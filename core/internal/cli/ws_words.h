// The words of the ACTIVITY, DIFF and PR columns of ws ls.
#ifndef CORVANE_CLI_WS_WORDS_H_
#define CORVANE_CLI_WS_WORDS_H_

#include <string>

#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {

// "idle", "working", "attention", "waiting!", "error"; "-" for none.
std::string ActivityWord(const v1::Workspace& ws);
// "-" without changed files, "%d files" without line counts, else "+%d -%d".
std::string DiffWord(const v1::Workspace& ws);
// "-" without a pull request, else "#%d <state>" with " ●", " ✓" or " ✗"
// for its checks and " ⟳" when a layer of its stack needs a restack.
std::string PRWord(const v1::Workspace& ws);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_WS_WORDS_H_

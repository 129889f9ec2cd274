// Codex rollouts: where they are and what their lines give.
//
// Codex writes each thread to rollout-<stamp>-<thread id>.jsonl in the day
// folders <root>/sessions/YYYY/MM/DD, or in <root>/archived_sessions. Usage
// comes as per-response records ("codex:r:<response id>") or, in rollouts
// without them, as cumulative counts whose differences make the responses
// ("codex:t:<thread>:<resets>:<total>"). What a forked rollout replays of
// its parent is not counted again.
#ifndef CORVANE_TRANSCRIPT_CODEX_H_
#define CORVANE_TRANSCRIPT_CODEX_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"
#include "core/internal/transcript/read.h"

namespace corvane::transcript {

class CodexDecoder : public Decoder {
 public:
  errs::Error Decode(std::string_view line, State& state, std::vector<Response>& out) override;
  bool Skim(std::string_view head, std::string& version) override;
};

// $CODEX_HOME when the environment list names a non-empty one, else
// <home>/.codex. Entries are "NAME=value".
std::string CodexRoot(const std::vector<std::string>& env, std::string_view home);

// The thread's rollouts that may hold activity between from and to: the day
// folders (local dates) from the day before `from` to the day after `to`,
// then the archive.
errs::Result<std::vector<std::string>> LocateCodex(std::string_view root, std::string_view thread_id,
                                                   clock::Time from, clock::Time to);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_CODEX_H_

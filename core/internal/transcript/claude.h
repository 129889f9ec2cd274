// Claude Code transcripts: where they are and what their lines give.
//
// Claude Code writes <root>/<project folder>/<session id>.jsonl and, for the
// subagents a conversation starts, <root>/<project folder>/<session id>/
// subagents/agent-<name>.jsonl. An "assistant" line with token counts gives
// one Response, keyed "claude:<message id>:<request id>", or, for a
// message without an id, "claude:h:" and the SHA-256 of its content.
#ifndef CORVANE_TRANSCRIPT_CLAUDE_H_
#define CORVANE_TRANSCRIPT_CLAUDE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/transcript/read.h"

namespace corvane::transcript {

class ClaudeDecoder : public Decoder {
 public:
  errs::Error Decode(std::string_view line, State& state, std::vector<Response>& out) override;
  bool Skim(std::string_view head, std::string& version) override;
};

// $CLAUDE_CONFIG_DIR/projects when the environment list names a non-empty
// one, else <home>/.claude/projects. Entries are "NAME=value".
std::string ClaudeRoot(const std::vector<std::string>& env, std::string_view home);

// The session's transcripts under root: main files in path order, each
// followed by its subagent files.
errs::Result<std::vector<std::string>> LocateClaude(std::string_view root, std::string_view id);

// The subagent transcripts of a main transcript, in name order.
errs::Result<std::vector<std::string>> ClaudeSubagents(std::string_view main_path);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_CLAUDE_H_

// The first prompt and the attached files of a new agent session, from the
// command line: --prompt, --prompt-file and --attach of the commands that
// start agents, and the bounded file read that paste also uses.
//
//   auto prompt = PromptText(*flag_prompt, *flag_prompt_file);  // before connecting
//   auto plan = PlanAttachments(*flag_attach);
//   ...
//   auto attachments = PromptAttachments(inv.ctx, conn, *plan);  // stages files
//
// Everything but PromptAttachments works without the daemon, so a bad flag
// never starts it.
#ifndef CORVANE_CLI_PROMPT_INPUT_H_
#define CORVANE_CLI_PROMPT_INPUT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "core/internal/cli/connect.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "corvane/v1/session.pb.h"

namespace corvane::cli {

// The largest prompt file, a file staged for a prompt, and the most files
// per prompt.
inline constexpr size_t kMaxPromptFile = 64 << 10;
inline constexpr size_t kMaxStagedFile = 16 << 20;
inline constexpr size_t kMaxAttachments = 20;

// One --attach value, checked.
struct PlannedAttachment {
  std::string path;     // as typed, for messages
  std::string abs;      // absolute and cleaned
  bool staged = false;  // its bytes go to the daemon, not its path
};

// prompt itself when file is empty, else the file's bytes unchanged.
// Errors: "read prompt: open <file>: <reason>", "read prompt: read ...",
// "prompt file <file> is larger than 64 KiB".
errs::Result<std::string> PromptText(const std::string& prompt, const std::string& file);

// Checks every path, in order, up to the first failure: "at most 20
// attachments" (nothing else checked then); "<path>: convert it to PNG
// first" for an image kind agents cannot read; "attach <path>: <reason>"
// when it cannot be examined (links followed). A file (not a folder) in a
// temporary folder (attachfile::Temporary) is staged and must be a regular
// file ("<path>: only a file or a folder in a temporary directory can be
// attached") of at most 16 MiB ("<path> is larger than 16 MiB"). Anything
// else is passed by path whatever its size: the daemon checks it.
errs::Result<std::vector<PlannedAttachment>> PlanAttachments(const std::vector<std::string>& paths);

// The request's attachments for plan, in order: a staged file is read
// (ReadLimited, 16 MiB) and uploaded with StageAttachment, anything else
// goes by its absolute path. Errors: "attach <path>: ..." around the read
// or the call; files staged before a failure stay for the daemon to
// expire.
errs::Result<std::vector<v1::PromptAttachment>> PromptAttachments(const ctx::Context& ctx, const Conn& conn,
                                                                 const std::vector<PlannedAttachment>& plan);

// The whole file at path when it holds at most limit bytes. Errors: "read
// file: open <path>: <reason>", "read file: read <path>: <reason>", "<path>
// is larger than <what>".
errs::Result<std::string> ReadLimited(const std::string& path, size_t limit, const std::string& what);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_PROMPT_INPUT_H_

// Attachments: the files a session's prompt or terminal is given, kept
// under the attachments folder: one private folder per session, named by
// its id, and "staged/<id>/<file>" for a file whose session does not exist
// yet. Creation claims staged files into the new session's folder; Close
// removes the folder; an expiry on the watch loop removes old ones.
//
// The Supervisor owns one and hands it out (Supervisor::attachments()); it
// lives as long as the supervisor. Every method may be called from any
// thread at once; none holds a lock across a file operation.
//
//   auto staged = sup->attachments().Stage(ctx, "shot.png", bytes);
//   sup->Create(ctx, {.Role = "agent", .Attachments = {{.StagedID = staged->ID}}, ...});
#ifndef CORVANE_SESSION_SUPERVISOR_ATTACHMENTS_H_
#define CORVANE_SESSION_SUPERVISOR_ATTACHMENTS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/session/supervisor/supervisor.h"

namespace corvane::session::supervisor {

class Input;
struct State;

class Attachments {
 public:
  // state and input outlive the Attachments.
  Attachments(State& state, Input& input) : s_(state), input_(input) {}
  Attachments(const Attachments&) = delete;
  Attachments& operator=(const Attachments&) = delete;

  // Stores data in the session's attachment folder and returns its path;
  // with paste also types the quoted path and a blank as a bracketed paste.
  // ErrInvalid "...: empty attachment", "...: attachment of N bytes exceeds
  // 16777216"; ErrEnded; ErrNotStarted for a paste while "starting".
  errs::Result<std::string> Put(const ctx::Context& ctx, const std::string& id, const std::string& name, bool paste,
                                std::string_view data);
  struct Staged {
    std::string ID{};
    std::string Path{};
  };
  // Stores data for a session that does not exist yet.
  errs::Result<Staged> Stage(const ctx::Context& ctx, const std::string& name, std::string_view data);
  // Expires attachments on the watch loop at once and then every
  // kAttachmentExpiryInterval until Shutdown, reading max_age each time.
  void RunExpiry(std::function<clock::Duration()> max_age);
  // One expiry: staged folders untouched for kStagedExpiry, and session
  // files older than max_age (none when max_age <= 0). Failures are logged.
  void Expire(clock::Time now, clock::Duration max_age);
  // Removes the attachment folders of sessions not in keep; other names
  // ("staged" among them) stay.
  void Sweep(const std::set<std::string>& keep);

  // ---- For session creation and close ----

  // The files of a prompt's attachments, staged ones by their current
  // path. ErrInvalid for more than kMaxPromptAttachments, an entry with
  // not exactly one of its fields, a repeated staged id, a path that is not
  // absolute text or not readable; ErrAttachmentExpired for a staged file
  // that is gone.
  errs::Result<std::vector<std::string>> Resolve(const std::vector<PromptAttachment>& list);
  using Moved = std::vector<std::pair<std::string, std::string>>;  // staged path, new path
  // Resolves list and moves its staged files into the session's folder,
  // appending every file's path to *paths and each move to *moved. On
  // failure the moves are undone and *moved is left empty.
  errs::Error Claim(const std::string& id, const std::vector<PromptAttachment>& list, std::vector<std::string>* paths,
                    Moved* moved);
  // Puts claimed files back where they were staged; failures are logged.
  void Unclaim(const Moved& moved);
  // Removes the session's folder; failures are logged.
  void Remove(const std::string& id);

 private:
  errs::Result<std::string> StagedFile(const std::string& staged_id);
  errs::Result<std::string> Write(const std::string& dir, const std::string& ext, std::string_view data);

  State& s_;
  Input& input_;
  std::atomic<uint64_t> seq_{0};  // file names within one millisecond
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_ATTACHMENTS_H_

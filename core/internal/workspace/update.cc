/*
 * Checks a change to one workspace and carries it out. Update refuses a bad title before it takes
 * the state lock, then under that lock reads the row, edits its own copy, writes it back and
 * publishes it, so a refusal before the write leaves the stored row as it was.
 */
#include "core/internal/workspace/update.h"

#include "core/internal/clock/time.h"
#include "core/internal/store/errors.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/text/label.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

errs::Error ValidTitle(std::string_view title) {
  if (!strfmt::ValidUTF8(title)) return errs::Errorf("{}: title is not valid UTF-8", ErrInvalid);
  size_t chars = 0;
  // Each DecodeRune width skips one code point, so a four-byte emoji counts as one. The check
  // above has already refused malformed bytes.
  for (std::string_view rest = title; !rest.empty(); chars++) rest.remove_prefix(strfmt::DecodeRune(rest).width);
  if (chars > kMaxTitleChars) {
    return errs::Errorf("{}: title has {} characters, at most {} are allowed", ErrInvalid, chars, kMaxTitleChars);
  }
  if (!text::Label(title)) {
    return errs::Errorf("{}: title must not contain control or invisible formatting characters", ErrInvalid);
  }
  return {};
}

errs::Result<store::Workspace> Updates::Update(const ctx::Context& ctx, const std::string& id,
                                               const workspace::Update& change) {
  if (change.Title) {
    if (errs::Error err = ValidTitle(*change.Title)) return err;
  }
  std::lock_guard lock(s_.mu);
  auto row = s_.c.Store->Workspaces().Workspace(ctx, id);
  if (!row.ok()) return row.error();
  if (change.Pinned) row->Pinned = *change.Pinned;
  if (change.Title) row->Title = *change.Title;
  if (change.Archived && !*change.Archived) {
    row->ArchivedAt.reset();
  } else if (change.Archived && !row->ArchivedAt) {
    // Pin and title are so far set only on the local copy, so returning here drops them too.
    if (errs::Error err = s_.CheckIdle(ctx, *row)) return err;
    row->ArchivedAt = clock::Now().Truncate(std::chrono::milliseconds(1));
  }
  if (errs::Error err = s_.c.Store->Workspaces().UpdateWorkspace(ctx, *row)) return err;
  s_.PublishWorkspace(*row);
  return row;
}

}  // namespace corvane::workspace

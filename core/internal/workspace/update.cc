#include "core/internal/workspace/update.h"

#include "core/internal/clock/time.h"
#include "core/internal/store/errors.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/text/label.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {

errs::Error ValidTitle(std::string_view title) {
  if (!strfmt::ValidUTF8(title)) return errs::Errorf("{}: title is not valid UTF-8", ErrInvalid);
  size_t chars = 0;
  for (std::string_view rest = title; !rest.empty(); chars++) rest.remove_prefix(strfmt::DecodeRune(rest).width);
  if (chars > kMaxTitleChars) {
    return errs::Errorf("{}: title has {} characters, at most {} are allowed", ErrInvalid, chars, kMaxTitleChars);
  }
  if (!text::Label(title)) {
    return errs::Errorf("{}: title must not contain control or invisible formatting characters", ErrInvalid);
  }
  return {};
}

errs::Result<store::Workspace> Manager::Update(const ctx::Context& ctx, const std::string& id,
                                               const workspace::Update& change) {
  if (change.Title) {
    if (errs::Error err = ValidTitle(*change.Title)) return err;
  }
  std::lock_guard lock(mu_);
  auto row = c_.Store->Workspace(ctx, id);
  if (!row.ok()) return row.error();
  if (change.Pinned) row->Pinned = *change.Pinned;
  if (change.Title) row->Title = *change.Title;
  if (change.Archived && !*change.Archived) {
    row->ArchivedAt.reset();
  } else if (change.Archived && !row->ArchivedAt) {
    if (errs::Error err = CheckIdle(ctx, *row)) return err;
    row->ArchivedAt = clock::Now().Truncate(std::chrono::milliseconds(1));
  }
  if (errs::Error err = c_.Store->UpdateWorkspace(ctx, *row)) return err;
  PublishWorkspace(*row);
  return row;
}

errs::Error Manager::CheckIdle(const ctx::Context& ctx, const store::Workspace& row) {
  auto live = c_.Store->Sessions(ctx, store::SessionFilter{.WorkspaceID = row.ID, .Live = true});
  if (!live.ok()) return live.error();
  if (!live->empty()) {
    return errs::Errorf("{}: workspace {} has {} running sessions; stop them first", store::ErrLiveSessions,
                        row.Name, live->size());
  }
  if (starting_.contains(row.ID)) {
    return errs::Errorf("{}: workspace {} is starting a session", ErrNotReady, row.Name);
  }
  return {};
}

}  // namespace corvane::workspace

// Update: the small edit of a workspace the user makes in place, its pin,
// archive mark and title; Updates applies it.
//
// The Manager makes one Updates over its State and keeps it for its whole
// life; the daemon's workspace service calls it.
//
//   auto row = updates.Update(ctx, id, workspace::Update{.Archived = true});
//   if (errs::Is(row.error(), store::ErrLiveSessions)) ...  // stop them first
//
// Thread safety: any thread at once; each change holds the state's lock
// from its checks to its event.
#ifndef CORVANE_WORKSPACE_UPDATE_H_
#define CORVANE_WORKSPACE_UPDATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"

namespace corvane::workspace {

// An absent field leaves the value as it is.
struct Update {
  std::optional<bool> Pinned{};
  std::optional<bool> Archived{};
  std::optional<std::string> Title{};  // empty clears the title
};

// The most characters (code points) of a title.
inline constexpr size_t kMaxTitleChars = 80;

// Checks a workspace title, in this order, each refusal wrapping ErrInvalid:
//   "title is not valid UTF-8"
//   "title has %d characters, at most 80 are allowed"
//   "title must not contain control or invisible formatting characters"
//     (text::Label: no control, line separator or format character but the
//     zero-width joiner and non-joiner, no tag character)
// The empty title is valid.
errs::Error ValidTitle(std::string_view title);

struct State;

class Updates {
 public:
  // state outlives the object.
  explicit Updates(State& state) : s_(state) {}
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Pins, archives or titles the workspace and publishes the row. The
  // title is checked first (ValidTitle). Archiving a workspace that is not
  // archived needs it idle (State::CheckIdle) and stamps the time, to the
  // millisecond; archiving it again keeps the first time; un-archiving
  // checks nothing. Store errors come back unchanged ("store: not found");
  // on any error nothing changes.
  errs::Result<store::Workspace> Update(const ctx::Context& ctx, const std::string& id,
                                        const workspace::Update& change);

 private:
  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_UPDATE_H_
